#include "agent/basis/zeit.h"

#include <cstdio>
#include <ctime>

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
    std::snprintf(bruch, sizeof bruch, "%09lld", static_cast<long long>(ns));
    std::string b = bruch;
    while (!b.empty() && b.back() == '0') b.pop_back();
    r += "." + b;
  }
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
  int j, mo, d, h, mi, se;
  if (s.size() < 20) return std::nullopt;
  std::string kopf(s.substr(0, 19));
  int n = 0;
  if (std::sscanf(kopf.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &j, &mo, &d, &h, &mi, &se, &n) != 6 || n != 19) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t i = 19;
  int64_t ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int ziffern = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (ziffern < 9) {
        ns = ns * 10 + (s[i] - '0');
        ++ziffern;
      }
      ++i;
    }
    if (ziffern == 0) return std::nullopt;
    for (; ziffern < 9; ++ziffern) ns *= 10;
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    auto oh = ParseInt(s.substr(i + 1, 2));
    auto om = ParseInt(s.substr(i + 4, 2));
    if (!oh || !om) return std::nullopt;
    off = (*oh * 3600 + *om * 60) * (s[i] == '-' ? -1 : 1);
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
  int64_t sek = static_cast<int64_t>(timegm(&ut)) - off;
  return Zeitpunkt(std::chrono::duration_cast<Zeitpunkt::duration>(std::chrono::seconds(sek) +
                                                                    std::chrono::nanoseconds(ns)));
}

}  // namespace norva::basis
