// Installing the service on this machine and removing it again.
//
// Linux form. `Installieren` copies the running program to `InstallOrt()`
// (/opt/norva-security/norva-security), writes the systemd unit
// "norva-security.service" to /etc/systemd/system (anew each time; an
// admin's changes belong in drop-ins, which stay), the session helper's
// autostart entry to /etc/xdg/autostart and the menu entry "Norva Security"
// to /usr/local/share/applications, then enables and starts the unit.
// Called by the package (`paket`), the program, the unit (in
// /lib/systemd/system) and the menu entry (in /usr/share/applications) are
// already in place and only the autostart entry is written: a package's
// file in /etc would be a conffile and outlive the package's removal,
// starting the helper of a program that is gone.
//
// `Deinstallieren` stops and disables the unit, removes what installing
// wrote, the hosts-file block and the ransomware decoys, and the program's
// ".alt", ".kaputt" and ".neu" files; the data directory only when asked.
// The program file stays: it may be the very program that runs this.
//
// Both run once per process, from the command line; nothing here is
// shared between threads. Every place is taken below `Anlage::Wurzel`, so
// tests work in a folder of their own with a fake service manager.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/dienst/dienstverwaltung.h"

namespace norva::dienst {

// "bitte als Administrator ausführen"
extern const basis::Fehler ErrKeinAdmin;
// The install folder belongs to another user than root, or others may
// write into it.
extern const basis::Fehler ErrUnsicheresInstallVerzeichnis;

inline constexpr const char* kUnitName = "norva-security.service";
// Where installing writes, below the root.
inline constexpr const char* kUnitPfad = "/etc/systemd/system/norva-security.service";
inline constexpr const char* kHelferPfad = "/etc/xdg/autostart/norva-security-helfer.desktop";
// Not "norva-security.desktop": the helper's per-user entry of that name
// would hide it.
inline constexpr const char* kMenuePfad = "/usr/local/share/applications/norva-security-oeffnen.desktop";

// The unit and the two desktop entries, as installing and the package
// write them.
std::string UnitText();
std::string HelferEintrag();
std::string MenueEintrag();

// Where installing works and with what; the defaults are this machine.
struct Anlage {
  // The folder that stands for "/" for every place written or removed
  // (the data directory and the hosts file come from their environment
  // variables as always).
  std::string Wurzel = "/";
  // null: systemd below `Wurzel`.
  std::shared_ptr<Dienstverwaltung> Verwaltung;
  // The running program's path (empty: pfade::Programm()) and where its
  // bytes are read from.
  std::string Programm;
  std::string Quelle = "/proc/self/exe";
  // null: whether the process runs as root.
  std::function<bool()> IstAdmin;
};

struct Installiert {
  bool Gestartet = false;
  // For the user, in the process language; empty when there is nothing to
  // say.
  std::string Hinweis;
};

// Fails with ErrKeinAdmin, the data directory's protection error, the
// copy's error, "Dienst anlegen: %w" (unit not written, reload or enable
// failed) or "Dienst starten: %w". Without a running systemd the unit is
// enabled offline and not started: that succeeds with a hint that the
// service starts at the next boot. Errors writing the desktop entries are
// ignored.
basis::Resultat<Installiert> Installieren(bool paket, const Anlage& a = {});

// Fails only with ErrKeinAdmin; every other failure is ignored and the
// steps that work are done.
basis::Status Deinstallieren(bool paket, bool datenLoeschen, const Anlage& a = {});

// ---- Internal, exposed for tests ----

// Whether the process runs as root.
bool istAdmin();

// Copies the program into `ziel` unless `programm` is `ziel` already. The
// folder is created (0755) if missing and refused when root does not own
// it or group or others may write into it. The bytes of `quelle` go into
// `ziel` + ".neu", made new (a stale one removed first, never through a
// link, 0755), flushed and renamed over `ziel`; then the folder is
// flushed. Every failure is returned, and a half-written ".neu" removed.
basis::Status kopiereSelbst(const std::string& programm, const std::string& quelle, const std::string& ziel);

// Removes the hosts-file block (and flushes the resolver caches when the
// file changed), the decoys, and with `datenLoeschen` the data directory,
// never following a link.
void aufraeumen(bool datenLoeschen, const Anlage& a);

}  // namespace norva::dienst
