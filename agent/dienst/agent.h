// The agent: owns every component of the service, wires them together at
// construction, keeps the persistent state and runs the background tasks
// until it is told to stop.
//
// Threads: `Neu` and `Lauf` run on the host's thread; the background tasks,
// the scanner's workers, the watchers, the interface's requests and the
// event buffer's timer enter the agent concurrently. `mu_` guards the
// fields marked (L) and is held only for short map and list work, never
// while another component is called, a file is written or a thread waits.
// `anwendenMu_` serialises policy applications; it is never taken while
// `mu_` is held, nor from a watcher's callback.
//
// Stopping: `Lauf` ends when its context ends or a stop request arrives
// through `beenden`. It then refuses new work, cancels the run's context
// and a running scan, joins every task within `kStopBudget`, stops the
// watchers, writes the event buffer and the state and closes the engine
// with its cache. Tasks still running past the budget are named in the log
// and `Haengt` turns true: the owner must then end the process without
// destroying the agent, whose components those tasks still use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/format.h"
#include "agent/basis/kontext.h"
#include "agent/basis/signal.h"
#include "agent/dienst/aufgaben.h"
#include "agent/dienst/entdoppler.h"
#include "agent/dienst/teile.h"
#include "agent/dienst/zustand.h"
#include "agent/engine/cache.h"
#include "agent/echtzeit/waechter.h"
#include "agent/engine/engine.h"
#include "agent/ereignisse/puffer.h"
#include "agent/konfig/konfig.h"
#include "agent/meldungen/hub.h"
#include "agent/quarantaene/quarantaene.h"
#include "agent/scanner/scanner.h"
#include "agent/signaturen/signaturen.h"

namespace norva::dienst {

// The agent must restart: a program update was installed or rolled back.
inline const basis::Fehler ErrNeustart = basis::Fehler::Neu("neustart");

// How long a stop waits for the tasks of the run.
inline constexpr std::chrono::seconds kStopBudget{20};
// The soft memory target of the service.
inline constexpr int64_t kSpeicherZiel = 209715200;

// Worker threads for a scan job on a machine with `prozessoren` logical
// processors: half of them, limited to 1..4, or to 1..2 when the policy
// spares the processor.
int ArbeiterZahl(unsigned prozessoren, bool schonend);

// The protection modules, in their order.
inline constexpr const char* kModule[] = {"echtzeit", "web_schutz", "ransomware", "autostart"};
// Domains of the block list written into the hosts file at most.
inline constexpr size_t kMaxDomains = 20000;

// A module switch of the interface: not one of the four modules, off by
// policy, or switching not allowed.
inline const basis::Fehler ErrUnbekanntesModul = basis::Fehler::Neu("unbekanntes_modul");
inline const basis::Fehler ErrRichtlinieAus = basis::Fehler::Neu("richtlinie_aus");
inline const basis::Fehler ErrNichtErlaubt = basis::Fehler::Neu("nicht_erlaubt");

// De-duplication of findings: window and size of the map before it is emptied.
inline constexpr std::chrono::hours kFundFenster{1};
inline constexpr size_t kMaxGemeldet = 5000;
// Roots listed in a "scan_start" event.
inline constexpr size_t kMaxStartPfade = 50;
// How long after its latest change a file in a watched folder is left alone.
inline constexpr std::chrono::milliseconds kEchtzeitRuhe{1500};
// Time limit of one real-time check.
inline constexpr std::chrono::seconds kEchtzeitFrist{120};
// The ransomware decoy's name; real-time protection never checks it.
inline constexpr const char* kKoederName = "!Norva-Security-Koeder.docx";

// The summary of a finished scan that the state and the status carry:
// nothing for nothing; the end in UTC without fractions, the duration in
// whole milliseconds.
std::optional<LetzterScan> letzterScanAus(const std::optional<scanner::Ergebnis>& r);

// An acknowledgement of a remote command, waiting for the next heartbeat.
struct Quittung {
  std::string BefehlID;                       // "befehl_id"
  std::string Status;                         // "status": "ok", "laeuft", "fehler", ...
  std::map<std::string, basis::Json> Ergebnis;  // "ergebnis", left out when empty
  std::string Fehler;                         // "fehler", left out when empty
};

// Where a real-time finding came from: "download" for a path with a folder
// named "downloads" in it (any case, either separator), else "echtzeit".
std::string quelleFuer(const std::string& pfad);

// The scan-job errors of the interface.
inline const basis::Fehler ErrPfadeFehlen = basis::Fehler::Neu("pfade_fehlen");
inline const basis::Fehler ErrUnbekannteScanart = basis::Fehler::Neu("unbekannte_scanart");

// A new access token: 32 random bytes, URL-safe Base64 without padding.
basis::Resultat<std::string> zufallToken();

// The components that are not built inside the agent core. A default
// `Teile` holds the inert ones; tests and the components' own issues put
// real ones in.
struct Teile {
  // What scan jobs check files with, and the system they read; null and
  // empty mean the engine and the running system.
  std::shared_ptr<scanner::Pruefer> Pruefer;
  std::optional<scanner::Umfeld> ScanUmfeld;
  // Settings of the real-time watcher (its facility and clock for tests).
  echtzeit::Optionen Echtzeit;
  // The folder that stands for "/" when the users and the system's folders
  // for real-time protection are looked up; tests pass a fixture tree.
  std::string SystemWurzel = "/";
  std::shared_ptr<dienst::RansomwareWaechter> Ransomware;
  std::shared_ptr<dienst::AutostartWaechter> Autostart;
  std::shared_ptr<dienst::Updater> Updater;
  // The eight background tasks of a run, in their order: interface server,
  // heartbeat loop, event loop, signature loop, scan planner, autostart
  // loop, security-check loop, update guard. Missing ones are inert.
  std::vector<std::pair<std::string, std::shared_ptr<Aufgabe>>> Aufgaben;
  // How long a stop waits for the scan and the tasks.
  std::chrono::milliseconds StopBudget = kStopBudget;
  // The host's signals to its service manager: `Bereit` once `Lauf` has
  // started its tasks, `Stoppt` when the stop begins. Both optional; they run
  // on the thread of `Lauf` and must return quickly.
  std::function<void()> Bereit;
  std::function<void()> Stoppt;
};
// The parts a run uses when the caller names none: the real components
// where they are built, inert ones otherwise.
Teile StandardTeile();

class Agent final : public scanner::Melder {
 public:
  // Builds and wires everything for the data directory `pfade::Daten()`.
  // Fails with "Datenverzeichnis: …", "Konfiguration: …", the key's or the
  // quarantine's error, a token file's write error, or `ErrNeustart` when
  // the updater has just rolled back.
  static basis::Resultat<std::unique_ptr<Agent>> Neu(Teile teile = StandardTeile());
  ~Agent() override;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Applies the policy, starts the background tasks and waits until `ctx`
  // ends or a stop request arrives; then stops. Returns the request's
  // error, or ok when the context ended. Called once.
  basis::Status Lauf(const basis::Kontext& ctx);
  // Stops scanning and watching and writes everything to disk; `Lauf` calls
  // it. A second call does nothing.
  void Stop();
  // True when tasks were still running after the stop budget.
  bool Haengt() const { return haengt_.load(); }

