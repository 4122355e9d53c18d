// Placeholder until the store is in place.
#include "agent/engine/cache.h"

namespace norva::engine {

basis::Resultat<std::shared_ptr<Cache>> OeffneCache(const std::string&) {
  return basis::Fehler::Neu("Cache: noch nicht unterstützt");
}

}  // namespace norva::engine
