/*
 * Tests the RFC 3339 helpers under fixed POSIX time zones. Each local-time case formats a known
 * instant and must parse back to that same instant; the parser is also checked against accepted
 * variants and a list of malformed or out-of-range texts. `Zeitzone` swaps the TZ variable for one
 * case.
 */
#include "agent/basis/zeit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace norva::basis {
namespace {

using namespace std::chrono;

// Sets TZ for one test and restores it afterwards.
class Zeitzone {
 public:
  explicit Zeitzone(const char* tz) {
    if (const char* v = getenv("TZ")) alt_ = v;
    // tzset makes the C library reread TZ; without it localtime_r in Rfc3339Nano may keep the
    // previous zone.
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zeitzone() {
    if (alt_) {
      setenv("TZ", alt_->c_str(), 1);
    } else {
      // With no TZ before, it is removed rather than set to an empty value.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> alt_;
};

// 2026-12-15T13:03:07Z
const Zeitpunkt kBasis = Zeitpunkt(seconds(1797339787));

TEST(ZeitTest, Rfc3339Nano) {
  struct Fall {
    const char* tz;
    nanoseconds bruch;
    const char* erwartet;
  } faelle[] = {
      {"UTC0", 0ns, "2026-12-15T13:03:07Z"},
      {"UTC0", 500ms, "2026-12-15T13:03:07.5Z"},
      {"CET-1", 500ms, "2026-12-15T14:03:07.5+01:00"},
      {"CET-1", 123456789ns, "2026-12-15T14:03:07.123456789+01:00"},
      {"CET-1", 100ns, "2026-12-15T14:03:07.0000001+01:00"},
      {"<-0330>3:30", 0ns, "2026-12-15T09:33:07-03:30"},
  };
  for (const auto& f : faelle) {
    // Scoped per case, so the previous zone is back before the next case; POSIX TZ offsets count
    // west of UTC, so "CET-1" is +01:00 and "<-0330>3:30" is -03:30.
    Zeitzone z(f.tz);
    Zeitpunkt t = kBasis + duration_cast<Zeitpunkt::duration>(f.bruch);
    EXPECT_EQ(Rfc3339Nano(t), f.erwartet) << f.tz;
    auto zurueck = ParseRfc3339(f.erwartet);
    ASSERT_TRUE(zurueck.has_value()) << f.erwartet;
    EXPECT_EQ(*zurueck, t) << f.erwartet;
  }
}

TEST(ZeitTest, Rfc3339UtcOhneBruch) {
  Zeitzone z("CET-1");
  // A non-UTC zone shows that the local zone plays no part; the 999 ms fraction is dropped, not
  // rounded.
  EXPECT_EQ(Rfc3339Utc(kBasis + milliseconds(999)), "2026-12-15T13:03:07Z");
  EXPECT_EQ(Rfc3339Utc(Zeitpunkt(seconds(0))), "1970-01-01T00:00:00Z");
}

TEST(ZeitTest, ParseRfc3339) {
  EXPECT_EQ(ParseRfc3339("2026-12-15T13:03:07Z"), kBasis);
  EXPECT_EQ(ParseRfc3339("2026-12-15t13:03:07z"), kBasis);  // RFC 3339 allows lower case
  EXPECT_EQ(ParseRfc3339("2026-12-15T14:33:07+01:30"), kBasis);
  EXPECT_EQ(ParseRfc3339("2026-12-15T13:03:07.000000000001Z"), kBasis);  // beyond nanoseconds cut off
  EXPECT_EQ(ParseRfc3339("2024-02-29T00:00:00Z"), Zeitpunkt(seconds(1709164800)));
  // Both lie inside the nanosecond clock's range, unlike the dates near its ends in the list
  // below.
  EXPECT_TRUE(ParseRfc3339("1700-01-01T00:00:00Z").has_value());
  EXPECT_TRUE(ParseRfc3339("2200-01-01T00:00:00Z").has_value());
  for (const char* kaputt : {
           "",
           "2026-12-15",
           "2026-12-15T13:03:07",
           "2026-12-15 13:03:07Z",
           "2026-13-01T00:00:00Z",
           "2026-12-15T13:03:07.Z",
           "2026-12-15T13:03:07+0100",
           "2026-12-15T13:03:07Zx",
           "2026-12-15T24:00:00Z",
           "2026-02-30T00:00:00Z",
           "2025-02-29T00:00:00Z",
           "2026-04-31T00:00:00Z",
           "+026-12-15T13:03:07Z",
           "2026-12-15T13: 3:07Z",
           "2026-12-15T13:03:07+-1:00",
           "2026-12-15T13:03:07+25:00",
           "2026-12-15T13:03:07+01:60",
           // Beyond what the clock can count in nanoseconds.
           "0001-01-01T00:00:00Z",
           "1677-09-21T00:00:00Z",
           "2262-04-12T00:00:00Z",
           "9999-12-31T23:59:59Z",
       }) {
    EXPECT_EQ(ParseRfc3339(kaputt), std::nullopt) << kaputt;
  }
}

}  // namespace
}  // namespace norva::basis