  // Asks `Lauf` to end with `f`; never blocks, the first request wins.
  void Beende(const basis::Fehler& f) { beenden_.Sende(f); }
  // Starts work that must not outlive the agent (a remote command, an
  // update); refused with `ErrAgentStoppt` once the agent stops.
  basis::Status StarteAufgabe(std::string name, std::function<void()> arbeit);

  // Starts a scan for the local interface (trigger "lokal"): "schnell" and
  // "voll" ignore the paths, "benutzer" needs some (ErrPfadeFehlen); any
  // other kind gives ErrUnbekannteScanart, a running job "scan_laeuft".
  basis::Resultat<std::string> ScanStarten(const std::string& art, const std::vector<std::string>& pfade);
  // Cancels the running scan; true if there was one.
  bool ScanAbbrechen();
  // The running scan as the status reports it ("scan"), or null when none runs.
  basis::Json ScanStatus() const;

  // ---- Finding handling ----

  // One detection from a scan ("scan" with its job id), the real-time
  // watcher ("echtzeit", "download") or the autostart monitor ("autostart"):
  // de-duplicated for an hour by path and digest, moved to quarantine when
  // the policy says so, recorded as events and in the state, announced.
  void behandleFund(const engine::Ergebnis& r, const std::string& quelle, const std::string& scanID);
  // Whether a detected file is to be moved to quarantine.
  bool entscheide(const std::string& pfad, const engine::Erkennung& e) const;
  // A file that became stable in a watched folder; `ctx` ends when the
  // watcher stops.
  void echtzeitBereit(const basis::Kontext& ctx, const std::string& pfad);
  // A raw change in a watched folder (kinds as the watcher's bits).
  void echtzeitAenderung(const std::string& pfad, uint32_t op);
  // A suspicion of the ransomware watcher.
  void ransomwareVerdacht(const Verdacht& v);
  // Queues an acknowledgement of a remote command for the next heartbeat.
  void quittiere(const std::string& befehlID, const std::string& status, std::map<std::string, basis::Json> ergebnis,
                 const std::string& fehler);
  std::vector<Quittung> quittungen() const;

  // The scanner's reports.
  void Fund(const std::string& jobID, const engine::Ergebnis& r) override;
  void ScanEnde(const scanner::Ergebnis& e) override;
  void ScanStart(const scanner::Auftrag& a, const std::string& jobID,
                 const std::vector<std::string>& wurzeln) override;

  meldungen::Hub& Meldungen() { return *meld_; }
  const std::string& LokalToken() const { return lokalToken_; }
  const std::string& AdminToken() const { return adminToken_; }
  const std::string& Daten() const { return daten_; }
  basis::Zeitpunkt Start() const { return start_; }

  // ---- Used by the agent's own parts (finding handling, scans, loops) ----

