/*
 * Runs one scan job at a time and reports it to a `Melder`. `Starte` resets the shared counters
 * under `mu_`, computes the roots, reports `ScanStart` and starts a job thread kept in `faeden_`.
 * `lauf` builds the walk rules, then runs a counting walk in its own thread beside a feeding walk
 * that hands files to a pool of workers. The workers check files, report detections at once and
 * gather cloud candidates into batches. After the pool closes, the job judges the remaining
 * candidates, writes the cache, stores the result and clears the running state under `mu_`, and
 * only then calls `ScanEnde`. `Stand` reads the atomic counters while the job runs, and
 * `WarteLeer` and the destructor join the finished job threads.
 */
#include "agent/scanner/scanner.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>

#include "agent/basis/krypto.h"
#include "agent/pfade/pfade.h"
#include "agent/scanner/dateisystem.h"
#include "agent/scanner/gehe.h"
#include "agent/scanner/orte.h"
#include "agent/scanner/pool.h"
#include "agent/scanner/prioritaet.h"

namespace norva::scanner {

namespace {

class EngineAlsPruefer final : public Pruefer {
 public:
  // Keeps the engine alive and forwards each `Pruefer` call to it unchanged.
  explicit EngineAlsPruefer(std::shared_ptr<engine::Engine> e) : e_(std::move(e)) {}
  engine::Ergebnis PruefeDatei(const basis::Kontext& ctx, const std::string& pfad) override {
    return e_->PruefeDatei(ctx, pfad);
  }
  void CloudPruefen(const basis::Kontext& ctx, const std::vector<engine::Ergebnis*>& l) override {
    e_->CloudPruefen(ctx, l);
  }
  bool Ausgenommen(const std::string& pfad) override { return e_->Ausgenommen(pfad); }
  void CacheSchreiben() override { e_->CacheSchreiben(); }

