// The detection engine: one file in, at most one detection out.
//
// An `Engine` holds its signature set and options in an immutable snapshot
// that is replaced whole (copy, change, recompute the fingerprint, publish)
// under a readers-writer lock. `PruefeDatei` takes the snapshot once and then
// works without locks, so any number of threads may check files while the
// owner swaps signatures or options.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"
#include "agent/basis/kontext.h"
#include "agent/basis/krypto.h"
#include "agent/engine/cache.h"
#include "agent/engine/clamav.h"
#include "agent/engine/cloud.h"
#include "agent/engine/formate/typ.h"
#include "agent/engine/hashdb.h"
#include "agent/engine/orte.h"
#include "agent/engine/regeln/regeln.h"

namespace norva::engine {

// The types of the facade's public fields that come from the packages
// below it, named here as well, so that callers need not know where they
// live.
using formate::Typ;
using regeln::Regelsatz;

struct Erkennung {
  std::string Name;
  std::string Engine;      // "hash", "cloud", "clamav", "regel", "heuristik"
  std::string Schwere;     // "kritisch", "hoch", "mittel", "niedrig"
  std::string Sicherheit;  // "sicher", "verdacht"
  std::map<std::string, basis::Json> Details;  // sorted by key

  // {"name", "engine", "schwere", "sicherheit", "details" (left out when empty)}
  basis::Json AlsJson() const;
  static std::optional<Erkennung> AusJson(const basis::Json& j);
};

// The result of checking one file.
struct Ergebnis {
  std::string Pfad;       // as passed to PruefeDatei
  std::string SHA256;     // hex digest of the content (from the cache on a hit); empty when not read through
  int64_t Groesse = 0;    // bytes, as the file was looked at before it was opened
  int64_t Mtime = 0;      // modification time, nanoseconds since the epoch
  Typ Typ_ = Typ::Daten;  // recognised from the first bytes and the name
  std::optional<Erkennung> Erkennung_;  // the one detection, if any
  // Why the file was not checked to the end, as the system's text; empty
  // when it was (or when only `Fehler` says why, as for a cancelled check):
  //   "kein_zugriff"  it could not be looked at, opened or read at its start (`Fehler` set)
  //   "lesefehler"    a read failed part-way through the content (`Fehler` set)
  //   "keine_datei"   not a regular file (a link, folder, FIFO, device), or replaced while opened
  //   "zu_gross"      larger than Optionen::MaxGroesse
  //   "ausnahme"      excluded by its path, extension or digest; never remembered as clean
  std::string Uebersprungen;
  std::optional<basis::Fehler> Fehler;  // the error that ended the check (the context's when cancelled)
  bool AusCache = false;                // a clean verdict from the result cache; the content was not read
  bool CloudKandidat = false;           // no detection, and of a kind the cloud can judge (see CloudPruefen)
  std::string archivPfad;               // for a detection in an archive: the member's path inside it
};

// How the engine checks. Part of the published snapshot: a change takes
// effect for checks that start after SetzeOptionen. MaxGroesse, Archive and
// PUA enter the fingerprint of clean verdicts, so changing one makes every
// cached verdict a miss; the exclusions do not (an excluded file is never
// cached as clean).
struct Optionen {
  // Files larger than this many bytes are skipped ("zu_gross") without
  // being read. 0 (or less): no limit. Default 200 MiB.
  int64_t MaxGroesse = 209715200;
  // Open ZIP, gzip and tar archives and check their members (within the
  // archive budget, formate/mitglied.h). Default on.
  bool Archive = true;
  // Report hits of rules on the content whose category is one of the
  // potentially unwanted programs ("pua", "hacktool", "tool", "adware",
  // "riskware"; hits in macro text are reported either way). Default on.
  bool PUA = true;
  // Mark clean files of the kinds the cloud can judge as candidates, and
  // let CloudPruefen ask about them; needs a component (SetzeCloud).
  // Default off.
  bool Cloud = false;
  // Ask the external scanner about files the engine found nothing in;
  // needs a bridge (SetzeClamAV). Default off.
  bool ClamAV = false;
  // Content digests (lower-case hex SHA-256) that are never reported
  // ("ausnahme"). Empty: none.
  std::set<std::string> AusnahmeHashes;
  // Path patterns and extensions that are skipped ("ausnahme"), as
  // ausnahmen.h reads them. Empty: none.
  std::vector<std::string> AusnahmePfade;
  std::vector<std::string> AusnahmeEndungen;
  // The agent's own folders (its data and program folders), always
  // skipped. Empty: none.
  std::vector<std::string> EigeneOrte;
};

struct DigestVergleich {
  bool operator()(const basis::Digest& a, const basis::Digest& b) const { return a < b; }
};

struct Satz {
  std::string Version;
  std::vector<std::shared_ptr<HashDB>> Hashes;
  std::map<basis::Digest, std::string, DigestVergleich> Namen;
  std::shared_ptr<const Regelsatz> Regeln;
  int64_t Domains = 0;
};

// The published snapshot; never changed after publication.
struct satzOpt {
  std::shared_ptr<const Satz> satz;
  Optionen opt;
  uint64_t kennung = 0;
  std::shared_ptr<ClamAV> clam;
  std::shared_ptr<Cloud> cloud;
};

// Ranking of detections.
int schwereRang(const std::string& schwere);
int engineRang(const std::string& engine);
int punktzahl(const Erkennung& e);
bool puaKategorie(const std::string& kategorie);

class Engine {
 public:
  explicit Engine(std::shared_ptr<Cache> cache);
  static std::unique_ptr<Engine> Neu(std::shared_ptr<Cache> cache) {
    return std::make_unique<Engine>(std::move(cache));
  }

  void SetzeSatz(std::shared_ptr<const Satz> satz);
  void SetzeOptionen(Optionen opt);
  void SetzeCloud(std::shared_ptr<Cloud> cloud);
  void SetzeClamAV(std::shared_ptr<ClamAV> clam);

  std::shared_ptr<const satzOpt> aktuell() const;

  Ergebnis PruefeDatei(const basis::Kontext& ctx, const std::string& pfad) const;
  // Asks the cloud about the results that are cloud candidates without a
  // detection and sets a detection on those it judges malicious, in place.
  // Without a cloud component, or with the option off, it changes nothing.
  void CloudPruefen(const basis::Kontext& ctx, const std::vector<Ergebnis*>& ergebnisse) const;
  std::string ClamAVVersion() const;
  bool Ausgenommen(const std::string& pfad) const;
  void CacheSchreiben();
  void Schliessen();

 private:
  template <typename F>
  void aendere(F&& aenderung);

  mutable std::shared_mutex mu_;
  std::shared_ptr<const satzOpt> so_;
  std::shared_ptr<Cache> cache_;
  Downloadorte downloadorte_;
};

// The fingerprint of everything that decides a clean verdict.
uint64_t berechneKennung(const satzOpt& so);

// Waits for `dauer` or until the context ends; false if it ended.
bool Pause(const basis::Kontext& ctx, basis::Uhr::duration dauer);

}  // namespace norva::engine
