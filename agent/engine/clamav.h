// Bridge to an external scanner (ClamAV).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"

namespace norva::engine {

struct ClamAVAntwort {
  std::string name;                    // detection name, empty when clean
  std::optional<basis::Fehler> fehler;
};

class ClamAV {
 public:
  virtual ~ClamAV() = default;
  virtual std::string Version() = 0;
  virtual ClamAVAntwort Pruefe(const basis::Kontext& ctx, const std::string& pfad, int64_t groesse,
                               bool kommandozeileErlaubt) = 0;
};

// Looks for a usable daemon or command-line scanner; nothing if none.
std::shared_ptr<ClamAV> FindeClamAV();

}  // namespace norva::engine
