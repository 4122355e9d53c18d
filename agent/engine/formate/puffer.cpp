/*
 * Recycles read buffers through a mutex-guarded free list: NimmLesePuffer reuses the most recently
 * returned buffer or allocates a new one, and the handle's deleter puts it back unless 64 are
 * already idle, in which case it is freed.
 */
#include "agent/engine/formate/puffer.h"

#include <mutex>
#include <vector>

namespace norva::engine::formate {

namespace {

struct Pool {
  std::mutex mu;
  std::vector<LesePuffer*> frei;
  // Frees only idle buffers; buffers still held by handles are not tracked here.
  ~Pool() {
    for (LesePuffer* p : frei) delete p;
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

// Keeps at most this many idle buffers (16 MiB).
constexpr size_t kHoechstensFrei = 64;

}  // namespace

void PufferRueckgabe::operator()(LesePuffer* p) const {
  Pool& pl = pool();
  {
    std::lock_guard l(pl.mu);
    if (pl.frei.size() < kHoechstensFrei) {
      pl.frei.push_back(p);
      return;
    }
  }
  delete p;
}

PufferHandle NimmLesePuffer() {
  Pool& pl = pool();
  {
    std::lock_guard l(pl.mu);
    if (!pl.frei.empty()) {
      LesePuffer* p = pl.frei.back();
      pl.frei.pop_back();
      return PufferHandle(p);
    }
  }
  return PufferHandle(new LesePuffer);
}

}  // namespace norva::engine::formate
