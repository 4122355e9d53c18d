#include "agent/basis/signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace norva::basis {
namespace {

using namespace std::chrono_literals;

TEST(SignalTest, KapazitaetEins) {
  Signal s;
  Kontext h = Kontext::Hintergrund();
  EXPECT_EQ(s.Warte(h, 10ms), Signal::Grund::Zeit);
  for (int i = 0; i < 1000; ++i) s.Sende();  // never blocks
  EXPECT_EQ(s.Warte(h, 60s), Signal::Grund::Signal);
  EXPECT_EQ(s.Warte(h, 10ms), Signal::Grund::Zeit);
  s.Sende();
  EXPECT_TRUE(s.Nimm());
  EXPECT_FALSE(s.Nimm());
}

TEST(SignalTest, WecktWartendenAusAnderemThread) {
  Signal s;
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    s.Sende();
  });
  auto start = Uhr::now();
  EXPECT_EQ(s.Warte(Kontext::Hintergrund()), Signal::Grund::Signal);
  EXPECT_LT(Uhr::now() - start, 30s);
  t.join();
}

TEST(SignalTest, EndeDesKontexts) {
  Signal s;
  Kontext k = Kontext::Hintergrund().Kind();
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    k.Abbrechen();
  });
  auto start = Uhr::now();
  EXPECT_EQ(s.Warte(k, 60s), Signal::Grund::Ende);
  EXPECT_LT(Uhr::now() - start, 30s);
  t.join();
  EXPECT_EQ(s.Warte(k), Signal::Grund::Ende);

  // A deadline before the waiting time ends the wait as the context's end.
  Kontext f = Kontext::Hintergrund().MitFrist(20ms);
  EXPECT_EQ(s.Warte(f, 60s), Signal::Grund::Ende);
  // A pending signal is taken even when the context has ended.
  s.Sende();
  EXPECT_EQ(s.Warte(k, 60s), Signal::Grund::Signal);
}

}  // namespace
}  // namespace norva::basis
