/*
 * Builds the prefilter from the case-folded anchors in two stages. First it sizes the four-byte
 * bit set from the number of chosen anchors and marks a hashed key for each anchor of four bytes
 * or more, and two-byte keys for shorter ones. Without a selection it then builds the key table:
 * anchors are grouped by their folded four-byte prefix, each group keeps the trie node reached by
 * walking that prefix, and small groups copy their anchors' bytes into `folge` for direct
 * comparison. A filter built with a selection stops after the bit sets.
 */
#include "agent/engine/vorfilter.h"

#include "agent/engine/automat.h"

namespace norva::engine {

vorfilter baueVorfilter(const std::vector<std::string>& anker, const automat& ac,
                        const std::vector<bool>* auswahl) {
  vorfilter f;
  auto gewaehlt = [&](size_t ai) { return auswahl == nullptr || (*auswahl)[ai]; };
  size_t anzahl = 0;
  for (size_t ai = 0; ai < anker.size(); ++ai) anzahl += gewaehlt(ai);
  while (f.bitsLog < 21 && (size_t{1} << f.bitsLog) < anzahl * 32) ++f.bitsLog;
  // Each uint64_t holds 64 bits, so 2^15 bits take 512 words.
  f.bits4.assign((size_t{1} << f.bitsLog) / 64, 0);
  f.bits2.assign(65536 / 64, 0);
  auto setze = [](std::vector<uint64_t>& b, uint32_t k) { b[k >> 6] |= uint64_t{1} << (k & 63); };
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    if (!gewaehlt(ai)) continue;
    const std::string& a = anker[ai];
    const auto* p = reinterpret_cast<const uint8_t*>(a.data());
    if (a.size() >= 4) {
      setze(f.bits4, vorfilter::schluessel4(p, f.bitsLog));
    } else if (a.size() >= 2) {
      setze(f.bits2, vorfilter::schluessel2(p));
      f.kurz = true;
    } else if (a.size() == 1) {
      // The second byte of a one-byte anchor can be anything, so all 256 keys that start with the
      // folded first byte are set.
      for (uint32_t zweites = 0; zweites < 256; ++zweites) setze(f.bits2, ((p[0] & 0xDFu) << 8) | zweites);
      f.kurz = true;
    }
  }
  // A selection filter only narrows positions, so it leaves tiefe4, gruppen, glieder and folge
  // empty.
  if (auswahl != nullptr) return f;
  // Prefix table: every distinct four-byte prefix once, with its anchors.
  std::vector<std::vector<int32_t>> mitglieder;
  size_t lang = 0;
  for (const std::string& a : anker) lang += a.size() >= 4;
  while ((size_t{1} << f.tiefe4Log) < 2 * lang + 2) ++f.tiefe4Log;
  f.tiefe4.assign(size_t{1} << f.tiefe4Log, 0);
  const size_t maske = f.tiefe4.size() - 1;
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    const std::string& a = anker[ai];
    if (a.size() < 4) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(a.data());
    const uint32_t prefix = vorfilter::gefaltet4(p, kleinTabelle.data());
    int32_t g = f.gruppe4(prefix);
    if (g < 0) {
      // Walks the first four bytes down the trie; if the path ends early, k stays negative and the
      // group has no node.
      int32_t k = ac.wurzel[p[0]];
      for (int i = 1; i < 4 && k >= 0; ++i) k = ac.kind(k, p[i]);
      g = static_cast<int32_t>(f.gruppen.size());
      f.gruppen.push_back({k, 0, 0});
      mitglieder.emplace_back();
      // Uses the same multiplicative hash and top bits as gruppe4, so the look-up probes the slots
      // in the same order.
      size_t i = (prefix * 2654435761u) >> (32 - f.tiefe4Log);
      while (f.tiefe4[i] != 0) i = (i + 1) & maske;
      // Stores g + 1 so that 0 still marks an empty slot.
      f.tiefe4[i] = (static_cast<uint64_t>(prefix) << 32) | static_cast<uint32_t>(g + 1);
    }
    mitglieder[static_cast<size_t>(g)].push_back(static_cast<int32_t>(ai));
  }
  for (size_t g = 0; g < f.gruppen.size(); ++g) {
    vorfilter::gruppe& gr = f.gruppen[g];
    gr.anzahl = static_cast<uint32_t>(mitglieder[g].size());
    gr.erstes = static_cast<uint32_t>(f.glieder.size());
    // Groups with more than kDirektMax anchors copy no members; their anchors are reached through
    // the trie node instead.
    if (gr.anzahl > vorfilter::kDirektMax) continue;
    for (int32_t ai : mitglieder[g]) {
      const std::string& a = anker[static_cast<size_t>(ai)];
      f.glieder.push_back({ai, static_cast<uint32_t>(a.size()), static_cast<uint32_t>(f.folge.size())});
      f.folge += a;
    }
  }
  return f;
}

}  // namespace norva::engine
