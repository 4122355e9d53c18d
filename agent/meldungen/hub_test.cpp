/*
 * Tests the hub's capacity, ordering, zero and negative waits, timeouts, broadcast wake-up and
 * stopping by context. Timing tests check lower bounds tightly but use generous upper bounds, so
 * slow machines still pass. Threads write into prepared slots and are joined before any result is
 * read.
 */
#include "agent/meldungen/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace norva::meldungen {
namespace {

using namespace std::chrono_literals;
using Uhr = basis::Uhr;

void melde(Hub& h, int i) {
  // The title carries the index in both languages, so the kept range can be checked by text.
  h.Melde(Info, {"T" + std::to_string(i), "T" + std::to_string(i)}, "scan", {"x", "x"});
}

std::vector<int64_t> nummern(const std::vector<Meldung>& l) {
  std::vector<int64_t> r;
  for (const auto& m : l) r.push_back(m.Nr);
  return r;
}

TEST(HubTest, HaeltDieNeuesten100) {
  Hub h;
  for (int i = 1; i <= 101; ++i) melde(h, i);
  // With 101 entries, number 1 is dropped and 2 to 101 remain; asking after 99 gives 100 and 101.
  auto a = h.Ab(0, 0s);
  ASSERT_EQ(a.Liste.size(), 100u);
  EXPECT_EQ(a.Liste.front().Nr, 2);
  EXPECT_EQ(a.Liste.back().Nr, 101);
  EXPECT_EQ(a.Nr, 101);
  EXPECT_EQ(a.Liste.back().Titel.De, "T101");
  EXPECT_EQ(nummern(h.Ab(99, 0s).Liste), (std::vector<int64_t>{100, 101}));
}

TEST(HubTest, LetzteNeuesteZuerst) {
  Hub h;
  EXPECT_TRUE(h.Letzte(10).empty());
  for (int i = 1; i <= 4; ++i) melde(h, i);
  EXPECT_EQ(nummern(h.Letzte(10)), (std::vector<int64_t>{4, 3, 2, 1}));
  EXPECT_EQ(nummern(h.Letzte(2)), (std::vector<int64_t>{4, 3}));
  EXPECT_TRUE(h.Letzte(0).empty());
  // Negative n gives an empty list, not an error.
  EXPECT_TRUE(h.Letzte(-1).empty());
}

TEST(HubTest, OhneWartezeitSofortLeer) {
  Hub h;
  melde(h, 1);
  auto start = Uhr::now();
  auto a = h.Ab(1, 0s);
  EXPECT_TRUE(a.Liste.empty());
  EXPECT_EQ(a.Nr, 1);
  // A negative wait behaves like zero.
  EXPECT_TRUE(h.Ab(1, -5s).Liste.empty());
  EXPECT_LT(Uhr::now() - start, 5s);
}

TEST(HubTest, WartezeitLaeuftAbMitUnveraenderterNummer) {
  Hub h;
  melde(h, 1);
  auto start = Uhr::now();
  // Asking after the newest number returns empty after at least 300 ms, still reporting the hub's
  // number 1.
  auto a = h.Ab(1, 300ms);
  EXPECT_GE(Uhr::now() - start, 300ms);
  EXPECT_TRUE(a.Liste.empty());
  EXPECT_EQ(a.Nr, 1);
}

TEST(HubTest, NeueMeldungWecktAlleWartenden) {
  Hub h;
  std::vector<std::thread> wartende;
  std::vector<Hub::Abruf> ergebnisse(5);
  for (size_t i = 0; i < ergebnisse.size(); ++i) {
    wartende.emplace_back([&, i] { ergebnisse[i] = h.Ab(0, 60s); });
  }
  // Gives the five threads time to start waiting; a thread that starts late still finds entry 1
  // and returns at once.
  std::this_thread::sleep_for(100ms);
  auto start = Uhr::now();
  melde(h, 1);
  for (auto& t : wartende) t.join();
  EXPECT_LT(Uhr::now() - start, 30s);
  for (const auto& a : ergebnisse) {
    EXPECT_EQ(nummern(a.Liste), (std::vector<int64_t>{1}));
    EXPECT_EQ(a.Nr, 1);
  }
}

// A waiter ahead of the hub's number is woken by every notification but
// finds nothing; its timer must keep running instead of starting over.
TEST(HubTest, WeckenVerlaengertDieWartezeitNicht) {
  Hub h;
  std::atomic<bool> fertig{false};
  std::thread melder([&] {
    // Notifies about every 20 ms while the waiter asks after 1000, so it is woken many times
    // without finding anything.
    for (int i = 0; i < 200 && !fertig; ++i) {
      melde(h, i);
      std::this_thread::sleep_for(20ms);
    }
  });
  auto start = Uhr::now();
  auto a = h.Ab(1000, 300ms);
  auto dauer = Uhr::now() - start;
  fertig = true;
  melder.join();
  EXPECT_TRUE(a.Liste.empty());
  EXPECT_GE(dauer, 300ms);
  // Staying under 3 s shows the timer did not restart with each wake-up, since restarting would
  // keep it waiting until the notifier stops after about 4 s.
  EXPECT_LT(dauer, 3s);
}

TEST(HubTest, BeendeterKontextBeendetDasWarten) {
  Hub h;
  auto ctx = basis::Kontext::Hintergrund().Kind();
  Hub::Abruf a;
  auto start = Uhr::now();
  std::thread t([&] { a = h.Ab(ctx, 0, 60s); });
  std::this_thread::sleep_for(100ms);
  // Cancelling wakes the waiter through the context callback.
  ctx.Abbrechen();
  t.join();
  EXPECT_LT(Uhr::now() - start, 30s);
  EXPECT_TRUE(a.Liste.empty());

  // A context with a deadline stops the wait at the deadline.
  auto frist = basis::Kontext::Hintergrund().MitFrist(100ms);
  start = Uhr::now();
  EXPECT_TRUE(h.Ab(frist, 0, 60s).Liste.empty());
  EXPECT_LT(Uhr::now() - start, 30s);
  // An ended context does not stop a result that is already there.
  melde(h, 1);
  // ctx has already ended here, yet the existing entry is returned, because entries are checked
  // before the context.
  EXPECT_EQ(h.Ab(ctx, 0, 60s).Liste.size(), 1u);
}

}  // namespace
}  // namespace norva::meldungen
