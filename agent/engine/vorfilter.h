// A first-bytes filter in front of the anchor trie.
//
// For every start position of the content the filter answers whether some
// anchor could begin there, from the first four bytes (hashed into a bit set
// of 2^20 bits) or, for anchors shorter than four bytes, from the first two
// bytes or the first byte. Bytes are compared with bit 5 cleared, so the
// filter is blind to ASCII case like the automaton (and lets a few more
// positions through, never fewer). Only positions that pass are walked down
// the trie, which finds exactly the anchors that start there.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace norva::engine {

struct vorfilter {
  static constexpr int kBits4 = 20;
  std::vector<uint64_t> bits4;  // 2^20 bits
  std::vector<uint64_t> bits2;  // 2^16 bits
  std::vector<uint64_t> bits1;  // 2^8 bits
  bool kurz = false;            // anchors shorter than four bytes exist

  static uint32_t schluessel4(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return ((w & 0xDFDFDFDFu) * 2654435761u) >> (32 - kBits4);
  }
  static uint32_t schluessel2(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0] & 0xDF) << 8) | (p[1] & 0xDF);
  }
  static bool test(const std::vector<uint64_t>& b, uint32_t k) { return (b[k >> 6] >> (k & 63)) & 1; }

  // `p` must have at least four readable bytes.
  bool moeglich(const uint8_t* p) const {
    if (test(bits4, schluessel4(p))) return true;
    return kurz && (test(bits2, schluessel2(p)) || test(bits1, p[0] & 0xDFu));
  }
  size_t Speicher() const { return 8 * (bits4.size() + bits2.size() + bits1.size()); }
};

vorfilter baueVorfilter(const std::vector<std::string>& anker);

}  // namespace norva::engine
