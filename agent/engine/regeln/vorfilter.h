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

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <string>
#include <string_view>
#include <vector>

namespace norva::engine::regeln {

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
  // The multiplier of the filter's hashing (Knuth's multiplicative hash,
  // 2^32 divided by the golden ratio): the top bits of the product spread
  // keys that differ in any byte over the whole table.
  static constexpr uint32_t kStreuung = 2654435761u;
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
    for (size_t i = (prefix * kStreuung) >> (32 - tiefe4Log);; i = (i + 1) & maske) {
      const uint64_t e = tiefe4[i];
      if (e == 0) return -1;
      if (static_cast<uint32_t>(e >> 32) == prefix) return static_cast<int32_t>(e & 0xFFFFFFFF) - 1;
    }
  }

  // The four bytes at p with bit 5 cleared in each, so a letter's two cases
  // agree (other bytes may meet a partner too; the exact comparison after
  // the filter sorts them out).
  static uint32_t falte4(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w & 0xDFDFDFDFu;
  }
  // The bit of a folded four-byte window in a set of 2^bitsLog bits.
  static uint32_t platz4(uint32_t gefaltet, int bitsLog) { return (gefaltet * kStreuung) >> (32 - bitsLog); }
  static uint32_t schluessel4(const uint8_t* p, int bitsLog) { return platz4(falte4(p), bitsLog); }
  static uint32_t schluessel2(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0] & 0xDF) << 8) | (p[1] & 0xDF);
  }
  static bool test(const std::vector<uint64_t>& b, uint32_t k) { return (b[k >> 6] >> (k & 63)) & 1; }

  size_t Speicher() const { return 8 * (bits4.size() + bits2.size() + tiefe4.size()) + sizeof(gruppe) * gruppen.size() + sizeof(glied) * glieder.size() + 4 * vorVon.size() + folge.size(); }
};

#if defined(__x86_64__) && defined(__GNUC__)
// Eight windows at once, as schluessel4 and test give them: lane i of
// `fenster` holds window i (unfolded), bit i of the result is its bit in
// `bits` (2^bitsLog bits, read as 32-bit words, little-endian like their
// 64-bit words). For callers compiled for AVX2.
__attribute__((target("avx2"), always_inline)) inline uint32_t Bits8Avx2(__m256i fenster, const uint64_t* bits,
                                                                        int bitsLog) {
  __m256i h = _mm256_and_si256(fenster, _mm256_set1_epi32(static_cast<int>(0xDFDFDFDFu)));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(static_cast<int>(vorfilter::kStreuung)));
  h = _mm256_srl_epi32(h, _mm_cvtsi32_si128(32 - bitsLog));
  __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(bits), _mm256_srli_epi32(h, 5), 4);
  w = _mm256_slli_epi32(_mm256_srlv_epi32(w, _mm256_and_si256(h, _mm256_set1_epi32(31))), 31);
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(w)));
}

// The eight overlapping four-byte windows at p, p + 1, …, p + 7 as the
// lanes Bits8Avx2 takes, from one 16-byte load.
__attribute__((target("avx2"), always_inline)) inline __m256i Fenster8Avx2(const uint8_t* p) {
  const __m256i quelle = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm256_shuffle_epi8(quelle, _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6, 7, 5, 6,
                                                      7, 8, 6, 7, 8, 9, 7, 8, 9, 10));
}
#endif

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

}  // namespace norva::engine::regeln
