#include "agent/scanner/plan.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/basis/text.h"

namespace norva::scanner {

namespace {

namespace chr = std::chrono;

// How long a reached occurrence stays due; one missed by more (the machine
// was off) is not caught up.
constexpr auto kNachholfrist = chr::hours(12);
// Today and this many days before: a full week and one day to spare.
constexpr int kTageZurueck = 8;
constexpr int64_t kTagSekunden = 86400;
constexpr int64_t kFruehesteSekunde =
    chr::ceil<chr::seconds>(basis::Zeitpunkt::min()).time_since_epoch().count();

struct Uhrzeit {
  int stunde;
  int minute;
};

std::optional<Uhrzeit> parseUhrzeit(std::string_view s) {
  const size_t doppelpunkt = s.find(':');
  if (doppelpunkt == std::string_view::npos) return std::nullopt;
  // The rest after the first colon must be one number, so "12:30:00" fails.
  auto h = basis::ParseInt(s.substr(0, doppelpunkt));
  auto m = basis::ParseInt(s.substr(doppelpunkt + 1));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return Uhrzeit{static_cast<int>(*h), static_cast<int>(*m)};
}

// The zone's offset from UTC in seconds at the instant `t` (Unix seconds).
std::optional<int64_t> versatz(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm z {};
  if (::localtime_r(&tt, &z) == nullptr) return std::nullopt;
  return static_cast<int64_t>(z.tm_gmtoff);
}

// The instant at which the local clock shows `wand`, a local date and time
// counted in seconds as if it were UTC. The zone's offsets a day before, at
// and a day after are the candidates (zones change offset at most once in
// two days); a candidate is right when the zone really has that offset at
// the instant it gives. Two right ones mean the time happens twice: the
// earlier wins. None means the time is skipped: it is read with the offset
// from before the change, as mktime does.
std::optional<int64_t> ortszeit(int64_t wand) {
  const std::optional<int64_t> vorher = versatz(wand - kTagSekunden);
  const std::optional<int64_t> kandidaten[] = {vorher, versatz(wand), versatz(wand + kTagSekunden)};
  std::optional<int64_t> frueheste;
  for (const auto& v : kandidaten) {
    if (!v) continue;
    const int64_t t = wand - *v;
    const auto tatsaechlich = versatz(t);
    if (tatsaechlich && *tatsaechlich == *v && (!frueheste || t < *frueheste)) frueheste = t;
  }
  if (frueheste) return frueheste;
  if (vorher) return wand - *vorher;
  return std::nullopt;
}

// Today's local date.
std::optional<chr::sys_days> lokalesDatum(basis::Zeitpunkt jetzt) {
  const time_t t = static_cast<time_t>(chr::floor<chr::seconds>(jetzt).time_since_epoch().count());
  struct tm z {};
  if (::localtime_r(&t, &z) == nullptr) return std::nullopt;
  const chr::year_month_day datum{chr::year{z.tm_year + 1900},
                                  chr::month{static_cast<unsigned>(z.tm_mon + 1)},
                                  chr::day{static_cast<unsigned>(z.tm_mday)}};
  if (!datum.ok()) return std::nullopt;
  return chr::sys_days{datum};
}

bool tagGeplant(const konfig::GeplanterScan& s, chr::sys_days tag) {
  const auto nummer = static_cast<int>(chr::weekday{tag}.iso_encoding());  // 1 = Monday
  return std::find(s.Tage.begin(), s.Tage.end(), nummer) != s.Tage.end();
}

}  // namespace

basis::Zeitpunkt LetzterTermin(const konfig::GeplanterScan& s, basis::Zeitpunkt jetzt) {
  const auto uhrzeit = parseUhrzeit(s.Uhrzeit);
  if (!uhrzeit || s.Tage.empty()) return {};
  // localtime_r need not look at TZ again; a zone set since the last call
  // must count, as it would for mktime.
  ::tzset();
  const auto heute = lokalesDatum(jetzt);
  if (!heute) return {};
  // The occurrence has zero seconds, so it is not later than now exactly
  // when its second is not later than now's.
  const int64_t jetztSekunden = chr::floor<chr::seconds>(jetzt).time_since_epoch().count();
  for (int i = 0; i <= kTageZurueck; ++i) {
    const chr::sys_days tag = *heute - chr::days{i};
    if (!tagGeplant(s, tag)) continue;
    const int64_t wand = static_cast<int64_t>(tag.time_since_epoch().count()) * kTagSekunden +
                         int64_t{uhrzeit->stunde} * 3600 + int64_t{uhrzeit->minute} * 60;
    const auto sekunden = ortszeit(wand);
    // Compared in whole seconds first, so a time beyond the clock's range
    // is never converted.
    if (!sekunden || *sekunden > jetztSekunden || *sekunden < kFruehesteSekunde) continue;
    return basis::Zeitpunkt{chr::duration_cast<basis::Zeitpunkt::duration>(chr::seconds{*sekunden})};
  }
  return {};
}

bool Faellig(const konfig::GeplanterScan& s, basis::Zeitpunkt letzterStart, basis::Zeitpunkt jetzt) {
  const basis::Zeitpunkt termin = LetzterTermin(s, jetzt);
  if (termin == basis::Zeitpunkt{}) return false;
  return letzterStart < termin && jetzt - termin <= kNachholfrist;
}

std::string Schluessel(const konfig::GeplanterScan& s) {
  std::string k = s.Art;
  k += '@';
  k += s.Uhrzeit;
  k += '/';
  for (int tag : s.Tage) k += std::to_string(tag);
  return k;
}

}  // namespace norva::scanner
