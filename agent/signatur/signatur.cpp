/*
 * Converts signature manifests to and from JSON, builds the exact byte string their signature
 * covers, and signs or checks that string with Ed25519 through OpenSSL and the basis crypto
 * helpers. A publisher loads a PEM private key, passes SignaturenNachricht of a filled Manifest to
 * Signiere and stores the Base64 result in Signatur. A reader parses the manifest with
 * ParseManifest, rebuilds the same message and passes it with the raw 32-byte key to Pruefe. The
 * message leaves out the URLs and the signature itself, so both can change without affecting
 * whether the signature checks.
 */
#include "agent/signatur/signatur.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "agent/basis/krypto.h"
#include "agent/basis/text.h"

namespace norva::signatur {

using basis::Fehler;
using basis::Json;

const Fehler ErrSignaturUngueltig = Fehler::Neu("signatur ungültig");

// Writes all four top-level members. An empty URL is left out rather than written as an empty
// string, so it reads back through ManifestAusJson as empty.
Json AlsJson(const Manifest& m) {
  Json j = Json::object();
  j["version"] = m.Version;
  j["erstellt"] = m.Erstellt;
  Json dateien = Json::array();
  for (const Datei& d : m.Dateien) {
    Json e = Json::object();
    e["name"] = d.Name;
    e["sha256"] = d.SHA256;
    e["groesse"] = d.Groesse;
    if (!d.URL.empty()) e["url"] = d.URL;
    dateien.push_back(std::move(e));
  }
  j["dateien"] = std::move(dateien);
  j["signatur"] = m.Signatur;
  return j;
}

namespace {

// Copies member `name` of obj into ziel when it is a string. A missing or null member leaves ziel
// untouched and still succeeds, so absent fields keep their defaults. Any other JSON type is an
// error that names the member.
basis::Status text(const Json& obj, const char* name, std::string& ziel) {
  const Json* m = basis::Mitglied(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return Fehler::Neu(std::string("manifest: \"") + name + "\" ist kein Text");
  ziel = m->get<std::string>();
  return {};
}

}  // namespace

basis::Resultat<Manifest> ManifestAusJson(const Json& j) {
  if (!j.is_object()) return Fehler::Neu("manifest: kein JSON-Objekt");
  Manifest m;
  // Each optional text field goes through text, and the first type error aborts the whole parse.
  for (auto [k, z] : {std::pair{"version", &m.Version}, {"erstellt", &m.Erstellt}, {"signatur", &m.Signatur}}) {
    if (auto s = text(j, k, *z); !s) return s.fehler();
  }
  // A missing or null dateien gives an empty file list. Otherwise every entry must be an object,
  // and within it name, sha256, url and groesse are each optional.
  if (const Json* d = basis::Mitglied(j, "dateien"); d && !d->is_null()) {
    if (!d->is_array()) return Fehler::Neu("manifest: \"dateien\" ist keine Liste");
    for (const Json& e : *d) {
      if (!e.is_object()) return Fehler::Neu("manifest: Dateieintrag ist kein Objekt");
      Datei datei;
      for (auto [k, z] : {std::pair{"name", &datei.Name}, {"sha256", &datei.SHA256}, {"url", &datei.URL}}) {
        if (auto s = text(e, k, *z); !s) return s.fehler();
      }
      if (const Json* g = basis::Mitglied(e, "groesse"); g && !g->is_null()) {
        // groesse must be a JSON integer: a string such as "3" or a fractional number is rejected,
        // not converted.
        if (!g->is_number_integer()) return Fehler::Neu("manifest: \"groesse\" ist keine ganze Zahl");
        datei.Groesse = g->get<int64_t>();
      }
      m.Dateien.push_back(std::move(datei));
    }
  }
  return m;
}

basis::Resultat<Manifest> ParseManifest(std::string_view t) {
  auto j = basis::ParseJson(t);
  if (!j.ok()) return j.fehler();
  return ManifestAusJson(*j);
}

// Builds newline-terminated lines: the domain tag, Version, Erstellt, then one "name hash size"
// line per file in list order, so reordering files changes the message. The hash is lower-cased,
// so upper- and lower-case hex sign the same. An empty manifest gives the tag plus three newlines.
std::string SignaturenNachricht(const Manifest& m) {
  std::string n;
  n.append(kDomaene).append("\n");
  n.append(m.Version).append("\n");
  n.append(m.Erstellt).append("\n");
  for (const Datei& d : m.Dateien) {
    n.append(d.Name).append(" ").append(basis::Klein(d.SHA256)).append(" ");
    n.append(std::to_string(d.Groesse)).append("\n");
  }
  return n;
}

// White space around the Base64 text is trimmed before decoding. A decoding failure, a signature
// that is not exactly 64 bytes or a key that is not exactly 32 bytes is rejected before any crypto
// call.
basis::Status Pruefe(std::string_view pub, std::string_view nachricht, std::string_view signaturText) {
  auto sig = basis::AusBase64(basis::Trimme(signaturText));
  if (!sig.ok() || sig->size() != 64 || pub.size() != 32) return ErrSignaturUngueltig;
  if (!basis::PruefeEd25519(pub, nachricht, *sig)) return ErrSignaturUngueltig;
  return {};
}

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Parses a PEM private key from memory with no password callback and accepts it only if it is an
// Ed25519 key. The returned unique_ptr frees it with EVP_PKEY_free.
basis::Resultat<PKey> ladePrivat(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  if (!bio) return Fehler::Neu("privater Schlüssel: kein Speicher");
  PKey k(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!k) return Fehler::Neu("privater Schlüssel: kein lesbarer PEM-Schlüssel");
  if (EVP_PKEY_get_id(k.get()) != EVP_PKEY_ED25519) return Fehler::Neu("privater Schlüssel: kein Ed25519-Schlüssel");
  return k;
}

}  // namespace

basis::Resultat<std::string> Signiere(std::string_view privatPem, std::string_view nachricht) {
  auto k = ladePrivat(privatPem);
  if (!k.ok()) return k.fehler();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t n = sizeof sig;
  // Ed25519 runs in one-shot mode: the digest argument is null and EVP_DigestSign signs the whole
  // message at once. Any failure, or a length other than 64, gives one generic error.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k->get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(nachricht.data()),
                     nachricht.size()) != 1 ||
      n != 64) {
    return Fehler::Neu("signieren fehlgeschlagen");
  }
  return basis::Base64(std::string_view(reinterpret_cast<const char*>(sig), n));
}

basis::Resultat<std::string> OeffentlicherSchluessel(std::string_view privatPem) {
  auto k = ladePrivat(privatPem);
  if (!k.ok()) return k.fehler();
  unsigned char pub[32];
  size_t n = sizeof pub;
  // n is both input and output, so a key that does not come back as exactly 32 bytes counts as
  // unreadable. The bytes are returned raw, not as Base64, which is the form Pruefe expects for
  // pub.
  if (EVP_PKEY_get_raw_public_key(k->get(), pub, &n) != 1 || n != 32) {
    return Fehler::Neu("öffentlicher Schlüssel nicht lesbar");
  }
  return std::string(reinterpret_cast<const char*>(pub), n);
}

}  // namespace norva::signatur
