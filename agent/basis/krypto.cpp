/*
 * Wraps OpenSSL for SHA-256, random bytes and Ed25519 checks, and adds a Base64 codec, UUID text
 * and FNV-1a. The one-shot hash functions run a Sha256Rechner, whose EVP context lives from
 * constructor to destructor and is initialised at construction. Both Base64 variants share one
 * encoder and one decoder, differing in alphabet and in whether padding is written and required.
 */
#include "agent/basis/krypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <random>

#include "agent/basis/text.h"

namespace norva::basis {

Digest Sha256(std::string_view daten) {
  Sha256Rechner r;
  r.Dazu(daten.data(), daten.size());
  return r.Fertig();
}

std::string Sha256Hex(std::string_view daten) {
  Digest d = Sha256(daten);
  return Hex(d.data(), d.size());
}

Sha256Rechner::Sha256Rechner() : ctx_(EVP_MD_CTX_new()) { Neu(); }
Sha256Rechner::~Sha256Rechner() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
// Resets the context and discards any data fed so far; needed before reuse after Fertig.
void Sha256Rechner::Neu() { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
void Sha256Rechner::Dazu(const void* p, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p, n); }
Digest Sha256Rechner::Fertig() {
  Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &n);
  return d;
}

namespace {

const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string kodiere(std::string_view d, const char* alpha, bool polster) {
  std::string r;
  r.reserve((d.size() + 2) / 3 * 4);
  size_t i = 0;
  // Going through uint8_t keeps bytes of 0x80 and above from sign-extending where char is signed.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(d[k])); };
  for (; i + 3 <= d.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    r += alpha[(v >> 18) & 63];
    r += alpha[(v >> 12) & 63];
    r += alpha[(v >> 6) & 63];
    r += alpha[v & 63];
  }
  size_t rest = d.size() - i;
  // One leftover byte gives two characters: for "f" (0x66), v >> 18 is 25, Z, and (v >> 12) & 63
  // is 32, g, giving Zg==.
  if (rest == 1) {
    uint32_t v = b(i) << 16;
    r += alpha[(v >> 18) & 63];
    r += alpha[(v >> 12) & 63];
    if (polster) r += "==";
  } else if (rest == 2) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    r += alpha[(v >> 18) & 63];
    r += alpha[(v >> 12) & 63];
    r += alpha[(v >> 6) & 63];
    if (polster) r += "=";
  }
  return r;
}

Resultat<std::string> dekodiere(std::string_view t, const char* alpha, bool polster) {
  int wert[256];
  // Every byte outside the alphabet, including =, maps to -1 and is rejected below.
  for (int& w : wert) w = -1;
  for (int k = 0; k < 64; ++k) wert[static_cast<uint8_t>(alpha[k])] = k;
  if (polster) {
    if (t.size() % 4 != 0) return Fehler::Neu("Base64: falsche Länge");
    // At most two = are stripped; any further = stays and fails as an invalid character.
    size_t pads = 0;
    while (pads < 2 && pads < t.size() && t[t.size() - 1 - pads] == '=') ++pads;
    t.remove_suffix(pads);
  }
  // A single character in a final group carries only 6 bits, too few for a byte.
  if (t.size() % 4 == 1) return Fehler::Neu("Base64: falsche Länge");
  std::string r;
  r.reserve(t.size() * 3 / 4);
  uint32_t akku = 0;
  int bits = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    int w = wert[static_cast<uint8_t>(t[i])];
    if (w < 0) return Fehler::Neu("Base64: ungültiges Zeichen an Stelle " + std::to_string(i));
    akku = (akku << 6) | static_cast<uint32_t>(w);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r += static_cast<char>((akku >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero (canonical encoding).
  if (bits > 0 && (akku & ((1u << bits) - 1)) != 0) return Fehler::Neu("Base64: ungültiges Ende");
  return r;
}

}  // namespace

std::string Base64(std::string_view d) { return kodiere(d, kStd, true); }
Resultat<std::string> AusBase64(std::string_view t) { return dekodiere(t, kStd, true); }
std::string Base64Url(std::string_view d) { return kodiere(d, kUrl, false); }
Resultat<std::string> AusBase64Url(std::string_view t) { return dekodiere(t, kUrl, false); }

Resultat<std::string> Zufall(size_t n) {
  std::string r(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), static_cast<int>(n)) != 1) {
    return Fehler::Neu("Zufallsquelle nicht verfügbar");
  }
  return r;
}

std::string NeueID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::mt19937_64 g(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                      std::random_device{}());
    for (auto& x : b) x = static_cast<unsigned char>(g());
  }
  // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the UUID
  // version-4 and variant marks.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string h = Hex(b, sizeof b);
  // 32 hex digits split 8-4-4-4-12, which puts the version digit at index 14 and the variant digit
  // at 19.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool GleichKonstant(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Unequal lengths return at once; two empty inputs are equal without calling CRYPTO_memcmp.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool PruefeEd25519(std::string_view schluessel, std::string_view nachricht, std::string_view signatur) {
  if (schluessel.size() != 32 || signatur.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(schluessel.data()), 32),
      EVP_PKEY_free);
  if (!k) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Null digest: Ed25519 is checked over the whole message in one EVP_DigestVerify call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signatur.data()), signatur.size(),
                          reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size()) == 1;
}

uint64_t Fnv1a64(std::string_view daten) {
  // FNV-1a 64-bit offset basis and prime; each byte is XORed in before the multiply, which wraps
  // modulo 2^64.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : daten) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace norva::basis
