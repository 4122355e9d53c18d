// Hash database: a sorted file of SHA-256 digests ("hashes.bin").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/krypto.h"

namespace norva::engine {

class HashDB {
 public:
  virtual ~HashDB() = default;
  // True if the digest is in the database. Safe from many threads at once.
  virtual bool Enthaelt(const basis::Digest& d) const = 0;
  virtual uint64_t Anzahl() const = 0;
  virtual void Schliessen() = 0;
};

// Opens a database file.
basis::Resultat<std::shared_ptr<HashDB>> OeffneHashDB(const std::string& pfad);
// A database over an in-memory image of the file format.
basis::Resultat<std::shared_ptr<HashDB>> NeueHashDB(std::string bild);
// The file image for a list of digests (sorted and deduplicated here).
std::string BaueHashDatei(std::vector<basis::Digest> digests);

}  // namespace norva::engine
