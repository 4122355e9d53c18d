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

vorfilter baueVorfilter(const std::vector<std::string>& anker, const automat& ac,
                        const std::vector<uint32_t>& schluessel, const std::vector<bool>* auswahl) {
  vorfilter f;
  auto gewaehlt = [&](size_t ai) { return auswahl == nullptr || (*auswahl)[ai]; };
  auto vor = [&](size_t ai) -> uint32_t {
    const uint32_t o = ai < schluessel.size() ? schluessel[ai] : 0;
    return o + 4 <= anker[ai].size() ? o : 0;
  };
  // The second key of an anchor of five bytes or more: one byte behind the
  // first, or before it where the anchor ends with the first.
  auto zweit = [&](size_t ai) -> int64_t {
    if (anker[ai].size() < 5) return -1;
    const uint32_t o = vor(ai);
    return o + 5 <= anker[ai].size() ? o + 1 : static_cast<int64_t>(o) - 1;
  };
  size_t anzahl = 0;
  bool einByteKurz = false;          // a chosen anchor of one byte
  std::vector<uint32_t> bisVier;     // two-byte keys of chosen anchors of two to four bytes
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    if (!gewaehlt(ai)) continue;
    ++anzahl;
    const std::string& a = anker[ai];
    if (a.size() == 1) einByteKurz = true;
    if (a.size() >= 2 && a.size() <= 4) {
      const uint32_t k = vorfilter::schluessel2(reinterpret_cast<const uint8_t*>(a.data()));
      if (std::find(bisVier.begin(), bisVier.end(), k) == bisVier.end()) bisVier.push_back(k);
    }
  }
  // A filter of some of the anchors tests its long anchors at every second
  // position, with both keys of each, when its short ones are few.
  if (auswahl != nullptr && !einByteKurz && bisVier.size() <= vorfilter::kKurzSchritt2) {
    f.schritt = 2;
    if (!bisVier.empty()) f.kurzBis = 4;
  }
  while (f.bitsLog < 21 && (size_t{1} << f.bitsLog) < anzahl * f.schritt * 128) ++f.bitsLog;
  f.bits4.assign((size_t{1} << f.bitsLog) / 64, 0);
  f.bits2.assign(65536 / 64, 0);
  auto setze = [](std::vector<uint64_t>& b, uint32_t k) { b[k >> 6] |= uint64_t{1} << (k & 63); };
  std::vector<uint32_t> kurzListe;
  bool einByte = false;
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    if (!gewaehlt(ai)) continue;
    const std::string& a = anker[ai];
    const auto* p = reinterpret_cast<const uint8_t*>(a.data());
    if (a.size() > static_cast<size_t>(f.kurzBis)) {
      setze(f.bits4, vorfilter::schluessel4(p + vor(ai), f.bitsLog));
      if (f.schritt == 2) setze(f.bits4, vorfilter::schluessel4(p + zweit(ai), f.bitsLog));
    } else if (a.size() >= 2) {
      setze(f.bits2, vorfilter::schluessel2(p));
      f.kurz = true;
      const uint32_t k = vorfilter::schluessel2(p);
      if (std::find(kurzListe.begin(), kurzListe.end(), k) == kurzListe.end()) kurzListe.push_back(k);
    } else if (a.size() == 1) {
      for (uint32_t zweites = 0; zweites < 256; ++zweites) setze(f.bits2, ((p[0] & 0xDFu) << 8) | zweites);
      f.kurz = true;
      einByte = true;
    }
  }
  if (!einByte && kurzListe.size() <= vorfilter::kKurzVergleich) f.kurzSchluessel = std::move(kurzListe);
  if (auswahl != nullptr) return f;
  f.vorVon.resize(anker.size());
  for (size_t ai = 0; ai < anker.size(); ++ai) f.vorVon[ai] = anker[ai].size() >= 4 ? vor(ai) : 0;
  // Key table: every distinct four-byte key once, with the anchors that have
  // it as their first key, and (marked) those that have it as their second.
  struct eintrag {
    int32_t atom;
    uint32_t vor;
    bool zweit;
  };
  std::vector<std::vector<eintrag>> mitglieder;
  size_t schluesselZahl = 0;
  for (size_t ai = 0; ai < anker.size(); ++ai) schluesselZahl += (anker[ai].size() >= 4) + (zweit(ai) >= 0);
  while ((size_t{1} << f.tiefe4Log) < 2 * schluesselZahl + 2) ++f.tiefe4Log;
  f.tiefe4.assign(size_t{1} << f.tiefe4Log, 0);
  const size_t maske = f.tiefe4.size() - 1;
  auto trageEin = [&](size_t ai, uint32_t o, bool z) {
    const auto* p = reinterpret_cast<const uint8_t*>(anker[ai].data());
    const uint32_t key = vorfilter::gefaltet4(p + o, kleinTabelle.data());
    int32_t g = f.gruppe4(key);
    if (g < 0) {
      g = static_cast<int32_t>(f.gruppen.size());
      f.gruppen.push_back({-1, 0, 0});
      mitglieder.emplace_back();
      size_t i = (key * 2654435761u) >> (32 - f.tiefe4Log);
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
    trageEin(ai, vor(ai), false);
    if (zweit(ai) >= 0) trageEin(ai, static_cast<uint32_t>(zweit(ai)), true);
  }
  for (size_t g = 0; g < f.gruppen.size(); ++g) {
    vorfilter::gruppe& gr = f.gruppen[g];
    const std::vector<eintrag>& m = mitglieder[g];
    // Anchors that begin with the key (as their first key): through the
    // trie when there are many.
    size_t amAnfang = 0;
    for (const eintrag& e : m) amAnfang += !e.zweit && e.vor == 0;
    const bool perTrie = amAnfang > vorfilter::kDirektMax;
    if (perTrie) {
      const auto* p = reinterpret_cast<const uint8_t*>(anker[static_cast<size_t>(m[0].atom)].data() + m[0].vor);
      int32_t k = ac.wurzel[p[0]];
      for (int i = 1; i < 4 && k >= 0; ++i) k = ac.kind(k, p[i]);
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
  return f;
}

}  // namespace norva::engine::regeln
