// Policy application: the configuration turned into running components.
#include <cstdlib>
#include <filesystem>

#include "agent/basis/text.h"
#include "agent/dienst/agent.h"
#include "agent/dienst/log.h"
#include "agent/engine/clamav.h"
#include "agent/i18n/sprache.h"
#include "agent/pfade/pfade.h"
#include "agent/webschutz/webschutz.h"

namespace norva::dienst {

namespace {

// Directory part of a path: "/opt/x/agent" gives "/opt/x", "/agent" gives "/", and a name without
// a slash gives ".".
std::string ordnerVon(const std::string& pfad) {
  const size_t p = pfad.rfind('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return pfad.substr(0, p);
}

bool istModul(const std::string& m) {
  for (const char* k : kModule) {
    if (m == k) return true;
  }
  return false;
}

}  // namespace

engine::Optionen Agent::optionenAus(const konfig::Daten& d) const {
  const konfig::Richtlinie& r = d.Richtlinie;
  engine::Optionen o;
  // Size limit in bytes with a floor of one megabyte: 0 or a negative value gives 1048576, and 50
  // gives 52428800.
  o.MaxGroesse = std::max<int64_t>(r.MaxDateigroesseMB, 1) * 1048576;
  o.Archive = r.Archive;
  o.PUA = r.PUA;
  o.Cloud = r.Cloud;
  o.ClamAV = r.ClamAV != "aus";
  // Policy and local hashes go lowercased into one set, so entries that differ only in case
  // collapse into one.
  for (const std::string& h : r.Ausnahmen.Hashes) o.AusnahmeHashes.insert(basis::Klein(h));
  for (const std::string& h : d.AusnahmeHashes) o.AusnahmeHashes.insert(basis::Klein(h));
  o.AusnahmePfade = r.Ausnahmen.Pfade;
  o.AusnahmeEndungen = r.Ausnahmen.Endungen;
  // The agent's data folder and the program's own folder are handed to the engine as its own
  // places.
  o.EigeneOrte = {daten_, ordnerVon(pfade::Programm())};
  return o;
}

void Agent::wendeAn(const std::string& grund) {
  // anwendenMu_ is held for the whole application. webschutzSchreiben and webschutzEntfernen take
  // it too, so they never interleave with it.
  std::lock_guard anwenden(anwendenMu_);
  const konfig::Daten d = k_->Lesen();
  e_->SetzeOptionen(optionenAus(d));
  const std::string& clam = d.Richtlinie.ClamAV;
  // A ClamAV engine is looked for only when the policy says "auto" or "an"; any other value sets
  // none.
  e_->SetzeClamAV(clam == "auto" || clam == "an" ? engine::FindeClamAV() : nullptr);

  std::map<std::string, bool> jetzt;
  for (const char* m : kModule) jetzt[m] = d.ModulAktiv(m);
  std::map<std::string, bool> vorher;
  {
    std::lock_guard l(mu_);
    // aktiv_ holds intent, not running state. The previous intent is kept so that changes can be
    // detected.
    vorher = aktiv_;
    aktiv_ = jetzt;
  }
  // A module counts as having run only if it had an entry set to true. At the first application
  // vorher is empty, so every module counts as off.
  auto lief = [&](const char* m) { return vorher.count(m) > 0 && vorher.at(m); };

  echtzeitAnwenden(jetzt["echtzeit"] || jetzt["ransomware"]);
  ransomwareAnwenden(jetzt["ransomware"], lief("ransomware"));
  if (jetzt["web_schutz"]) {
    webschutzSchreibenAngewandt();
  } else if (lief("web_schutz") || grund == "start") {
    // At start this clears a block an earlier run left behind.
    webschutzEntfernenAngewandt();
  }
  // The problem is set only while the watcher runs and reports its limit; the empty text clears
  // it.
  setzeProblem("echtzeit_grenze",
               echtLaeuft_ && echt_->Grenze()
                   ? i18n::W("Echtzeitschutz: Ordnergrenze erreicht, nicht alle Unterordner werden überwacht.",
                             "Real-time protection: folder limit reached, not all subfolders are watched.")
                   : "");
  // Events are recorded only where intent changed, and never for the start application. A watcher
  // that failed to start therefore produces none.
  if (grund != "start") {
    for (const char* m : kModule) {
      if (jetzt[m] != lief(m)) ev_->Hinzu(jetzt[m] ? "schutz_an" : "schutz_aus", {{"modul", m}, {"grund", grund}});
    }
  }
  setzeProblem("geraet_entfernt", d.Entfernt ? i18n::W("Gerät wurde aus dem Konto entfernt. Schutz läuft lokal weiter.",
                                                       "Device was removed from the account. Protection continues "
                                                       "locally.")
                                             : "");
}

// Ransomware protection lives on the watcher's change reports, so the
// watcher runs for either module. A start that fails is retried at the next
// application; the module keeps counting as wanted.
void Agent::echtzeitAnwenden(bool noetig) {
  if (noetig && !echtLaeuft_) {
    // On failure echtLaeuft_ stays false, so the next call tries again.
    if (basis::Status s = echt_->Start(echtzeitOrte()); !s) {
      logf("Echtzeit: %v", s.fehler());
    } else {
      echtLaeuft_ = true;
    }
  } else if (!noetig && echtLaeuft_) {
    echt_->Stop();
    echtLaeuft_ = false;
  }
}

void Agent::ransomwareAnwenden(bool jetzt, bool vorher) {
  if (jetzt && !vorher) {
    std::vector<std::string> ordner;
    // Document folders of every user under the system root are gathered only when the module turns
    // on. A user added later is covered only after the module is switched off and on again.
    for (const pfade::Benutzer& b : pfade::AlleBenutzer(teile_.SystemWurzel)) {
      for (std::string& p : pfade::Dokumentorte(b)) ordner.push_back(std::move(p));
    }
    teile_.Ransomware->Start(ordner);
  } else if (!jetzt && vorher) {
    teile_.Ransomware->Stop(true);
  }
}

// Reports intent from aktiv_, with every module in kModule present. While the watcher does not
// run, echtzeit and ransomware read false even if they are wanted.
std::map<std::string, bool> Agent::schutz() const {
  std::map<std::string, bool> s;
  {
    std::lock_guard l(mu_);
    s = aktiv_;
  }
  for (const char* m : kModule) s.try_emplace(m, false);
  if (!echtLaeuft_) {
    s["echtzeit"] = false;
    s["ransomware"] = false;
  }
  return s;
}

basis::Status Agent::ModulSchalten(const std::string& modul, bool an) {
  const konfig::Daten d = k_->Lesen();
  // Checks run in this order: unknown module, module off by policy, users not allowed to switch.
  // Any refusal returns before the configuration or any module changes.
  if (!istModul(modul)) return ErrUnbekanntesModul;
  if (!d.Richtlinie.Modul(modul)) return ErrRichtlinieAus;
  if (!d.Richtlinie.NutzerDarfAusschalten) return ErrNichtErlaubt;
  const basis::Status gespeichert = k_->Aendern([&](konfig::Daten& x) {
    // Switching on removes the local entry rather than storing false.
    if (an) {
      x.LokalAus.erase(modul);
    } else {
      x.LokalAus[modul] = true;
    }
  });
  wendeAn("nutzer");
  weckTakt_.Sende();
  // The switch holds for this run; a failed save would lose it at the next
  // start, so the caller hears of it.
  return gespeichert;
}

std::vector<echtzeit::Ort> Agent::echtzeitOrte() const {
  std::vector<echtzeit::Ort> orte;
  const std::string& w = teile_.SystemWurzel;
  for (const pfade::Benutzer& b : pfade::AlleBenutzer(w)) {
    // The second value is 3 for user places, document places and extra entries, 1 for the home
    // folder, and 2 for temporary and system places.
    for (const std::string& p : pfade::Benutzerorte(b)) orte.push_back({p, 3});
    for (const std::string& p : pfade::Dokumentorte(b)) orte.push_back({p, 3});
    orte.push_back({b.Home, 1});
  }
  for (const std::string& p : pfade::Temp(w)) orte.push_back({p, 2});
  for (const std::string& p : pfade::SystemEchtzeitorte(w)) orte.push_back({p, 2});
  // Entries are separated by ':' or ';', and empty pieces are skipped, so "a:;b" gives "a" and
  // "b". Each one is created first, with errors ignored.
  if (const char* zusatz = std::getenv("KOVRA_ECHTZEIT_ORTE"); zusatz != nullptr) {
    std::string eintrag;
    for (const char* c = zusatz;; ++c) {
      if (*c == '\0' || *c == ':' || *c == ';') {
        if (!eintrag.empty()) {
          std::error_code ec;
          std::filesystem::create_directories(eintrag, ec);
          orte.push_back({eintrag, 3});
          eintrag.clear();
        }
        if (*c == '\0') break;
      } else {
        eintrag.push_back(*c);
      }
    }
  }
  return orte;
}

void Agent::webschutzSchreiben() {
  std::lock_guard anwenden(anwendenMu_);
  {
    std::lock_guard l(mu_);
    auto it = aktiv_.find("web_schutz");
    // Writes only while web_schutz is wanted. Taking anwendenMu_ before mu_ keeps the same lock
    // order as wendeAn.
    if (it == aktiv_.end() || !it->second) return;
  }
  webschutzSchreibenAngewandt();
}

void Agent::webschutzEntfernen() {
  std::lock_guard anwenden(anwendenMu_);
  webschutzEntfernenAngewandt();
}

// The caller holds anwendenMu_. Without a readable domain list nothing is written. On success the
// write problem is cleared, and DNS is flushed only when the file changed.
void Agent::webschutzSchreibenAngewandt() {
  const signaturen::Stand st = sig_->Stand();
  if (st.Domainpfad.empty()) return;
  auto domains = webschutz::LeseDomains(st.Domainpfad, kMaxDomains);
  if (!domains) return;  // the hosts file stays as it is
  const webschutz::Geschrieben g = webschutz::Schreibe(pfade::Hosts(), daten_ + "/hosts.sicherung", *domains);
  if (g.fehler) {
    setzeProblem("hosts_schreibfehler", i18n::W("Web-Schutz: hosts-Datei nicht beschreibbar: ",
                                                "Web protection: hosts file not writable: ") +
                                            g.fehler->Meldung());
    return;
  }
  setzeProblem("hosts_schreibfehler", "");
  if (g.geaendert) dnsLeeren();
}

void Agent::webschutzEntfernenAngewandt() {
  // An empty backup path and an empty list take the block out again.
  const webschutz::Geschrieben g = webschutz::Schreibe(pfade::Hosts(), "", {});
  if (!g.fehler && g.geaendert) dnsLeeren();
}

void Agent::dnsLeeren() {
  webschutz::DNSUmgebung u;
  u.log = [](const std::string& zeile) { Logge(zeile); };
  webschutz::DNSLeeren(u);
}

}  // namespace norva::dienst
