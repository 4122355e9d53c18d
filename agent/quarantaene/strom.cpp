/*
 * Encrypts a byte stream into a chunked AES-256-GCM format and decrypts it back, reading through
 * Leser and writing through Schreiber, which are backed either by a file descriptor or by an
 * in-memory string. The output is a header of four magic bytes and an 8-byte random prefix, then
 * chunks, each being a big-endian length L followed by the sealed block and its tag. Each chunk's
 * nonce is the prefix plus its index, and its single byte of associated data says whether more
 * chunks follow. Siegel owns the key and one cipher context that each seal or open call
 * re-initialises.
 */
#include "agent/quarantaene/strom.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "agent/basis/datei.h"

namespace norva::quarantaene {

using basis::Fehler;
using basis::Resultat;
using basis::Status;

// Returned by entschluesseln for a bad header, input that stops mid-stream, a length above
// kHoechstesStueck, and a chunk that opens under neither marker byte.
const Fehler ErrBeschaedigt = Fehler::Neu("quarantäne: Datei beschädigt");
const Fehler ErrUnvollstaendig = Fehler::Neu("quarantäne: Datei unvollständig");
const Fehler ErrStueckZuGross = Fehler::Neu("quarantäne: Stück zu groß");
const Fehler ErrEntschluesselung = Fehler::Neu("quarantäne: Entschlüsselung fehlgeschlagen");

namespace {

constexpr char kMagie[4] = {'K', 'V', 'Q', '1'};
// The marker is the one byte of associated data authenticated with each chunk, so a middle chunk
// cannot pass as the last one and a stream cut after a full chunk is detected.
constexpr char kMehr = 'M';
constexpr char kEnde = 'E';
constexpr size_t kLaenge = 4;  // the big-endian L before each sealed block

void schreibeBE32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// Example: bytes 00 00 01 10 give 272.
uint32_t liesBE32(const char* p) {
  auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Reads until `n` bytes are there or the input ends; returns how many.
Resultat<size_t> fuelle(Leser& ein, char* ziel, size_t n) {
  // A count below n means the source returned 0 (its end); callers compare it with n to tell
  // truncation apart from success.
  size_t da = 0;
  while (da < n) {
    auto r = ein.Lies(ziel + da, n - da);
    if (!r) return r.fehler();
    if (*r == 0) break;
    da += *r;
  }
  return da;
}

// For k = 1 the last four nonce bytes are 00 00 00 01, after the eight prefix bytes.
struct Nonce {
  uint8_t b[12];
  Nonce(const char praefix[8], uint32_t k) {
    std::memcpy(b, praefix, 8);
    schreibeBE32(reinterpret_cast<char*>(b) + 8, k);
  }
};

EVP_CIPHER_CTX* ctxVon(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

}  // namespace

// Retries only on EINTR; a 0 from read is passed on as the end of input.
Resultat<size_t> FdLeser::Lies(char* ziel, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, ziel, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return basis::SystemFehler("lesen", errno);
  }
}

Status FdSchreiber::Schreibe(std::string_view daten) { return basis::SchreibeAlles(fd_, daten); }

// Consumes rest_ from the front; once it is empty every call returns 0.
Resultat<size_t> TextLeser::Lies(char* ziel, size_t n) {
  size_t m = std::min(n, rest_.size());
  std::memcpy(ziel, rest_.data(), m);
  rest_.remove_prefix(m);
  return m;
}

Status TextSchreiber::Schreibe(std::string_view daten) {
  // Written as a subtraction so that large sizes cannot overflow the sum; it relies on text_ never
  // exceeding hoechstens_, which this check keeps.
  if (daten.size() > hoechstens_ - text_.size()) return Fehler::Neu("zu viele Daten");
  text_.append(daten);
  return Status::Ok();
}

Resultat<Siegel> Siegel::Neu(std::string_view schluessel) {
  // AES-256 needs exactly 32 key bytes.
  if (schluessel.size() != 32) return Fehler::Neu("quarantäne: Schlüssel muss 32 Byte haben");
  Siegel s;
  s.schluessel_.assign(schluessel);
  s.ctx_ = EVP_CIPHER_CTX_new();
  if (s.ctx_ == nullptr) return Fehler::Neu("quarantäne: kein Verschlüsselungskontext");
  return s;
}

Siegel::~Siegel() {
  EVP_CIPHER_CTX_free(ctxVon(ctx_));
  // The key does not outlive the object in freed memory.
  if (!schluessel_.empty()) OPENSSL_cleanse(schluessel_.data(), schluessel_.size());
}

// The moved-from object keeps a null context, which EVP_CIPHER_CTX_free accepts.
Siegel::Siegel(Siegel&& o) noexcept
    : schluessel_(std::move(o.schluessel_)), ctx_(std::exchange(o.ctx_, nullptr)) {}

Siegel& Siegel::operator=(Siegel&& o) noexcept {
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctxVon(ctx_));
    schluessel_ = std::move(o.schluessel_);
    ctx_ = std::exchange(o.ctx_, nullptr);
  }
  return *this;
}

