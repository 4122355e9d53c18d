// ZIP reading of arbitrary bytes: the directory, every entry's declared
// sizes and bounded member reads never crash or read out of range. The
// facade's walk over the members has its own target (engine_archiv_fuzz).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/engine/formate/mitglied.h"
#include "agent/engine/formate/zip.h"

using namespace norva::engine::formate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  const std::string_view bild(reinterpret_cast<const char*>(daten), n);
  SpeicherLeser leser(bild);
  if (auto za = ZipArchiv::Oeffne(leser, static_cast<int64_t>(n)); za.ok()) {
    archivBudget budget;
    for (int i = 0; i < 64; i++) {
      auto e = (*za)->Naechster();
      if (!e.ok() || !e->has_value()) break;
      (void)LiesZipMitglied(**za, **e, budget);
    }
  }
  return 0;
}
