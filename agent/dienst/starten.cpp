#include "agent/dienst/starten.h"

#include <sys/resource.h>
#include <unistd.h>

#include "agent/dienst/agent.h"
#include "agent/dienst/log.h"
#include "agent/pfade/pfade.h"
#include "agent/version/version.h"

namespace norva::dienst {

namespace {

// Below-normal priority, so the agent yields to the user's programs. Linux
// keeps the nice value per thread and new threads take their creator's, so
// this runs before the agent starts any thread of its own.
void senkePrioritaet() {
  if (::getpriority(PRIO_PROCESS, 0) < 5) (void)::setpriority(PRIO_PROCESS, 0, 5);
}

}  // namespace

int laufe(const basis::Kontext& ctx) {
  Logge(basis::Format("Norva Security %s startet (Daten: %s)", version::ProgrammVersion, pfade::Daten()));
  senkePrioritaet();
  auto a = Agent::Neu();
  if (!a) {
    if (a.fehler().Ist(ErrNeustart)) {
      Logge("Rückfall auf vorige Version, Neustart");
      return kCodeNeustart;
    }
    Logge(basis::Format("Start fehlgeschlagen: %v", a.fehler()));
    return kCodeStartFehler;
  }
  std::unique_ptr<Agent> agent = std::move(a).wert();
  const basis::Status s = agent->Lauf(ctx);
  const int code = !s.ok() && s.fehler().Ist(ErrNeustart) ? kCodeNeustart : kCodeOk;
  if (code == kCodeOk) Logge("Norva Security beendet");
  if (agent->Haengt()) {
    // Tasks that outlived the stop budget still use the agent's components,
    // and static objects too: end the process here, without destroying
    // anything under them. State and events are already on disk.
    ::_exit(code);
  }
  return code;
}

int Starte(bool vordergrund, const basis::Kontext& ctx) {
  RichteLogEin(pfade::Daten(), vordergrund);
  const int code = laufe(ctx);
  LogZuruecksetzen();
  return code;
}

}  // namespace norva::dienst
