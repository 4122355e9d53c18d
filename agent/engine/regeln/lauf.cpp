// Matching runs: streaming through the automaton, the sliding window,
// pending candidates, counting and the evaluation at the end.
//
// A candidate of a hexadecimal pattern is verified only once the window holds
// every byte the pattern could need from its latest possible start (or the
// content has ended), so the answer and the counted offset never depend on
// how the content was cut into pieces. For the same reason the patterns'
// first offsets are the smallest counted start, and patterns are reported in
// the order of those offsets.
#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "agent/basis/text.h"
#include "agent/engine/regeln/regeln.h"

namespace norva::engine::regeln {

using formate::kTypAnzahl;
using formate::Typ;

namespace {

constexpr uint16_t kZaehlMax = 65535;
constexpr size_t kPufBehaltMax = 4194304;

bool wortZeichen(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

std::string Fundstelle(int64_t offset) {
  static const char* ziffern = "0123456789abcdef";
  uint64_t v = static_cast<uint64_t>(offset < 0 ? 0 : offset);
  std::string hex;
  do {
    hex.push_back(ziffern[v & 0xF]);
    v >>= 4;
  } while (v);
  std::reverse(hex.begin(), hex.end());
  return "@0x" + hex;
}

void LaufFreigabe::operator()(Lauf* l) const { l->Freigeben(); }

Regelsatz::Regelsatz() { lesen.fill(0); }

Regelsatz::~Regelsatz() {
  for (Lauf* l : pool_) delete l;
}

LaufHandle Regelsatz::NimmLauf(int typ) const {
  Lauf* l = nullptr;
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    if (!pool_.empty()) {
      l = pool_.back();
      pool_.pop_back();
    }
  }
  if (l == nullptr) l = new Lauf(this);
  l->filter_ = typ >= 0 && typ < kTypAnzahl ? &filterNachTyp[static_cast<size_t>(typ)] : &filter;
  return LaufHandle(l);
}

void Regelsatz::zurueck(Lauf* l) const {
  std::lock_guard<std::mutex> lock(poolMu_);
  pool_.push_back(l);
}

Lauf::Lauf(const Regelsatz* rs)
    : rs_(rs), anzahl_(rs->muster.size(), 0), erst_(rs->muster.size(), 0), marke_(rs->regeln.size(), 0) {}

void Lauf::Schreibe(std::string_view bytes) {
  if (grenze >= 0) {
    if (pos >= grenze) return;
    const int64_t rest = grenze - pos;
    if (static_cast<int64_t>(bytes.size()) > rest) bytes = bytes.substr(0, static_cast<size_t>(rest));
  }
  if (bytes.empty()) return;
  const size_t alt = puf_.size();
  puf_.append(bytes);
  if (rs_->mitVorfilter) {
    // With the limit reached no more bytes come: examine every position now.
    gefiltert(grenze >= 0 && pos + static_cast<int64_t>(bytes.size()) >= grenze);
  } else {
    schrittweise(alt);
  }
  pos += static_cast<int64_t>(bytes.size());
  if (!offen_.empty()) pruefeOffen(false);
  // Trim the window; the filter may still need the last kMaxAtom - 1 bytes.
  const int64_t spanne = rs_->maxSpanne;
  if (static_cast<int64_t>(puf_.size()) > 2 * spanne + kMaxAtom + std::max<int64_t>(rs_->fensterReserve, 16)) {
    const size_t behalten = static_cast<size_t>(2 * spanne + 16 + kMaxAtom);
    const size_t weg = puf_.size() - behalten;
    puf_.erase(0, weg);
    pufStart_ += static_cast<int64_t>(weg);
  }
}

// The automaton stepped over each new byte; outputs through ausLink.
void Lauf::schrittweise(size_t von) {
  const automat& ac = rs_->ac;
  int32_t z = zustand_;
  for (size_t i = von; i < puf_.size(); ++i) {
    z = ac.schritt(z, kleinTabelle[static_cast<uint8_t>(puf_[i])]);
    if (z == automat::kWurzelKnoten) continue;
    int32_t k = ac.hatAusgaben(z) ? z : ac.ausLink[z];
    while (k != automat::kKeinKnoten) {
      for (int32_t o = ac.ausStart[k]; o < ac.ausStart[k + 1]; ++o) {
        treffe(ac.ausAtom[o], pufStart_ + static_cast<int64_t>(i) + 1);
      }
      k = ac.ausLink[k];
    }
  }
  zustand_ = z;
  scan_ = pufStart_ + static_cast<int64_t>(puf_.size());
}

// Every anchor of four bytes or more whose key starts at window index j:
// one look-up of the key, then a direct comparison of the anchors with that
// key (at j minus the bytes before their key), and for the anchors that
// begin with the key, when there are many, the walk down the trie from
// depth four.
void Lauf::wandere(size_t j) {
  const automat& ac = rs_->ac;
  const vorfilter& f = rs_->filter;
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const size_t n = puf_.size();
  if (j + 4 > n) return;
  const int32_t g = f.gruppe4(vorfilter::gefaltet4(p + j, kleinTabelle.data()));
  if (g < 0) return;
  const vorfilter::gruppe& gr = f.gruppen[static_cast<size_t>(g)];
  // Runs that test every second position know second keys and leave
  // anchors of four bytes to the short ones' walk.
  const bool schritt2 = filter_->schritt == 2;
  for (uint32_t i = gr.erstes; i < gr.erstes + gr.anzahl; ++i) {
    const vorfilter::glied& gl = f.glieder[i];
    if (schritt2 ? gl.laenge < 5 : gl.zweit) continue;
    if (j < gl.vor) continue;
    const size_t start = j - gl.vor;
    if (start + gl.laenge > n) continue;
    const char* a = f.folge.data() + gl.offset;
    uint32_t b = 0;
    while (b < gl.vor && kleinTabelle[p[start + b]] == static_cast<uint8_t>(a[b])) ++b;
    if (b < gl.vor) continue;
    b += 4;
    while (b < gl.laenge && kleinTabelle[p[start + b]] == static_cast<uint8_t>(a[b])) ++b;
    if (b == gl.laenge) treffe(gl.atom, pufStart_ + static_cast<int64_t>(start + gl.laenge));
  }
  int32_t k = gr.knoten;
  size_t d = 4;
  while (k != automat::kKeinKnoten) {
    for (int32_t o = ac.ausStart[k]; o < ac.ausStart[k + 1]; ++o) {
      const int32_t atom = ac.ausAtom[o];
      if (f.vorVon[static_cast<size_t>(atom)] != 0 || (schritt2 && d == 4)) continue;
      treffe(atom, pufStart_ + static_cast<int64_t>(j + d));
    }
    if (j + d >= n) break;
    k = ac.kind(k, kleinTabelle[p[j + d]]);
    ++d;
  }
}

// Every short anchor (up to the filter's kurzBis bytes) that starts at
// window index j: the trie's first levels hold exactly these.
void Lauf::wandereKurz(size_t j) {
  const automat& ac = rs_->ac;
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const size_t n = puf_.size();
  const size_t bis = static_cast<size_t>(filter_->kurzBis);
  int32_t k = ac.wurzel[kleinTabelle[p[j]]];
  for (size_t d = 1; k != automat::kKeinKnoten && d <= bis; ++d) {
    for (int32_t o = ac.ausStart[k]; o < ac.ausStart[k + 1]; ++o) {
      treffe(ac.ausAtom[o], pufStart_ + static_cast<int64_t>(j + d));
    }
    if (j + d >= n) break;
    k = ac.kind(k, kleinTabelle[p[j + d]]);
  }
}

namespace {

// Filter bits of eight start positions at p: bit i for the four-byte table
// at p + i, bit 8 + i for the two-byte table (only when `kurz`). Needs 16
// readable bytes at p.
inline uint32_t maske8Skalar(const uint8_t* p, const vorfilter& f) {
  const uint64_t* b4 = f.bits4.data();
  const uint64_t* b2 = f.bits2.data();
  uint32_t m = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t h = vorfilter::schluessel4(p + i, f.bitsLog);
    m |= static_cast<uint32_t>((b4[h >> 6] >> (h & 63)) & 1) << i;
  }
  if (f.kurz) {
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t h = vorfilter::schluessel2(p + i);
      m |= static_cast<uint32_t>((b2[h >> 6] >> (h & 63)) & 1) << (8 + i);
    }
  }
  return m;
}

inline uint32_t maske8SkalarSchritt2(const uint8_t* p, const vorfilter& f) {
  const uint64_t* b4 = f.bits4.data();
  uint32_t m = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t h = vorfilter::schluessel4(p + 2 * i, f.bitsLog);
    m |= static_cast<uint32_t>((b4[h >> 6] >> (h & 63)) & 1) << i;
  }
  return m;
}

