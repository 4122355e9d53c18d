// The process-wide pool of 256 KiB read buffers. A check takes one buffer
// for its whole read loop; the handle returns it to the pool.
#pragma once

#include <array>
#include <memory>

namespace norva::engine::formate {

inline constexpr size_t kLesePuffer = 262144;
using LesePuffer = std::array<char, kLesePuffer>;

struct PufferRueckgabe {
  void operator()(LesePuffer* p) const;
};
using PufferHandle = std::unique_ptr<LesePuffer, PufferRueckgabe>;

PufferHandle NimmLesePuffer();

}  // namespace norva::engine::formate
