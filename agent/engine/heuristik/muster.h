// The named regular expressions of the script and document checks.
//
// The table is kept readable in muster.json, carried gzip-compressed in the
// program and decompressed and compiled once, on first use. Patterns are
// RE2 (leftmost-first, unanchored search) and are matched against raw bytes
// read as UTF-8: each byte that does not begin a valid UTF-8 sequence counts
// as one character that is neither a letter, a digit nor a blank (as a
// replacement character would). `Utf8Text` makes a text fit for matching
// that way; the matching functions below take it or do the mapping
// themselves.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norva::engine::heuristik {

// The compiled pattern of `name`; a pattern that never matches if the name
// is missing from the table or its pattern does not compile. Thread-safe.
const RE2& Muster(std::string_view name);

// Raw bytes prepared for matching: a view of the bytes themselves when they
// are valid UTF-8, else a copy with every invalid byte replaced by one
// placeholder byte (so offsets and lengths stay those of the raw bytes).
class Utf8Text {
 public:
  explicit Utf8Text(std::string_view roh);
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  std::string_view sicht() const { return sicht_; }

 private:
  std::string kopie_;
  std::string_view sicht_;
};

// The byte that stands for an invalid UTF-8 byte.
inline constexpr char kErsatzByte = '\x1a';

// Whether `re` matches anywhere in the text.
bool Passt(const RE2& re, const Utf8Text& text);
bool Passt(const RE2& re, std::string_view roh);

// Counts non-overlapping matches from the left, stopping at `grenze`; adds
// the lengths of the counted matches to `*laenge` when given.
int Zaehle(const RE2& re, const Utf8Text& text, int grenze, int64_t* laenge = nullptr);

// A fixed list of named patterns asked in one pass over the text. For each
// pattern of the list `Passende` gives the answer `Passt` would give, as bit
// i of the result for the i-th name (at most 64 names); missing names never
// match. The patterns run together in one automaton; should that ever fail
// (out of memory), each pattern runs on its own. Thread-safe once built.
//
// Most texts match none of the patterns, and most patterns need some
// literal text (RE2's prefilter names these atoms, lower-cased, with AND
// and OR between them). Before the automaton runs, one fast pass looks for
// the atoms blind to ASCII case (see atomsuche.h); when no pattern can
// match with the atoms found, the answer is 0 without the automaton. A
// pattern without atoms of three bytes or more either has a necessary
// condition of its own that is checked instead (a run of 400 Base64
// characters for "reB64Block") or turns the pre-check off for its group.
// Texts holding U+017F or U+212A (which match "s" and "k" blind to case)
// always go to the automaton.
class MusterGruppe {
 public:
  explicit MusterGruppe(std::initializer_list<std::string_view> namen);
  ~MusterGruppe();
  MusterGruppe(const MusterGruppe&) = delete;
  MusterGruppe& operator=(const MusterGruppe&) = delete;
  uint64_t Passende(const Utf8Text& text) const;
  // Whether the atom pre-check is on for this group.
  bool MitVorpruefung() const { return vor_ != nullptr; }

 private:
  struct vorpruefung;
  std::vector<const RE2*> muster_;  // per name; nullptr when missing
  std::vector<int> platz_;          // set index -> name index
  std::unique_ptr<RE2::Set> satz_;  // nullptr when it did not compile
  std::unique_ptr<const vorpruefung> vor_;  // nullptr: every text goes to the automaton
};

// Whether `s` holds a run of at least `laenge` bytes from
// [A-Za-z0-9+/]. Looks at the last byte of each possible run first, so
// text with short words costs about one look per `laenge` bytes.
bool Base64Lauf(std::string_view s, size_t laenge);

}  // namespace norva::engine::heuristik
