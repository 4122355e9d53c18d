/*
 * Positional reads: Lies fills a text by repeated virtual LiesAn calls, DateiLeser loops over
 * basis::LiesAn on its descriptor, and SpeicherLeser copies from its view.
 */
#include "agent/engine/formate/leser.h"

#include <cstring>

#include "agent/basis/datei.h"

namespace norva::engine::formate {

basis::Resultat<std::string> Leser::Lies(int64_t offset, size_t n) const {
  std::string r(n, '\0');
  size_t gelesen = 0;
  // Short reads are continued at the advanced offset; a zero-length read ends the loop and the
  // text is cut to what arrived, while an error discards it.
  while (gelesen < n) {
    auto k = LiesAn(r.data() + gelesen, n - gelesen, offset + static_cast<int64_t>(gelesen));
    if (!k.ok()) return k.fehler();
    if (*k == 0) break;
    gelesen += *k;
  }
  r.resize(gelesen);
  return r;
}

basis::Resultat<size_t> DateiLeser::LiesAn(void* ziel, size_t n, int64_t offset) const {
  if (offset < 0) return basis::Fehler::Neu("lesen: negativer Offset");
  size_t gesamt = 0;
  auto* p = static_cast<char*>(ziel);
  while (gesamt < n) {
    auto k = basis::LiesAn(fd_, p + gesamt, n - gesamt, offset + static_cast<int64_t>(gesamt));
    if (!k.ok()) return k.fehler();
    if (*k == 0) break;
    gesamt += *k;
  }
  return gesamt;
}

basis::Resultat<size_t> SpeicherLeser::LiesAn(void* ziel, size_t n, int64_t offset) const {
  if (offset < 0) return basis::Fehler::Neu("lesen: negativer Offset");
  // Offsets at or past the end give 0 bytes, not an error.
  if (static_cast<uint64_t>(offset) >= daten_.size()) return size_t{0};
  size_t ab = static_cast<size_t>(offset);
  size_t k = std::min(n, daten_.size() - ab);
  if (k > 0) std::memcpy(ziel, daten_.data() + ab, k);
  return k;
}

}  // namespace norva::engine::formate
