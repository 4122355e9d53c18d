// The local interface's operations on the agent (ui::Kern), and the task
// that runs the interface server.
#include <algorithm>

#include "agent/basis/text.h"
#include "agent/dienst/agent.h"
#include "agent/i18n/sprache.h"
#include "agent/protokoll/adresse.h"
#include "agent/version/version.h"

namespace norva::dienst {

using basis::Fehler;
using basis::Status;

namespace {

// What the interface server holds: every request passes through here, so a
// request that arrives once the stop has begun is refused before it reaches
// any component, including the module switch of the policy application.
class Tor final : public ui::Kern {
 public:
  explicit Tor(Agent& a) : a_(a) {}

  Status Anmelden(const basis::Kontext& ctx, const std::string& schluessel, const std::string& name,
                  const std::string& server, bool admin) override {
    Agent::Zutritt z(a_);
    if (!z) return ErrAgentStoppt;
    return a_.Anmelden(ctx, schluessel, name, server, admin);
  }
  void CheckStarten() override { a_.CheckStarten(); }
  Status Loeschen(const std::string& id) override {
    Agent::Zutritt z(a_);
    if (!z) return ErrAgentStoppt;
    return a_.Loeschen(id);
  }
  meldungen::Hub& Meldungen() override { return a_.Meldungen(); }
  Status ModulSchalten(const std::string& modul, bool an) override {
    Agent::Zutritt z(a_);
    if (!z) return ErrAgentStoppt;
    return a_.ModulSchalten(modul, an);
  }
  bool ScanAbbrechen() override {
    Agent::Zutritt z(a_);
    return z && a_.ScanAbbrechen();
  }
  basis::Resultat<std::string> ScanStarten(const std::string& art, const std::vector<std::string>& pfade) override {
    Agent::Zutritt z(a_);
    if (!z) return ErrAgentStoppt;
    return a_.ScanStarten(art, pfade);
  }
  Status SignaturenJetzt() override {
    Agent::Zutritt z(a_);
    if (!z) return ErrAgentStoppt;
    return a_.SignaturenJetzt();
  }
  bool Verbunden() override { return a_.Verbunden(); }
  basis::Resultat<std::string> Wiederherstellen(const std::string& id, bool ausnahme) override {
    Agent::Zutritt z(a_);
    if (!z) return ErrAgentStoppt;
    return a_.Wiederherstellen(id, ausnahme);
  }
  basis::Json Zustand() override { return a_.Zustand(); }

