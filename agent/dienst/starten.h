// One life of the agent in this process, and the service's exit codes.
//
//   0  the agent ended normally (a stop was requested)
//   1  the agent could not start
//   3  restart required: a program update was installed or rolled back
#pragma once

#include "agent/basis/kontext.h"

namespace norva::dienst {

inline constexpr int kCodeOk = 0;
inline constexpr int kCodeStartFehler = 1;
inline constexpr int kCodeNeustart = 3;

// Sets up the log (with `vordergrund` also on standard error) and runs the
// agent until `ctx` ends (SIGINT/SIGTERM) or the agent ends by itself.
int Starte(bool vordergrund, const basis::Kontext& ctx);

// Builds the agent, runs it with `ctx` and returns the exit code.
int laufe(const basis::Kontext& ctx);

}  // namespace norva::dienst
