// Linux process helpers shared by Lauf and Starte.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/basis/fehler.h"

namespace norva::ausfuehren {

// Starts `programm` (searched in PATH when it has no slash) with `args`,
// `ein`, `aus` and `err` as its descriptors 0, 1 and 2 and no other open
// descriptor, in a new process group, with the usual signal dispositions and
// an empty signal mask. No shell is involved.
basis::Resultat<pid_t> spawne(const std::string& programm, const std::vector<std::string>& args, int ein,
                              int aus, int err);

// A descriptor that refers to the process for poll() (readable once it has
// ended); not valid where the kernel lacks pidfd_open.
basis::Fd pidfd(pid_t pid);

// Moves `fd` to a number >= 3 (close-on-exec kept), so that placing it on
// 0, 1 or 2 in the child is always a real dup2.
basis::Fd ueberStandard(basis::Fd fd);

// Hands a started child to the process-wide reaper.
void ernten(pid_t pid);

}  // namespace norva::ausfuehren
