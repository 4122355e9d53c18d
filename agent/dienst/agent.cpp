#include "agent/dienst/agent.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"
#include "agent/dienst/log.h"
#include "agent/dienst/teile_inert.h"
#include "agent/konfig/schutz.h"
#include "agent/pfade/pfade.h"
#include "agent/version/version.h"

namespace norva::dienst {

using basis::Fehler;
using basis::Status;

namespace {

// The soft memory target: glibc keeps one arena per thread that allocates,
// each holding freed memory for reuse. Two arenas bound that growth for the
// scanner's workers; freed pages go back to the system after the large
// one-off allocations of loading (malloc_trim). There is no hard limit: a
// check that needs more memory gets it.
void speicherZiel() { (void)::mallopt(M_ARENA_MAX, 2); }

// The processors this process may run on.
unsigned prozessoren() {
  cpu_set_t menge;
  CPU_ZERO(&menge);
  if (::sched_getaffinity(0, sizeof menge, &menge) == 0 && CPU_COUNT(&menge) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&menge));
  }
  return 1;
}

}  // namespace

int ArbeiterZahl(unsigned prozessoren, bool schonend) {
  const int n = static_cast<int>(prozessoren / 2);
  return std::clamp(n, 1, schonend ? 2 : 4);
}

basis::Resultat<std::string> zufallToken() {
  auto z = basis::Zufall(32);
  if (!z) return z.fehler();
  return basis::Base64Url(*z);
}

std::optional<LetzterScan> letzterScanAus(const std::optional<scanner::Ergebnis>& r) {
  if (!r) return std::nullopt;
  LetzterScan l;
  l.ID = r->ID;
  l.Art = r->Art;
  l.Ende = basis::Rfc3339Utc(r->Ende);
  l.Dateien = r->Dateien;
  l.Bedrohungen = r->Bedrohungen;
  l.DauerMS = std::chrono::duration_cast<std::chrono::milliseconds>(r->Dauer).count();
  return l;
}


basis::Resultat<std::unique_ptr<Agent>> Agent::Neu(Teile teile) {
  speicherZiel();
  if (Status s = konfig::Absichern(); !s) return Fehler::Mit("Datenverzeichnis", s.fehler());

  std::unique_ptr<Agent> a(new Agent());
  a->daten_ = pfade::Daten();
  auto k = konfig::Konfig::Laden(konfig::Pfad());
  if (!k) return Fehler::Mit("Konfiguration", k.fehler());
  a->k_ = std::move(k).wert();
  auto pub = version::Schluessel();
  if (!pub) return pub.fehler();
  a->pub_ = std::move(pub).wert();

  a->start_ = std::chrono::system_clock::now();
  a->meld_ = std::make_unique<meldungen::Hub>();
  // Missing parts are inert.
  Teile inert = StandardTeile();
  if (!teile.Ransomware) teile.Ransomware = inert.Ransomware;
  if (!teile.Autostart) teile.Autostart = inert.Autostart;
  if (!teile.Updater) teile.Updater = inert.Updater;
  if (teile.Aufgaben.empty()) teile.Aufgaben = inert.Aufgaben;
  if (teile.StopBudget.count() <= 0) teile.StopBudget = kStopBudget;
  if (teile.SystemWurzel.empty()) teile.SystemWurzel = "/";
  a->teile_ = std::move(teile);

  if (a->teile_.Updater->BeimStart()) return ErrNeustart;

  const std::string cachePfad = a->daten_ + "/cache.db";
  if (auto c = engine::OeffneCacheOderNeu(cachePfad)) {
    a->cache_ = std::move(c).wert();
  } else {
    a->logf("Cache: %v", c.fehler());
  }
  a->e_ = std::make_shared<engine::Engine>(a->cache_);

  a->sig_ = signaturen::Manager::Neu(a->daten_ + "/signaturen", a->pub_);
  if (Status s = a->sig_->Laden(); !s) a->logf("Signaturen: %v", s.fehler());
  a->e_->SetzeSatz(a->sig_->Satz());

  auto q = quarantaene::Quarantaene::Neu(a->daten_ + "/quarantaene", a->k_->QuarantaeneSchluessel());
  if (!q) return q.fehler();
  a->q_ = std::move(q).wert();
  a->ev_ = ereignisse::Puffer::Neu(a->daten_ + "/ereignisse.json");

  auto pruefer = a->teile_.Pruefer ? a->teile_.Pruefer : scanner::EnginePruefer(a->e_);
  a->scan_ = std::make_unique<scanner::Scanner>(pruefer, a.get(),
                                                a->teile_.ScanUmfeld.value_or(scanner::SystemUmfeld()));
  Agent* roh = a.get();
  a->teile_.Ransomware->Melden([roh](const Verdacht& v) { roh->ransomwareVerdacht(v); });
  a->scan_->Schonend = [roh] { return roh->k_->Lesen().Richtlinie.CPUSchonend; };
  a->scan_->Arbeiter = [roh] { return ArbeiterZahl(prozessoren(), roh->k_->Lesen().Richtlinie.CPUSchonend); };
  a->scan_->ZusatzSchnell = [roh] { return roh->teile_.Autostart->Programme(); };

  echtzeit::Optionen eo = a->teile_.Echtzeit;
  if (!eo.log) eo.log = [](const std::string& zeile) { Logge(zeile); };
  a->echt_ = std::make_unique<echtzeit::Waechter>(
      [roh](const basis::Kontext& ctx, const std::string& pfad) { roh->echtzeitBereit(ctx, pfad); },
      [roh](const echtzeit::Aenderung& c) { roh->echtzeitAenderung(c.Pfad, c.Op); },
      [roh](const std::string& pfad) { return roh->e_->Ausgenommen(pfad); }, kEchtzeitRuhe, std::move(eo));

  a->zustandPf_ = a->daten_ + "/zustand.json";
  a->ladeZustand();
  if (Status s = a->tokens(); !s) return s.fehler();
  a->verbinde();
  // Loading built large temporary tables; hand their pages back.
  (void)::malloc_trim(0);
  return a;
}

