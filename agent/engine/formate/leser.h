// Random-access readers over a file or a buffer. `LiesAn` reads up to `n`
// bytes at `offset` and returns how many it read; fewer than `n` (0 too)
// means the end of the content was reached. Readers are safe to use from
// several threads at once (positional reads, no shared position).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::engine::formate {

class Leser {
 public:
  virtual ~Leser() = default;
  virtual basis::Resultat<size_t> LiesAn(void* ziel, size_t n, int64_t offset) const = 0;
  // Reads exactly `n` bytes at `offset` into a text; fewer at the end.
  basis::Resultat<std::string> Lies(int64_t offset, size_t n) const;
};

// Reads from an open file descriptor (not owned).
class DateiLeser final : public Leser {
 public:
  explicit DateiLeser(int fd) : fd_(fd) {}
  basis::Resultat<size_t> LiesAn(void* ziel, size_t n, int64_t offset) const override;

 private:
  int fd_;
};

// Reads from memory. The view must outlive the reader unless a shared owner
// is given.
class SpeicherLeser final : public Leser {
 public:
  explicit SpeicherLeser(std::string_view daten) : daten_(daten) {}
  explicit SpeicherLeser(std::shared_ptr<const std::string> besitz)
      : besitz_(std::move(besitz)), daten_(*besitz_) {}
  basis::Resultat<size_t> LiesAn(void* ziel, size_t n, int64_t offset) const override;
  std::string_view daten() const { return daten_; }

 private:
  std::shared_ptr<const std::string> besitz_;
  std::string_view daten_;
};

}  // namespace norva::engine::formate
