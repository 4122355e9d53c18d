// The signature set for the direct scan.
#pragma once

#include <memory>

#include "agent/engine/engine.h"

namespace norva::cmd {

// The installed signature set from the data directory, falling back to the
// built-in set; nothing when neither is available (the engine keeps its
// empty set).
std::shared_ptr<const engine::Satz> LadeSatz();

}  // namespace norva::cmd
