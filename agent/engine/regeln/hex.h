// Hexadecimal byte patterns of the rule language: parsing, match lengths,
// the choice of the anchor for the pattern automaton, and verification at a
// position of a run's window.
//
// Syntax: pairs of hexadecimal digits, "?" for any nibble, jumps "[n]",
// "[n-m]", "[n-]" (n to n + 1,024) and "[-m]" with 0 <= n <= m <= 65,536, and
// alternatives "(… | …)" of plain bytes. White space is ignored; one pair of
// braces around the whole pattern is allowed. Every malformed pattern is
// rejected with a German message starting "hex: ".
//
// `hexFolge` answers 1 (match), 0 (no match) or -1 (undecided: bytes past the
// window's end are needed and more content may come). Each visited element
// costs one step; a position that needs more than 20,000 steps is no match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"

namespace norva::engine::regeln {

inline constexpr int64_t kHexSprungMax = 65536;
inline constexpr int64_t kHexSprungOffen = 1024;
inline constexpr int kHexSchrittBudget = 20000;
inline constexpr int kMaxAtom = 32;

struct hexElem {
  enum : uint8_t { Byte = 0, Sprung = 1, Alternativen = 2 };
  uint8_t art = Byte;
  uint8_t wert = 0;
  uint8_t maske = 0xFF;
  int64_t min = 0, max = 0;
  std::vector<std::vector<hexElem>> alts;
};

struct hexMuster {
  std::vector<hexElem> elems;
  int64_t minLen = 0;
  int64_t maxLen = 0;

  struct Anker {
    std::string bytes;  // raw (not case-folded) bytes of the chosen fixed run window
    int64_t vorMin = 0, vorMax = 0;
  };
  // The best fixed run window (highest quality, earliest on ties); empty
  // bytes when the pattern has no fixed byte.
  Anker atom() const;
};

struct hexFolgeErgebnis {
  std::vector<hexElem> elems;
  std::string_view rest;
};

basis::Resultat<hexMuster> parseHex(std::string_view text);
// Parses a sequence up to its end, a "|" or a ")" (left in `rest`).
basis::Resultat<hexFolgeErgebnis> parseHexFolge(std::string_view s, int tiefe);
// Least and greatest match length; sums saturate at INT64_MAX.
std::pair<int64_t, int64_t> folgeLaenge(const std::vector<hexElem>& elems);

// Verifies `elems` at `pos` of `fenster`. `schritte` counts visited elements
// and should start at 0 for each candidate position.
int hexFolge(const std::vector<hexElem>& elems, std::string_view fenster, int64_t pos, bool final,
             int& schritte);

// Anchor quality: distinct byte values, plus the length for a repeated single
// byte value longer than 1, otherwise 1 per common byte and 3 per other byte.
int Guete(std::string_view bytes);
inline constexpr int kMinGuete = 5;

}  // namespace norva::engine::regeln
