// The RTF object scanner and the macro extraction from RTF on arbitrary
// bytes (given an RTF start): no crash, bounded output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/engine/formate/makro.h"
#include "agent/engine/formate/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine::formate;
  const std::string inhalt = "{\\rtf1" + std::string(reinterpret_cast<const char*>(daten), n);
  size_t gesamt = 0;
  for (const std::string& o : RtfObjekte(inhalt, 4096)) gesamt += o.size();
  if (gesamt > 4096) std::abort();
  const MakroText m = makroText(inhalt);
  if (static_cast<int64_t>(m.text.size()) > kMakroGrenze + 8192) std::abort();
  return 0;
}
