// The agent's state file as read at start: any bytes decode to some state
// without crashing, and what decodes encodes and decodes to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/dienst/zustand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  const std::string_view text(reinterpret_cast<const char*>(daten), n);
  const norva::dienst::Zustand z = norva::dienst::ZustandAusText(text);
  const std::string neu = norva::dienst::ZustandText(z);
  const std::string zweimal = norva::dienst::ZustandText(norva::dienst::ZustandAusText(neu));
  if (neu != zweimal) __builtin_trap();
  return 0;
}