// maske8SkalarSchritt2 plus the two-byte set at all sixteen positions
// (bits 8 to 23).
inline uint32_t maske16SkalarSchritt2(const uint8_t* p, const vorfilter& f) {
  uint32_t m = maske8SkalarSchritt2(p, f);
  if (f.kurz) {
    const uint64_t* b2 = f.bits2.data();
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t h = vorfilter::schluessel2(p + i);
      m |= static_cast<uint32_t>((b2[h >> 6] >> (h & 63)) & 1) << (8 + i);
    }
  }
  return m;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define NORVA_AVX2 1
// The same bits with AVX2: the eight windows are shuffled out of one
// 16-byte load, hashed side by side and looked up with one gather per
// table (the tables read as 32-bit words, little-endian like their 64-bit
// words).
__attribute__((target("avx2"))) uint32_t maske8Avx2(const uint8_t* p, const vorfilter& f) {
  uint32_t m = Bits8Avx2(Fenster8Avx2(p), f.bits4.data(), f.bitsLog);
  if (f.kurz) {
    const __m256i quelle = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    // Lane i holds p[i + 1] | p[i] << 8, the two-byte key before folding.
    const __m256i fenster2 = _mm256_shuffle_epi8(
        quelle, _mm256_setr_epi8(1, 0, -1, -1, 2, 1, -1, -1, 3, 2, -1, -1, 4, 3, -1, -1, 5, 4, -1, -1, 6, 5, -1, -1,
                                 7, 6, -1, -1, 8, 7, -1, -1));
    const __m256i k = _mm256_and_si256(fenster2, _mm256_set1_epi32(0xDFDF));
    if (!f.kurzSchluessel.empty()) {
      // Few short keys: compare with each (cheaper than a gather).
      __m256i v = _mm256_setzero_si256();
      for (uint32_t s : f.kurzSchluessel) v = _mm256_or_si256(v, _mm256_cmpeq_epi32(k, _mm256_set1_epi32(static_cast<int>(s))));
      m |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v))) << 8;
    } else {
      __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(f.bits2.data()), _mm256_srli_epi32(k, 5), 4);
      v = _mm256_slli_epi32(_mm256_srlv_epi32(v, _mm256_and_si256(k, _mm256_set1_epi32(31))), 31);
      m |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v))) << 8;
    }
  }
  return m;
}

