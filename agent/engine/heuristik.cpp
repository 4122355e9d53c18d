// Placeholder until the checks are in place: every content scores 0.
#include "agent/engine/heuristik.h"

namespace norva::engine {

wertung heuristik(const heuristikEingabe&) { return {}; }

}  // namespace norva::engine
