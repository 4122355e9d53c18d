#include "cmd/norva-security/satz.h"

namespace norva::cmd {

std::shared_ptr<const engine::Satz> LadeSatz() { return nullptr; }

}  // namespace norva::cmd