  // One line through the process log.
  template <typename... A>
  void logf(std::string_view muster, const A&... args) const {
    logZeile(basis::Format(muster, args...));
  }
  // Writes the state file; errors are ignored (the next write tries again).
  void speichereZustand();
  // A non-empty text sets the problem `code`, an empty one clears it.
  void setzeProblem(const std::string& code, const std::string& text);
  std::map<std::string, std::string> probleme() const;
  // Puts a finding in front of the list (at most kMaxFunde) and writes the state.
  void fundEintragen(dienst::Fund f);
  // Records the last finished scan and writes the state.
  void setzeLetzterScan(std::optional<LetzterScan> l);
  // A copy of the state.
  Zustand zustand() const;
  // Applies the configuration to the running components.
  void wendeAn(const std::string& grund);
  // The folders real-time protection watches: per user the watched and the
  // document folders (depth 3) and the profile (1), the temporary folders
  // (2), the system's real-time folders (2), then each folder named in
  // KOVRA_ECHTZEIT_ORTE (":" or ";" between them; created if missing; 3).
  std::vector<echtzeit::Ort> echtzeitOrte() const;
  bool echtLaeuft() const { return echtLaeuft_.load(); }
  // Which modules run now, as the status and the state view show them:
  // the policy's intent, except that real-time and ransomware protection
  // count as running only while the watcher they live on runs.
  std::map<std::string, bool> schutz() const;
  // The user switches a module on or off (the interface); applies at once.
  // Errors: ErrUnbekanntesModul, ErrRichtlinieAus, ErrNichtErlaubt, or the
  // saving error after the switch took effect for this run.
  basis::Status ModulSchalten(const std::string& modul, bool an);
  // Writes the signature set's block list into the hosts file, while web
  // protection runs; removes the block. Both take the application lock.
  void webschutzSchreiben();
  void webschutzEntfernen();

  konfig::Konfig& konfig() { return *k_; }
  engine::Engine& engine() { return *e_; }
  scanner::Scanner& scanner() { return *scan_; }
  quarantaene::Quarantaene& quarantaene() { return *q_; }
  ereignisse::Puffer& ereignisse() { return *ev_; }
  signaturen::Manager& signaturen() { return *sig_; }
  basis::Signal& weckTakt() { return weckTakt_; }
  basis::Signal& weckSig() { return weckSig_; }
  basis::Signal& weckCheck() { return weckCheck_; }

 private:
  Agent() = default;
  void logZeile(const std::string& zeile) const;
  basis::Status tokens();
  void ladeZustand();
  void verbinde();
  engine::Optionen optionenAus(const konfig::Daten& d) const;
  // Steps of a policy application; `anwendenMu_` held.
  void echtzeitAnwenden(bool noetig);
  void ransomwareAnwenden(bool jetzt, bool vorher);
  void webschutzSchreibenAngewandt();
  void webschutzEntfernenAngewandt();
  void dnsLeeren();
  // Files a notification when the policy asks for local notifications (or
  // always, with `immer`).
  void melde(const char* stufe, i18n::Text titel, const std::string& ziel, i18n::Text text, bool immer = false);

  mutable std::mutex mu_;
  std::unique_ptr<konfig::Konfig> k_;
  std::shared_ptr<engine::Cache> cache_;  // may be null: the agent runs without a cache
  std::shared_ptr<engine::Engine> e_;
  std::unique_ptr<signaturen::Manager> sig_;
  std::unique_ptr<quarantaene::Quarantaene> q_;
  std::unique_ptr<ereignisse::Puffer> ev_;
  std::unique_ptr<meldungen::Hub> meld_;
  Teile teile_;
  std::unique_ptr<scanner::Scanner> scan_;  // after e_: destroyed (and joined) first
  std::unique_ptr<echtzeit::Waechter> echt_;
  std::atomic<bool> echtLaeuft_{false};     // changed only under anwendenMu_ (and by Stop)
  std::shared_ptr<ServerClient> client_;  // (L) none while not enrolled
  std::string pub_;
  basis::Zeitpunkt start_{};

  Zustand zustand_;                          // (L)
  std::string zustandPf_;
  uint64_t zustandNr_ = 0;                   // (L) number of the newest encoding
  std::mutex schreibMu_;                     // orders state-file writes; never held with mu_
  uint64_t zustandGeschrieben_ = 0;          // (schreibMu_) number of the encoding on disk
  std::map<std::string, std::string> probleme_;                 // (L)
  std::map<std::string, bool> aktiv_;                           // (L)
  std::map<std::string, bool> erledigt_;                        // (L)
  Entdoppler gemeldet_{kFundFenster, kMaxGemeldet};            // (L) findings handled lately
  std::vector<Quittung> quittungen_;                            // (L)

  std::mutex anwendenMu_;

  basis::Signal weckTakt_;
  basis::Signal weckSig_;
  basis::Signal weckCheck_;
  Beenden beenden_;
  Aufgaben aufgaben_;
  std::atomic<bool> gestoppt_{false};
  std::atomic<bool> haengt_{false};

  std::string lokalToken_;
  std::string adminToken_;
  std::string daten_;
};

}  // namespace norva::dienst
