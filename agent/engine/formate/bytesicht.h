// Bounds-checked access to binary headers read from hostile files.
//
// `Bytesicht` is a view over bytes already in memory with little- or
// big-endian integer getters that answer nothing instead of reading past the
// end. `ImBereich` and `LadeBereich` check an (offset, length) pair taken from
// a file against the file's size with arithmetic that cannot overflow; the
// executable readers (pe, elf, macho) use only these to touch file content.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "agent/engine/formate/leser.h"

namespace norva::engine::formate {

// True if [offset, offset + laenge) lies within [0, groesse).
inline bool ImBereich(uint64_t offset, uint64_t laenge, uint64_t groesse) {
  return offset <= groesse && laenge <= groesse - offset;
}

// Reads exactly `laenge` bytes at `offset` into `ziel`; false (and `ziel`
// unspecified) if the range leaves [0, groesse), exceeds `grenze` or the
// reader delivers fewer bytes.
inline bool LadeBereich(const Leser& ra, int64_t groesse, uint64_t offset, uint64_t laenge,
                        uint64_t grenze, std::string& ziel) {
  if (groesse < 0 || laenge > grenze) return false;
  if (!ImBereich(offset, laenge, static_cast<uint64_t>(groesse))) return false;
  auto r = ra.Lies(static_cast<int64_t>(offset), static_cast<size_t>(laenge));
  if (!r.ok() || r->size() != laenge) return false;
  ziel = std::move(r).wert();
  return true;
}

class Bytesicht {
 public:
  explicit Bytesicht(std::string_view d, bool gross = false) : d_(d), gross_(gross) {}

  size_t Groesse() const { return d_.size(); }
  bool Hat(uint64_t offset, uint64_t laenge) const { return ImBereich(offset, laenge, d_.size()); }
  // The bytes [offset, offset + laenge), or nothing when out of range.
  std::optional<std::string_view> Teil(uint64_t offset, uint64_t laenge) const {
    if (!Hat(offset, laenge)) return std::nullopt;
    return d_.substr(static_cast<size_t>(offset), static_cast<size_t>(laenge));
  }

  std::optional<uint8_t> U8(uint64_t o) const {
    if (!Hat(o, 1)) return std::nullopt;
    return static_cast<uint8_t>(d_[static_cast<size_t>(o)]);
  }
  std::optional<uint16_t> U16(uint64_t o) const { return zahl<uint16_t>(o); }
  std::optional<uint32_t> U32(uint64_t o) const { return zahl<uint32_t>(o); }
  std::optional<uint64_t> U64(uint64_t o) const { return zahl<uint64_t>(o); }

 private:
  template <typename T>
  std::optional<T> zahl(uint64_t o) const {
    if (!Hat(o, sizeof(T))) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(d_.data()) + o;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t k = gross_ ? i : sizeof(T) - 1 - i;
      v = static_cast<T>((v << 8) | p[k]);
    }
    return v;
  }

  std::string_view d_;
  bool gross_;
};

}  // namespace norva::engine::formate
