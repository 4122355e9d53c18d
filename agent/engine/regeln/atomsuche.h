// Which of a fixed set of literal strings occur in a text, blind to ASCII
// case; the fast first step in front of the pattern groups (see muster.h).
//
// Atoms are lower-case ASCII of three bytes or more. They are found in one
// pass: the four bytes at every position, folded and hashed as the rule
// filter does (vorfilter.h: bit 5 cleared in each byte), into a bit set of
// at least 128 bits per key (2^12 to 2^20 bits), eight positions at a time
// with AVX2 where the processor has it; a position that passes is compared
// with the atoms of that key. An atom's key is its first four bytes; an
// atom of three bytes has one key for every fourth byte (and is compared
// directly at the text's end).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::engine::regeln {

// Whether `s` contains `teilKlein` (lower-case) with ASCII letters of `s`
// in either case. Candidate starts are found eight at a time when the
// first and the last byte of `teilKlein` are letters.
bool EnthaeltKlein(std::string_view s, std::string_view teilKlein);

class AtomSuche {
 public:
  // ok() is false when an atom is shorter than three bytes or holds a byte
  // outside ASCII or an upper-case letter.
  explicit AtomSuche(std::vector<std::string> atome);
  bool ok() const { return ok_; }
  size_t Anzahl() const { return atome_.size(); }

  // Calls `neu(i)` once for every atom i that occurs in `text`, in no fixed
  // order, and stops as soon as `neu` returns true. Returns true when it
  // stopped that way.
  bool Suche(std::string_view text, const std::function<bool(int)>& neu) const;

 private:
  std::vector<std::string> atome_;
  bool ok_ = true;
  int bitsLog_ = 12;
  std::vector<uint64_t> bits_;
  // Keys of all atoms, folded, sorted by key.
  struct schluessel {
    uint32_t key;
    int atom;
  };
  std::vector<schluessel> schluessel_;
  std::vector<int> kurz_;  // atoms of three bytes
};

}  // namespace norva::engine::regeln
