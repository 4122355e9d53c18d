// The service host: one life of the agent in this process, and the exit
// codes the service manager acts on.
//
//   0  the agent ended normally (a stop was requested)
//   1  the agent could not start
//   3  restart required: a program update was installed or rolled back
//
// The unit restarts the service on any code but 0, so 1 and 3 bring it
// back after the restart delay; 3 is how the agent restarts itself into a
// new (or the previous) program file.
//
// Modes. Started by systemd (INVOCATION_ID set, no "vordergrund"), the log
// goes to "agent.log" only; otherwise the host runs in the foreground and
// the log goes to the file and, with "vordergrund", to standard error as
// well. In both modes the service manager hears "READY=1" once the run has
// started its tasks and "STOPPING=1" when the stop begins (sent only where
// NOTIFY_SOCKET is set).
//
// Threads: `Starte` runs the life in a thread of its own and waits for it
// or for the end of its context (SIGINT/SIGTERM). After a stop request it
// waits at most `kStopFrist` for the life; the service then ends with 0,
// and a life that has not finished by then is left behind by ending the
// process (`_exit(0)`), its state and events already on disk or lost with
// the hung task.
#pragma once

#include <chrono>
#include <functional>

#include "agent/basis/kontext.h"
#include "agent/dienst/agent.h"

namespace norva::dienst {

inline constexpr int kCodeOk = 0;
inline constexpr int kCodeStartFehler = 1;
inline constexpr int kCodeNeustart = 3;

// How long a stop request waits for the agent's life.
inline constexpr std::chrono::seconds kStopFrist{20};

// What the host runs; the defaults are the real agent.
struct Wirt {
  // The agent's parts for the life (empty: StandardTeile()). The host adds
  // its own `Bereit` and `Stoppt` and keeps any the parts already have.
  std::function<Teile()> TeileBauen;
  std::chrono::milliseconds StopFrist = kStopFrist;
};

// Sets up the log, lowers the priority and runs the agent until `ctx` ends
// or the agent ends by itself. Returns the exit code: the agent's own when
// it ended by itself, 0 after a stop request as a service, the agent's code
// after a stop request in the foreground.
int Starte(bool vordergrund, const basis::Kontext& ctx);
int Starte(bool vordergrund, const basis::Kontext& ctx, const Wirt& wirt);

// Builds the agent with `teile`, runs it with `ctx` and returns the exit
// code.
int laufe(const basis::Kontext& ctx, Teile teile);
int laufe(const basis::Kontext& ctx);

}  // namespace norva::dienst
