// The MachO reader and the heuristics on arbitrary bytes: no crash, no read out
// of range, no unbounded work.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/engine/formate/macho.h"
#include "fuzz/heuristik_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine::formate;
  const std::string_view inhalt(reinterpret_cast<const char*>(daten), n);
  SpeicherLeser ra(inhalt);
  (void)LiesMachO(ra, static_cast<int64_t>(n));
  norva::fuzz::PruefeHeuristik(ra, inhalt, "prog", Typ::MachO);
  return 0;
}
