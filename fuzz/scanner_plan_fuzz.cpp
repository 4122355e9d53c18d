// Schedule arithmetic on a policy's schedules, which come from the server
// or from a configuration file that may be damaged: any time text, any
// days and any current time give an answer that is either none or an
// occurrence no later than now and at most nine days and a clock change
// before it.
//
// Input: 8 bytes of the current time (nanoseconds since 1970, little
// endian), one byte with the number of days (low four bits), that many
// bytes of days (signed), the rest is the time text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/scanner/plan.h"

using norva::basis::Zeitpunkt;
using norva::konfig::GeplanterScan;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with clock changes, so skipped and doubled times occur.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  if (n < 9) return 0;
  uint64_t roh = 0;
  for (int i = 7; i >= 0; --i) roh = (roh << 8) | daten[i];
  int64_t ns = 0;
  std::memcpy(&ns, &roh, sizeof ns);
  const Zeitpunkt jetzt{Zeitpunkt::duration{ns}};
  size_t zahl = daten[8] & 0x0f;
  size_t pos = 9;
  GeplanterScan s;
  s.Art = "voll";
  for (; zahl > 0 && pos < n; --zahl, ++pos) s.Tage.push_back(static_cast<int8_t>(daten[pos]));
  s.Uhrzeit.assign(reinterpret_cast<const char*>(daten) + pos, n - pos);

  const Zeitpunkt t = norva::scanner::LetzterTermin(s, jetzt);
  if (t != Zeitpunkt{}) {
    if (t > jetzt) abort();
    if (jetzt - t > std::chrono::hours{24 * 9 + 2}) abort();
  }
  if (norva::scanner::Faellig(s, Zeitpunkt{}, jetzt) && t == Zeitpunkt{}) abort();
  const std::string k = norva::scanner::Schluessel(s);
  if (k.compare(0, 5, "voll@") != 0 || k.compare(5, s.Uhrzeit.size(), s.Uhrzeit) != 0) abort();
  return 0;
}
