/*
 * Decompresses the chunked compressed container used for VBA source. `ovbaEntpacke` checks the
 * signature byte 0x01, then walks the chunk headers: it appends raw chunks directly and passes
 * compressed chunk data to `chunk`. `chunk` reads flag bytes whose bits choose between literal
 * bytes and two-byte copy tokens. The number of input bytes walked is reported even when no text
 * results.
 */
#include "agent/engine/formate/ovba.h"

#include <algorithm>

namespace norva::engine::formate {
namespace {

constexpr size_t kBlock = 4096;

// Bits of the copy-token offset for a position `abstand` bytes into the
// decompressed chunk (1 <= abstand <= 4096): ceil(log2(abstand)), at least 4.
unsigned offsetBits(size_t abstand) {
  unsigned bits = 0;
  while ((size_t{1} << bits) < abstand) ++bits;
  return bits < 4 ? 4 : bits;
}

// Decompresses the compressed chunk data [p, ende) onto `aus`; false when
// the data is malformed (what was produced stays).
bool chunk(const unsigned char* p, const unsigned char* ende, std::string& aus) {
  const size_t start = aus.size();
  while (p < ende) {
    const unsigned char flags = *p++;
    for (int bit = 0; bit < 8 && p < ende; ++bit) {
      if ((flags & (1u << bit)) == 0) {
        // A chunk's output may not exceed 4,096 bytes.
        if (aus.size() - start >= kBlock) return false;
        aus.push_back(static_cast<char>(*p++));
        continue;
      }
      if (ende - p < 2) return false;
      const unsigned token = static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
      p += 2;
      const size_t abstand = aus.size() - start;
      // Example: after the single literal "a", abstand is 1 and bits is 4; token 0xFFFF gives
      // offset 16, which exceeds 1, so the result is false and only "a" is kept.
      if (abstand == 0 || abstand > kBlock) return false;
      const unsigned bits = offsetBits(abstand);
      const unsigned laengeMaske = 0xFFFFu >> bits;
      const size_t laenge = (token & laengeMaske) + 3;
      const size_t offset = ((token & ~laengeMaske & 0xFFFFu) >> (16 - bits)) + 1;
      if (offset > abstand) return false;
      if (abstand + laenge > kBlock) return false;
      const size_t quelle = aus.size() - offset;
      // The copy goes byte by byte, so an offset shorter than the length repeats the bytes just
      // written.
      for (size_t i = 0; i < laenge; ++i) aus.push_back(aus[quelle + i]);
    }
  }
  return true;
}

}  // namespace

OvbaErgebnis ovbaEntpacke(std::string_view daten, int64_t grenze) {
  OvbaErgebnis r;
  if (daten.size() < 3 || static_cast<unsigned char>(daten[0]) != 0x01) return r;
  const auto* anfang = reinterpret_cast<const unsigned char*>(daten.data());
  const auto* p = anfang + 1;
  const auto* ende = reinterpret_cast<const unsigned char*>(daten.data()) + daten.size();
  // The limit is checked only between chunks, so the chunk that crosses it is kept whole: with
  // limit 1, 3,600 bytes come out.
  while (ende - p >= 2 && static_cast<int64_t>(r.daten.size()) < grenze) {
    const unsigned kopf = static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
    // Bits 12 to 14 of the header must read 0b011.
    if (((kopf >> 12) & 0x7u) != 0x3u) break;
    const bool komprimiert = (kopf & 0x8000u) != 0;
    const size_t groesse = (kopf & 0x0FFFu) + 3;  // header included
    p += 2;
    if (!komprimiert) {
      // A raw chunk is 4,096 bytes, or whatever input remains.
      const size_t n = std::min<size_t>(kBlock, static_cast<size_t>(ende - p));
      r.daten.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    const size_t rest = static_cast<size_t>(ende - p);
    // Chunk data is clipped to the end of the input.
    const auto* chunkEnde = p + std::min(groesse - 2, rest);
    const bool gut = chunk(p, chunkEnde, r.daten);
    p = chunkEnde;
    if (!gut) break;
  }
  // The count starts at the signature byte. Example: the signature plus three empty chunks of 3
  // bytes each give 10.
  r.verbraucht = static_cast<size_t>(p - anfang);
  // Empty chunks walk input but produce nothing, so the result is not ok.
  r.ok = !r.daten.empty();
  return r;
}

}  // namespace norva::engine::formate
