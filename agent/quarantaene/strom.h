// The encrypted form of a quarantined file ("KVQ1").
//
//   magic "KVQ1" (4 bytes) | nonce prefix (8 random bytes) | chunk 0 | chunk 1 | ...
//   chunk k = L (unsigned 32-bit big-endian) | L bytes: AES-256-GCM sealed block
//
// The content is cut into blocks of `kBlock` bytes; every block but the last
// is full, and the last one (empty for an empty content) is the only one
// whose additional data is "E" ("M" for all others). The nonce of chunk k is
// the prefix followed by k as unsigned 32-bit big-endian, so chunks cannot
// be reordered, dropped or cut off without the tag check noticing.
//
// Both directions stream: encryption holds two blocks, decryption one sealed
// block, whatever the size of the content. Decryption hands a block on only
// after its tag has been checked, and reads nothing after the chunk marked
// "E". The input of `entschluesseln` is untrusted (a vault file); every
// length is checked before it is used.
//
// A `Siegel` is not safe for concurrent use; the quarantine serialises its
// operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"
#include "agent/basis/krypto.h"

namespace norva::quarantaene {

// Errors of a damaged or foreign vault file.
extern const basis::Fehler ErrBeschaedigt;       // "quarantäne: Datei beschädigt"
extern const basis::Fehler ErrUnvollstaendig;    // "quarantäne: Datei unvollständig"
extern const basis::Fehler ErrStueckZuGross;     // "quarantäne: Stück zu groß"
extern const basis::Fehler ErrEntschluesselung;  // "quarantäne: Entschlüsselung fehlgeschlagen"

inline constexpr size_t kBlock = 1u << 20;           // plain bytes per chunk
inline constexpr size_t kTag = 16;                   // GCM tag after each block
inline constexpr size_t kKopf = 12;                  // magic and nonce prefix
inline constexpr size_t kHoechstesStueck = kBlock + 64;  // largest L a reader accepts

// Source of bytes. `Lies` fills up to `n` bytes and returns how many; 0
// means the end of the input. Short reads before the end are allowed.
class Leser {
 public:
  virtual ~Leser() = default;
  virtual basis::Resultat<size_t> Lies(char* ziel, size_t n) = 0;
};

// Sink of bytes; `Schreibe` takes all of `daten` or fails.
class Schreiber {
 public:
  virtual ~Schreiber() = default;
  virtual basis::Status Schreibe(std::string_view daten) = 0;
};

// Reads from / writes to a file descriptor the caller owns (EINTR retried).
class FdLeser : public Leser {
 public:
  explicit FdLeser(int fd) : fd_(fd) {}
  basis::Resultat<size_t> Lies(char* ziel, size_t n) override;

 private:
  int fd_;
};

class FdSchreiber : public Schreiber {
 public:
  explicit FdSchreiber(int fd) : fd_(fd) {}
  basis::Status Schreibe(std::string_view daten) override;

 private:
  int fd_;
};

// Reads from a buffer in memory (tests and the fuzz target).
class TextLeser : public Leser {
 public:
  explicit TextLeser(std::string_view text) : rest_(text) {}
  basis::Resultat<size_t> Lies(char* ziel, size_t n) override;

 private:
  std::string_view rest_;
};

// Appends to a string; `hoechstens` bounds what it takes (tests, fuzzing).
class TextSchreiber : public Schreiber {
 public:
  explicit TextSchreiber(size_t hoechstens = SIZE_MAX) : hoechstens_(hoechstens) {}
  basis::Status Schreibe(std::string_view daten) override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  size_t hoechstens_;
};

// AES-256-GCM with one 32-byte key (the quarantine key).
class Siegel {
 public:
  // Fails unless `schluessel` holds exactly 32 bytes.
  static basis::Resultat<Siegel> Neu(std::string_view schluessel);
  ~Siegel();
  Siegel(Siegel&& o) noexcept;
  Siegel& operator=(Siegel&& o) noexcept;
  Siegel(const Siegel&) = delete;
  Siegel& operator=(const Siegel&) = delete;

  // Seals `n` bytes at `klar` to `aus` (n + kTag bytes).
  bool Versiegeln(const uint8_t nonce[12], char zusatz, const char* klar, size_t n, char* aus);
  // Opens `n` sealed bytes (n >= kTag) to `aus` (n - kTag bytes); false when
  // the tag does not match. `aus` holds garbage after a failure.
  bool Oeffnen(const uint8_t nonce[12], char zusatz, const char* versiegelt, size_t n, char* aus);

 private:
  Siegel() = default;
  std::string schluessel_;
  void* ctx_ = nullptr;  // EVP_CIPHER_CTX, reused across blocks
};

// Encrypts everything `ein` yields into `aus`; the plain bytes also go into
// `sha` when given. Read and write errors are returned as they come.
basis::Status verschluesseln(Siegel& aead, Leser& ein, Schreiber& aus, basis::Sha256Rechner* sha);

// Decrypts a KVQ1 stream from `ein` into `aus` (plain bytes also into
// `sha`). Errors: ErrBeschaedigt (short header or wrong magic),
// ErrUnvollstaendig (the input ends before the chunk marked "E"),
// ErrStueckZuGross (L over kHoechstesStueck), ErrEntschluesselung (a chunk
// that does not open with "E" nor "M"), and read or write errors.
basis::Status entschluesseln(Siegel& aead, Leser& ein, Schreiber& aus, basis::Sha256Rechner* sha);

}  // namespace norva::quarantaene
