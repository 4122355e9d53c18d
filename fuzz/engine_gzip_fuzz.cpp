// gzip reading of arbitrary bytes: header checks, multi-member streams and
// bounded unpacking never crash or read out of range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/engine/archiv.h"
#include "agent/engine/formate/gzip.h"

using namespace norva::engine;
using namespace norva::engine::formate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  const std::string_view bild(reinterpret_cast<const char*>(daten), n);
  SpeicherLeser leser(bild);
  if (auto s = GzipStrom::Oeffne(leser, static_cast<int64_t>(n)); s.ok()) {
    archivBudget budget;
    (void)liesMitgliedGenau(**s, budget, (*s)->GroessenHinweis());
  }

  static const satzOpt so = [] {
    satzOpt s;
    s.satz = std::make_shared<Satz>();
    return s;
  }();
  quelle q;
  q.name = "f.tar.gz";
  q.pfad = "/f.tar.gz";
  q.ra = &leser;
  q.groesse = static_cast<int64_t>(n);
  archivBudget budget;
  (void)pruefeArchiv(norva::basis::Kontext::Hintergrund(), so, q, ArchivGzip, 0, budget);
  return 0;
}
