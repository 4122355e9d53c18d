/*
 * Tests the timer from NeuerWecker against the real steady clock: a single call after the delay,
 * calls dropped by Stoppe or replaced by a new Starte, arming anew from inside the call, and a
 * destructor that drops a pending call but waits for a running one.
 */
#include "agent/ereignisse/wecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/basis/kontext.h"
#include "agent/basis/signal.h"

namespace norva::ereignisse {
namespace {

using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

// Waits for `s` at most five seconds: long enough for a loaded machine, and
// a failing test still ends.
bool kommt(basis::Signal& s) {
  return s.Warte(basis::Kontext::Hintergrund(), 5s) == basis::Signal::Grund::Signal;
}

TEST(WeckerTest, RuftEinmalNachDerFrist) {
  auto w = NeuerWecker();
  basis::Signal gerufen;
  std::atomic<int> anzahl{0};
  const auto start = Uhr::now();
  w->Starte(30ms, [&] {
    ++anzahl;
    gerufen.Sende();
  });
  ASSERT_TRUE(kommt(gerufen));
  // The due time is taken as now plus the delay on the steady clock, so at least 30 ms must have
  // passed since `start`.
  EXPECT_GE(Uhr::now() - start, 30ms);
  // The extra 50 ms would let a second call show up; the loop clears `f_` before running it, so
  // the count stays at one.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(anzahl.load(), 1);
}

TEST(WeckerTest, GestopptOderErsetztRuftNichtMehr) {
  auto w = NeuerWecker();
  std::atomic<int> alt{0};
  basis::Signal neu;
  w->Starte(20ms, [&] { ++alt; });
  // Stoppe drops the 20 ms call, and the 1 h call is then replaced by the 20 ms one, so neither of
  // the calls that count `alt` may run.
  w->Stoppe();
  w->Starte(1h, [&] { ++alt; });
  w->Starte(20ms, [&] { neu.Sende(); });
  ASSERT_TRUE(kommt(neu));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(alt.load(), 0);
}

TEST(WeckerTest, StartenAusDemAufrufHeraus) {
  auto w = NeuerWecker();
  basis::Signal zweiter;
  // The inner Starte runs on the timer's own thread; it gets the lock only because the loop
  // releases it around each call.
  w->Starte(1ms, [&] { w->Starte(1ms, [&] { zweiter.Sende(); }); });
  EXPECT_TRUE(kommt(zweiter));
}

TEST(WeckerTest, EndeVerwirftAusstehendenUndWartetAufLaufenden) {
  std::atomic<bool> ausstehendGerufen{false};
  {
    auto w = NeuerWecker();
    w->Starte(1h, [&] { ausstehendGerufen = true; });
    const auto start = Uhr::now();
    // The destructor requests a stop, which wakes the wait on the 1 h due time, so reset returns
    // long before it.
    w.reset();
    EXPECT_LT(Uhr::now() - start, 1s);
  }
  EXPECT_FALSE(ausstehendGerufen.load());

  std::atomic<bool> fertig{false};
  basis::Signal begonnen;
  auto w = NeuerWecker();
  w->Starte(1ms, [&] {
    begonnen.Sende();
    std::this_thread::sleep_for(50ms);
    fertig = true;
  });
  ASSERT_TRUE(kommt(begonnen));
  // reset falls on the running call's 50 ms sleep; the join waits for it, so `fertig` is already
  // set here.
  w.reset();
  EXPECT_TRUE(fertig.load());
}

}  // namespace
}  // namespace norva::ereignisse
