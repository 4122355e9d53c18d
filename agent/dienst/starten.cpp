#include "agent/dienst/starten.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "agent/dienst/log.h"
#include "agent/dienst/sdnotify.h"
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

// Runs `erst`, then `dann` (either may be empty).
std::function<void()> nacheinander(std::function<void()> erst, std::function<void()> dann) {
  if (!erst) return dann;
  return [erst = std::move(erst), dann = std::move(dann)] {
    erst();
    dann();
  };
}

}  // namespace

int laufe(const basis::Kontext& ctx) { return laufe(ctx, StandardTeile()); }

int laufe(const basis::Kontext& ctx, Teile teile) {
  Logge(basis::Format("Norva Security %s startet (Daten: %s)", version::ProgrammVersion, pfade::Daten()));
  senkePrioritaet();
  auto a = Agent::Neu(std::move(teile));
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

int Starte(bool vordergrund, const basis::Kontext& ctx) { return Starte(vordergrund, ctx, Wirt{}); }

int Starte(bool vordergrund, const basis::Kontext& ctx, const Wirt& wirt) {
  const bool alsDienst = !vordergrund && VonSystemdGestartet();
  RichteLogEin(pfade::Daten(), vordergrund);

  Teile teile = wirt.TeileBauen ? wirt.TeileBauen() : StandardTeile();
  // A lost notification only delays systemd's view of the start (it gives
  // up after its start timeout and restarts the service); nothing to do
  // here but say so.
  auto melde = [](const char* zustand) {
    if (basis::Status s = Benachrichtige(zustand); !s) Logge(basis::Format("systemd: %v", s.fehler()));
  };
  teile.Bereit = nacheinander(std::move(teile.Bereit), [melde] { melde("READY=1"); });
  teile.Stoppt = nacheinander(std::move(teile.Stoppt), [melde] { melde("STOPPING=1"); });

  // `leben` ends with `ctx`; `wach` also when the life is over, so the
  // host waits for whichever comes first.
  const basis::Kontext leben = ctx.Kind();
  const basis::Kontext wach = ctx.Kind();
  const basis::Kontext fertig = basis::Kontext::Hintergrund().Kind();
  std::atomic<int> code{kCodeOk};
  std::thread faden([&, teile = std::move(teile)]() mutable {
    code.store(laufe(leben, std::move(teile)));
    fertig.Abbrechen();
    wach.Abbrechen();
  });
  (void)wach.WarteEnde();
  const bool gestoppt = !fertig.Beendet();
  if (gestoppt && !fertig.Warte(wirt.StopFrist)) {
    Logge("Stopp nicht rechtzeitig beendet, Prozess endet");
    // The life still runs and uses everything under it; ending the
    // process is the only way out that destroys nothing beneath it.
    ::_exit(kCodeOk);
  }
  faden.join();
  leben.Abbrechen();
  LogZuruecksetzen();
  return alsDienst && gestoppt ? kCodeOk : code.load();
}

}  // namespace norva::dienst
