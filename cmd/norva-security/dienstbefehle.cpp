// The commands that ask the running service: status, scan and oeffnen.
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "agent/basis/json.h"
#include "agent/basis/kontext.h"
#include "agent/helfer/ansicht.h"
#include "agent/helfer/helfer.h"
#include "agent/i18n/sprache.h"
#include "agent/pfade/pfade.h"
#include "cmd/norva-security/befehle.h"
#include "cmd/norva-security/fortschritt.h"

namespace norva::cmd {

using basis::Json;
using i18n::W;

namespace {

// Polling interval: each pass of the scan loop waits this long before asking the service for its
// state again.
constexpr auto kTakt = std::chrono::seconds(1);

// Leading slash: cleaned as is. Otherwise it is joined to the working directory, so "docs" in
// /home/u becomes "/home/u/docs" before cleaning. If getcwd fails it returns empty, and ScanBefehl
// drops that argument.
std::string absolut(const std::string& p) {
  if (!p.empty() && p[0] == '/') return pfade::Saeubere(p);
  char puffer[4096];
  if (::getcwd(puffer, sizeof puffer) == nullptr) return {};
  return pfade::Saeubere(std::string(puffer) + "/" + p);
}

// The client's messages for "no service" in both languages, and the
// agent's own "token" answer, let the direct scan take over.
bool ohneDienst(const std::string& meldung) {
  // Any message containing one of these words counts, wherever the word appears in it.
  for (const char* wort : {"erreichbar", "reachable", "token", "Token"}) {
    if (meldung.find(wort) != std::string::npos) return true;
  }
  return false;
}

// The terminal display on standard error, when there is one to draw on.
class Anzeige {
 public:
  // Decided once at construction: drawing happens only when err is the real std::cerr and
  // FortschrittAnzeigen allows it for that descriptor, so a redirected or substituted stream never
  // gets progress lines.
  explicit Anzeige(Umgebung& u)
      : u_(u), an_(&u.err == &std::cerr && FortschrittAnzeigen(STDERR_FILENO)), start_(basis::Uhr::now()) {}
  // Clears a drawn line on every exit path, including early returns from the polling loop.
  ~Anzeige() { Loesche(); }
  void Zeige(const helfer::LaufenderScan& s) {
    if (!an_) return;
    auto verstrichen = std::chrono::duration_cast<std::chrono::seconds>(basis::Uhr::now() - start_);
    u_.err << Zeichne(FortschrittZeile(s, verstrichen, TerminalBreite(STDERR_FILENO)));
    u_.err.flush();
    gezeichnet_ = true;
  }
  void Loesche() {
    if (!gezeichnet_) return;
    u_.err << kLoesche;
    u_.err.flush();
    gezeichnet_ = false;
  }

 private:
  Umgebung& u_;
  bool an_;
  basis::Uhr::time_point start_;
  bool gezeichnet_ = false;
};

}  // namespace

int StatusBefehl(Umgebung& u) {
  Json ansicht;
  // Any request failure is printed through Fehlerausgabe and its return value becomes the exit
  // code.
  if (basis::Status s = helfer::Anfrage("GET", "/lokal/zustand", nullptr, &ansicht, false); !s) {
    return Fehlerausgabe(u, s.fehler().Meldung());
  }
  u.aus << helfer::StatusText(ansicht);
  return 0;
}

int OeffnenBefehl(Umgebung& u) {
  if (basis::Status s = helfer::Oeffnen(""); !s) return Fehlerausgabe(u, s.fehler().Meldung());
  return 0;
}

// "schnell" and "voll" set the kind, and the last one wins. Every other argument is a path, and
// any path forces the kind "benutzer": "voll /tmp" sends art "benutzer" with pfade ["/tmp"].
int ScanBefehl(const std::vector<std::string>& args, Umgebung& u) {
  std::string art = "schnell";
  std::vector<std::string> pfade;
  for (const std::string& a : args) {
    if (a == "schnell" || a == "voll") {
      art = a;
      continue;
    }
    std::string p = absolut(a);
    if (!p.empty()) pfade.push_back(std::move(p));
  }
  if (!pfade.empty()) art = "benutzer";

  const Json auftrag = {{"art", art}, {"pfade", pfade.empty() ? Json(nullptr) : Json(pfade)}};
  Json start;
  if (basis::Status s = helfer::Anfrage("POST", "/lokal/scan", &auftrag, &start, false); !s) {
    // Only path scans fall back to the direct scan. A plain quick or full scan without a service
    // ends with the error.
    if (!pfade.empty() && ohneDienst(s.fehler().Meldung())) return DirektScan(pfade, u);
    return Fehlerausgabe(u, s.fehler().Meldung());
  }
  u.aus << W("Scan gestartet", "Scan started") << " " << helfer::Natuerlich(basis::Mitglied(start, "scan_id"))
        << "\n";
  u.aus.flush();

  Anzeige anzeige(u);
  for (;;) {
    // A false return means the context ended. The display is cleared first so the error line is
    // not drawn over.
    if (!basis::Pause(u.ctx, kTakt)) {
      anzeige.Loesche();
      return Fehlerausgabe(u, W("abgebrochen", "cancelled"));
    }
    Json ansicht;
    // The agent went away (a restart, say): the scan is its business now.
    if (!helfer::Anfrage("GET", "/lokal/zustand", nullptr, &ansicht, false)) return 0;
    auto laufend = helfer::Laufend(ansicht);
    // No running scan in the state means it finished, so the final line is printed instead of
    // another tick.
    if (!laufend) {
      anzeige.Loesche();
      u.aus << helfer::FertigZeile(ansicht);
      return 0;
    }
    u.aus << helfer::ZwischenZeile(*laufend);
    u.aus.flush();
    anzeige.Zeige(*laufend);
  }
}

}  // namespace norva::cmd