 private:
  std::shared_ptr<engine::Engine> e_;
};

// Runs `f` in background mode when `schonend` is set.
void imModus(bool schonend, const std::function<void()>& f) {
  // With sparing off, no `Hintergrundmodus` is made. With sparing on, `h` lives on this thread's
  // stack for the duration of `f`, so the thread that switched into background mode is the one
  // that restores it.
  if (!schonend) {
    f();
    return;
  }
  Hintergrundmodus h;
  f();
}

}  // namespace

std::shared_ptr<Pruefer> EnginePruefer(std::shared_ptr<engine::Engine> e) {
  return std::make_shared<EngineAlsPruefer>(std::move(e));
}

double Fortschritt(int64_t geprueft, int64_t gezaehlt, bool zaehlenFertig) {
  // Nothing counted yet gives 0, even if files were already checked.
  if (gezaehlt <= 0) return 0;
  const double anteil = static_cast<double>(geprueft) / static_cast<double>(gezaehlt);
  // Examples: 500 of 1000 while counting gives 0.25, and 2000 of 1000 while counting gives 0.5.
  // 1000 of 1000 after counting gives 0.999, never 1.
  return zaehlenFertig ? std::min(anteil, 0.999) : std::min(0.5 * anteil, 0.5);
}

Umfeld SystemUmfeld() {
  Umfeld u;
  u.festeLaufwerke = [] { return pfade::FesteLaufwerke(); };
  u.vollscanAusnahmen = [] { return pfade::VollscanAusnahmen(); };
  u.schnellOrte = [](const std::function<std::vector<std::string>()>& zusatz) { return SchnellOrte(zusatz); };
  // Each call reads the mounts anew, and the returned closure shares that one snapshot; `lauf`
  // calls it once per job.
  u.fremd = [] {
    auto d = std::make_shared<const Dateisysteme>(Dateisysteme::Lies());
    return [d](const std::string& pfad, dev_t geraet) { return d->Fremd(pfad, geraet); };
  };
  return u;
}

// The job thread holds a `shared_ptr` to this, so the job outlives the `Starte` call that created
// it.
struct Scanner::Job {
  basis::Kontext ctx;
  std::string id;
  Auftrag auftrag;
  std::vector<std::string> wurzeln;
};

Scanner::Scanner(std::shared_ptr<Pruefer> e, Melder* melder, Umfeld u)
    : e_(std::move(e)), melder_(melder), u_(std::move(u)) {}

Scanner::~Scanner() {
  // Cancelling first lets a running job finish quickly. The list is then taken out under `mu_` and
  // joined outside it, because each job thread locks `mu_` as its last step.
  Abbrechen();
  std::list<Faden> rest;
  {
    std::lock_guard l(mu_);
    rest.swap(faeden_);
  }
  for (Faden& f : rest) {
    if (f.t.joinable()) f.t.join();
  }
}

void Scanner::raeumeAuf() {
  for (auto it = faeden_.begin(); it != faeden_.end();) {
    if (it->fertig) {
      // Joining here under `mu_` does not block for long: after setting `fertig`, the thread only
      // notifies `fertigCv_` without the lock and returns.
      it->t.join();  // has set `fertig` as its last step under mu_
      it = faeden_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> Scanner::wurzeln(const Auftrag& a) const {
  // `Art` is compared exactly. Any other value, including unknown ones, falls through to the
  // quick-scan places, and `Pfade` is then ignored.
  if (a.Art == "voll") return u_.festeLaufwerke();
  if (a.Art == "benutzer") {
    std::vector<std::string> w;
    for (const std::string& p : a.Pfade) {
      struct stat st {};
      // Paths that cannot be stat'ed are dropped. If every path is missing, the job runs with no
      // roots and ends with 0 files.
      if (::stat(p.c_str(), &st) == 0) w.push_back(pfade::Saeubere(p));
    }
    return w;
  }
  return u_.schnellOrte(ZusatzSchnell);
}

basis::Resultat<std::string> Scanner::Starte(const Auftrag& a) {
  auto job = std::make_shared<Job>(Job{basis::Kontext::Hintergrund().Kind(), basis::NeueID(), a, {}});
  {
    std::lock_guard l(mu_);
    // `stand_` is set exactly while a job runs. `lauf` clears it before `ScanEnde`, so a `Starte`
    // made from `ScanEnde` passes this check.
    if (stand_) return ErrScanLaeuft;
    raeumeAuf();
    abbruch_ = job->ctx;
    stand_ = std::make_shared<scanner::Stand>();
    stand_->ID = job->id;
    stand_->Art = a.Art;
    stand_->Gestartet = std::chrono::system_clock::now();
    // Reset before the new thread exists, so `Stand` never mixes counters from two jobs.
    gezaehlt_ = 0;
    fertig_ = 0;
    funde_ = 0;
    zaehlenFertig_ = false;
    // `aktuellMu_` is taken inside `mu_`, the same order `Stand` uses.
    std::lock_guard la(aktuellMu_);
    aktuell_.clear();
  }
  // The roots and `ScanStart` run outside `mu_`, since `stat`, the suppliers and the `Melder` may
  // take time. `stand_` is already set, so a concurrent `Starte` still gets `ErrScanLaeuft`.
  job->wurzeln = wurzeln(a);
  melder_->ScanStart(a, job->id, job->wurzeln);
  std::lock_guard l(mu_);
  // A `std::list` keeps `f` at a fixed address while other entries are added or erased, which the
  // thread's reference to it needs.
  Faden& f = faeden_.emplace_back();
  // `mu_` is still held until `Starte` returns. The thread's final lock therefore cannot mark
  // `fertig` before `f.t` is assigned, so `raeumeAuf` never joins an unassigned thread.
  f.t = std::thread([this, job, &f] {
    lauf(*job);
    {
      std::lock_guard l2(mu_);
      f.fertig = true;
    }
    fertigCv_.notify_all();
  });
  return job->id;
}

void Scanner::lauf(const Job& job) {
  const auto beginn = std::chrono::steady_clock::now();
  const basis::Kontext& ctx = job.ctx;
  const bool voll = job.auftrag.Art == "voll";
  // Without suppliers, a job spares the machine and uses two workers.
  const bool schonend = Schonend ? Schonend() : true;
  std::optional<Hintergrundmodus> modus;
  // Held in an `optional` so it can be ended before `ScanEnde` rather than at the end of the
  // scope.
  if (schonend) modus.emplace();

  GehRegeln regeln;
  // Full-scan exclusions apply only to "voll". The vector lives on this stack, which both walks
  // finish with before `lauf` returns.
  const std::vector<std::string> ausnahmen = voll ? u_.vollscanAusnahmen() : std::vector<std::string>{};
  regeln.ausgeschlossen = [this, &ausnahmen](const std::string& p) {
    for (const std::string& a : ausnahmen) {
      if (pfade::Unter(p, a)) return true;
    }
    return e_->Ausgenommen(p);
  };
  if (u_.fremd) {
    auto fremd = u_.fremd();
    // A path is asked about with device 0, and a device with an empty path.
    regeln.fremderOrt = [fremd](const std::string& p) { return fremd(p, 0); };
    regeln.fremdesGeraet = [fremd](dev_t d) { return fremd(std::string(), d); };
  }

  // The counting walk applies the same rules and only counts. `imModus` gives it a background mode
  // that this thread itself restores.
  std::thread zaehler([&] {
    imModus(schonend, [&] {
      Gehe(ctx, job.wurzeln, regeln, [&](const std::string&) {
        gezaehlt_.fetch_add(1, std::memory_order_relaxed);
        return true;
      });
    });
    // Set once the walk returns, which makes `Fortschritt` switch to the full range.
    zaehlenFertig_ = true;
  });

  // The worker count is at least 1, even if the supplier returns 0 or a negative number.
  const int n = std::max(1, Arbeiter ? Arbeiter() : 2);
  std::atomic<int64_t> unlesbar{0};
  std::mutex kandidatenMu;
  std::vector<engine::Ergebnis> kandidaten;
  // Each worker writes only its own slot, indexed by `nr`, so no lock is needed.
  std::vector<int> geprueftJe(static_cast<size_t>(n), 0);

  // Passes pointers so that `CloudPruefen` writes its verdicts into the batch in place. It runs
  // outside `kandidatenMu`, so other workers keep filling the next batch.
  auto beurteile = [&](std::vector<engine::Ergebnis>& stapel) {
    std::vector<engine::Ergebnis*> zeiger;
    for (engine::Ergebnis& r : stapel) zeiger.push_back(&r);
    e_->CloudPruefen(ctx, zeiger);
    for (const engine::Ergebnis& r : stapel) {
      if (!r.Erkennung_) continue;
      funde_.fetch_add(1);
      melder_->Fund(job.id, r);
    }
  };

  auto arbeit = [&](const std::string& pfad, unsigned nr) -> int {
    if (ctx.Beendet()) return 0;  // the queue drains without checking
    engine::Ergebnis r = e_->PruefeDatei(ctx, pfad);
    // Counts every file handed to the engine, including those that fail.
    fertig_.fetch_add(1);
    if (r.Fehler && r.Uebersprungen == "kein_zugriff") unlesbar.fetch_add(1);
    if (r.Erkennung_) {
      funde_.fetch_add(1);
      melder_->Fund(job.id, r);
    } else if (r.CloudKandidat) {
      std::vector<engine::Ergebnis> stapel;
      {
        std::lock_guard l(kandidatenMu);
        kandidaten.push_back(std::move(r));
        // The worker that adds the 100th candidate takes the whole batch and leaves the vector
        // empty. For example, 250 candidates give 100, 100 and then 50 at the end.
        if (kandidaten.size() >= kCloudStapel) stapel.swap(kandidaten);
      }
      if (!stapel.empty()) beurteile(stapel);
    }
    // Per worker, every 64th file is followed by a 4 ms pause.
    if (schonend && ++geprueftJe[nr] % kSchonTakt == 0) (void)basis::Pause(ctx, kSchonPause);
    return 0;
  };

  {
    Pool<int>::Optionen o;
    o.arbeiter = static_cast<unsigned>(n);
    o.fenster = kWarteschlange;
    o.nachschub = 1;
    o.geordnet = false;
    // Each worker thread runs entirely in its own background mode.
    if (schonend) o.rahmen = [](const std::function<void()>& f) { imModus(true, f); };
    Pool<int> pool(o, arbeit, [](int&&) {});
    Gehe(ctx, job.wurzeln, regeln, [&](const std::string& datei) {
      {
        std::lock_guard l(aktuellMu_);
        // Set before `Gib`, so `Aktuell` shows the path most recently given to the pool, even
        // while it waits in the queue.
        aktuell_ = datei;
      }
      (void)pool.Gib(ctx, datei);  // a path dropped on cancellation ends nothing more
      return true;
    });
    // On cancel the waiting paths are dropped; otherwise the queue is worked off. The pool's scope
    // ends here, so no worker can add candidates after the final collection below.
    pool.Schliesse(ctx.Beendet());
  }

  // After a cancel no cloud call is made at all.
  if (!ctx.Beendet()) {
    std::vector<engine::Ergebnis> rest;
    {
      std::lock_guard l(kandidatenMu);
      rest.swap(kandidaten);
    }
    if (!rest.empty()) beurteile(rest);
  }
  // The cache is written even when the job was cancelled.
  e_->CacheSchreiben();

  Ergebnis erg;
  erg.ID = job.id;
  erg.Art = job.auftrag.Art;
  erg.Pfade = job.wurzeln;
  erg.Dateien = fertig_.load();
  erg.Bedrohungen = funde_.load();
  erg.FehlerDateien = unlesbar.load();
  erg.Dauer = std::chrono::steady_clock::now() - beginn;
  // Read before `abbruch_` is cancelled below, so a job that ran to its end is not reported as
  // cancelled.
  erg.Abgebrochen = ctx.Beendet();
  erg.Ende = std::chrono::system_clock::now();
  erg.BefehlID = job.auftrag.BefehlID;
  {
    std::lock_guard l(mu_);
    if (abbruch_) abbruch_->Abbrechen();  // also ends a counting pass still walking
    abbruch_.reset();
    // Clearing `stand_` marks the job finished for `Starte` and `Stand`.
    stand_.reset();
    letzter_ = erg;
  }
  // Joined after the cancel above, which stops a counting walk that is still running.
  zaehler.join();
  // A job started from within ScanEnde starts its thread from this one and
  // would inherit the background mode.
  modus.reset();
  // Called with `mu_` released. This thread's `fertig` is still false, so a `Starte` made from
  // here does not try to join it.
  melder_->ScanEnde(erg);
  // The job's names, results and buffers are freed: hand the pages back.
  (void)::malloc_trim(0);
}

bool Scanner::Abbrechen() {
  std::lock_guard l(mu_);
  // Only cancels the context. `lauf` still writes the result and calls `ScanEnde` itself.
  if (!abbruch_) return false;
  abbruch_->Abbrechen();
  return true;
}

std::optional<Stand> Scanner::Stand() const {
  std::lock_guard l(mu_);
  if (!stand_) return std::nullopt;
  // Copies the record under `mu_`, then fills in the live counters, which only the atomics hold.
  scanner::Stand s = *stand_;
  s.Dateien = fertig_.load();
  s.Bedrohungen = funde_.load();
  s.Fortschritt = Fortschritt(s.Dateien, gezaehlt_.load(), zaehlenFertig_.load());
  std::lock_guard la(aktuellMu_);
  s.Aktuell = aktuell_;
  return s;
}

std::optional<Ergebnis> Scanner::Letzter() const {
  std::lock_guard l(mu_);
  return letzter_;
}

void Scanner::SetzeLetzter(Ergebnis e) {
  std::lock_guard l(mu_);
  letzter_ = std::move(e);
}

bool Scanner::WarteLeer(std::chrono::milliseconds hoechstens) {
  std::unique_lock l(mu_);
  // An empty list satisfies the predicate at once. On timeout, the threads that have finished are
  // still joined below.
  fertigCv_.wait_for(l, hoechstens, [&] {
    return std::all_of(faeden_.begin(), faeden_.end(), [](const Faden& f) { return f.fertig; });
  });
  raeumeAuf();
  return faeden_.empty();
}

}  // namespace norva::scanner
