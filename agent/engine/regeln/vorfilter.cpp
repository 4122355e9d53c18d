#include "agent/engine/regeln/vorfilter.h"

#include "agent/engine/regeln/automat.h"

#include <algorithm>

namespace norva::engine::regeln {

size_t schluesselStart(std::string_view anker) {
  if (anker.size() <= 4) return 0;
  auto gewicht = [](uint8_t c) -> int {
    c = kleinTabelle[c];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0) return 0;
    if (c >= 'a' && c <= 'z') {
      if (std::string_view("etaoinshr").find(static_cast<char>(c)) != std::string_view::npos) return 1;
      if (std::string_view("dlcumwfgyp").find(static_cast<char>(c)) != std::string_view::npos) return 2;
      if (std::string_view("bvk").find(static_cast<char>(c)) != std::string_view::npos) return 3;
      return 4;
    }
    if (c >= '0' && c <= '9') return 3;
    return 4;
  };
  auto wortzeichen = [](uint8_t c) {
    c = kleinTabelle[c];
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  const auto* p = reinterpret_cast<const uint8_t*>(anker.data());
  size_t best = 0;
  int bestWert = -1;
  for (size_t o = 0; o + 4 <= anker.size(); ++o) {
    int w = gewicht(p[o]) + gewicht(p[o + 1]) + gewicht(p[o + 2]) + gewicht(p[o + 3]);
    if (o > 0 && wortzeichen(p[o - 1]) && wortzeichen(p[o])) w += 2;
    if (w > bestWert) {
      bestWert = w;
      best = o;
    }
  }
  return best;
}

namespace {

// What the filter needs of the anchors: the key start and second key of
// each, and which of them it covers.
struct ankerSicht {
  const std::vector<std::string>& anker;
  const std::vector<uint32_t>& schluessel;
  const std::vector<bool>* auswahl;

