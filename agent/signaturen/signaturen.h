// The signature store: one folder per installed version under the
// signature directory, a pointer file naming the current one, and the
// built-in set that is used alone when no version can be loaded and that is
// merged into every loaded version.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/engine/engine.h"
#include "agent/engine/regeln/regeln.h"
#include "agent/signatur/signatur.h"

namespace norva::signaturen {

// The only data files a version can hold, with their largest sizes.
struct AkzeptierteDatei {
  const char* name;
  int64_t groesse;
};
inline constexpr AkzeptierteDatei kAkzeptiert[] = {
    {"hashes.bin", 1073741824},
    {"regeln.json", 134217728},
    {"domains.txt", 134217728},
};
// The largest size for an accepted name (exact, case-sensitive), or -1.
int64_t GroessteGroesse(std::string_view name);

struct Stand {
  std::string Version;
  std::string Stand_;      // "stand": the manifest's creation text
  int64_t Hashes = 0;
  int64_t Regeln = 0;
  int64_t Domains = 0;
  std::string Domainpfad;  // not serialised

  basis::Json AlsJson() const;
};

// A valid version name: 1 to 64 characters of A–Z a–z 0–9 "-" "." "_", not
// dots alone, and not the staging prefix ".neu-".
bool GueltigeVersion(std::string_view v);

class Manager {
 public:
  // `dir` is the signature directory, `pub` the 32-byte publisher key
  // (may be empty: then no version verifies).
  Manager(std::string dir, std::string pub) : dir_(std::move(dir)), pub_(std::move(pub)) {}
  static std::unique_ptr<Manager> Neu(std::string dir, std::string pub) {
    return std::make_unique<Manager>(std::move(dir), std::move(pub));
  }

  // Loads the version named by the pointer file, or the built-in set alone.
  // Afterwards Satz() is always usable, also when an error is returned.
  basis::Status Laden();
  signaturen::Stand Stand() const;
  std::shared_ptr<const engine::Satz> Satz() const;

  // Loads and verifies one version folder and makes it current.
  basis::Status ladeVersion(const std::string& v);
  void setzeNurEingebettet();
  std::string zeigerPfad() const { return dir_ + "/aktuell"; }
  const std::string& dir() const { return dir_; }
  const std::string& pub() const { return pub_; }

 private:
  mutable std::mutex mu_;
  std::string dir_;
  std::string pub_;
  signaturen::Stand stand_;
  std::shared_ptr<const engine::Satz> satz_;
};

// A data file of a version differs from what its signed manifest lists.
inline const basis::Fehler ErrDatendateiVeraendert = basis::Fehler::Neu("Datendatei weicht vom signierten Manifest ab");

// Streams the file at `pfad` and compares its size and SHA-256 with the
// manifest entry `d`; a difference is ErrDatendateiVeraendert with the file
// name in the message. Reads at most `d.Groesse` + 1 bytes, so a grown file
// is refused without being read to its end. A version is loaded only after
// each of its accepted files has passed: the manifest is signed, the files
// beside it are not, and anyone able to write the folder could otherwise
// swap a file for an empty one unnoticed.
basis::Status PruefeDatendatei(const std::string& pfad, const signatur::Datei& d);

// Counts the entries of a domain list: lines not empty after trimming and
// not starting with "#". A line over 64 KiB ends the count with an error.
struct DomainZahl {
  int64_t anzahl = 0;
  std::optional<basis::Fehler> fehler;
};
DomainZahl ZaehleDomains(const std::string& pfad);

std::shared_ptr<engine::HashDB> eingebetteteHashes();
std::map<basis::Digest, std::string, engine::DigestVergleich> hashNamen();
std::vector<engine::regeln::Regel> eingebetteteRegeln();

}  // namespace norva::signaturen
