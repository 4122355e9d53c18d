// Type recognition over arbitrary heads and names never crashes and always
// answers a type of the table with a matching archive kind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/formate/typ.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine::formate;
  std::string_view alles(reinterpret_cast<const char*>(daten), n);
  // The first byte says how long the name is; the name follows, then the head.
  size_t nameLaenge = n > 0 ? static_cast<uint8_t>(alles[0]) % 48 : 0;
  alles.remove_prefix(n > 0 ? 1 : 0);
  nameLaenge = std::min(nameLaenge, alles.size());
  const std::string_view name = alles.substr(0, nameLaenge);
  const std::string_view kopf = alles.substr(nameLaenge);

  const TypErkennung e = ErkenneTyp(kopf, name);
  if (static_cast<int>(e.typ) >= kTypAnzahl) std::abort();
  if (e.archiv != ArchivArt::Keins && e.typ != Typ::Archiv && e.typ != Typ::Office) std::abort();
  (void)skriptEndung(name);
  (void)istText(kopf);
  (void)endung(name);
  return 0;
}
