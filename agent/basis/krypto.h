// Cryptographic primitives used across packages, on OpenSSL 3.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::basis {

using Digest = std::array<uint8_t, 32>;

// SHA-256 of a whole buffer.
Digest Sha256(std::string_view daten);
std::string Sha256Hex(std::string_view daten);

// Incremental SHA-256 (EVP, so the CPU's SHA extensions are used).
class Sha256Rechner {
 public:
  Sha256Rechner();
  ~Sha256Rechner();
  Sha256Rechner(const Sha256Rechner&) = delete;
  Sha256Rechner& operator=(const Sha256Rechner&) = delete;
  void Neu();
  void Dazu(const void* p, size_t n);
  Digest Fertig();

 private:
  void* ctx_;
};

// Standard Base64 with padding, and URL-safe Base64 without padding.
std::string Base64(std::string_view daten);
Resultat<std::string> AusBase64(std::string_view text);
std::string Base64Url(std::string_view daten);
Resultat<std::string> AusBase64Url(std::string_view text);

// Cryptographically random bytes.
Resultat<std::string> Zufall(size_t n);

// A random version-4 UUID in its 36-character lower-case text form
// (8-4-4-4-12 hexadecimal digits): the id of quarantine entries, scan jobs
// and events. Should the random source fail, the bytes come from a
// non-cryptographic generator seeded from the clock; an id is unique, not
// secret.
std::string NeueID();

// Compares two secrets in time that depends only on their lengths
// (CRYPTO_memcmp), so a token check leaks nothing about where they differ.
bool GleichKonstant(std::string_view a, std::string_view b);

// Ed25519 signature check with a 32-byte raw public key.
bool PruefeEd25519(std::string_view schluessel, std::string_view nachricht, std::string_view signatur);

// 64-bit FNV-1a.
uint64_t Fnv1a64(std::string_view daten);

}  // namespace norva::basis
