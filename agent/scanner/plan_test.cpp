#include "agent/scanner/plan.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/basis/zeit.h"

namespace norva::scanner {
namespace {

namespace chr = std::chrono;
using basis::Zeitpunkt;
using konfig::GeplanterScan;

// Central European time with its clock changes, written out so the tests
// need no zone files: +1, +2 from the last Sunday of March 02:00 to the last
// Sunday of October 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for the life of the object.
class Zeitzone {
 public:
  explicit Zeitzone(const char* tz) {
    if (const char* alt = std::getenv("TZ")) alt_ = alt;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zeitzone() {
    if (alt_) {
      ::setenv("TZ", alt_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> alt_;
};

// The instant at which a clock `versatz` hours ahead of UTC shows the
// given date and time.
Zeitpunkt um(int j, unsigned m, unsigned t, int h, int min, int versatz, int s = 0) {
  const chr::sys_days tag{chr::year{j} / m / t};
  return Zeitpunkt{tag + chr::hours{h - versatz} + chr::minutes{min} + chr::seconds{s}};
}

std::string zeige(Zeitpunkt t) { return t == Zeitpunkt{} ? std::string("(keiner)") : basis::Rfc3339Utc(t); }

// 2026-03-04 is a Wednesday, in winter time (+1).
const Zeitpunkt kMittwoch10 = um(2026, 3, 4, 10, 0, 1);

TEST(LetzterTermin, Faelle) {
  Zeitzone z(kBerlin);
  struct Fall {
    const char* name;
    std::vector<int> tage;
    const char* uhrzeit;
    Zeitpunkt erwartet;
  } faelle[] = {
      {"heute schon vorbei", {3}, "09:00", um(2026, 3, 4, 9, 0, 1)},
      {"heute genau jetzt", {3}, "10:00", kMittwoch10},
      {"heute noch nicht", {3}, "11:00", um(2026, 2, 25, 11, 0, 1)},
      {"Sonntag ist 7", {7}, "09:00", um(2026, 3, 1, 9, 0, 1)},
      {"Donnerstag der Vorwoche", {4}, "12:00", um(2026, 2, 26, 12, 0, 1)},
      {"jeden Tag, noch nicht", {1, 2, 3, 4, 5, 6, 7}, "23:59", um(2026, 3, 3, 23, 59, 1)},
      {"doppelte Tage", {3, 3}, "09:00", um(2026, 3, 4, 9, 0, 1)},
      {"Mitternacht", {3}, "00:00", um(2026, 3, 4, 0, 0, 1)},
      {"07:05", {3}, "07:05", um(2026, 3, 4, 7, 5, 1)},
      {"7:5", {3}, "7:5", um(2026, 3, 4, 7, 5, 1)},
      {"fuehrende Nullen", {3}, "007:0005", um(2026, 3, 4, 7, 5, 1)},
      {"Vorzeichen", {3}, "+7:-0", um(2026, 3, 4, 7, 0, 1)},
      {"Tag 0", {0}, "09:00", Zeitpunkt{}},
      {"Tag 8 und -1", {8, -1}, "09:00", Zeitpunkt{}},
      {"keine Tage", {}, "09:00", Zeitpunkt{}},
      {"24:00", {3}, "24:00", Zeitpunkt{}},
      {"12:60", {3}, "12:60", Zeitpunkt{}},
      {"ohne Doppelpunkt", {3}, "7", Zeitpunkt{}},
      {"mit Sekunden", {3}, "12:30:00", Zeitpunkt{}},
      {"leer", {3}, "", Zeitpunkt{}},
      {"nur Doppelpunkt", {3}, ":", Zeitpunkt{}},
      {"Stunde fehlt", {3}, ":30", Zeitpunkt{}},
      {"negative Stunde", {3}, "-1:00", Zeitpunkt{}},
      {"Leerzeichen", {3}, " 7:05", Zeitpunkt{}},
      {"Buchstaben", {3}, "7h:05", Zeitpunkt{}},
      {"Ueberlauf", {3}, "99999999999999999999:00", Zeitpunkt{}},
  };
  for (const auto& f : faelle) {
    GeplanterScan s{"schnell", f.tage, f.uhrzeit};
    EXPECT_EQ(zeige(LetzterTermin(s, kMittwoch10)), zeige(f.erwartet)) << f.name;
  }
}

TEST(LetzterTermin, LokalesDatumZaehltNichtDasUtcDatum) {
  GeplanterScan mittwoch9{"schnell", {3}, "09:00"};
  {
    // 00:30 UTC on Wednesday is 09:30 in Tokyo.
    Zeitzone z("JST-9");
    EXPECT_EQ(zeige(LetzterTermin(mittwoch9, um(2026, 3, 4, 0, 30, 0))), zeige(um(2026, 3, 4, 9, 0, 9)));
  }
  {
    // 03:00 UTC on Wednesday is still Tuesday evening in New York.
    Zeitzone z("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(zeige(LetzterTermin(mittwoch9, um(2026, 3, 4, 3, 0, 0))), zeige(um(2026, 2, 25, 9, 0, -5)));
  }
}

TEST(Faellig, Faelle) {
  Zeitzone z(kBerlin);
  const GeplanterScan s{"voll", {3}, "09:00"};
  const Zeitpunkt termin = um(2026, 3, 4, 9, 0, 1);
  struct Fall {
    const char* name;
    Zeitpunkt letzterStart;
    Zeitpunkt jetzt;
    bool erwartet;
  } faelle[] = {
      {"nie gelaufen, 11:59 danach", {}, termin + chr::hours{11} + chr::minutes{59}, true},
      {"nie gelaufen, genau 12 Stunden", {}, termin + chr::hours{12}, true},
      {"nie gelaufen, 12 Stunden und 1 s", {}, termin + chr::hours{12} + chr::seconds{1}, false},
      {"nie gelaufen, zum Termin", {}, termin, true},
      {"gestartet zum Termin", termin, termin + chr::minutes{1}, false},
      {"gestartet 1 ns vorher", termin - chr::nanoseconds{1}, termin + chr::minutes{1}, true},
      {"gestartet letzte Woche", termin - chr::days{7}, termin + chr::seconds{30}, true},
      {"gestartet nach dem Termin", termin + chr::seconds{30}, termin + chr::seconds{60}, false},
      {"1 s vor dem Termin", {}, termin - chr::seconds{1}, false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Faellig(s, f.letzterStart, f.jetzt), f.erwartet) << f.name;
  }
  EXPECT_FALSE(Faellig({"voll", {3}, "25:00"}, {}, termin));
  EXPECT_FALSE(Faellig({"voll", {}, "09:00"}, {}, termin));
}

// mktime's answer for a doubled local time depends on the offset it was
// last asked about; these calls steer it one way and then the other.
void verwirreMktime(int monat) {
  struct tm z {};
  z.tm_year = 126;
  z.tm_mon = monat - 1;
  z.tm_mday = 1;
  z.tm_hour = 12;
  z.tm_isdst = -1;
  (void)::mktime(&z);
}

TEST(LetzterTermin, Zeitumstellung) {
  Zeitzone z(kBerlin);
  const GeplanterScan sonntag{"voll", {7}, "02:30"};
  // Spring, 2026-03-29: 02:00 +1 becomes 03:00 +2, so 02:30 does not exist
  // and is read as 02:30 +1, which the clock shows as 03:30.
  const Zeitpunkt fruehling = um(2026, 3, 29, 2, 30, 1);
  EXPECT_EQ(zeige(LetzterTermin(sonntag, um(2026, 3, 29, 4, 0, 2))), zeige(fruehling));
  EXPECT_EQ(zeige(LetzterTermin(sonntag, fruehling - chr::seconds{1})), zeige(um(2026, 3, 22, 2, 30, 1)));
  // Autumn, 2026-10-25: 03:00 +2 becomes 02:00 +1, so 02:30 happens twice;
  // the first one counts, whatever mktime was asked before.
  const Zeitpunkt herbst = um(2026, 10, 25, 2, 30, 2);
  for (int monat : {1, 7, 10}) {
    verwirreMktime(monat);
    EXPECT_EQ(zeige(LetzterTermin(sonntag, herbst)), zeige(herbst)) << monat;
    verwirreMktime(monat);
    EXPECT_EQ(zeige(LetzterTermin(sonntag, um(2026, 10, 25, 2, 45, 1))), zeige(herbst)) << monat;
  }
  EXPECT_EQ(zeige(LetzterTermin(sonntag, herbst - chr::seconds{1})), zeige(um(2026, 10, 18, 2, 30, 2)));
}

// The agent's planner asks every 30 seconds and records each start; across
// a night with a clock change the schedule must fire exactly once.
TEST(Faellig, EinmalProNachtAuchBeiZeitumstellung) {
  Zeitzone z(kBerlin);
  struct Fall {
    const char* name;
    const char* uhrzeit;
    Zeitpunkt samstagAbend;
    Zeitpunkt erwartet;
  } faelle[] = {
      {"gewoehnlich", "02:30", um(2026, 3, 14, 22, 0, 1), um(2026, 3, 15, 2, 30, 1)},
      {"Fruehling, Zeit fehlt", "02:30", um(2026, 3, 28, 22, 0, 1), um(2026, 3, 29, 2, 30, 1)},
      {"Herbst, Zeit doppelt", "02:30", um(2026, 10, 24, 22, 0, 2), um(2026, 10, 25, 2, 30, 2)},
      {"Herbst, danach", "03:30", um(2026, 10, 24, 22, 0, 2), um(2026, 10, 25, 3, 30, 1)},
  };
  for (const auto& f : faelle) {
    const GeplanterScan s{"voll", {7}, f.uhrzeit};
    Zeitpunkt letzter{};
    std::vector<Zeitpunkt> starts;
    int schritt = 0;
    for (Zeitpunkt t = f.samstagAbend; t < f.samstagAbend + chr::hours{10}; t += chr::seconds{30}) {
      verwirreMktime(++schritt % 2 ? 1 : 7);
      if (Faellig(s, letzter, t)) {
        starts.push_back(t);
        letzter = t;
      }
    }
    ASSERT_EQ(starts.size(), 1u) << f.name;
    EXPECT_EQ(zeige(starts[0]), zeige(f.erwartet)) << f.name;
  }
}

TEST(Schluessel, Faelle) {
  struct Fall {
    GeplanterScan s;
    const char* erwartet;
  } faelle[] = {
      {{"schnell", {1, 3, 5}, "12:00"}, "schnell@12:00/135"},
      {{"voll", {6, 7}, "02:30"}, "voll@02:30/67"},
      {{"voll", {7, 6}, "2:30"}, "voll@2:30/76"},
      {{"schnell", {}, "12:00"}, "schnell@12:00/"},
      {{"benutzer", {-1, 10, 0}, "x"}, "benutzer@x/-1100"},
      {{"", {}, ""}, "@/"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Schluessel(f.s), f.erwartet);
  }
}

}  // namespace
}  // namespace norva::scanner
