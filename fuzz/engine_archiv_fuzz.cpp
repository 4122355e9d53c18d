// The facade's archive walk over arbitrary bytes, read as ZIP, gzip and
// tar in turn: members unpacked under the budget, nested archives, the
// bomb detection never crash or read out of range. The readers alone have
// their own targets (engine_zip_fuzz, engine_gzip_fuzz, engine_tar_fuzz).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agent/basis/kontext.h"
#include "agent/engine/archiv.h"

using namespace norva::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  static const satzOpt so = [] {
    satzOpt s;
    s.satz = std::make_shared<Satz>();
    return s;
  }();
  const std::string_view bild(reinterpret_cast<const char*>(daten), n);
  formate::SpeicherLeser leser(bild);
  for (const auto& [art, name] :
       {std::pair{formate::ArchivArt::Zip, "f.zip"}, std::pair{formate::ArchivArt::Gzip, "f.tar.gz"},
        std::pair{formate::ArchivArt::Tar, "f.tar"}}) {
    quelle q;
    q.name = name;
    q.pfad = std::string("/") + name;
    q.ra = &leser;
    q.groesse = static_cast<int64_t>(n);
    formate::archivBudget budget;
    (void)pruefeArchiv(norva::basis::Kontext::Hintergrund(), so, q, art, 0, budget);
  }
  return 0;
}
