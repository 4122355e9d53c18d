// The multi-pattern automaton (Aho–Corasick) over the anchors of a compiled
// rule set. Built once per rule set and shared read-only by all runs.
//
// Anchors are given already case-folded; the caller folds every content byte
// before stepping. Node 0 is the root, nodes are numbered in order of
// creation. Root children live in a 256-entry table, other nodes keep their
// edges sorted by label (linear scan up to 8 edges, binary search above).
// Outputs are reached through `ausLink` (nearest node with outputs along the
// failure chain), so nodes without outputs cost nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace norva::engine::regeln {

struct automat {
  std::array<int32_t, 256> wurzel;
  std::vector<int32_t> kStart;  // nodes + 1
  std::vector<uint8_t> kLabel;
  std::vector<int32_t> kZiel;
  std::vector<int32_t> fail;
  std::vector<int32_t> ausStart;  // nodes + 1
  std::vector<int32_t> ausAtom;
  std::vector<int32_t> ausLink;

  int32_t Knoten() const { return static_cast<int32_t>(fail.size()); }
  int32_t kind(int32_t knoten, uint8_t b) const;
  int32_t schritt(int32_t knoten, uint8_t b) const;
  bool hatAusgaben(int32_t knoten) const { return ausStart[knoten + 1] > ausStart[knoten]; }
  // Bytes held by the tables.
  size_t Speicher() const;
};

automat baueAutomat(const std::vector<std::string>& anker);

// ASCII A–Z to a–z, every other byte to itself.
extern const std::array<uint8_t, 256> kleinTabelle;

}  // namespace norva::engine::regeln
