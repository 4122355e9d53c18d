// norva-signieren: makes a signed signature version for the publisher and
// for tests.
//
//   norva-signieren -schluessel KEY.pem -version V [-erstellt TEXT] [-aktuell] QUELLE SIGNATURDIR
//
// QUELLE holds hashes.txt, rule files *.json and domains.txt (each
// optional); the version folder SIGNATURDIR/V is written with a signed
// manifest.json. With -aktuell the pointer file SIGNATURDIR/aktuell names V,
// so an agent or the direct scan with that data directory loads it.
#include <iostream>

#include "agent/basis/datei.h"
#include "agent/basis/zeit.h"
#include "agent/signaturen/paket.h"
#include "cmd/norva-security/flaggen.h"

int main(int argc, char** argv) {
  norva::cmd::FlagSatz fs("norva-signieren");
  fs.Text("schluessel", "", "privater Ed25519-Schlüssel (PEM, PKCS#8)");
  fs.Text("version", "", "Versionsname (A-Z a-z 0-9 - . _)");
  fs.Text("erstellt", "", "Erstellungszeit (Standard: jetzt, RFC 3339 UTC)");
  fs.Bool("aktuell", false, "Zeigerdatei auf die neue Version setzen");
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (fs.Parse(args)) {
    case norva::cmd::FlagSatz::Ausgang::Hilfe:
      std::cerr << fs.Liste();
      return 0;
    case norva::cmd::FlagSatz::Ausgang::Fehler:
      std::cerr << fs.Meldung() << "\n" << fs.Liste();
      return 2;
    case norva::cmd::FlagSatz::Ausgang::Ok:
      break;
  }
  if (fs.Rest().size() != 2 || fs.HoleText("schluessel").empty() || fs.HoleText("version").empty()) {
    std::cerr << "Aufruf: norva-signieren -schluessel KEY.pem -version V [-erstellt TEXT] [-aktuell] QUELLE "
                 "SIGNATURDIR\n"
              << fs.Liste();
    return 2;
  }
  auto pem = norva::basis::LiesDatei(fs.HoleText("schluessel"), 1 << 20);
  if (!pem.ok()) {
    std::cerr << "Fehler: " << pem.fehler().Meldung() << "\n";
    return 1;
  }
  norva::signaturen::VersionAuftrag a;
  a.quelle = fs.Rest()[0];
  a.signaturDir = fs.Rest()[1];
  a.version = fs.HoleText("version");
  a.erstellt = fs.HoleText("erstellt");
  if (a.erstellt.empty()) a.erstellt = norva::basis::Rfc3339Utc(std::chrono::system_clock::now());
  a.privatPem = *pem;
  a.aktuell = fs.HoleBool("aktuell");
  if (auto s = norva::signaturen::BaueVersion(a); !s) {
    std::cerr << "Fehler: " << s.fehler().Meldung() << "\n";
    return 1;
  }
  std::cout << a.signaturDir << "/" << a.version << "\n";
  return 0;
}
