// The VBA decompressor on arbitrary bytes: no crash, no read out of range,
// output at most one chunk beyond the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/formate/ovba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine::formate;
  const std::string_view inhalt(reinterpret_cast<const char*>(daten), n);
  const OvbaErgebnis r = ovbaEntpacke(inhalt, 65536);
  if (r.ok == r.daten.empty() || r.daten.size() > 65536 + 4096) std::abort();
  return 0;
}
