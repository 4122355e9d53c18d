/*
 * Tests the task group and the shutdown signal. Aufgaben starts named tasks, and Warte waits up to
 * a limit and returns the names of tasks still running. After Schliessen, Starte refuses with
 * ErrAgentStoppt. Beenden keeps only the first request sent, and its Warte returns no value when
 * the context ends first.
 */
#include "agent/dienst/aufgaben.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

TEST(AufgabenTest, WarteJoinedFertigeUndNenntHaengende) {
  Aufgaben a;
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  std::atomic<bool> loslassen{false};
  std::atomic<int> fertig{0};
  ASSERT_TRUE(a.Starte("kurz", [&] { fertig++; }));
  ASSERT_TRUE(a.Starte("wartet", [&] {
    (void)ctx.WarteEnde();
    fertig++;
  }));
  ASSERT_TRUE(a.Starte("haengt", [&] {
    while (!loslassen) std::this_thread::sleep_for(1ms);
  }));
  ctx.Abbrechen();
  // With ctx cancelled, "kurz" and "wartet" finish within 100 ms. "haengt" spins until loslassen
  // is set, so it is the only name returned and Anzahl still counts it.
  const auto offen = a.Warte(100ms);
  EXPECT_EQ(offen, std::vector<std::string>{"haengt"});
  EXPECT_EQ(fertig.load(), 2);
  EXPECT_EQ(a.Anzahl(), 1u);
  loslassen = true;
  // Once released, the same group can be waited on again and drains to zero.
  EXPECT_TRUE(a.Warte(5s).empty());
  EXPECT_EQ(a.Anzahl(), 0u);
}

TEST(AufgabenTest, NachSchliessenWirdNichtsGestartet) {
  Aufgaben a;
  a.Schliessen();
  std::atomic<bool> lief{false};
  basis::Status s = a.Starte("neu", [&] { lief = true; });
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler().Ist(ErrAgentStoppt));
  EXPECT_TRUE(a.Warte(10ms).empty());
  EXPECT_FALSE(lief);
}

TEST(AufgabenTest, EineAufgabeStartetEineWeitere) {
  std::atomic<bool> zweite{false};
  {
    Aufgaben a;
    // A task may start another on the same group; the flag is read only after the block, once the
    // group is gone.
    ASSERT_TRUE(a.Starte("erste", [&] { ASSERT_TRUE(a.Starte("zweite", [&] { zweite = true; })); }));
    EXPECT_TRUE(a.Warte(5s).empty());
  }
  EXPECT_TRUE(zweite);
}

TEST(BeendenTest, ErsteAnfrageGewinntUndSendenBlockiertNie) {
  Beenden b;
  const basis::Fehler erste = basis::Fehler::Neu("erste");
  b.Sende(erste);
  b.Sende(basis::Fehler::Neu("zweite"));  // dropped, returns at once
  auto f = b.Warte(basis::Kontext::Hintergrund());
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->Ist(erste));
}

TEST(BeendenTest, EndeDesKontextsOhneAnfrage) {
  Beenden b;
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Abbrechen();
  });
  // No Sende is made, so Warte returns no value once ctx is cancelled about 20 ms later.
  EXPECT_FALSE(b.Warte(ctx).has_value());
  t.join();
}

}  // namespace
}  // namespace norva::dienst