 private:
  Agent& a_;
};

Fehler nichtVerfuegbar(std::string_view de, std::string_view en) {
  return Fehler::Umhuellt(i18n::W(de, en), ErrNichtVerfuegbar);
}

}  // namespace

bool GleicherServer(const std::string& a, const std::string& b) {
  auto x = protokoll::PruefeServer(a);
  auto y = protokoll::PruefeServer(b);
  return x.ok() && y.ok() && x->Kennung() == y->Kennung();
}

Agent::Zutritt::Zutritt(Agent& a) : a_(a) {
  std::lock_guard l(a_.zutrittMu_);
  ok_ = !a_.zutrittZu_;
  if (ok_) ++a_.zutritte_;
}

Agent::Zutritt::~Zutritt() {
  if (!ok_) return;
  {
    std::lock_guard l(a_.zutrittMu_);
    --a_.zutritte_;
  }
  a_.zutrittCv_.notify_all();
}

void Agent::ui(const basis::Kontext& ctx) {
  Tor tor(*this);
  ui::Optionen o;
  o.Port = teile_.OberflaechePort;
  // One server for the whole run: sessions and codes survive a retry.
  const std::unique_ptr<ui::Server> server = ui::Server::Neu(tor, lokalToken_, adminToken_, std::move(o));
  while (!ctx.Beendet()) {
    const Status s = server->Lauf(ctx);
    if (ctx.Beendet()) break;
    if (!s) logf("Oberfläche: %v (neuer Versuch in 30 s)", s.fehler());
    (void)ctx.Warte(kOberflaecheNeuerVersuch);
  }
}

Status Agent::Anmelden(const basis::Kontext& ctx, const std::string& schluessel, const std::string& name,
                       const std::string& server, bool admin) {
  (void)ctx;
  (void)schluessel;
  (void)name;
  Zutritt z(*this);
  if (!z) return ErrAgentStoppt;
  // A local user may enrol only with the server the installation already
  // names: sending the device to a server of one's own choosing would hand
  // over its protection.
  if (!admin && !basis::Trimme(server).empty()) {
    const std::string konfiguriert = k_->Lesen().Server;
    const std::string erlaubt = konfiguriert.empty() ? std::string(version::StandardServerURL()) : konfiguriert;
    if (!GleicherServer(server, erlaubt)) return ErrNurAdministrator;
  }
  return nichtVerfuegbar("Die Anmeldung an einem Verwaltungsserver ist in dieser Version noch nicht verfügbar.",
                         "Enrolment with a management server is not available in this build yet.");
}

void Agent::CheckStarten() { weckCheck_.Sende(); }

Status Agent::Loeschen(const std::string& id) {
  Zutritt z(*this);
  if (!z) return ErrAgentStoppt;
  auto e = q_->Loeschen(id);
  if (!e) return e.fehler();
  ev_->Hinzu("geloescht", {{"quarantaene_id", id}, {"pfad", e->Pfad}});
  return {};
}

basis::Resultat<std::string> Agent::Wiederherstellen(const std::string& id, bool ausnahme) {
  Zutritt z(*this);
  if (!z) return ErrAgentStoppt;
  auto e = q_->Wiederherstellen(id);
  if (!e) return e.fehler();
  std::optional<Fehler> nichtGespeichert;
  if (ausnahme && !e->SHA256.empty()) {
    const Status s = k_->Aendern([&](konfig::Daten& d) {
      if (std::find(d.AusnahmeHashes.begin(), d.AusnahmeHashes.end(), e->SHA256) == d.AusnahmeHashes.end()) {
        d.AusnahmeHashes.push_back(e->SHA256);
      }
    });
    if (!s) nichtGespeichert = s.fehler();
    // The store keeps the change in memory when saving fails, so the
    // exception holds for this run either way.
    wendeAn("ausnahme");
  }
  {
    std::lock_guard l(mu_);
    gemeldet_.Merke(e->Ziel() + "|" + e->SHA256, std::chrono::system_clock::now());
  }
  ev_->Hinzu("wiederhergestellt", {{"quarantaene_id", id}, {"pfad", e->Pfad}});
  if (nichtGespeichert) {
    // The file is back either way; but an exception that silently vanishes
    // at the next start would quarantine the file again, so the user hears
    // of it now.
    const std::string grund = nichtGespeichert->Meldung();
    return Fehler::Umhuellt(
        i18n::W("\u201e" + e->Pfad + "\u201c wurde wiederhergestellt, aber die Ausnahme konnte nicht gespeichert "
                "werden (" + grund + "). Sie gilt nur bis zum nächsten Neustart des Dienstes.",
                "\u201c" + e->Pfad + "\u201d was restored, but the exception could not be saved (" + grund +
                    "). It lasts only until the service restarts."),
        ErrAusnahmeNichtGespeichert);
  }
  return e->Pfad;
}

Status Agent::SignaturenJetzt() {
  Zutritt z(*this);
  if (!z) return ErrAgentStoppt;
  return nichtVerfuegbar("Die Signaturaktualisierung auf Abruf ist in dieser Version noch nicht verfügbar.",
                         "Signature updates on demand are not available in this build yet.");
}

bool Agent::Verbunden() { return k_->Lesen().Verbunden(); }

basis::Resultat<std::string> Agent::ScanStarten(const std::string& art, const std::vector<std::string>& pfade) {
  if (art != "schnell" && art != "voll" && art != "benutzer") return ErrUnbekannteScanart;
  if (art == "benutzer" && pfade.empty()) return ErrPfadeFehlen;
  Zutritt z(*this);
  if (!z || aufgaben_.Geschlossen()) return ErrAgentStoppt;
  return scan_->Starte(scanner::Auftrag{art, pfade, "lokal", ""});
}

bool Agent::ScanAbbrechen() {
  Zutritt z(*this);
  return z && scan_->Abbrechen();
}

}  // namespace norva::dienst
