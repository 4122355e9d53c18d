// `anmelden`: enrol this device with an account, through the service when
// it runs, else by itself.
#include <iostream>
#include <string>

#include "agent/basis/format.h"
#include "agent/basis/json.h"
#include "agent/basis/text.h"
#include "agent/helfer/helfer.h"
#include "agent/i18n/sprache.h"
#include "agent/konfig/konfig.h"
#include "agent/konfig/schutz.h"
#include "agent/version/version.h"
#include "cmd/norva-security/befehle.h"
#include "cmd/norva-security/flaggen.h"

namespace norva::cmd {

using i18n::W;

namespace {

constexpr auto kAnmeldeFrist = std::chrono::seconds(40);

// Stands in for the enrolment with the management server until the server
// client exists; it refuses with the same words as the agent's enrolment.
basis::Resultat<std::string> anmeldenNochNichtVerfuegbar(const basis::Kontext&, konfig::Konfig&,
                                                         const std::string&, const std::string&,
                                                         const std::string&) {
  return basis::Fehler::Neu(W("Die Anmeldung an einem Verwaltungsserver ist in dieser Version noch nicht verfügbar.",
                              "Enrolment with a management server is not available in this build yet."));
}

std::string alsAdministrator(const basis::Fehler& f) {
  return basis::Format("%v (%s)", f, W("als Administrator ausführen", "run as administrator"));
}

// Without the service: this process writes konfig.json itself, so it must
// only ever get here when no agent runs that could write it at the same time.
int anmeldenOhneDienst(const std::string& schluessel, FlagSatz& fs, Umgebung& u) {
  if (basis::Status s = konfig::Absichern(); !s) return Fehlerausgabe(u, alsAdministrator(s.fehler()));
  auto k = konfig::Konfig::Laden(konfig::Pfad());
  if (!k) return Fehlerausgabe(u, alsAdministrator(k.fehler()));
  std::string server = fs.HoleText("server");
  if (server.empty()) server = (*k)->Lesen().Server;
  if (server.empty()) server = std::string(version::StandardServerURL());
  auto konto = anmeldenNochNichtVerfuegbar(u.ctx.MitFrist(kAnmeldeFrist), **k, schluessel, fs.HoleText("name"),
                                           server);
  if (!konto) return Fehlerausgabe(u, konto.fehler().Meldung());
  u.aus << W("Gerät ist verbunden mit „", "Device connected to “") << *konto << W("“.", "”.") << "\n";
  return 0;
}

}  // namespace

int AnmeldenBefehl(const std::vector<std::string>& args, Umgebung& u) {
  FlagSatz fs("anmelden");
  fs.Text("server", "", AnmeldenServerHilfe());
  fs.Text("name", "", "Gerätename");
  // The key is the first argument that is no flag; "-" stands in its place
  // so that the key never shows in the process list.
  std::string schluessel;
  bool gefunden = false;
  std::vector<std::string> flaggen;
  for (const std::string& a : args) {
    if (!gefunden && (a == "-" || !basis::BeginntMit(a, "-"))) {
      schluessel = a;
      gefunden = true;
      continue;
    }
    flaggen.push_back(a);
  }
  switch (fs.Parse(flaggen)) {
    case FlagSatz::Ausgang::Ok:
      break;
    case FlagSatz::Ausgang::Hilfe:
      u.err << fs.Liste() << AnmeldenSchluesselHilfe();
      return 0;
    case FlagSatz::Ausgang::Fehler:
      u.err << fs.Meldung() << "\n" << fs.Liste() << AnmeldenSchluesselHilfe();
      return 2;
  }
  if (schluessel == "-") {
    std::string zeile;
    std::getline(std::cin, zeile);
    schluessel = std::string(basis::Trimme(zeile));
  }
  if (schluessel.empty()) return Fehlerausgabe(u, W("Installationsschlüssel fehlt", "installation key missing"));

  const basis::Json auftrag = {
      {"Schluessel", schluessel}, {"Name", fs.HoleText("name")}, {"Server", fs.HoleText("server")}};
  basis::Status s = helfer::Anfrage("POST", "/lokal/anmelden", &auftrag, nullptr, true);
  if (s) {
    u.aus << W("Gerät ist verbunden.", "Device connected.") << "\n";
    return 0;
  }
  // Only "no service" may lead to enrolling here: any answer of a running
  // agent is its word, whatever its text says.
  if (!s.fehler().Ist(helfer::ErrNichtErreichbar) && !s.fehler().Ist(helfer::ErrKeinToken)) {
    return Fehlerausgabe(u, s.fehler().Meldung());
  }
  return anmeldenOhneDienst(schluessel, fs, u);
}

}  // namespace norva::cmd
