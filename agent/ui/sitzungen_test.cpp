/*
 * Drives Sitzungen with a hand-moved clock to check single use, the exact expiry instants and the
 * cap on stored entries.
 */
#include "agent/ui/sitzungen.h"

#include <gtest/gtest.h>

#include <set>

namespace norva::ui {
namespace {

using namespace std::chrono_literals;

struct Uhr {
  std::chrono::system_clock::time_point t{std::chrono::hours(1000)};
};

TEST(Sitzungen, CodeGiltEinmalUndLaeuftAb) {
  Uhr u;
  Sitzungen s([&] { return u.t; });
  std::string a = s.NeuerCode(60s), b = s.NeuerCode(60s);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  auto neu = s.Einloesen(a);
  ASSERT_TRUE(neu);
  EXPECT_EQ(neu->id.size(), 32u);
  EXPECT_EQ(s.Csrf(neu->id), neu->csrf);
  EXPECT_FALSE(s.Einloesen(a));
  // Now equals the code's deadline, and `bis <= jetzt` counts that as expired.
  u.t += 60s;
  EXPECT_FALSE(s.Einloesen(b));
  EXPECT_FALSE(s.Einloesen(""));
  // Puts the clock 1 s before the session's 12 h end; the next second reaches it.
  u.t += 12h - 61s;
  EXPECT_EQ(s.Csrf(neu->id), neu->csrf);
  u.t += 1s;
  EXPECT_FALSE(s.Csrf(neu->id));
}

TEST(Sitzungen, HoechstensZweihundertsechsundfuenfzig) {
  Uhr u;
  Sitzungen s([&] { return u.t; });
  std::vector<std::string> codes;
  // 266 codes: each insert at full capacity evicts the oldest, so codes 0 to 9 are gone.
  for (size_t i = 0; i < kMaxEintraege + 10; ++i) codes.push_back(s.NeuerCode(60s));
  // The oldest went, the newest stay.
  EXPECT_FALSE(s.Einloesen(codes[0]));
  EXPECT_FALSE(s.Einloesen(codes[9]));
  std::vector<Sitzungen::Neu> sitzungen;
  for (size_t i = 10; i < codes.size(); ++i) {
    auto n = s.Einloesen(codes[i]);
    ASSERT_TRUE(n) << i;
    sitzungen.push_back(*n);
  }
  // The 256 sessions from codes 10 to 265 fill the session map, so each of these 20 new sessions
  // evicts one of the earliest.
  for (int i = 0; i < 20; ++i) s.Einloesen(s.NeuerCode(60s));
  EXPECT_FALSE(s.Csrf(sitzungen[0].id));
  EXPECT_TRUE(s.Csrf(sitzungen.back().id));
}

}  // namespace
}  // namespace norva::ui
