// Bridge to an external scanner (ClamAV).
//
// `FindeClamAV` looks for the ClamAV daemon on 127.0.0.1:3310 and for the
// programs clamdscan and clamscan, reads the version once and returns an
// immutable handle (or nothing when none of them is there). `Pruefe` asks
// about one file: through the daemon (INSTREAM, files up to 25 MiB) or
// through clamdscan; clamscan only when the caller allows it. Every request
// opens its own connection or child process, so any number of threads may
// ask at the same time.
//
// The daemon is used only while its listening socket belongs to root or to
// the ClamAV service account ("clamav"): the port is unprivileged, and a
// stranger listening there would otherwise receive every file and could
// answer FOUND for any of them. The owner is checked when the daemon is
// found and again on every connection; a listener of anyone else counts as
// no daemon. Answers are capped at 4 KiB; on the command line the path
// follows "--", so a file named like an option is never read as one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"

namespace norva::engine {

struct ClamAVAntwort {
  std::string name;                    // detection name, empty when clean
  std::optional<basis::Fehler> fehler;
};

// The handle the engine holds (see ClamAVBruecke below).
class ClamAV {
 public:
  virtual ~ClamAV() = default;
  // The version text fixed when the handle was found; enters the engine
  // fingerprint. "1.4.6", "1.0.3/26543" or "vorhanden".
  virtual std::string Version() = 0;
  virtual ClamAVAntwort Pruefe(const basis::Kontext& ctx, const std::string& pfad, int64_t groesse,
                               bool kommandozeileErlaubt) = 0;
};

extern const basis::Fehler ErrKeinClamAV;        // "kein ClamAV"
extern const basis::Fehler ErrClamdNichtVertraut;  // listener of a foreign account
extern const basis::Fehler ErrClamdAntwortZuLang;  // answer over 4 KiB
// "zeitlimit überschritten", the command runner's time-out.
inline const basis::Fehler& ErrZeitlimit = ausfuehren::ErrZeitlimit;

// ---- Running a command-line program -------------------------------------

// What a program run gives: the combined standard output and error, the
// exit code (-1 when the child ended without one, e.g. by a signal) and an
// error only when the run itself failed or its time limit passed.
struct LaufAusgabe {
  std::string ausgabe;
  int code = 0;
  std::optional<basis::Fehler> fehler;
};

// Runs `programm` with `args` (no shell, no input) until it ends, the time
// limit passes (error ErrZeitlimit, output so far, code 0) or `ctx` ends
// (the child is killed and reported with its exit status).
using Befehlslaeufer =
    std::function<LaufAusgabe(const basis::Kontext& ctx, std::chrono::milliseconds zeitlimit,
                              const std::string& programm, const std::vector<std::string>& args)>;

// The platform's runner: the child gets its own process group, which is
// killed as a whole when the time limit passes or `ctx` ends, and is always
// reaped (the shared command runner).
LaufAusgabe LaufeBefehl(const basis::Kontext& ctx, std::chrono::milliseconds zeitlimit,
                        const std::string& programm, const std::vector<std::string>& args);

// ---- The bridge -----------------------------------------------------------

// Reads up to `n` bytes of content into `ziel`; 0 at the end of the content.
using Inhaltsleser = std::function<basis::Resultat<size_t>(char* ziel, size_t n)>;

// Where and how the bridge looks. The defaults are the production values;
// tests change the port, the search places and the runner.
struct ClamAVEinstellungen {
  uint16_t port = 3310;  // on 127.0.0.1
  // Program search path in the form of PATH; nothing means the process's PATH.
  std::optional<std::string> suchpfad;
  // Searched after the search path, in this order.
  std::vector<std::string> ordner = {"/usr/bin", "/usr/local/bin", "/opt/homebrew/bin",
                                     "/opt/local/bin"};
  Befehlslaeufer laeufer;  // empty: LaufeBefehl
  // Accounts whose listener is trusted; nothing means root and "clamav".
  std::optional<std::vector<uint32_t>> vertraut;
  std::chrono::milliseconds findeFrist{300};
  std::chrono::milliseconds verbindeFrist{2000};
  std::chrono::milliseconds austauschFrist{60000};
};

class ClamAVBruecke final : public ClamAV {
 public:
  ClamAVBruecke(ClamAVEinstellungen e, bool daemon, std::string clamdscan, std::string clamscan);

  std::string Version() override { return version_; }
  ClamAVAntwort Pruefe(const basis::Kontext& ctx, const std::string& pfad, int64_t groesse,
                       bool kommandozeileErlaubt) override;

  // Reads the version afresh: daemon "VERSION", else "--version" of
  // clamdscan or clamscan; "vorhanden" when none is recognisable.
  std::string version() const;
  // One daemon exchange: "z" + wort + 00, then the content in chunks when
  // `inhalt` is given. The answer without trailing 00 and line feeds.
  basis::Resultat<std::string> befehl(const basis::Kontext& ctx, std::string_view wort,
                                      const Inhaltsleser* inhalt) const;

  const std::string& netz() const { return netz_; }        // "tcp" or empty
  const std::string& adresse() const { return adresse_; }  // "127.0.0.1:3310" or empty
  const std::string& clamdscan() const { return clamdscan_; }
  const std::string& clamscan() const { return clamscan_; }

 private:
  friend std::shared_ptr<ClamAVBruecke> FindeClamAV(ClamAVEinstellungen e);

  ClamAVEinstellungen e_;
  std::string netz_;
  std::string adresse_;
  std::string clamdscan_;
  std::string clamscan_;
  std::string version_;
};

// Looks for a usable daemon or command-line scanner; nothing if none.
std::shared_ptr<ClamAV> FindeClamAV();
std::shared_ptr<ClamAVBruecke> FindeClamAV(ClamAVEinstellungen e);

// ---- Pure pieces, tested on their own ------------------------------------

// "ClamAV 1.4.6/27000/Mon ..." -> "1.4.6/27000"; "ClamAV 1.4.6" -> "1.4.6";
// no version -> "vorhanden".
std::string VersionAusText(std::string_view text);
// The detection name in a daemon answer ("stream: Name FOUND"), or empty.
std::string NameAusDaemonAntwort(std::string_view antwort);
// The detection name in clamdscan/clamscan output after exit code 1; the
// first "<path>: <name> FOUND" line, else "ClamAV.Treffer".
std::string NameAusAusgabe(std::string_view ausgabe);

// ---- Platform parts (clamav_*_linux.cpp) ---------------------------------

// Full path of an executable `name` in the search path, then in the folders;
// empty when not found. Empty and relative search path entries are skipped.
std::string SucheProgramm(const std::string& name, const std::optional<std::string>& suchpfad,
                          const std::vector<std::string>& ordner);
// True when a trusted daemon accepts a connection within `frist`.
bool ClamdErreichbar(uint16_t port, std::chrono::milliseconds frist,
                     const std::optional<std::vector<uint32_t>>& vertraut);
// The exchange behind ClamAVBruecke::befehl.
basis::Resultat<std::string> ClamdAustausch(const basis::Kontext& ctx, const ClamAVEinstellungen& e,
                                            std::string_view wort, const Inhaltsleser* inhalt);
// Opens a regular file for reading and asks the daemon about its content.
basis::Resultat<std::string> ClamdPruefeDatei(const basis::Kontext& ctx, const ClamAVEinstellungen& e,
                                              const std::string& pfad);

}  // namespace norva::engine
