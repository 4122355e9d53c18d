/*
 * Exercises Kontext: the root never ending, cancellation flowing down but not up with the first
 * reason kept, deadlines that bound waits and pass to children, callbacks and their removal, and
 * children created and dropped on many threads during a cancel.
 */
#include "agent/basis/kontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace norva::basis {
namespace {

using namespace std::chrono_literals;

TEST(KontextTest, HintergrundEndetNie) {
  Kontext h = Kontext::Hintergrund();
  EXPECT_FALSE(h.Beendet());
  EXPECT_FALSE(h.Fehler().has_value());
  EXPECT_FALSE(h.Frist().has_value());
  EXPECT_FALSE(h.Warte(10ms));
  EXPECT_TRUE(Pause(h, 1ms));
}

TEST(KontextTest, AbbruchGehtNachUntenNichtNachOben) {
  Kontext eltern = Kontext::Hintergrund().Kind();
  Kontext kind = eltern.Kind();
  Kontext enkel = kind.Kind();
  Kontext geschwister = eltern.Kind();

  // Reaches enkel through the chained child callbacks; the parent and the sibling are untouched.
  kind.Abbrechen();
  EXPECT_TRUE(kind.Beendet());
  EXPECT_TRUE(enkel.Beendet());
  EXPECT_TRUE(enkel.Fehler()->Ist(ErrAbgebrochen));
  EXPECT_FALSE(eltern.Beendet());
  EXPECT_FALSE(geschwister.Beendet());

  const Fehler grund = Fehler::Neu("dienst beendet");
  eltern.Abbrechen(grund);
  // The sibling gets the parent's own reason, copied by its child callback, not ErrAbgebrochen.
  EXPECT_TRUE(geschwister.Fehler()->Ist(grund));
  // The first reason stays.
  EXPECT_TRUE(kind.Fehler()->Ist(ErrAbgebrochen));
  eltern.Abbrechen();
  EXPECT_TRUE(eltern.Fehler()->Ist(grund));
  // A child of an ended context is ended at once.
  EXPECT_TRUE(eltern.Kind().Fehler()->Ist(grund));
}

TEST(KontextTest, Frist) {
  Kontext k = Kontext::Hintergrund().MitFrist(50ms);
  ASSERT_TRUE(k.Frist().has_value());
  auto start = Uhr::now();
  // Returns after about 50ms: the wait is bounded by the deadline, and the ending is observed on
  // waking.
  EXPECT_TRUE(k.Warte(60s));
  EXPECT_GE(Uhr::now() - start, 50ms);
  EXPECT_LT(Uhr::now() - start, 30s);
  EXPECT_TRUE(k.Fehler()->Ist(ErrFristAbgelaufen));

  // Children keep the earlier deadline.
  Kontext eltern = Kontext::Hintergrund().MitFrist(1h);
  // A later deadline does not extend the inherited 1h one; an earlier one replaces it.
  EXPECT_EQ(eltern.MitFrist(2h).Frist(), eltern.Frist());
  EXPECT_LT(*eltern.MitFrist(1ms).Frist(), *eltern.Frist());
  EXPECT_EQ(eltern.Kind().Frist(), eltern.Frist());

  // A passed deadline of the parent ends the child as well.
  Kontext kurz = Kontext::Hintergrund().MitFrist(20ms);
  Kontext kind = kurz.Kind();
  EXPECT_TRUE(kind.Warte(60s));
  EXPECT_TRUE(kind.Fehler()->Ist(ErrFristAbgelaufen));
  EXPECT_TRUE(kurz.Beendet());
  // A negative duration puts the deadline in the past, so the first check ends the context.
  EXPECT_TRUE(Kontext::Hintergrund().MitFrist(-1s).Beendet());
}

TEST(KontextTest, WarteEndetFruehBeimAbbruch) {
  Kontext eltern = Kontext::Hintergrund().Kind();
  Kontext kind = eltern.Kind();
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    eltern.Abbrechen();
  });
  auto start = Uhr::now();
  EXPECT_TRUE(kind.Warte(60s));
  EXPECT_LT(Uhr::now() - start, 30s);
  t.join();
  // Already ended, so WarteEnde returns the reason without waiting.
  EXPECT_TRUE(kind.WarteEnde().Ist(ErrAbgebrochen));
  EXPECT_FALSE(Pause(kind, 60s));
}

TEST(KontextTest, BeiEnde) {
  Kontext k = Kontext::Hintergrund().Kind();
  std::atomic<int> gerufen{0}, abgemeldet{0};
  auto reg = k.BeiEnde([&] { ++gerufen; });
  {
    // Destroyed at the end of this block, so its callback never runs.
    auto weg = k.BeiEnde([&] { ++abgemeldet; });
  }
  EXPECT_EQ(gerufen, 0);
  k.Abbrechen();
  // The second cancel finds a reason set and runs nothing.
  k.Abbrechen();
  EXPECT_EQ(gerufen, 1);
  EXPECT_EQ(abgemeldet, 0);
  // Already ended: runs at once.
  auto spaet = k.BeiEnde([&] { ++gerufen; });
  EXPECT_EQ(gerufen, 2);

  // A passed deadline fires the callbacks when it is observed.
  Kontext f = Kontext::Hintergrund().MitFrist(20ms);
  std::atomic<int> frist{0};
  auto r2 = f.BeiEnde([&] { ++frist; });
  EXPECT_TRUE(f.Warte(60s));
  EXPECT_EQ(frist, 1);

  // The callbacks of children run when an ancestor is cancelled.
  Kontext wurzel = Kontext::Hintergrund().Kind();
  // The middle child handle is a temporary; it stays alive through tief's parent pointer, so the
  // cancel still reaches tief.
  Kontext tief = wurzel.Kind().Kind();
  std::atomic<int> kinder{0};
  auto r3 = tief.BeiEnde([&] { ++kinder; });
  wurzel.Abbrechen();
  EXPECT_EQ(kinder, 1);
}

TEST(KontextTest, VieleThreads) {
  // Children created and dropped concurrently while the parent is cancelled.
  Kontext eltern = Kontext::Hintergrund().Kind();
  std::atomic<int> beendet{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        // Each child is dropped at the end of its iteration, erasing its registration from the
        // parent while another thread may be cancelling it.
        Kontext k = eltern.Kind();
        if (j == 199) {
          // Children created after the cancel are ended at once, so this wait returns either way.
          k.WarteEnde();
          ++beendet;
        }
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  eltern.Abbrechen();
  for (auto& t : ts) t.join();
  EXPECT_EQ(beendet, 8);
}

}  // namespace
}  // namespace norva::basis
