// The configuration store: "konfig.json" in the data directory, held in
// memory and written back atomically after every change.
//
// `Lesen` returns independent copies under a read lock. `Aendern` runs a
// change operation under the write lock and saves before releasing it, so
// changes are serialised and every saved file reflects exactly one sequence
// of changes; the saving error is returned, and the change stays in effect
// in memory. A change operation must not call back into the same store.
//
// The file holds the device key and the quarantine key: nothing here logs
// or quotes its content, not even in error messages.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/konfig/daten.h"

namespace norva::konfig {

// "konfig.json" in the data directory.
std::string Pfad();

class Konfig {
 public:
  // Loads the file at `pfad`. A missing file starts from an empty record
  // with the default policy. An empty quarantine key is drawn fresh (32
  // random bytes, standard Base64), an empty machine salt likewise (32
  // bytes, URL-safe Base64 without padding), and a policy without
  // "auto_quarantaene" is replaced whole by the default policy; if any of
  // this happened, or the file was missing, the file is saved at once.
  // A file that cannot be read or decoded is an error and is left as it is.
  static basis::Resultat<std::unique_ptr<Konfig>> Laden(const std::string& pfad);

  Konfig(const Konfig&) = delete;
  Konfig& operator=(const Konfig&) = delete;

  // A copy of the whole record.
  Daten Lesen() const;
  // Applies `aenderung` to the stored record and saves; returns the saving
  // error.
  basis::Status Aendern(const std::function<void(Daten&)>& aenderung);
  // The quarantine key decoded from Base64 (what could be decoded; the
  // quarantine refuses a key that is not 32 bytes long).
  std::string QuarantaeneSchluessel() const;

  const std::string& Datei() const { return pfad_; }

 private:
  explicit Konfig(std::string pfad) : pfad_(std::move(pfad)) {}
  // Writes `d_`; called with `mu_` held.
  basis::Status speichern() const;

  mutable std::shared_mutex mu_;
  const std::string pfad_;
  Daten d_;
};

}  // namespace norva::konfig
