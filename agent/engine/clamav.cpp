// Placeholder until the bridge is in place: no external scanner is found.
#include "agent/engine/clamav.h"

namespace norva::engine {

std::shared_ptr<ClamAV> FindeClamAV() { return nullptr; }

}  // namespace norva::engine