// A construction that failed half-way left nothing to stop before the event
// buffer existed.
Agent::~Agent() {
  if (ev_) Stop();
}

void Agent::ladeZustand() {
  auto text = basis::LiesDatei(zustandPf_, kMaxZustandBytes);
  dienst::Zustand z;
  if (text) z = ZustandAusText(*text);
  if (z.LetzterScan) {
    scanner::Ergebnis l;
    l.ID = z.LetzterScan->ID;
    l.Art = z.LetzterScan->Art;
    l.Dateien = z.LetzterScan->Dateien;
    l.Bedrohungen = z.LetzterScan->Bedrohungen;
    l.Dauer = std::chrono::milliseconds(z.LetzterScan->DauerMS);
    if (auto t = basis::ParseRfc3339(z.LetzterScan->Ende)) l.Ende = *t;
    scan_->SetzeLetzter(std::move(l));
  }
  std::lock_guard l(mu_);
  zustand_ = std::move(z);
}

Status Agent::tokens() {
  auto lokal = zufallToken();
  if (!lokal) return lokal.fehler();
  auto admin = zufallToken();
  if (!admin) return admin.fehler();
  lokalToken_ = std::move(lokal).wert();
  adminToken_ = std::move(admin).wert();
  if (Status s = konfig::SchreibeLesbar(konfig::LokalTokenPfad(), lokalToken_); !s) return s;
  return konfig::SchreibeGeschuetzt(konfig::AdminTokenPfad(), adminToken_);
}

void Agent::verbinde() {
  if (!k_->Lesen().Verbunden()) return;
  std::lock_guard l(mu_);
  client_ = std::make_shared<InerterServerClient>();
}