  bool gewaehlt(size_t ai) const { return auswahl == nullptr || (*auswahl)[ai]; }
  // Bytes of the anchor before its key: the given key start where a key
  // of four bytes fits there, else 0.
  uint32_t vor(size_t ai) const {
    const uint32_t o = ai < schluessel.size() ? schluessel[ai] : 0;
    return o + 4 <= anker[ai].size() ? o : 0;
  }
  // The second key of an anchor of five bytes or more: one byte behind the
  // first, or before it where the anchor ends with the first; −1 for none.
  int64_t zweit(size_t ai) const {
    if (anker[ai].size() < 5) return -1;
    const uint32_t o = vor(ai);
    return o + 5 <= anker[ai].size() ? o + 1 : static_cast<int64_t>(o) - 1;
  }
};

void setze(std::vector<uint64_t>& b, uint32_t k) { b[k >> 6] |= uint64_t{1} << (k & 63); }

// A filter of some of the anchors tests its long anchors at every second
// position, with both keys of each, when its short ones are few; the bit
// set grows with the anchors (about 128 bits per key).
void waehleSchritt(const ankerSicht& a, vorfilter& f) {
  size_t anzahl = 0;
  bool einByteKurz = false;       // a chosen anchor of one byte
  std::vector<uint32_t> bisVier;  // two-byte keys of chosen anchors of two to four bytes
  for (size_t ai = 0; ai < a.anker.size(); ++ai) {
    if (!a.gewaehlt(ai)) continue;
    ++anzahl;
    const std::string& x = a.anker[ai];
    if (x.size() == 1) einByteKurz = true;
    if (x.size() >= 2 && x.size() <= 4) {
      const uint32_t k = vorfilter::schluessel2(reinterpret_cast<const uint8_t*>(x.data()));
      if (std::find(bisVier.begin(), bisVier.end(), k) == bisVier.end()) bisVier.push_back(k);
    }
  }
  if (a.auswahl != nullptr && !einByteKurz && bisVier.size() <= vorfilter::kKurzSchritt2) {
    f.schritt = 2;
    if (!bisVier.empty()) f.kurzBis = 4;
  }
  while (f.bitsLog < 21 && (size_t{1} << f.bitsLog) < anzahl * f.schritt * 128) ++f.bitsLog;
}

// The bit sets: long anchors by their key (and second key), short ones by
// their first two bytes, one-byte anchors with every second byte; the short
// keys themselves when they are few enough to be compared.
void fuelleBits(const ankerSicht& a, vorfilter& f) {
  f.bits4.assign((size_t{1} << f.bitsLog) / 64, 0);
  f.bits2.assign(65536 / 64, 0);
  std::vector<uint32_t> kurzListe;
  bool einByte = false;
  for (size_t ai = 0; ai < a.anker.size(); ++ai) {
    if (!a.gewaehlt(ai)) continue;
    const std::string& x = a.anker[ai];
    const auto* p = reinterpret_cast<const uint8_t*>(x.data());
    if (x.size() > static_cast<size_t>(f.kurzBis)) {
      setze(f.bits4, vorfilter::schluessel4(p + a.vor(ai), f.bitsLog));
      if (f.schritt == 2) setze(f.bits4, vorfilter::schluessel4(p + a.zweit(ai), f.bitsLog));
    } else if (x.size() >= 2) {
      setze(f.bits2, vorfilter::schluessel2(p));
      f.kurz = true;
      const uint32_t k = vorfilter::schluessel2(p);
      if (std::find(kurzListe.begin(), kurzListe.end(), k) == kurzListe.end()) kurzListe.push_back(k);
    } else if (x.size() == 1) {
      for (uint32_t zweites = 0; zweites < 256; ++zweites) setze(f.bits2, ((p[0] & 0xDFu) << 8) | zweites);
      f.kurz = true;
      einByte = true;
    }
  }
  if (!einByte && kurzListe.size() <= vorfilter::kKurzVergleich) f.kurzSchluessel = std::move(kurzListe);
}

// The key table: every distinct four-byte key once, with the anchors that
// have it as their first key, and (marked) those that have it as their
// second. Anchors that begin with a key shared by more than kDirektMax are
// reached through the trie from the key's node instead of compared.
void baueSchluessel(const ankerSicht& a, const automat& ac, vorfilter& f) {
  const std::vector<std::string>& anker = a.anker;
  f.vorVon.resize(anker.size());
  for (size_t ai = 0; ai < anker.size(); ++ai) f.vorVon[ai] = anker[ai].size() >= 4 ? a.vor(ai) : 0;
  struct eintrag {
    int32_t atom;
    uint32_t vor;
    bool zweit;
  };
  std::vector<std::vector<eintrag>> mitglieder;
  size_t schluesselZahl = 0;
  for (size_t ai = 0; ai < anker.size(); ++ai) schluesselZahl += (anker[ai].size() >= 4) + (a.zweit(ai) >= 0);
  while ((size_t{1} << f.tiefe4Log) < 2 * schluesselZahl + 2) ++f.tiefe4Log;
  f.tiefe4.assign(size_t{1} << f.tiefe4Log, 0);
  const size_t maske = f.tiefe4.size() - 1;
  auto trageEin = [&](size_t ai, uint32_t o, bool z) {
    const auto* p = reinterpret_cast<const uint8_t*>(anker[ai].data());
    const uint32_t key = vorfilter::gefaltet4(p + o, kleinTabelle.data());
    int32_t g = f.gruppe4(key);
    if (g < 0) {
      g = static_cast<int32_t>(f.gruppen.size());
      f.gruppen.push_back({automat::kKeinKnoten, 0, 0});
      mitglieder.emplace_back();
      size_t i = (key * vorfilter::kStreuung) >> (32 - f.tiefe4Log);
      while (f.tiefe4[i] != 0) i = (i + 1) & maske;
      f.tiefe4[i] = (static_cast<uint64_t>(key) << 32) | static_cast<uint32_t>(g + 1);
    }
    mitglieder[static_cast<size_t>(g)].push_back({static_cast<int32_t>(ai), o, z});
  };
  std::vector<uint32_t> folgeVon(anker.size(), 0);
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    if (anker[ai].size() < 4) continue;
    folgeVon[ai] = static_cast<uint32_t>(f.folge.size());
    f.folge += anker[ai];
    trageEin(ai, a.vor(ai), false);
    if (a.zweit(ai) >= 0) trageEin(ai, static_cast<uint32_t>(a.zweit(ai)), true);
  }
  for (size_t g = 0; g < f.gruppen.size(); ++g) {
    vorfilter::gruppe& gr = f.gruppen[g];
    const std::vector<eintrag>& m = mitglieder[g];
    size_t amAnfang = 0;
    for (const eintrag& e : m) amAnfang += !e.zweit && e.vor == 0;
    const bool perTrie = amAnfang > vorfilter::kDirektMax;
    if (perTrie) {
      const auto* p = reinterpret_cast<const uint8_t*>(anker[static_cast<size_t>(m[0].atom)].data() + m[0].vor);
      int32_t k = ac.wurzel[p[0]];
      for (int i = 1; i < 4 && k != automat::kKeinKnoten; ++i) k = ac.kind(k, p[i]);
      gr.knoten = k;
    }
    gr.erstes = static_cast<uint32_t>(f.glieder.size());
    for (const eintrag& e : m) {
      if (perTrie && !e.zweit && e.vor == 0) continue;
      const size_t ai = static_cast<size_t>(e.atom);
      f.glieder.push_back({e.atom, static_cast<uint32_t>(anker[ai].size()), e.vor, folgeVon[ai], e.zweit});
    }
    gr.anzahl = static_cast<uint32_t>(f.glieder.size()) - gr.erstes;
  }
}

}  // namespace

vorfilter baueVorfilter(const std::vector<std::string>& anker, const automat& ac,
                        const std::vector<uint32_t>& schluessel, const std::vector<bool>* auswahl) {
  const ankerSicht a{anker, schluessel, auswahl};
  vorfilter f;
  waehleSchritt(a, f);
  fuelleBits(a, f);
  // A filter of some of the anchors only narrows the positions; the walk
  // uses the full filter's key table.
  if (auswahl == nullptr) baueSchluessel(a, ac, f);
  return f;
}

}  // namespace norva::engine::regeln
