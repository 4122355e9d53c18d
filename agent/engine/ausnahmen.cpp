// Placeholder until the exclusion rules are in place: nothing is excluded.
#include "agent/engine/ausnahmen.h"

namespace norva::engine {

bool ausgenommen(const std::string&, const Optionen&) { return false; }

}  // namespace norva::engine
