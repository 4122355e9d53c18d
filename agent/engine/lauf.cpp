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

#include "agent/engine/regeln.h"

namespace norva::engine {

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

LaufHandle Regelsatz::NimmLauf() const {
  {
    std::lock_guard<std::mutex> lock(poolMu_);
    if (!pool_.empty()) {
      Lauf* l = pool_.back();
      pool_.pop_back();
      return LaufHandle(l);
    }
  }
  return LaufHandle(new Lauf(this));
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
    if (z == 0) continue;
    int32_t k = ac.hatAusgaben(z) ? z : ac.ausLink[z];
    while (k >= 0) {
      for (int32_t o = ac.ausStart[k]; o < ac.ausStart[k + 1]; ++o) {
        treffe(ac.ausAtom[o], pufStart_ + static_cast<int64_t>(i) + 1);
      }
      k = ac.ausLink[k];
    }
  }
  zustand_ = z;
  scan_ = pufStart_ + static_cast<int64_t>(puf_.size());
}

// Every anchor of four bytes or more that starts at window index j: one
// look-up of the four-byte prefix, then a direct comparison (few anchors
// share it) or the walk down the trie from depth four.
void Lauf::wandere(size_t j) {
  const automat& ac = rs_->ac;
  const vorfilter& f = rs_->filter;
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const size_t n = puf_.size();
  if (j + 4 > n) return;
  const int32_t g = f.gruppe4(vorfilter::gefaltet4(p + j, kleinTabelle.data()));
  if (g < 0) return;
  const vorfilter::gruppe& gr = f.gruppen[static_cast<size_t>(g)];
  if (gr.anzahl <= vorfilter::kDirektMax) {
    for (uint32_t i = gr.erstes; i < gr.erstes + gr.anzahl; ++i) {
      const vorfilter::glied& gl = f.glieder[i];
      if (j + gl.laenge > n) continue;
      const char* a = f.folge.data() + gl.offset;
      uint32_t b = 4;
      while (b < gl.laenge && kleinTabelle[p[j + b]] == static_cast<uint8_t>(a[b])) ++b;
      if (b == gl.laenge) treffe(gl.atom, pufStart_ + static_cast<int64_t>(j + gl.laenge));
    }
    return;
  }
  int32_t k = gr.knoten;
  size_t d = 4;
  while (k >= 0) {
    for (int32_t o = ac.ausStart[k]; o < ac.ausStart[k + 1]; ++o) {
      treffe(ac.ausAtom[o], pufStart_ + static_cast<int64_t>(j + d));
    }
    if (j + d >= n) break;
    k = ac.kind(k, kleinTabelle[p[j + d]]);
    ++d;
  }
}

// Every anchor shorter than four bytes that starts at window index j: the
// trie's first three levels hold exactly these.
void Lauf::wandereKurz(size_t j) {
  const automat& ac = rs_->ac;
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const size_t n = puf_.size();
  int32_t k = ac.wurzel[kleinTabelle[p[j]]];
  for (size_t d = 1; k >= 0 && d < 4; ++d) {
    for (int32_t o = ac.ausStart[k]; o < ac.ausStart[k + 1]; ++o) {
      treffe(ac.ausAtom[o], pufStart_ + static_cast<int64_t>(j + d));
    }
    if (j + d >= n) break;
    k = ac.kind(k, kleinTabelle[p[j + d]]);
  }
}

// Start positions whose anchors fit into the window (all of them when no
// more content comes) through the filter and the trie. Long and short
// anchors have filters of their own, tested eight positions at a time.
void Lauf::gefiltert(bool final) {
  const auto* p = reinterpret_cast<const uint8_t*>(puf_.data());
  const size_t n = puf_.size();
  size_t j = static_cast<size_t>(scan_ - pufStart_);
  const size_t voll = n >= static_cast<size_t>(kMaxAtom) ? n - kMaxAtom + 1 : 0;
  const vorfilter& f = rs_->filter;
  const uint64_t* b4 = f.bits4.data();
  const uint64_t* b2 = f.bits2.data();
  const int bl = f.bitsLog;
  auto bit4 = [&](size_t k) -> uint64_t {
    const uint32_t h = vorfilter::schluessel4(p + k, bl);
    return (b4[h >> 6] >> (h & 63)) & 1;
  };
  auto bit2 = [&](size_t k) -> uint64_t {
    const uint32_t h = vorfilter::schluessel2(p + k);
    return (b2[h >> 6] >> (h & 63)) & 1;
  };
  if (f.kurz) {
    for (; j + 8 <= voll; j += 8) {
      uint64_t m = bit4(j) | bit4(j + 1) << 1 | bit4(j + 2) << 2 | bit4(j + 3) << 3 | bit4(j + 4) << 4 |
                   bit4(j + 5) << 5 | bit4(j + 6) << 6 | bit4(j + 7) << 7 | bit2(j) << 8 | bit2(j + 1) << 9 |
                   bit2(j + 2) << 10 | bit2(j + 3) << 11 | bit2(j + 4) << 12 | bit2(j + 5) << 13 |
                   bit2(j + 6) << 14 | bit2(j + 7) << 15;
      if (m == 0) continue;
      // Per position the short anchors first, as the trie would emit them.
      const uint64_t lang = m & 0xFF;
      uint64_t jede = lang | (m >> 8);
      while (jede) {
        const int i = __builtin_ctzll(jede);
        if ((m >> (8 + i)) & 1) wandereKurz(j + static_cast<size_t>(i));
        if ((lang >> i) & 1) wandere(j + static_cast<size_t>(i));
        jede &= jede - 1;
      }
    }
    for (; j < voll; ++j) {
      if (bit2(j)) wandereKurz(j);
      if (bit4(j)) wandere(j);
    }
  } else {
    for (; j + 8 <= voll; j += 8) {
      uint64_t m = bit4(j) | bit4(j + 1) << 1 | bit4(j + 2) << 2 | bit4(j + 3) << 3 | bit4(j + 4) << 4 |
                   bit4(j + 5) << 5 | bit4(j + 6) << 6 | bit4(j + 7) << 7;
      while (m) {
        wandere(j + static_cast<size_t>(__builtin_ctzll(m)));
        m &= m - 1;
      }
    }
    for (; j < voll; ++j) {
      if (bit4(j)) wandere(j);
    }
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

std::vector<RegelTreffer> Lauf::Ende(int64_t groesse, Typ typ, std::string_view kopf) {
  if (rs_->mitVorfilter) gefiltert(true);
  pruefeOffen(true);
  offen_.clear();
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

}  // namespace norva::engine
