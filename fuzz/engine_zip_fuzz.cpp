// ZIP reading of arbitrary bytes: the directory, every entry's declared
// sizes, bounded member reads and the archive scan never crash or read out
// of range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/engine/archiv.h"
#include "agent/engine/formate/zip.h"

using namespace norva::engine;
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

  static const satzOpt so = [] {
    satzOpt s;
    s.satz = std::make_shared<Satz>();
    return s;
  }();
  quelle q;
  q.name = "f.zip";
  q.pfad = "/f.zip";
  q.ra = &leser;
  q.groesse = static_cast<int64_t>(n);
  archivBudget budget;
  (void)pruefeArchiv(norva::basis::Kontext::Hintergrund(), so, q, ArchivZip, 0, budget);
  return 0;
}