// Positions p, p + 2, …, p + 14 against the four-byte set (bit i for
// p + 2i). Needs 18 readable bytes at p.
__attribute__((target("avx2"))) uint32_t maske8Avx2Schritt2(const uint8_t* p, const vorfilter& f) {
  const __m256i quelle = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8), reinterpret_cast<const __m128i*>(p));
  const __m256i fenster4 = _mm256_shuffle_epi8(
      quelle, _mm256_setr_epi8(0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 8, 9, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6,
                               7, 8, 9));
  return Bits8Avx2(fenster4, f.bits4.data(), f.bitsLog);
}

// maske8Avx2Schritt2 plus the short keys compared at all sixteen positions
// (bits 8 to 23). Lanes of 16 bits hold p[i] | p[i + 1] << 8: the even
// positions from one load, the odd ones from a load one byte on.
__attribute__((target("avx2"))) uint32_t maske16Avx2Schritt2(const uint8_t* p, const vorfilter& f) {
  uint32_t m = maske8Avx2Schritt2(p, f);
  const __m256i paare = _mm256_and_si256(
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 1), reinterpret_cast<const __m128i*>(p)),
      _mm256_set1_epi16(static_cast<short>(0xDFDF)));
  __m256i v = _mm256_setzero_si256();
  for (uint32_t k : f.kurzSchluessel) {
    // The key is first byte << 8 | second byte; the lane has them swapped.
    const auto getauscht = static_cast<short>(((k & 0xFF) << 8) | (k >> 8));
    v = _mm256_or_si256(v, _mm256_cmpeq_epi16(paare, _mm256_set1_epi16(getauscht)));
  }
  uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(v));
  while (bits) {
    const int b = __builtin_ctz(bits);
    const int spur = b / 2;  // lanes 0 to 7: even positions 0 to 14; 8 to 15: odd ones 1 to 15
    const int pos = spur < 8 ? 2 * spur : 2 * (spur - 8) + 1;
    m |= 1u << (8 + pos);
    bits &= ~(3u << (2 * spur));
  }
  return m;
}

