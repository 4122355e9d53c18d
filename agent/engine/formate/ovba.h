// Decompression of VBA source streams: the CompressedContainer of the
// published VBA file format (a signature byte 0x01, then chunks of at most
// 4,096 decompressed bytes, each either raw or a sequence of literal bytes
// and copy tokens).
//
// Contract: `daten` must begin with 0x01 and hold at least 3 bytes, else
// the result is empty and not ok. Chunks are decompressed while a chunk
// header remains and the output is below `grenze` (so the output may pass
// it by at most one chunk). A chunk header with wrong signature bits, a
// copy token reaching before the chunk's start or cut off, or a chunk
// growing beyond 4,096 bytes ends the decompression. The result is what was
// produced; ok means it is not empty; `verbraucht` is how many bytes of
// `daten` the decompression walked (signature and every chunk it entered,
// so a run of empty chunks counts although it produces nothing). Never
// reads outside `daten`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::engine::formate {

struct OvbaErgebnis {
  std::string daten;
  bool ok = false;
  size_t verbraucht = 0;
};

OvbaErgebnis ovbaEntpacke(std::string_view daten, int64_t grenze);

}  // namespace norva::engine::formate
