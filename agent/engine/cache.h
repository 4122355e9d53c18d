// Result cache: clean verdicts of unchanged files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/basis/krypto.h"

namespace norva::engine {

struct CacheTreffer {
  bool cloud = false;
  bool gefunden = false;
  basis::Digest sha256{};
};

class Cache {
 public:
  virtual ~Cache() = default;
  virtual CacheTreffer Hole(const std::string& pfad, int64_t groesse, int64_t mtime, uint64_t kennung) = 0;
  virtual void Merke(const std::string& pfad, int64_t groesse, int64_t mtime, uint64_t kennung, bool cloud,
                     const basis::Digest& sha256) = 0;
  virtual void Vergiss(const std::string& pfad) = 0;
  virtual basis::Status Schreiben() = 0;
  virtual basis::Status Schliessen() = 0;
};

basis::Resultat<std::shared_ptr<Cache>> OeffneCache(const std::string& pfad);

}  // namespace norva::engine
