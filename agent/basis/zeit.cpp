/*
 * Formats and parses RFC 3339 times for the system clock. Both formatters first split the
 * nanosecond count into whole seconds and a non-negative remainder with `teile`, then build the
 * date with the C time functions; the parser checks the fixed layout itself, converts the fields
 * with timegm, applies the offset and refuses values the nanosecond clock cannot hold.
 */
#include "agent/basis/zeit.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "agent/basis/text.h"

namespace norva::basis {

namespace {

int64_t nanosSeitEpoche(Zeitpunkt t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Floor division for negative times.
void teile(int64_t ns, int64_t& sek, int64_t& rest) {
  sek = ns / 1000000000;
  rest = ns % 1000000000;
  // C++ division truncates toward zero; example: -1 ns gives sek 0, rest -1, corrected here to sek
  // -1, rest 999999999.
  if (rest < 0) {
    rest += 1000000000;
    sek -= 1;
  }
}

}  // namespace

std::string Rfc3339Nano(Zeitpunkt t) {
  int64_t sek, ns;
  teile(nanosSeitEpoche(t), sek, ns);
  time_t tt = static_cast<time_t>(sek);
  struct tm lt{};
  localtime_r(&tt, &lt);
  char puf[64];
  std::snprintf(puf, sizeof puf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  std::string r = puf;
  if (ns != 0) {
    char bruch[16];
    // Nine digits keep the leading zeros; stripping trailing ones turns 500 ms into "5" and 100 ns
    // into "0000001".
    std::snprintf(bruch, sizeof bruch, "%09lld", static_cast<long long>(ns));
    std::string b = bruch;
    while (!b.empty() && b.back() == '0') b.pop_back();
    r += "." + b;
  }
  // tm_gmtoff counts seconds east of UTC, so -12600 prints as "-03:30"; a local zone at offset
  // zero prints "Z".
  long off = lt.tm_gmtoff;
  if (off == 0) {
    r += "Z";
  } else {
    char z = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(puf, sizeof puf, "%c%02ld:%02ld", z, off / 3600, (off % 3600) / 60);
    r += puf;
  }
  return r;
}

std::string Rfc3339Utc(Zeitpunkt t) {
  int64_t sek, ns;
  // The remainder is dropped, and the seconds were floored, so 13:03:07.999 prints as 13:03:07.
  teile(nanosSeitEpoche(t), sek, ns);
  time_t tt = static_cast<time_t>(sek);
  struct tm ut{};
  gmtime_r(&tt, &ut);
  char puf[64];
  std::snprintf(puf, sizeof puf, "%04d-%02d-%02dT%02d:%02d:%02dZ", ut.tm_year + 1900, ut.tm_mon + 1,
                ut.tm_mday, ut.tm_hour, ut.tm_min, ut.tm_sec);
  return puf;
}

std::optional<Zeitpunkt> ParseRfc3339(std::string_view s) {
  // `n` decimal digits at `pos`, nothing else (no sign, no blanks).
  auto zahl = [&](size_t pos, size_t n) -> int {
    if (pos + n > s.size()) return -1;
    int v = 0;
    for (size_t k = pos; k < pos + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return -1;
      v = v * 10 + (s[k] - '0');
    }
    return v;
  };
  // 20 is the length of the shortest valid form (date, time, "Z"); every field has a fixed width,
  // so the separators sit at fixed places.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  const int j = zahl(0, 4), mo = zahl(5, 2), d = zahl(8, 2), h = zahl(11, 2), mi = zahl(14, 2), se = zahl(17, 2);
  // A second of 60 is let through for a leap second.
  if (j < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 60) {
    return std::nullopt;
  }
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 is a leap year, 2100 is not, 2000 is.
  const bool schalt = (j % 4 == 0 && j % 100 != 0) || j % 400 == 0;
  if (d > tage[mo - 1] + (mo == 2 && schalt ? 1 : 0)) return std::nullopt;
  size_t i = 19;
  int64_t ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int ziffern = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but ignored, so the fraction is cut off, not rounded.
      if (ziffern < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++ziffern;
      }
      ++i;
    }
    if (ziffern == 0) return std::nullopt;
    // Scales a short fraction up: ".5" has one digit and becomes 500000000 ns.
    for (; ziffern < 9; ++ziffern) ns *= 10;
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    const int oh = zahl(i + 1, 2), om = zahl(i + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    off = (int64_t{oh} * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  struct tm ut{};
  ut.tm_year = j - 1900;
  ut.tm_mon = mo - 1;
  ut.tm_mday = d;
  ut.tm_hour = h;
  ut.tm_min = mi;
  ut.tm_sec = se;
  // Subtracting the offset turns local time into UTC: 14:33:07 at +01:30 becomes 13:03:07.
  const int64_t sek = static_cast<int64_t>(timegm(&ut)) - off;
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
  constexpr int64_t kGrenze = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (sek > kGrenze || sek < -kGrenze) return std::nullopt;
  return Zeitpunkt(std::chrono::duration_cast<Zeitpunkt::duration>(std::chrono::seconds(sek) +
                                                                    std::chrono::nanoseconds(ns)));
}

}  // namespace norva::basis