bool mitAvx2() {
  static const bool ja = __builtin_cpu_supports("avx2");
  return ja;
}
#endif

}  // namespace

// Positions j, j + 8, … while a whole block of eight lies below `voll`,
// through `maske` (one of the two above); returns the first position left.
template <uint32_t (*maske)(const uint8_t*, const vorfilter&)>
size_t Lauf::bloecke(size_t j, size_t voll) {
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const vorfilter& f = *filter_;
  for (; j + 8 <= voll; j += 8) {
    const uint32_t m = maske(p + j, f);
    if (m == 0) continue;
    // Per position the short anchors first, as the trie would emit them.
    uint32_t jede = (m | (m >> 8)) & 0xFF;
    while (jede) {
      const int i = __builtin_ctz(jede);
      if ((m >> (8 + i)) & 1) wandereKurz(j + static_cast<size_t>(i));
      if ((m >> i) & 1) wandere(j + static_cast<size_t>(i));
      jede &= jede - 1;
    }
  }
  return j;
}

// Blocks of sixteen positions from j (an even content offset) while they
// lie below `voll`; returns the first position left. `maske` gives bit i
// (0 to 7) for a long anchor's key at j + 2i and bit 8 + i (i 0 to 15) for
// a short anchor at j + i.
template <uint32_t (*maske)(const uint8_t*, const vorfilter&)>
size_t Lauf::bloeckeSchritt2(size_t j, size_t voll) {
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const vorfilter& f = *filter_;
  for (; j + 16 <= voll; j += 16) {
    const uint32_t m = maske(p + j, f);
    if (m == 0) continue;
    uint32_t kurz = m >> 8;
    while (kurz) {
      wandereKurz(j + static_cast<size_t>(__builtin_ctz(kurz)));
      kurz &= kurz - 1;
    }
    uint32_t lang = m & 0xFF;
    while (lang) {
      wandere(j + 2 * static_cast<size_t>(__builtin_ctz(lang)));
      lang &= lang - 1;
    }
  }
  return j;
}

// Start positions whose anchors fit into the window (all of them when no
// more content comes) through the filter and the trie. Long and short
// anchors have filters of their own, tested eight positions at a time.
void Lauf::gefiltert(bool final) {
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const size_t n = puf_.size();
  size_t j = static_cast<size_t>(scan_ - pufStart_);
  // Blocks start below `voll` and read at most 24 bytes (16 past the block's
  // last start plus 8), which stays inside the window since kMaxAtom > 8.
  static_assert(kMaxAtom >= 16);
  const size_t voll = n >= static_cast<size_t>(kMaxAtom) ? n - kMaxAtom + 1 : 0;
  const vorfilter& f = *filter_;
  auto bit4 = [&](size_t k) { return vorfilter::test(f.bits4, vorfilter::schluessel4(p + k, f.bitsLog)); };
  if (f.schritt == 2) {
    // Long anchors at even content offsets only; short ones everywhere.
    auto gerade = [&](size_t k) { return ((pufStart_ + static_cast<int64_t>(k)) & 1) == 0; };
    auto einzeln = [&](size_t k) {
      if (f.kurz && vorfilter::test(f.bits2, vorfilter::schluessel2(p + k))) wandereKurz(k);
      if (gerade(k) && bit4(k)) wandere(k);
    };
    if (j < voll && !gerade(j)) einzeln(j++);
#ifdef NORVA_AVX2
    if (rs_->mitSimd && mitAvx2()) {
      j = f.kurz ? bloeckeSchritt2<maske16Avx2Schritt2>(j, voll) : bloeckeSchritt2<maske8Avx2Schritt2>(j, voll);
    } else {
      j = bloeckeSchritt2<maske16SkalarSchritt2>(j, voll);
    }
#else
    j = bloeckeSchritt2<maske16SkalarSchritt2>(j, voll);
#endif
    for (; j < voll; ++j) einzeln(j);
    if (final) {
      for (; j < n; ++j) {
        if (f.kurz) wandereKurz(j);
        if (gerade(j) && j + 4 <= n && bit4(j)) wandere(j);
      }
    }
    j = std::max(j, voll);
    scan_ = pufStart_ + static_cast<int64_t>(std::min(j, n));
    return;
  }
#ifdef NORVA_AVX2
  if (rs_->mitSimd && mitAvx2()) {
    j = bloecke<maske8Avx2>(j, voll);
  } else {
    j = bloecke<maske8Skalar>(j, voll);
  }
#else
  j = bloecke<maske8Skalar>(j, voll);
#endif
  for (; j < voll; ++j) {
    if (f.kurz && vorfilter::test(f.bits2, vorfilter::schluessel2(p + j))) wandereKurz(j);
    if (bit4(j)) wandere(j);
  }
  if (final) {
    // The last positions: fewer than four bytes may remain.
    for (; j < n; ++j) {
      if (f.kurz) wandereKurz(j);
      if (j + 4 <= n && bit4(j)) wandere(j);
    }
  }
  j = std::max(j, voll);
  scan_ = pufStart_ + static_cast<int64_t>(std::min(j, n));
}

