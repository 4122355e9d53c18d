// The autostart monitor: what starts by itself, how it is judged, and which
// entries have been seen before.
//
// `Sammle` and `Programm` keep no state and only read below the root they
// are given, never following a link out of it; they never run what they
// read. `Waechter` remembers the identities of the last round's entries in
// "autostart.json" so that a restart does not report them again. Its mutex
// guards the baseline, the first-round flag and the conspicuous list only;
// it is not held while files are collected or checked, so `Auffaellig` may
// be called from any thread while `Pruefe` runs on the agent's task. One
// round runs at a time (`Pruefe` is not re-entered).
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/json.h"
#include "agent/basis/kontext.h"
#include "agent/engine/engine.h"

namespace norva::autostart {

// One autostart entry.
struct Eintrag {
  std::string Ort;      // "run_hklm", "run_hkcu", "startordner", "aufgabe" or "dienst"
  std::string Eintrag_; // what causes the start: file or link path, task path, value name
  std::string Befehl;   // the command line as written
  std::string Datei{};  // the program file, when the source names it directly; else empty
  // Report only when the rating is not "ok" (lines of shell start files,
  // where an edited alias is noise but an added download is not).
  bool NurVerdacht = false;

  // 24 lower-case hex characters: the first 12 bytes of
  // SHA-256(Ort NUL Eintrag NUL Befehl). `Datei` is not part of it.
  std::string Schluessel() const;
  // {"ort", "eintrag", "befehl", "datei" (left out when empty)}
  basis::Json AlsJson() const;

  bool operator==(const Eintrag&) const = default;
};

// An evaluated entry.
struct Bewertet : Eintrag {
  std::string SHA256;      // of the checked program file; empty when not checked
  std::string Bewertung = "ok";  // "ok", "verdacht" or "boese"
  std::optional<engine::Erkennung> Erkennung_;  // the engine's detection of the program file
  std::string Grund;       // the matched part of the command line

  // The entry's fields inline, then "sha256", "bewertung", "erkennung",
  // "grund" (empty or absent ones left out).
  basis::Json AlsJson() const;
};

// Everything that starts by itself below `wurzel` ("/" for the running
// system), in the order of the sources: machine-wide shell start files and
// preloads, units enabled for every user, each user's shell start files and
// units ("run_hklm", "run_hkcu"), XDG autostart files ("startordner"), cron
// jobs, cron folders and timers ("aufgabe"), enabled system units
// ("dienst"). Unreadable places give nothing.
std::vector<Eintrag> Sammle(std::string_view wurzel = "/");

// The program named by a command line, before any look at the disk: the
// quoted text, else up to the first ".exe", else the first word; %NAME% is
// replaced by the variable's value when that is not empty, then $NAME and
// ${NAME} by the value (empty when unset).
std::string ProgrammText(std::string_view befehl);
// `ProgrammText` when it is an absolute path that exists below `wurzel` as a
// regular file (links followed, never out of the root), joined with
// `wurzel` as `pfade` joins; else "". A bare name is not searched for.
std::string Programm(std::string_view befehl, std::string_view wurzel = "/");

// Rates one entry: the suspicious-command pattern on `Befehl`, then the
// engine's check of `Datei` or of `Programm(Befehl)` (found below
// `wurzel`; the engine is given the joined path). `engine` may be null.
Bewertet bewerte(const basis::Kontext& ctx, const engine::Engine* engine, const Eintrag& e,
                 std::string_view wurzel = "/");

// The scheduled tasks below a Windows Tasks folder (walked to every depth,
// links and files over 1 MiB passed over, names in sorted order): one
// "aufgabe" per command line, named by its path below the folder with
// backslashes ("\\Microsoft\\Update").
std::vector<Eintrag> Aufgaben(const std::string& ordner);

class Waechter {
 public:
  // Reads the baseline from `pfad`. A file that cannot be read gives an
  // empty baseline and a first round that reports only what is not "ok";
  // a file that does not decode gives an empty baseline without that.
  static Waechter Neu(std::string pfad);
  // Only for the root used to find program files (tests use fixture roots).
  static Waechter Neu(std::string pfad, std::string wurzel);

  Waechter(Waechter&& o) noexcept;
  Waechter(const Waechter&) = delete;
  Waechter& operator=(const Waechter&) = delete;

  // One round over `eintraege` (from `Sammle`): rates each and returns
  // those to report, in order: new since the last round; in the first
  // round only those not "ok"; `NurVerdacht` ones only when not "ok".
  // Replaces the baseline and rewrites the file (a failed write only means
  // the next start compares against the older file). A round whose context
  // ends before it is through reports nothing and changes nothing.
  std::vector<Bewertet> Pruefe(const basis::Kontext& ctx, const engine::Engine* engine,
                               const std::vector<Eintrag>& eintraege);

  // A copy of the last round's entries that were not "ok".
  std::vector<Bewertet> Auffaellig() const;

 private:
  Waechter(std::string pfad, std::string wurzel, std::set<std::string> grund, bool erster);

  mutable std::mutex mu_;
  std::string pfad_;
  std::string wurzel_;
  std::set<std::string> grund_;  // guarded by mu_
  bool erster_;                  // guarded by mu_
  std::vector<Bewertet> auffaellig_;  // guarded by mu_
};

}  // namespace norva::autostart
