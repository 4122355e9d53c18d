// The compound-document reader and the macro extraction on arbitrary bytes:
// no crash, no read out of range, bounded output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/formate/makro.h"
#include "agent/engine/formate/ole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine::formate;
  const std::string_view inhalt(reinterpret_cast<const char*>(daten), n);
  size_t gesamt = 0;
  for (const OleStrom& s : OleStroeme(inhalt, 1 << 20)) gesamt += s.daten.size();
  if (gesamt > (1 << 20)) std::abort();
  const MakroText m = makroText(inhalt);
  if (static_cast<int64_t>(m.text.size()) > kMakroGrenze + 8192) std::abort();
  return 0;
}