Status Agent::Lauf(const basis::Kontext& ctx) {
  const basis::Kontext c2 = ctx.Kind();
  wendeAn("start");
  for (const auto& [name, aufgabe] : teile_.Aufgaben) {
    std::function<void()> arbeit;
    if (name == "ui" && teile_.OberflaechePort != 0 && dynamic_cast<InerteAufgabe*>(aufgabe.get()) != nullptr) {
      // The interface server needs the agent itself as its core.
      arbeit = [this, c2] { ui(c2); };
    } else {
      arbeit = [a = aufgabe, c2] { a->Lauf(c2); };
    }
    if (Status s = aufgaben_.Starte(name, std::move(arbeit)); !s) break;
  }
  if (teile_.Bereit) teile_.Bereit();
  std::optional<Fehler> f = beenden_.Warte(c2);
  if (teile_.Stoppt) teile_.Stoppt();
  // Nothing new starts from here on; the run's tasks see their context end.
  aufgaben_.Schliessen();
  c2.Abbrechen();
  Stop();
  if (f) return *f;
  return {};
}

Status Agent::StarteAufgabe(std::string name, std::function<void()> arbeit) {
  return aufgaben_.Starte(std::move(name), std::move(arbeit));
}

void Agent::Stop() {
  if (gestoppt_.exchange(true)) return;
  aufgaben_.Schliessen();
  {
    std::lock_guard l(zutrittMu_);
    zutrittZu_ = true;
  }
  const auto bis = std::chrono::steady_clock::now() + teile_.StopBudget;
  auto rest = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      bis - std::chrono::steady_clock::now()));
  };
  scan_->Abbrechen();
  const bool scanLeer = scan_->WarteLeer(rest());
  std::vector<std::string> offen = aufgaben_.Warte(rest());
  if (!scanLeer) offen.insert(offen.begin(), "scan");
  {
    // The interface server was joined with the tasks; this covers callers
    // of the interface operations from elsewhere.
    std::unique_lock l(zutrittMu_);
    if (!zutrittCv_.wait_for(l, rest(), [&] { return zutritte_ == 0; })) offen.push_back("oberflaeche");
  }
  if (!offen.empty()) {
    haengt_.store(true);
    std::string namen;
    for (const std::string& n : offen) namen += (namen.empty() ? "" : ", ") + n;
    logf("Stopp: nach %d ms laufen noch: %s", static_cast<int64_t>(teile_.StopBudget.count()), namen);
  }
  if (echtLaeuft_.exchange(false)) echt_->Stop();
  teile_.Ransomware->Stop(false);
  // The watcher may outlive this agent (its owner shares it): no report of
  // a later run may reach a stopped one.
  teile_.Ransomware->Melden(nullptr);
  ev_->Speichern();
  speichereZustand();
  // A closed cache ignores later calls, so a task that outlived the budget
  // and still checks files does no harm.
  e_->Schliessen();
}

void Agent::logZeile(const std::string& zeile) const { Logge(zeile); }

void Agent::speichereZustand() {
  std::string text;
  uint64_t nr = 0;
  {
    std::lock_guard l(mu_);
    text = ZustandText(zustand_);
    nr = ++zustandNr_;
  }
  // Encodings are numbered under mu_; an older one that reaches the writer
  // after a newer one was written is dropped, so the file never goes back.
  std::lock_guard s(schreibMu_);
  if (nr <= zustandGeschrieben_) return;
  if (konfig::SchreibeGeschuetzt(zustandPf_, text).ok()) zustandGeschrieben_ = nr;
}

void Agent::setzeProblem(const std::string& code, const std::string& text) {
  std::lock_guard l(mu_);
  if (text.empty()) {
    probleme_.erase(code);
  } else {
    probleme_[code] = text;
  }
}

std::map<std::string, std::string> Agent::probleme() const {
  std::lock_guard l(mu_);
  return probleme_;
}

void Agent::fundEintragen(dienst::Fund f) {
  {
    std::lock_guard l(mu_);
    zustand_.Funde.insert(zustand_.Funde.begin(), std::move(f));
    if (zustand_.Funde.size() > kMaxFunde) zustand_.Funde.resize(kMaxFunde);
  }
  speichereZustand();
}

void Agent::setzeLetzterScan(std::optional<LetzterScan> l) {
  {
    std::lock_guard g(mu_);
    zustand_.LetzterScan = std::move(l);
  }
  speichereZustand();
}

dienst::Zustand Agent::zustand() const {
  std::lock_guard l(mu_);
  return zustand_;
}


}  // namespace norva::dienst
