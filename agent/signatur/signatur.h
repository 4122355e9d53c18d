// Signed manifests of signature versions: the records, the message their
// signature covers, and the Ed25519 check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"

namespace norva::signatur {

// The fixed first line of every signature manifest's signed message; it
// keeps these signatures apart from those of program updates.
inline constexpr std::string_view kDomaene = "norva-signaturen-manifest";

struct Datei {
  std::string Name;
  std::string SHA256;
  int64_t Groesse = 0;
  std::string URL;  // not covered by the signature
};

struct Manifest {
  std::string Version;
  std::string Erstellt;
  std::vector<Datei> Dateien;
  std::string Signatur;  // Base64 of the 64-byte Ed25519 signature
};

// {"version", "erstellt", "dateien": [{"name","sha256","groesse","url"?}], "signatur"}
basis::Json AlsJson(const Manifest& m);
// Member names are matched without regard to case; a member of the wrong
// type is an error.
basis::Resultat<Manifest> ManifestAusJson(const basis::Json& j);
basis::Resultat<Manifest> ParseManifest(std::string_view text);

// The bytes the manifest's signature covers.
std::string SignaturenNachricht(const Manifest& m);

extern const basis::Fehler ErrSignaturUngueltig;  // "signatur ungültig"

// Ok only for a valid Ed25519 signature (Base64, 64 bytes) of `nachricht`
// under the 32-byte key `pub`; every failure is ErrSignaturUngueltig.
basis::Status Pruefe(std::string_view pub, std::string_view nachricht, std::string_view signaturText);

// Signs `nachricht` with a PEM (PKCS#8) Ed25519 private key; the Base64
// signature text. For the publisher's signing tool and for tests.
basis::Resultat<std::string> Signiere(std::string_view privatPem, std::string_view nachricht);
// The raw 32-byte public key of a PEM private key.
basis::Resultat<std::string> OeffentlicherSchluessel(std::string_view privatPem);

}  // namespace norva::signatur
