/*
 * Tests that pin down how `Pool` behaves, through its public calls only. The ordered form must
 * deliver results in the order the paths were given, even when later paths finish first. A full
 * window must refuse a further path once that path's context is cancelled. A discarding close must
 * drop the waiting paths while still finishing the running one. The frame must wrap each worker
 * thread exactly once.
 */
#include "agent/scanner/pool.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace norva::scanner {
namespace {

using namespace std::chrono_literals;

// Later paths finish first (they sleep less): the ordered form still
// delivers in walk order, whatever the window and the number of workers.
TEST(PoolTest, GeordnetLiefertInDerReihenfolgeDesGehens) {
  // One combination of the three pool options under test.
  struct Fall {
    unsigned arbeiter;
    size_t fenster, nachschub;
  };
  for (const Fall& f : {Fall{0, 4, 1}, Fall{1, 4, 1}, Fall{3, 4, 1}, Fall{4, 16, 8}, Fall{2, 1, 1}}) {
    // Encodes the case for the failure trace: {4, 16, 8} shows as 4016 and {2, 1, 1} as 2001.
    SCOPED_TRACE(f.arbeiter * 1000 + f.fenster);
    std::vector<std::string> aus;
    {
      Pool<std::string>::Optionen o;
      o.arbeiter = f.arbeiter;
      o.fenster = f.fenster;
      o.nachschub = f.nachschub;
      o.geordnet = true;
      Pool<std::string> p(
          o,
          [](const std::string& pfad, unsigned) {
            // Path "0" sleeps 10 ms and path "49" sleeps 200 µs, then path "50" sleeps 10 ms
            // again. Within each block of 50, later paths therefore finish sooner than earlier
            // ones.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (50 - std::stoi(pfad) % 50)));
            return pfad;
          },
          [&](std::string&& r) { aus.push_back(std::move(r)); });
      // With a context that is never cancelled, every path must be accepted.
      for (int i = 0; i < 60; ++i) ASSERT_TRUE(p.Gib(basis::Kontext::Hintergrund(), std::to_string(i)));
      p.Schliesse(false);
    }
    // `aus` is read only after the pool's scope has ended, so every delivery has been made by
    // then.
    ASSERT_EQ(aus.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(aus[static_cast<size_t>(i)], std::to_string(i));
  }
}

// Both workers block until `los`, so exactly two paths run and four fill the window of 4, giving
// six accepted paths. The seventh `Gib` must wait and then fail when its context is cancelled.
TEST(PoolTest, UngeordnetHaeltHoechstensDasFensterInDerWarteschlange) {
  std::atomic<int> laufend{0}, hoechstens{0};
  std::atomic<bool> los{false};
  std::set<std::string> gesehen;
  std::mutex mu;
  Pool<int>::Optionen o;
  o.arbeiter = 2;
  o.fenster = 4;
  Pool<int> p(
      o,
      [&](const std::string& pfad, unsigned nr) {
        // The worker number runs from 0 to `arbeiter - 1`.
        EXPECT_LT(nr, 2u);
        int n = ++laufend;
        // Keeps the highest number of checks seen running at once; it must stay at the worker
        // count.
        hoechstens = std::max(hoechstens.load(), n);
        while (!los) std::this_thread::sleep_for(1ms);
        --laufend;
        std::lock_guard l(mu);
        gesehen.insert(pfad);
        return 0;
      },
      [](int&&) {});
  // Two in the workers, four waiting: the seventh has no room.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(p.Gib(basis::Kontext::Hintergrund(), std::to_string(i)));
  // A child context, so cancelling it leaves the background context of the other calls untouched.
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  std::thread ab([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Abbrechen();
  });
  // Blocks for about 100 ms, until the other thread cancels `ctx`, and must then report refusal.
  EXPECT_FALSE(p.Gib(ctx, "zu viel"));
  ab.join();
  // The workers are released only after the refusal, so the window stays full for the whole wait.
  los = true;
  p.Schliesse(false);
  // The refused path never reaches a worker, so only the six accepted names are seen.
  EXPECT_EQ(gesehen.size(), 6u);
  EXPECT_EQ(hoechstens.load(), 2);
}

// One worker and five paths: the worker holds the first path while four wait. `Schliesse(true)`
// must drop the four waiting paths and still finish and deliver the running one. This holds in
// both the ordered and the unordered form.
TEST(PoolTest, SchliessenMitVerwerfenLaesstWartendeFallen) {
  std::atomic<bool> los{false}, begonnen{false};
  std::atomic<int> geprueft{0};
  for (bool geordnet : {false, true}) {
    // The flags are shared across both rounds, so each round starts from reset values.
    los = false;
    begonnen = false;
    geprueft = 0;
    Pool<int>::Optionen o;
    o.arbeiter = 1;
    o.fenster = 8;
    o.geordnet = geordnet;
    int abgegeben = 0;
    Pool<int> p(
        o,
        [&](const std::string&, unsigned) {
          begonnen = true;
          while (!los) std::this_thread::sleep_for(1ms);
          ++geprueft;
          return 0;
        },
        [&](int&&) { ++abgegeben; });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.Gib(basis::Kontext::Hintergrund(), "x"));
    while (!begonnen) std::this_thread::sleep_for(1ms);  // the worker holds the first path
    std::thread t([&] {
      std::this_thread::sleep_for(50ms);
      los = true;
    });
    // Returns only after the released worker has finished, which is why `abgegeben` is 1 when
    // checked right after.
    p.Schliesse(true);
    t.join();
    EXPECT_EQ(geprueft.load(), 1) << geordnet;
    EXPECT_EQ(abgegeben, 1) << geordnet;
  }
}

// Three workers must each pass through `rahmen` once, and all 20 checks must run inside it.
TEST(PoolTest, RahmenUmJedenArbeiter) {
  std::atomic<int> rahmen{0};
  // `thread_local` gives each worker its own flag. A check counts only if its own thread is inside
  // `f()` at that moment.
  thread_local bool imRahmen = false;
  Pool<int>::Optionen o;
  o.arbeiter = 3;
  o.rahmen = [&](const std::function<void()>& f) {
    ++rahmen;
    imRahmen = true;
    f();
    imRahmen = false;
  };
  std::atomic<int> drinnen{0};
  {
    Pool<int> p(
        o,
        [&](const std::string&, unsigned) {
          if (imRahmen) ++drinnen;
          return 0;
        },
        [](int&&) {});
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(p.Gib(basis::Kontext::Hintergrund(), "x"));
  }
  // The pool's scope has ended, so all three frames have returned.
  EXPECT_EQ(rahmen.load(), 3);
  EXPECT_EQ(drinnen.load(), 20);
}

}  // namespace
}  // namespace norva::scanner