void Lauf::zaehle(int32_t m, int64_t start) {
  if (anzahl_[m] == 0) {
    beruehrt_.push_back(m);
    erst_[m] = start;
  } else if (start < erst_[m]) {
    erst_[m] = start;
  }
  if (anzahl_[m] < kZaehlMax) ++anzahl_[m];
}

void Lauf::treffe(int32_t a, int64_t ende) {
  const atomK& at = rs_->atome[static_cast<size_t>(a)];
  if (at.direkt) {
    const musterK& p = rs_->muster[static_cast<size_t>(at.muster)];
    const int64_t start = ende - at.laenge;
    if (p.maxOffset >= 1 && start > p.maxOffset) return;
    zaehle(at.muster, start);
    return;
  }
  kandidat k{a, ende};
  if (pruefe(k, false) == -1) offen_.push_back(k);
}

int Lauf::pruefe(const kandidat& k, bool final) {
  if (grenze >= 0 && pos >= grenze) final = true;
  const atomK& at = rs_->atome[static_cast<size_t>(k.atom)];
  const musterK& p = rs_->muster[static_cast<size_t>(at.muster)];
  const int64_t anf = k.ende - at.laenge;
  const int64_t sMin = anf - at.vorMax, sMax = anf - at.vorMin;
  const int64_t fensterEnde = pufStart_ + static_cast<int64_t>(puf_.size());
  if (p.hex && !final && fensterEnde < sMax + p.spanne) return -1;
  bool offen = false;
  for (int64_t s = std::max<int64_t>({sMin, 0, pufStart_}); s <= sMax; ++s) {
    int r;
    if (p.hex) {
      int schritte = 0;
      r = hexFolge(p.hex->elems, puf_, s - pufStart_, final, schritte);
    } else {
      r = passtText(p, at.variante, s, final);
    }
    if (r == 1) {
      if (!(p.maxOffset >= 1 && s > p.maxOffset)) zaehle(at.muster, s);
      return 1;
    }
    if (r == -1) offen = true;
  }
  return offen ? -1 : 0;
}

int Lauf::passtText(const musterK& p, size_t variante, int64_t s, bool final) const {
  const std::string& v = p.varianten[variante];
  const bool wide = p.wide[variante];
  const int64_t n = static_cast<int64_t>(v.size());
  const int64_t ende = pufStart_ + static_cast<int64_t>(puf_.size());
  if (s < pufStart_) return 0;
  if (s + n > ende) return final ? 0 : -1;
  const char* w = puf_.data() + (s - pufStart_);
  if (p.nocase) {
    for (int64_t i = 0; i < n; ++i) {
      if (kleinTabelle[static_cast<uint8_t>(w[i])] != kleinTabelle[static_cast<uint8_t>(v[static_cast<size_t>(i)])]) {
        return 0;
      }
    }
  } else if (v.compare(0, v.size(), w, static_cast<size_t>(n)) != 0) {
    return 0;
  }
  if (!p.fullword) return 1;
  auto byteAn = [&](int64_t o) { return static_cast<uint8_t>(puf_[static_cast<size_t>(o - pufStart_)]); };
  if (wide) {
    if (s - 2 >= pufStart_ && wortZeichen(byteAn(s - 2)) && byteAn(s - 1) == 0) return 0;
    if (s + n + 1 < ende) {
      if (wortZeichen(byteAn(s + n)) && byteAn(s + n + 1) == 0) return 0;
    } else if (!final) {
      return -1;
    }
  } else {
    if (s - 1 >= pufStart_ && wortZeichen(byteAn(s - 1))) return 0;
    if (s + n < ende) {
      if (wortZeichen(byteAn(s + n))) return 0;
    } else if (!final) {
      return -1;
    }
  }
  return 1;
}

