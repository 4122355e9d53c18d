// The multi-pattern automaton (Aho–Corasick) over the anchors of a compiled
// rule set.
//
// Contract:
// - `baueAutomat` builds it once per rule set from the anchors, which are
//   given already case-folded; afterwards it is never changed and is read by
//   any number of runs on any threads without locks.
// - The caller folds every content byte (`kleinTabelle`) before stepping.
// - Anchor i of the list is reported as output i at the node where it ends.
//
// Layout and invariants:
// - Nodes are numbered in order of creation; node kWurzelKnoten (0) is the
//   root and the state before any byte. kKeinKnoten (−1) stands for "no
//   node": a missing edge, the end of an output chain.
// - The root's children live in the 256-entry table `wurzel` (kKeinKnoten
//   where there is none). Every other node n keeps its edges in
//   [kantenStart[n], kantenStart[n + 1]) of `kantenLabel`/`kantenZiel`,
//   sorted by label: a linear scan up to 8 edges, binary search above.
// - `fail[n]` is the node of the longest proper suffix of n's string that is
//   also a prefix of some anchor (the root for none, and for the root).
// - The outputs of node n are [ausStart[n], ausStart[n + 1]) of `ausAtom`.
//   `ausLink[n]` is the nearest node with outputs along n's failure chain
//   (n itself excluded), or kKeinKnoten; so nodes without outputs cost
//   nothing when a run collects hits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace norva::engine::regeln {

struct automat {
  static constexpr int32_t kWurzelKnoten = 0;
  static constexpr int32_t kKeinKnoten = -1;

  std::array<int32_t, 256> wurzel;   // the root's child per folded byte, or kKeinKnoten
  std::vector<int32_t> kantenStart;  // per node, its first edge; one entry more than nodes
  std::vector<uint8_t> kantenLabel;  // folded byte of each edge, sorted within a node
  std::vector<int32_t> kantenZiel;   // child node of each edge
  std::vector<int32_t> fail;         // failure link per node
  std::vector<int32_t> ausStart;     // per node, its first output; one entry more than nodes
  std::vector<int32_t> ausAtom;      // anchor numbers, grouped by node
  std::vector<int32_t> ausLink;      // per node, the next node with outputs on its failure chain

  int32_t Knoten() const { return static_cast<int32_t>(fail.size()); }
  // The child of `knoten` for byte `b`, or kKeinKnoten.
  int32_t kind(int32_t knoten, uint8_t b) const;
  // The state after `b`: the child, else along the failure links, else the root.
  int32_t schritt(int32_t knoten, uint8_t b) const;
  bool hatAusgaben(int32_t knoten) const { return ausStart[knoten + 1] > ausStart[knoten]; }
  // Bytes held by the tables.
  size_t Speicher() const;
};

automat baueAutomat(const std::vector<std::string>& anker);

// ASCII A–Z to a–z, every other byte to itself.
extern const std::array<uint8_t, 256> kleinTabelle;

}  // namespace norva::engine::regeln
