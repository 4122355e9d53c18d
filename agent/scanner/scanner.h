// Scan jobs: quick ("schnell"), full ("voll") and folder ("benutzer") scans.
//
// A `Scanner` runs at most one job at a time. `Starte` reports `ScanStart`
// to the `Melder` in the caller's thread, then runs the job in a thread of
// its own: a counting pass walks the roots beside the feeding walk (for
// the progress), the feeding walk hands the files to worker threads through
// a queue of 64 paths, workers check them with the engine and report each
// detection at once (`Fund`), cloud candidates are judged in batches of 100
// while the job runs and once more at its end, the result cache is written
// (also after a cancel), and `ScanEnde` reports the result after the job
// was marked finished, so `Starte` from within `ScanEnde` works.
//
// Threads: the job's thread, its counting thread and its workers are all
// joined; nothing is detached. `mu_` guards the job's handle, its progress
// record and the last result, and is never held while the engine or the
// `Melder` is called. Every method may be called from any thread; `Fund`
// arrives from several workers at once. The destructor cancels a running
// job and joins it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"
#include "agent/basis/zeit.h"
#include "agent/engine/engine.h"

namespace norva::scanner {

// A job runs already; callers compare with `Ist`.
inline const basis::Fehler ErrScanLaeuft = basis::Fehler::Neu("scan_laeuft");

// Waiting paths between the walk and the workers.
inline constexpr size_t kWarteschlange = 64;
// Cloud candidates judged together while a job runs.
inline constexpr size_t kCloudStapel = 100;
// A sparing worker pauses `kSchonPause` after every `kSchonTakt` files.
inline constexpr int kSchonTakt = 64;
inline constexpr std::chrono::milliseconds kSchonPause{4};

struct Auftrag {
  std::string Art;                 // "schnell", "voll", "benutzer"; anything else counts as "schnell"
  std::vector<std::string> Pfade;  // only for "benutzer"
  std::string Ausloeser;           // "lokal", "fern", "geplant"
  std::string BefehlID;            // the remote command that asked, or empty
};

// The live progress of the running job.
struct Stand {
  std::string ID;
  std::string Art;
  double Fortschritt = 0;  // 0 .. 0.999
  int64_t Dateien = 0;     // files checked
  std::string Aktuell;     // the path most recently handed to the workers
  basis::Zeitpunkt Gestartet{};
  int64_t Bedrohungen = 0;
};

// The record of a finished job.
struct Ergebnis {
  std::string ID;
  std::string Art;
  std::vector<std::string> Pfade;  // the roots actually walked
  int64_t Dateien = 0;             // files handed to the engine
  int64_t Bedrohungen = 0;         // detections, cloud verdicts included
  int64_t FehlerDateien = 0;       // files the engine could not read for lack of access
  std::chrono::nanoseconds Dauer{0};
  bool Abgebrochen = false;
  basis::Zeitpunkt Ende{};
  std::string BefehlID;
};

// Progress from the counters: at most one half while the count is not
// done, never 1 while the job runs.
double Fortschritt(int64_t geprueft, int64_t gezaehlt, bool zaehlenFertig);

// Where the scanner reports; the agent implements it.
class Melder {
 public:
  virtual ~Melder() = default;
  // A detection, at once; from several workers concurrently.
  virtual void Fund(const std::string& jobID, const engine::Ergebnis& r) = 0;
  // Once, at the end, from the job's thread, after the job was marked finished.
  virtual void ScanEnde(const Ergebnis& e) = 0;
  // Once, in the thread that called `Starte`, before the job's thread starts.
  virtual void ScanStart(const Auftrag& a, const std::string& jobID, const std::vector<std::string>& wurzeln) = 0;
};

// What a job needs of the engine; tests put a double in its place.
class Pruefer {
 public:
  virtual ~Pruefer() = default;
  virtual engine::Ergebnis PruefeDatei(const basis::Kontext& ctx, const std::string& pfad) = 0;
  virtual void CloudPruefen(const basis::Kontext& ctx, const std::vector<engine::Ergebnis*>& ergebnisse) = 0;
  // Whether a folder is excluded by policy.
  virtual bool Ausgenommen(const std::string& pfad) = 0;
  virtual void CacheSchreiben() = 0;
};

// The engine itself as a `Pruefer`.
std::shared_ptr<Pruefer> EnginePruefer(std::shared_ptr<engine::Engine> e);

// The roots of a job, the network test and the places of a quick scan; the
// defaults read the running system.
struct Umfeld {
  std::function<std::vector<std::string>()> festeLaufwerke;
  std::function<std::vector<std::string>()> vollscanAusnahmen;
  std::function<std::vector<std::string>(const std::function<std::vector<std::string>()>& zusatz)> schnellOrte;
  // Reads the mounts once per job. The answer says whether a path is the
  // mount point of a network, pseudo or FUSE file system (asked with device
  // 0, before the path is touched) or whether a device is one (asked with
  // an empty path).
  std::function<std::function<bool(const std::string& pfad, dev_t geraet)>()> fremd;
};
Umfeld SystemUmfeld();

class Scanner {
 public:
  Scanner(std::shared_ptr<Pruefer> e, Melder* melder, Umfeld u = SystemUmfeld());
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Suppliers, set before the first job: workers per job (2 without),
  // whether a job spares the machine (yes without), extra quick-scan paths.
  std::function<int()> Arbeiter;
  std::function<bool()> Schonend;
  std::function<std::vector<std::string>()> ZusatzSchnell;

  // Starts a job and returns its id at once; ErrScanLaeuft if one runs.
  basis::Resultat<std::string> Starte(const Auftrag& a);
  // Cancels the running job; true if there was one.
  bool Abbrechen();
  // The running job's progress, or nothing when idle.
  std::optional<scanner::Stand> Stand() const;
  std::optional<Ergebnis> Letzter() const;
  void SetzeLetzter(Ergebnis e);
  // Waits until every job thread has ended, at most `hoechstens`, and joins
  // them; true when none is left.
  bool WarteLeer(std::chrono::milliseconds hoechstens);

  // The roots of a job (exposed for tests).
  std::vector<std::string> wurzeln(const Auftrag& a) const;

 private:
  struct Job;
  void lauf(const Job& job);
  // Joins the job threads that have ended; `mu_` held.
  void raeumeAuf();

  std::shared_ptr<Pruefer> e_;
  Melder* melder_;
  Umfeld u_;

  mutable std::mutex mu_;
  std::condition_variable fertigCv_;
  std::optional<basis::Kontext> abbruch_;        // the running job's context
  std::shared_ptr<scanner::Stand> stand_;        // set while a job runs
  std::optional<Ergebnis> letzter_;
  struct Faden {
    std::thread t;
    bool fertig = false;
  };
  std::list<Faden> faeden_;                      // job threads not yet joined

  std::atomic<int64_t> gezaehlt_{0};
  std::atomic<int64_t> fertig_{0};
  std::atomic<bool> zaehlenFertig_{false};
  std::atomic<int64_t> funde_{0};
  mutable std::mutex aktuellMu_;
  std::string aktuell_;
};

}  // namespace norva::scanner