// Writes n ciphertext bytes and then kTag tag bytes at aus + n, so aus needs room for n + kTag;
// klar and aus may be the same buffer, as verschluesseln uses it.
bool Siegel::Versiegeln(const uint8_t nonce[12], char zusatz, const char* klar, size_t n, char* aus) {
  EVP_CIPHER_CTX* c = ctxVon(ctx_);
  const auto* schluessel = reinterpret_cast<const unsigned char*>(schluessel_.data());
  int len = 0;
  if (n > kHoechstesStueck) return false;
  if (EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, schluessel, nonce) != 1) return false;
  if (EVP_EncryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(&zusatz), 1) != 1) return false;
  auto* u = reinterpret_cast<unsigned char*>(aus);
  if (n > 0 && EVP_EncryptUpdate(c, u, &len, reinterpret_cast<const unsigned char*>(klar),
                                 static_cast<int>(n)) != 1) {
    return false;
  }
  if (EVP_EncryptFinal_ex(c, u + n, &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), u + n) == 1;
}

bool Siegel::Oeffnen(const uint8_t nonce[12], char zusatz, const char* versiegelt, size_t n, char* aus) {
  EVP_CIPHER_CTX* c = ctxVon(ctx_);
  const auto* schluessel = reinterpret_cast<const unsigned char*>(schluessel_.data());
  int len = 0;
  // n counts the tag, so only m = n - kTag bytes are decrypted into aus; the final step checks the
  // tag and fails on any mismatch, including a wrong marker byte.
  if (n < kTag || n > kHoechstesStueck) return false;
  const size_t m = n - kTag;
  if (EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, schluessel, nonce) != 1) return false;
  if (EVP_DecryptUpdate(c, nullptr, &len, reinterpret_cast<const unsigned char*>(&zusatz), 1) != 1) return false;
  auto* u = reinterpret_cast<unsigned char*>(aus);
  if (m > 0 && EVP_DecryptUpdate(c, u, &len, reinterpret_cast<const unsigned char*>(versiegelt),
                                 static_cast<int>(m)) != 1) {
    return false;
  }
  // OpenSSL takes the expected tag through a non-const pointer but only reads it.
  void* tag = const_cast<char*>(versiegelt + m);
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag) != 1) return false;
  return EVP_DecryptFinal_ex(c, u + m, &len) == 1;
}

