// Inflating in one call (libdeflate), for members whose unpacked size is
// known and small: several times faster than streaming through zlib. Callers
// fall back to their zlib stream whenever this gives nothing, so errors,
// truncated data and unusual layouts keep the stream's behaviour.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norva::engine::formate {

// Members up to this size (packed and unpacked) are inflated in one call.
inline constexpr size_t kGanzGrenze = 8u << 20;

// The unpacked bytes of `ein`: a raw deflate stream (`gzip` false) or
// exactly one gzip member that uses all of `ein` (`gzip` true, CRC and
// length checked), unpacking completely to at most `hoechstens` bytes.
// Nothing otherwise.
std::optional<std::string> EntpackeGanz(std::string_view ein, size_t hoechstens, bool gzip);

// CRC-32 (the polynomial of ZIP and gzip), continuing from `crc`.
uint32_t Crc32(uint32_t crc, const void* daten, size_t n);

}  // namespace norva::engine::formate
