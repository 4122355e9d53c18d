// tar reading of arbitrary bytes: headers, pax records, GNU long names,
// sizes and offsets never crash or read out of range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/engine/formate/tar.h"

using namespace norva::engine::formate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  const std::string_view bild(reinterpret_cast<const char*>(daten), n);
  SpeicherLeser leser(bild);
  {
    TarLeser t(leser, static_cast<int64_t>(n));
    archivBudget budget;
    for (int i = 0; i < 256; i++) {
      auto e = t.Naechster();
      if (!e.ok() || !e->has_value()) break;
      if ((*e)->groesse > kMitgliedGrenze) continue;
      auto strom = t.Daten(**e);
      (void)liesMitgliedGenau(*strom, budget, static_cast<uint64_t>((*e)->groesse));
    }
  }
  return 0;
}