Status verschluesseln(Siegel& aead, Leser& ein, Schreiber& aus, basis::Sha256Rechner* sha) {
  // A fresh random prefix per file keeps nonces from repeating across files under one key.
  auto praefix = basis::Zufall(8);
  if (!praefix) return praefix.fehler();
  std::string kopf(kMagie, sizeof kMagie);
  kopf += *praefix;
  if (Status s = aus.Schreibe(kopf); !s) return s;

  // Each buffer holds a chunk as it goes out: L, the block (sealed in
  // place), the tag. Reading one block ahead tells whether the current one
  // is the last.
  std::vector<char> jetzt(kLaenge + kBlock + kTag), naechst(kLaenge + kBlock + kTag);
  // Empty input still yields one chunk: nJetzt and nNaechst are both 0, so a tag-only chunk with L
  // = kTag is sealed as "E".
  auto n = fuelle(ein, jetzt.data() + kLaenge, kBlock);
  if (!n) return n.fehler();
  size_t nJetzt = *n;
  for (uint64_t k = 0;; ++k) {
    // 2^32 chunks are 4 PiB; a nonce must never repeat under one prefix.
    if (k > UINT32_MAX) return Fehler::Neu("quarantäne: Datei zu groß");
    auto m = fuelle(ein, naechst.data() + kLaenge, kBlock);
    if (!m) return m.fehler();
    const size_t nNaechst = *m;
    char* block = jetzt.data() + kLaenge;
    if (sha != nullptr) sha->Dazu(block, nJetzt);
    Nonce nonce(praefix->data(), static_cast<uint32_t>(k));
    // The marker depends only on whether the look-ahead read found data, so a final full block is
    // followed by no empty chunk.
    if (!aead.Versiegeln(nonce.b, nNaechst > 0 ? kMehr : kEnde, block, nJetzt, block)) {
      return Fehler::Neu("quarantäne: Verschlüsselung fehlgeschlagen");
    }
    // Example: a last block of 100 bytes is sent with L = 100 + kTag.
    schreibeBE32(jetzt.data(), static_cast<uint32_t>(nJetzt + kTag));
    if (Status s = aus.Schreibe(std::string_view(jetzt.data(), kLaenge + nJetzt + kTag)); !s) return s;
    if (nNaechst == 0) return Status::Ok();
    std::swap(jetzt, naechst);
    nJetzt = nNaechst;
  }
}

Status entschluesseln(Siegel& aead, Leser& ein, Schreiber& aus, basis::Sha256Rechner* sha) {
  char kopf[kKopf];
  auto n = fuelle(ein, kopf, sizeof kopf);
  if (!n) return n.fehler();
  // A header that is too short or has the wrong magic is reported as damaged rather than
  // incomplete.
  if (*n < sizeof kopf || std::memcmp(kopf, kMagie, sizeof kMagie) != 0) return ErrBeschaedigt;
  const char* praefix = kopf + sizeof kMagie;

  // Grown to the largest chunk seen, never past kHoechstesStueck.
  std::vector<char> stueck, klar;
  for (uint64_t k = 0;; ++k) {
    char laenge[kLaenge];
    auto r = fuelle(ein, laenge, sizeof laenge);
    if (!r) return r.fehler();
    // Input that ends where a length is due means no "E" chunk was seen, so the stream was cut.
    if (*r < sizeof laenge) return ErrUnvollstaendig;
    const uint32_t l = liesBE32(laenge);
    // Checked before resizing, so a forged length cannot force a large allocation.
    if (l > kHoechstesStueck) return ErrStueckZuGross;
    if (stueck.size() < l) {
      stueck.resize(l);
      klar.resize(l);
    }
    r = fuelle(ein, stueck.data(), l);
    if (!r) return r.fehler();
    if (*r < l) return ErrUnvollstaendig;
    // A writer's chunk k carries nonce k; past 2^32 the counter would wrap.
    if (l < kTag || k > UINT32_MAX) return ErrEntschluesselung;

    // Only a full block can be followed by another, so a full one is tried
    // with "M" first: the same outcome as "E" first, with one pass less.
    Nonce nonce(praefix, static_cast<uint32_t>(k));
    const char erst = l == kBlock + kTag ? kMehr : kEnde;
    const char zweit = erst == kMehr ? kEnde : kMehr;
    char offen = 0;
    if (aead.Oeffnen(nonce.b, erst, stueck.data(), l, klar.data())) {
      offen = erst;
    } else if (aead.Oeffnen(nonce.b, zweit, stueck.data(), l, klar.data())) {
      offen = zweit;
    } else {
      return ErrEntschluesselung;
    }
    const size_t m = l - kTag;
    // The hash and the output only receive plaintext whose tag has been verified, but earlier
    // chunks are already written when a later chunk fails.
    if (sha != nullptr) sha->Dazu(klar.data(), m);
    if (Status s = aus.Schreibe(std::string_view(klar.data(), m)); !s) return s;
    // Bytes after the "E" chunk are never read.
    if (offen == kEnde) return Status::Ok();
  }
}

}  // namespace norva::quarantaene
