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
// with its cache. The local interface server is one of those tasks, so it
// is joined before anything is closed; an interface operation that arrives
// once the stop has begun is refused with `ErrAgentStoppt`, and the stop
// waits for those already under way. Tasks still running past the budget are named in the log
// and `Haengt` turns true: the owner must then end the process without
// destroying the agent, whose components those tasks still use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "agent/protokoll/status.h"
#include "agent/quarantaene/quarantaene.h"
#include "agent/scanner/scanner.h"
#include "agent/signaturen/signaturen.h"
#include "agent/ui/kern.h"
#include "agent/ui/server.h"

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

// Enrolment: only an administrator may name a server other than the
// configured one (or, with none configured, the built-in default).
inline const basis::Fehler ErrNurAdministrator = basis::Fehler::Neu("nur_administrator");
// An operation whose component is not part of this build yet (enrolment,
// the signature update on demand); the error carries a sentence in the
// process language.
inline const basis::Fehler ErrNichtVerfuegbar = basis::Fehler::Neu("nicht_verfuegbar");
// A restore with an exception whose saving failed: the file is back and the
// exception holds for this run only; the error carries the sentence.
inline const basis::Fehler ErrAusnahmeNichtGespeichert = basis::Fehler::Neu("ausnahme_nicht_gespeichert");

// The findings and notifications the state view shows at most.
inline constexpr size_t kAnsichtFunde = 50;
inline constexpr int kAnsichtMeldungen = 10;
// How long a "gemeldet" finding keeps the device at risk.
inline constexpr std::chrono::hours kGefaehrdetFenster{24};
// Pause before the interface server is tried again after a failure.
inline constexpr std::chrono::seconds kOberflaecheNeuerVersuch{30};

// Whether two server URLs name the same server: both checked and normalised
// (trimmed, no trailing "/", scheme and host lower-case, port explicit). A
// text that does not pass the check equals nothing.
bool GleicherServer(const std::string& a, const std::string& b);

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
  // The port of the local interface server, which `Lauf` runs itself in the
  // "ui" slot while that slot holds the default task; 0 leaves the server
  // off (in-process tests, which must not take the program's port).
  int OberflaechePort = ui::kPort;
  // The host's signals to its service manager: `Bereit` once `Lauf` has
  // started its tasks, `Stoppt` when the stop begins. Both optional; they run
  // on the thread of `Lauf` and must return quickly.
  std::function<void()> Bereit;
  std::function<void()> Stoppt;
};
// The parts a run uses when the caller names none: the real components
// where they are built, inert ones otherwise.
Teile StandardTeile();

class Agent final : public scanner::Melder, public ui::Kern {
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

  // ---- The local interface (ui::Kern) ----
  //
  // Called from the interface server's request threads, several at once.
  // Once the stop has begun, the operations that act on components give
  // `ErrAgentStoppt` (`ScanAbbrechen` false) and touch nothing.

  // Enrols the device. `server` empty means the configured server, or the
  // built-in default when none is configured. Only with `admin` may another
  // server be named (else ErrNurAdministrator); this is checked first. The
  // enrolment itself is not part of this build yet: ErrNichtVerfuegbar.
  basis::Status Anmelden(const basis::Kontext& ctx, const std::string& schluessel, const std::string& name,
                         const std::string& server, bool admin) override;
  // Wakes the security-check loop; while one request is pending, further
  // ones are dropped.
  void CheckStarten() override;
  // Deletes a quarantine entry; event "geloescht". The quarantine's error
  // is passed on unchanged, with no event.
  basis::Status Loeschen(const std::string& id) override;
  // Restores a quarantine entry; with `ausnahme` the file's SHA-256 joins
  // the configuration's exceptions (once) and applies at once. The finding
  // is not handled again within the hour; event "wiederhergestellt". The
  // restored path, or the quarantine's error (no event); when only the
  // exception could not be saved, ErrAusnahmeNichtGespeichert with a
  // sentence naming the path, the saving error and that the exception
  // lasts until the restart.
  basis::Resultat<std::string> Wiederherstellen(const std::string& id, bool ausnahme) override;
  // Runs a signature update now: not part of this build yet (ErrNichtVerfuegbar).
  basis::Status SignaturenJetzt() override;
  // `Verbunden` of the current configuration.
  bool Verbunden() override;
  // The state view: one JSON object with "version", "sprache",
  // "verbunden", "entfernt", "server", "name", "konto", "gesamt", "module",
  // "status", "funde", "quarantaene", "check", "meldungen", "richtlinie"
  // in this order.
  basis::Json Zustand() override;

  // Starts a scan for the local interface (trigger "lokal"): "schnell" and
  // "voll" ignore the paths, "benutzer" needs some (ErrPfadeFehlen); any
  // other kind gives ErrUnbekannteScanart, a running job "scan_laeuft".
  basis::Resultat<std::string> ScanStarten(const std::string& art, const std::vector<std::string>& pfade) override;
  // Cancels the running scan; true if there was one.
  bool ScanAbbrechen() override;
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

  meldungen::Hub& Meldungen() override { return *meld_; }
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
  dienst::Zustand zustand() const;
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
  basis::Status ModulSchalten(const std::string& modul, bool an) override;
  // The status record, as the heartbeat sends it and the state view shows it.
  protokoll::Status StatusBericht() const;
  // Runs the local interface server until `ctx` ends; a failure is logged
  // and retried after kOberflaecheNeuerVersuch.
  void ui(const basis::Kontext& ctx);

  // Admits one interface operation while the agent is not stopping (false
  // once the stop has begun); the stop waits until every admitted one has
  // left before it closes anything.
  class Zutritt {
   public:
    explicit Zutritt(Agent& a);
    ~Zutritt();
    Zutritt(const Zutritt&) = delete;
    Zutritt& operator=(const Zutritt&) = delete;
    explicit operator bool() const { return ok_; }

   private:
    Agent& a_;
    bool ok_ = false;
  };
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
  protokoll::Status statusAus(const konfig::Daten& d, size_t quarantaene) const;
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

  dienst::Zustand zustand_;                  // (L)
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
  // Interface operations under way, and whether new ones are refused.
  std::mutex zutrittMu_;
  std::condition_variable zutrittCv_;
  int zutritte_ = 0;                         // (zutrittMu_)
  bool zutrittZu_ = false;                   // (zutrittMu_)
  std::atomic<bool> haengt_{false};

  std::string lokalToken_;
  std::string adminToken_;
  std::string daten_;
};

}  // namespace norva::dienst
