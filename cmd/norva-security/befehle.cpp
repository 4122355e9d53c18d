/*
 * Dispatches one process's command word to its handler and turns each outcome into an exit code.
 * Ausfuehren takes argv[1] as the word and passes the rest as args. Help and version are answered
 * directly, and status, scan, oeffnen and anmelden go to their own handlers. dienst, installieren
 * and deinstallieren parse their own flags through parseFlaggen, and the last two refuse when
 * fremderOrt reports an overridden location. Exit code 0 means success or help, 1 comes through
 * Fehlerausgabe, and 2 means a usage or flag error; installieren can chain into AnmeldenBefehl
 * with the key and server.
 */
#include "cmd/norva-security/befehle.h"

#include <cstdlib>
#include <ostream>
#include <utility>

#include "agent/basis/format.h"
#include "agent/dienst/installieren.h"
#include "agent/dienst/starten.h"
#include "agent/pfade/pfade.h"
#include "cmd/norva-security/flaggen.h"
#include "agent/i18n/sprache.h"

namespace norva::cmd {

using i18n::W;

namespace {

// Parses a command's flags; returns -1 to go on, else the exit code.
int parseFlaggen(FlagSatz& fs, const std::vector<std::string>& args, Umgebung& u) {
  // Parse's three outcomes map to -1, 0 and 2; since every exit code is non-negative, callers test
  // c >= 0 to know the help or error text is already written and return c.
  switch (fs.Parse(args)) {
    case FlagSatz::Ausgang::Ok:
      return -1;
    case FlagSatz::Ausgang::Hilfe:
      u.err << fs.Liste();
      return 0;
    case FlagSatz::Ausgang::Fehler:
      u.err << fs.Meldung() << "\n" << fs.Liste();
      return 2;
  }
  // Reached only if Parse returns a value outside the three enumerators; treated like a flag
  // error.
  return 2;
}

std::string nochNicht(const std::string& wort) {
  // Used for the word "helfer", which is recognised but ends through Fehlerausgabe with exit code
  // 1 instead of showing the usage text.
  return basis::Format(W("der Befehl %q ist in dieser Ausgabe noch nicht verfügbar",
                         "the command %q is not available in this build yet"),
                       wort);
}

// The installed service runs without this shell's environment: a data
// directory or hosts file named by KOVRA_DATEN or KOVRA_HOSTS is not the one
// it uses, and installing or removing against it would protect, clean or
// delete the wrong place. Empty when neither points elsewhere.
std::string fremderOrt() {
  const std::pair<const char*, const char*> orte[] = {{"KOVRA_DATEN", "/var/lib/norva-security"},
                                                      {"KOVRA_HOSTS", "/etc/hosts"}};
  for (const auto& [name, standard] : orte) {
    const char* wert = std::getenv(name);
    // A variable that is unset, empty, or equal to its default after pfade::Saeubere is not
    // reported.
    if (wert == nullptr || *wert == '\0' || pfade::Saeubere(wert) == standard) continue;
    // Only the first variable found is named, checked in the order of orte, so with both set the
    // message names the data directory's variable.
    return basis::Format(W("%s ist gesetzt, der installierte Dienst verwendet es nicht; bitte ohne %s aufrufen",
                           "%s is set, which the installed service does not use; please run without %s"),
                         name, name);
  }
  return {};
}

}  // namespace

int Fehlerausgabe(Umgebung& u, const std::string& meldung) {
  u.err << W("Fehler: ", "Error: ") << meldung << "\n";
  return 1;
}

int Ausfuehren(const std::vector<std::string>& argv, Umgebung& u) {
  if (argv.size() < 2) {
    u.aus << Hilfetext() << "\n";
    return 0;
  }
  const std::string& wort = argv[1];
  const std::vector<std::string> args(argv.begin() + 2, argv.end());
  // Words of fewer than 2 or more than 14 characters get the usage text and exit code 2 before any
  // comparison; "-h" and "-v" have exactly 2 characters and pass.
  if (wort.size() < 2 || wort.size() > 14) {
    u.aus << Hilfetext() << "\n";
    return 2;
  }
  if (wort == "hilfe" || wort == "help" || wort == "-h" || wort == "--help") {
    u.aus << Hilfetext() << "\n";
    return 0;
  }
  if (wort == "version" || wort == "-v" || wort == "--version") {
    u.aus << Versionszeile() << "\n";
    return 0;
  }
  if (wort == "status") return StatusBefehl(u);
  if (wort == "scan") return ScanBefehl(args, u);
  if (wort == "oeffnen") return OeffnenBefehl(u);
  if (wort == "anmelden") return AnmeldenBefehl(args, u);
  if (wort == "helfer") return Fehlerausgabe(u, nochNicht(wort));
  if (wort == "dienst") {
    FlagSatz fs("dienst");
    fs.Bool("vordergrund", false, "im Vordergrund laufen (Logs auf stderr)");
    if (int c = parseFlaggen(fs, args, u); c >= 0) return c;
    return dienst::Starte(fs.HoleBool("vordergrund"), u.ctx);
  }
  if (wort == "installieren") {
    FlagSatz fs("installieren");
    fs.Bool("paket", false, "vom Paketmanager aufgerufen (Dateien liegen schon)");
    fs.Text("schluessel", "", InstallierenSchluesselHilfe());
    fs.Text("server", "", "Server-URL");
    if (int c = parseFlaggen(fs, args, u); c >= 0) return c;
    // Checked after the flags, so --help still answers with the variable set, and before
    // dienst::Installieren changes anything.
    if (std::string f = fremderOrt(); !f.empty()) return Fehlerausgabe(u, f);
    auto r = dienst::Installieren(fs.HoleBool("paket"));
    if (!r) return Fehlerausgabe(u, r.fehler().Meldung());
    if (!r->Hinweis.empty()) u.aus << r->Hinweis << "\n";
    if (const std::string schluessel = fs.HoleText("schluessel"); !schluessel.empty()) {
      // "-" goes on as it is: `anmelden` then reads the key from standard input.
      std::vector<std::string> anmelden = {schluessel};
      // The server flag is forwarded only when given, so without it anmelden chooses its own
      // server.
      if (!fs.HoleText("server").empty()) anmelden.insert(anmelden.end(), {"--server", fs.HoleText("server")});
      // A failed enrolment makes the command exit 1 without the installed message; nothing here
      // undoes the installation done above.
      if (AnmeldenBefehl(anmelden, u) != 0) return 1;
    }
    u.aus << W("Norva Security ist installiert.", "Norva Security is installed.") << "\n";
    return 0;
  }
  if (wort == "deinstallieren") {
    FlagSatz fs("deinstallieren");
    fs.Bool("paket", false, "vom Paketmanager aufgerufen");
    fs.Bool("daten-loeschen", false, "auch Konfiguration, Quarantäne und Signaturen löschen");
    if (int c = parseFlaggen(fs, args, u); c >= 0) return c;
    if (std::string f = fremderOrt(); !f.empty()) return Fehlerausgabe(u, f);
    if (basis::Status s = dienst::Deinstallieren(fs.HoleBool("paket"), fs.HoleBool("daten-loeschen")); !s) {
      return Fehlerausgabe(u, s.fehler().Meldung());
    }
    u.aus << W("Norva Security wurde entfernt.", "Norva Security was removed.") << "\n";
    return 0;
  }
  // Any other word of allowed length ends with the usage text on standard output and exit code 2.
  u.aus << Hilfetext() << "\n";
  return 2;
}

}  // namespace norva::cmd
