#include <sched.h>

#include <algorithm>
#include <ostream>

#include "agent/basis/format.h"
#include "agent/basis/json.h"
#include "agent/engine/engine.h"
#include "agent/i18n/sprache.h"
#include "agent/scanner/gehe.h"
#include "agent/scanner/pool.h"
#include "cmd/norva-security/befehle.h"
#include "cmd/norva-security/satz.h"

namespace norva::cmd {

using i18n::W;

namespace {

// Workers for the direct scan: the processors this process may run on.
unsigned arbeiterZahl() {
  cpu_set_t menge;
  CPU_ZERO(&menge);
  if (::sched_getaffinity(0, sizeof menge, &menge) == 0) {
    int n = CPU_COUNT(&menge);
    if (n > 0) return static_cast<unsigned>(std::min(n, 64));
  }
  return 1;
}

// The results are printed in walk order from a window of kFenster files;
// a walk that filled it is woken once kNachschub places are free.
constexpr size_t kFenster = 1024;
constexpr size_t kNachschub = 256;

}  // namespace

int DirektScan(const std::vector<std::string>& pfade, Umgebung& u) {
  auto eng = engine::Engine::Neu(nullptr);
  if (auto satz = LadeSatz()) eng->SetzeSatz(std::move(satz));
  const unsigned arbeiter = arbeiterZahl();

  int64_t dateien = 0, funde = 0;
  const basis::Kontext pruefung = basis::Kontext::Hintergrund();
  auto pruefe = [&](const std::string& pfad, unsigned) {
    engine::Ergebnis r = eng->PruefeDatei(pruefung, pfad);
    if (!r.Erkennung_) return std::string();
    return pfad + ": " + r.Erkennung_->Name + " " + basis::JsonKompakt(r.Erkennung_->AlsJson()) + "\n";
  };
  auto gib = [&](std::string&& zeile) {
    ++dateien;
    if (zeile.empty()) return;
    ++funde;
    u.aus << zeile;
  };

  {
    // One worker checks in the walk's own thread.
    scanner::Pool<std::string>::Optionen o;
    o.arbeiter = arbeiter <= 1 ? 0 : arbeiter;
    o.fenster = kFenster;
    o.nachschub = kNachschub;
    o.geordnet = true;
    scanner::Pool<std::string> pool(o, pruefe, gib);
    scanner::Gehe(u.ctx, pfade, scanner::GehRegeln{}, [&](const std::string& datei) {
      return pool.Gib(u.ctx, datei);
    });
    // Cancelled: files not yet handed out are dropped, the ones being
    // checked are finished and printed.
    pool.Schliesse(u.ctx.Beendet());
  }

  u.aus << basis::Format("%d %s, %d %s (%s)", dateien, W("Dateien", "files"), funde, W("Funde", "detections"),
                         W("ohne Dienst: nur gemeldet", "without service: report only"))
        << "\n";
  u.aus.flush();
  if (u.ctx.Beendet()) {
    u.err << W("Fehler: ", "Error: ") << W("abgebrochen", "cancelled") << "\n";
    return 1;
  }
  return funde > 0 ? 1 : 0;
}

}  // namespace norva::cmd
