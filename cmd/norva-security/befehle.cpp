#include "cmd/norva-security/befehle.h"

#include <unistd.h>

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

int fehler(Umgebung& u, const std::string& meldung) {
  u.err << W("Fehler: ", "Error: ") << meldung << "\n";
  return 1;
}

// Parses a command's flags; returns -1 to go on, else the exit code.
int parseFlaggen(FlagSatz& fs, const std::vector<std::string>& args, Umgebung& u) {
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
  return 2;
}

std::string nochNicht(const std::string& wort) {
  return basis::Format(W("der Befehl %q ist in dieser Ausgabe noch nicht verfügbar",
                         "the command %q is not available in this build yet"),
                       wort);
}

// The service client is not part of this build: every request fails as an
// unreachable service does.
std::string dienstNichtErreichbar() {
  return W("Norva-Security-Dienst nicht erreichbar", "Norva Security service not reachable");
}

std::string absolut(const std::string& p) {
  if (!p.empty() && p[0] == '/') return pfade::Saeubere(p);
  char puffer[4096];
  if (::getcwd(puffer, sizeof puffer) == nullptr) return {};
  return pfade::Saeubere(std::string(puffer) + "/" + p);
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
    if (wert == nullptr || *wert == '\0' || pfade::Saeubere(wert) == standard) continue;
    return basis::Format(W("%s ist gesetzt, der installierte Dienst verwendet es nicht; bitte ohne %s aufrufen",
                           "%s is set, which the installed service does not use; please run without %s"),
                         name, name);
  }
  return {};
}

int scan(const std::vector<std::string>& args, Umgebung& u) {
  std::vector<std::string> pfade;
  for (const std::string& a : args) {
    if (a == "schnell" || a == "voll") continue;
    std::string p = absolut(a);
    if (!p.empty()) pfade.push_back(std::move(p));
  }
  const std::string meldung = dienstNichtErreichbar();
  const bool ausweichen = meldung.find("erreichbar") != std::string::npos ||
                          meldung.find("reachable") != std::string::npos ||
                          meldung.find("token") != std::string::npos || meldung.find("Token") != std::string::npos;
  if (!pfade.empty() && ausweichen) return DirektScan(pfade, u);
  return fehler(u, meldung);
}

}  // namespace

int Ausfuehren(const std::vector<std::string>& argv, Umgebung& u) {
  if (argv.size() < 2) {
    u.aus << Hilfetext() << "\n";
    return 0;
  }
  const std::string& wort = argv[1];
  const std::vector<std::string> args(argv.begin() + 2, argv.end());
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
  if (wort == "scan") return scan(args, u);
  if (wort == "status" || wort == "oeffnen" || wort == "anmelden" || wort == "helfer") {
    return fehler(u, nochNicht(wort));
  }
  if (wort == "dienst") {
    FlagSatz fs("dienst");
    fs.Bool("vordergrund", false, "im Vordergrund laufen (Logs auf stderr)");
    if (int c = parseFlaggen(fs, args, u); c >= 0) return c;
    return dienst::Starte(fs.HoleBool("vordergrund"), u.ctx);
  }
  if (wort == "installieren") {
    FlagSatz fs("installieren");
    fs.Bool("paket", false, "vom Paketmanager aufgerufen (Dateien liegen schon)");
    fs.Text("schluessel", "", "Installationsschlüssel (optional)");
    fs.Text("server", "", "Server-URL");
    if (int c = parseFlaggen(fs, args, u); c >= 0) return c;
    if (std::string f = fremderOrt(); !f.empty()) return fehler(u, f);
    auto r = dienst::Installieren(fs.HoleBool("paket"));
    if (!r) return fehler(u, r.fehler().Meldung());
    if (!r->Hinweis.empty()) u.aus << r->Hinweis << "\n";
    // Enrolment needs the service client, which this build does not have.
    if (!fs.HoleText("schluessel").empty()) return fehler(u, nochNicht("anmelden"));
    u.aus << W("Norva Security ist installiert.", "Norva Security is installed.") << "\n";
    return 0;
  }
  if (wort == "deinstallieren") {
    FlagSatz fs("deinstallieren");
    fs.Bool("paket", false, "vom Paketmanager aufgerufen");
    fs.Bool("daten-loeschen", false, "auch Konfiguration, Quarantäne und Signaturen löschen");
    if (int c = parseFlaggen(fs, args, u); c >= 0) return c;
    if (std::string f = fremderOrt(); !f.empty()) return fehler(u, f);
    if (basis::Status s = dienst::Deinstallieren(fs.HoleBool("paket"), fs.HoleBool("daten-loeschen")); !s) {
      return fehler(u, s.fehler().Meldung());
    }
    u.aus << W("Norva Security wurde entfernt.", "Norva Security was removed.") << "\n";
    return 0;
  }
  u.aus << Hilfetext() << "\n";
  return 2;
}

}  // namespace norva::cmd
