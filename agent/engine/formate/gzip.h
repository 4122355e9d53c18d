// gzip stream reader (RFC 1952) over a random-access `Leser`, on zlib.
//
// Contract:
// - `Oeffne` checks the first member's header (magic, method deflate, no
//   reserved flags, optional fields within the content) and fails for an
//   invalid one; nothing is unpacked yet.
// - `Lies` unpacks the next bytes, at most as many as asked for; the caller
//   bounds the total. Members that follow one another are read as one
//   stream; bytes after the last member that do not start a valid member end
//   the stream. A broken or truncated stream reports an error once the bytes
//   unpacked before it have been handed out. Trailer checksums are verified.
// The stream holds 64 KiB of input and zlib's state, never the whole content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"
#include "agent/engine/formate/leser.h"
#include "agent/engine/formate/mitglied.h"

namespace norva::engine::formate {

class GzipStrom final : public MitgliedStrom {
 public:
  ~GzipStrom() override;
  GzipStrom(const GzipStrom&) = delete;
  GzipStrom& operator=(const GzipStrom&) = delete;

  // `ra` must outlive the stream.
  static basis::Resultat<std::unique_ptr<GzipStrom>> Oeffne(const Leser& ra, int64_t groesse);

  basis::Resultat<size_t> Lies(char* ziel, size_t n) override;
  std::optional<std::string> NimmGanz() override;

  // The unpacked size the trailer of the last member claims (modulo 2^32);
  // only a hint for sizing buffers.
  uint32_t GroessenHinweis() const { return hinweis_; }

  struct Zustand;

 private:
  GzipStrom(const Leser& ra, int64_t groesse);
  basis::Status fuelle();
  // Whether a valid member header starts at `offset`, the position of the
  // first unconsumed input byte.
  bool folgtMitglied(int64_t offset) const;

  const Leser& ra_;
  int64_t groesse_;
  int64_t eingabePos_ = 0;  // next byte of the content to load
  uint32_t hinweis_ = 0;
  std::unique_ptr<Zustand> z_;
  std::optional<basis::Fehler> fehler_;
  bool ende_ = false;
  std::optional<std::string> ganz_;  // the whole content, when inflated in one call
  size_t ganzPos_ = 0;
};

// Length of a valid gzip member header at `offset`, or nothing.
std::optional<int64_t> GzipKopfLaenge(const Leser& ra, int64_t groesse, int64_t offset);

}  // namespace norva::engine::formate
