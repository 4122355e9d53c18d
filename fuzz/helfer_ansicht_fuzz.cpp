// The state view as the command line reads it from whatever answers on the
// local port: any bytes, decoded or not, must give text and never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/basis/json.h"
#include "agent/helfer/ansicht.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  auto j = norva::basis::ParseJson(std::string_view(reinterpret_cast<const char*>(daten), groesse));
  if (!j) return 0;
  (void)norva::helfer::StatusText(*j);
  if (auto s = norva::helfer::Laufend(*j)) (void)norva::helfer::ZwischenZeile(*s);
  (void)norva::helfer::FertigZeile(*j);
  return 0;
}