void Lauf::pruefeOffen(bool final) {
  size_t j = 0;
  for (size_t i = 0; i < offen_.size(); ++i) {
    if (pruefe(offen_[i], final) == -1) offen_[j++] = offen_[i];
  }
  offen_.resize(j);
}

namespace {

// Whether `p` (an "import" pattern) names one of `importe` as a whole.
bool importiert(const musterK& p, const std::vector<std::string>* importe) {
  if (!importe || p.varianten.empty()) return false;
  const std::string& text = p.varianten[0];
  for (const std::string& name : *importe) {
    if (name.size() != text.size()) continue;
    if (p.nocase ? basis::Klein(name) == basis::Klein(text) : name == text) return true;
  }
  return false;
}

}  // namespace

std::vector<RegelTreffer> Lauf::Ende(int64_t groesse, Typ typ, std::string_view kopf,
                                     const std::vector<std::string>* importe) {
  if (rs_->mitVorfilter) gefiltert(true);
  pruefeOffen(true);
  offen_.clear();
  // An import pattern found in the content counts only when the file
  // imports that name; its hits elsewhere (an export table, a message)
  // are dropped here, after matching, so the automaton stays unchanged.
  if (rs_->mitImport) {
    size_t j = 0;
    for (int32_t m : beruehrt_) {
      const musterK& p = rs_->muster[static_cast<size_t>(m)];
      if (p.import && !importiert(p, importe)) {
        anzahl_[m] = 0;
        continue;
      }
      beruehrt_[j++] = m;
    }
    beruehrt_.resize(j);
  }
  std::sort(beruehrt_.begin(), beruehrt_.end(), [&](int32_t a, int32_t b) {
    return erst_[a] != erst_[b] ? erst_[a] < erst_[b] : a < b;
  });
  std::vector<RegelTreffer> out;
  std::vector<uint32_t> bewertet;
  const auto typBit = static_cast<uint8_t>(typ) < 32 ? 1u << static_cast<uint8_t>(typ) : 0u;
  auto bewerte = [&](uint32_t r) {
    if (marke_[r]) return;
    marke_[r] = 1;
    bewertet.push_back(r);
    const regelK& k = rs_->regeln[r];
    if (!(k.ziel & typBit)) return;
    if (k.maxGroesse != 0 && k.maxGroesse < groesse) return;
    if (!wahr(k.bed, anzahl_.data(), groesse, typ, kopf)) return;
    RegelTreffer t;
    t.Regel = k.meta;
    for (int32_t m : beruehrt_) {
      if (rs_->muster[static_cast<size_t>(m)].regel != r) continue;
      t.Muster.push_back(Fundstelle(erst_[m]));
      if (t.Muster.size() == 5) break;
    }
    out.push_back(std::move(t));
  };
  for (int32_t m : beruehrt_) bewerte(rs_->muster[static_cast<size_t>(m)].regel);
  for (uint32_t r : rs_->immer) bewerte(r);
  for (uint32_t r : bewertet) marke_[r] = 0;
  return out;
}

void Lauf::Freigeben() {
  for (int32_t m : beruehrt_) anzahl_[m] = 0;
  beruehrt_.clear();
  zustand_ = 0;
  puf_.clear();
  if (puf_.capacity() > kPufBehaltMax) std::string().swap(puf_);
  pufStart_ = 0;
  scan_ = 0;
  pos = 0;
  grenze = -1;
  offen_.clear();
  rs_->zurueck(this);
}

}  // namespace norva::engine::regeln
