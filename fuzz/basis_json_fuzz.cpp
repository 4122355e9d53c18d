// JSON parsing and writing of arbitrary bytes never throws or crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/basis/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto j = norva::basis::ParseJson(text);
  if (j.ok()) {
    (void)norva::basis::JsonText(*j);
    (void)norva::basis::Mitglied(*j, "Name");
  }
  norva::basis::Json s = std::string(text);
  (void)norva::basis::JsonKompakt(s);
  return 0;
}
