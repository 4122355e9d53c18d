// A first-bytes filter in front of the anchor trie.
//
// Every anchor of four bytes or more has a key: four of its bytes, at
// `vor` bytes from its beginning. For every position of the content the
// filter answers whether some key could begin there (the four bytes hashed
// into a bit set of 2^15 to 2^21 bits, about 128 bits per anchor: every
// position that passes by chance costs a look-up in the key table and
// usually a mispredicted branch, which outweighs the larger set), and for
// short anchors (shorter than four bytes, see `kurzBis`) whether one could
// begin there (from the first two bytes, or the first byte). Bytes are compared with bit 5 cleared, so the filter is
// blind to ASCII case like the automaton (and lets a few more positions
// through, never fewer). One-byte anchors are entered into the two-byte
// table for every second byte.
//
// A position that passes the four-byte set is looked up in the key table
// (`tiefe4`, the exact folded key): the anchors with that key are compared
// directly at the position minus their `vor`, or, where more than a few
// anchors begin with the key, walked down the trie from the key's node.
// A position that passes the two-byte set walks the trie's first levels,
// which hold the short anchors.
//
// A filter of part of the anchors (one file type's) whose anchors all have
// five bytes or more, or whose shorter anchors begin with at most
// kKurzSchritt2 distinct pairs of bytes, tests its long anchors at every
// second position only: each long anchor is also entered with a second key
// one byte beside the first, and the key table lists those second keys too
// (marked, so runs that test every position skip them). Its anchors of up
// to four bytes count as short and are looked for at every position.
//
// Keys need not be the anchors' beginnings: for text anchors the compiler
// picks the four bytes that ordinary text holds least often
// (`schluesselStart`), so that frequent words such as "echo" or "from" at
// the start of a pattern do not stop the filter at every occurrence.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace norva::engine {

struct vorfilter {
  int bitsLog = 15;
  std::vector<uint64_t> bits4;  // 2^bitsLog bits
  std::vector<uint64_t> bits2;  // 2^16 bits
  bool kurz = false;            // anchors shorter than four bytes exist
  // 1: every position is tested. 2: only even content offsets; each anchor
  // (all have five bytes or more) is entered with two keys side by side, so
  // exactly one of them lies at an even offset.
  int schritt = 1;
  // Anchors up to this length are short: found through the two-byte table
  // and the trie's first levels. 4 in filters that test every second
  // position but have anchors shorter than five bytes.
  int kurzBis = 3;
  // The distinct two-byte keys of the short anchors when there are at most
  // kKurzVergleich of them and no one-byte anchor: vector code compares
  // against these instead of looking bits up. Empty otherwise.
  static constexpr size_t kKurzVergleich = 16;
  // At most this many short keys let a filter test every second position
  // for its long anchors (the short ones are compared at every position).
  static constexpr size_t kKurzSchritt2 = 16;
  static_assert(kKurzSchritt2 <= kKurzVergleich, "the short keys of such a filter are compared, never looked up");
  std::vector<uint32_t> kurzSchluessel;
  // Open addressing: (folded prefix << 32) | (index into gruppen + 1); 0 is empty.
  std::vector<uint64_t> tiefe4;
  int tiefe4Log = 4;
  static constexpr uint32_t kDirektMax = 8;
  struct gruppe {
    int32_t knoten;   // trie node of the key for the anchors beginning with it; −1: none
    uint32_t anzahl;  // anchors compared directly
    uint32_t erstes;  // first entry in glieder
  };
  struct glied {
    int32_t atom;
    uint32_t laenge;
    uint32_t vor;     // bytes of the anchor before this key
    uint32_t offset;  // of the anchor's folded bytes in folge
    bool zweit;       // the anchor's second key: used only by runs that test every second position
  };
  std::vector<gruppe> gruppen;
  std::vector<glied> glieder;
  std::string folge;
  // Per anchor, the bytes before its key; the trie walk from a key's node
  // reports only anchors whose key is their beginning (the others are
  // found through their own key).
  std::vector<uint32_t> vorVon;

  static uint32_t gefaltet4(const uint8_t* p, const uint8_t* klein) {
    return static_cast<uint32_t>(klein[p[0]]) | static_cast<uint32_t>(klein[p[1]]) << 8 |
           static_cast<uint32_t>(klein[p[2]]) << 16 | static_cast<uint32_t>(klein[p[3]]) << 24;
  }
  // The group of a folded four-byte key, −1 if no anchor has it.
  int32_t gruppe4(uint32_t prefix) const {
    const size_t maske = (size_t{1} << tiefe4Log) - 1;
    for (size_t i = (prefix * 2654435761u) >> (32 - tiefe4Log);; i = (i + 1) & maske) {
      const uint64_t e = tiefe4[i];
      if (e == 0) return -1;
      if (static_cast<uint32_t>(e >> 32) == prefix) return static_cast<int32_t>(e & 0xFFFFFFFF) - 1;
    }
  }

  static uint32_t schluessel4(const uint8_t* p, int bitsLog) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return ((w & 0xDFDFDFDFu) * 2654435761u) >> (32 - bitsLog);
  }
  static uint32_t schluessel2(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0] & 0xDF) << 8) | (p[1] & 0xDF);
  }
  static bool test(const std::vector<uint64_t>& b, uint32_t k) { return (b[k >> 6] >> (k & 63)) & 1; }

  size_t Speicher() const { return 8 * (bits4.size() + bits2.size() + tiefe4.size()) + sizeof(gruppe) * gruppen.size() + sizeof(glied) * glieder.size() + 4 * vorVon.size() + folge.size(); }
};

struct automat;
// Where the key of a text anchor begins: the four-byte window whose folded
// bytes are rarest in text and code (blanks and zero bytes weigh 0, the
// commonest letters 1, other letters 2 to 4, digits 3, all other bytes 4;
// a window that starts inside a word gains 2, since frequent words meet a
// window only at their beginnings). The heaviest window wins, the earliest
// on ties; anchors of up to four bytes keep their beginning.
size_t schluesselStart(std::string_view anker);

// `anker` are the case-folded anchors the automaton `ac` was built from,
// `schluessel` the key start of each (missing or unfit entries count as 0).
// With `auswahl`, only the anchors it marks are entered in the bit sets, and
// the key table (tiefe4, gruppen, glieder, folge) stays empty: such a
// filter only narrows the positions, the walk uses the full filter's table.
vorfilter baueVorfilter(const std::vector<std::string>& anker, const automat& ac,
                        const std::vector<uint32_t>& schluessel = {}, const std::vector<bool>* auswahl = nullptr);

}  // namespace norva::engine
