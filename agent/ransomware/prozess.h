// Which process is behind a suspicion.
//
// The change reports do not say who wrote. What the system can tell at the
// moment of a suspicion is which processes hold one of the reported files
// or their folders open, or have one as their working folder. The process
// that holds the most of them is named; none, or a tie, names none. A
// program that writes and closes its files quickly and exits before the
// look stays unnamed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent/ransomware/ransomware.h"

namespace norva::ransomware {

// Looks through the processes under `proc` (normally "/proc"), all but
// `ausser` (the agent itself), for the reported `pfade` and their folders;
// gives up after `frist`.
std::optional<Prozess> FindeProzess(const std::string& proc, const std::vector<std::string>& pfade, int64_t ausser,
                                    std::chrono::milliseconds frist);

}  // namespace norva::ransomware
