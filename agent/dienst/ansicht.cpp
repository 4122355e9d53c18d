// The status record and the state view: what the heartbeat reports and
// what the browser application and the command line show.
#include <algorithm>

#include "agent/dienst/agent.h"
#include "agent/i18n/sprache.h"
#include "agent/system/system.h"
#include "agent/version/version.h"

namespace norva::dienst {

using basis::Json;

namespace {

// Builds one module's entry for the view. "an" is the running state passed in, and "richtlinie"
// says whether the policy allows the module. "schaltbar" is true only when the policy allows the
// module and users may also switch modules off. The hint text is added only when the policy has
// the module off, so a module the policy allows but that users may not switch shows schaltbar
// false and no hint.
Json modulZustand(const konfig::Richtlinie& r, const std::string& modul, bool an) {
  const bool richtlinie = r.Modul(modul);
  Json j = Json::object();
  j["an"] = an;
  j["richtlinie"] = richtlinie;
  j["schaltbar"] = richtlinie && r.NutzerDarfAusschalten;
  if (!richtlinie) j["hinweis"] = i18n::W("Durch die Richtlinie ausgeschaltet", "Turned off by policy");
  return j;
}

// The overall word: real-time protection off puts the device at risk, any
// other module off or any problem limits its protection; a finding that was
// only reported puts it at risk for a day, whatever else holds.
std::string gesamt(const std::map<std::string, bool>& schutz, bool probleme, const std::vector<Fund>& funde,
                   basis::Zeitpunkt jetzt) {
  // True only when every name in kModule has an entry set to true. A module missing from the map
  // counts as off, as does a missing "echtzeit" entry below.
  const bool alle = std::all_of(std::begin(kModule), std::end(kModule), [&](const char* m) {
    auto it = schutz.find(m);
    return it != schutz.end() && it->second;
  });
  auto echt = schutz.find("echtzeit");
  std::string g;
  if (echt == schutz.end() || !echt->second) {
    g = "gefaehrdet";
  } else if (!alle || probleme) {
    g = "eingeschraenkt";
  } else {
    g = "geschuetzt";
  }
  for (const Fund& f : funde) {
    if (f.Aktion == "gemeldet" && jetzt - f.Zeit < kGefaehrdetFenster) return "gefaehrdet";
  }
  return g;
}

// The dashboard link comes from the account when it has one. Otherwise it is the server with
// "/app" appended, and an empty Server falls back to the built-in standard URL. "tarif" is written
// only when account data exists.
Json konto(const konfig::Daten& d) {
  Json j = Json::object();
  j["name"] = d.KontoName;
  if (d.Konto) j["tarif"] = d.Konto->Tarif;
  if (d.Konto && !d.Konto->Dashboard.empty()) {
    j["dashboard"] = d.Konto->Dashboard;
  } else {
    const std::string server = d.Server.empty() ? std::string(version::StandardServerURL()) : d.Server;
    j["dashboard"] = server + "/app";
  }
  return j;
}

Json richtlinie(const konfig::Richtlinie& r) {
  Json j = Json::object();
  j["name"] = r.Name;
  j["version"] = r.Version;
  j["auto_quarantaene"] = r.AutoQuarantaene;
  // No scheduled scans give JSON null rather than an empty array.
  if (r.GeplanteScans.empty()) {
    j["geplante_scans"] = nullptr;
  } else {
    Json l = Json::array();
    for (const konfig::GeplanterScan& g : r.GeplanteScans) {
      Json tage = Json::array();
      for (int t : g.Tage) tage.push_back(t);
      l.push_back(Json{{"art", g.Art}, {"tage", std::move(tage)}, {"uhrzeit", g.Uhrzeit}});
    }
    j["geplante_scans"] = std::move(l);
  }
  return j;
}

}  // namespace

// Reads the configuration and the quarantine list anew on each call, keeping only the list's size.
protokoll::Status Agent::StatusBericht() const { return statusAus(k_->Lesen(), q_->Liste().size()); }

protokoll::Status Agent::statusAus(const konfig::Daten& d, size_t quarantaene) const {
  protokoll::Status s;
  s.AgentVersion = version::ProgrammVersion;
  const system::Info info = system::Lies();
  s.OSVersion = info.OSVersion;
  s.OSName = info.OSName;
  s.Hostname = info.Hostname;
  // Uptime in whole seconds since start_, truncated by duration_cast.
  s.LaufzeitS = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - start_).count();
  s.Schutz = schutz();
  const signaturen::Stand st = sig_->Stand();
  s.Signaturen = {st.Version, st.Stand_, st.Hashes, st.Regeln, st.Domains};
  s.Engines["eigen"] = version::EngineVersion;
  // The ClamAV engine is listed only when a non-empty version comes back.
  if (std::string clam = e_->ClamAVVersion(); !clam.empty()) s.Engines["clamav"] = std::move(clam);
  // Scan stays unset unless the scanner reports a current state.
  if (const std::optional<scanner::Stand> l = scan_->Stand()) {
    s.Scan = protokoll::ScanStatus{l->ID, l->Art, l->Fortschritt, l->Dateien, l->Aktuell,
                                   basis::Rfc3339Utc(l->Gestartet)};
  }
  s.LetzterScan = letzterScanAus(scan_->Letzter());
  s.Quarantaene = static_cast<int64_t>(quarantaene);
  s.RichtlinieVersion = d.Richtlinie.Version;
  // The map is ordered by code, as the record wants it.
  for (const auto& [code, text] : probleme()) s.Probleme.push_back({code, text});
  return s;
}

Json Agent::ScanStatus() const {
  const std::optional<scanner::Stand> l = scan_->Stand();
  // Without a current scan the result is JSON null. Otherwise it carries the same fields statusAus
  // puts into Scan.
  if (!l) return nullptr;
  return protokoll::AlsJson(
      protokoll::ScanStatus{l->ID, l->Art, l->Fortschritt, l->Dateien, l->Aktuell, basis::Rfc3339Utc(l->Gestartet)});
}

Json Agent::Zustand() {
  const konfig::Daten d = k_->Lesen();
  const std::vector<quarantaene::Eintrag> q = q_->Liste();
  // The configuration and quarantine list are read once and fed into the status, so the module,
  // status and quarantine parts of the view agree.
  const protokoll::Status st = statusAus(d, q.size());

  Json module = Json::object();
  for (const char* m : kModule) {
    auto it = st.Schutz.find(m);
    module[m] = modulZustand(d.Richtlinie, m, it != st.Schutz.end() && it->second);
  }

  std::vector<dienst::Fund> funde;
  std::optional<Sicherheitscheck> check;
  {
    std::lock_guard l(mu_);
    // At most kAnsichtFunde findings are copied from the front of the list, so mu_ is held only
    // for the copy.
    funde.assign(zustand_.Funde.begin(), zustand_.Funde.begin() + std::min(zustand_.Funde.size(), kAnsichtFunde));
    check = zustand_.LetzterCheck;
  }

  Json j = Json::object();
  j["version"] = version::ProgrammVersion;
  j["sprache"] = i18n::Sprache();
  j["verbunden"] = d.Verbunden();
  j["entfernt"] = d.Entfernt;
  j["server"] = d.Server;
  j["name"] = d.Name;
  j["konto"] = konto(d);
  // The overall word sees only the truncated findings. Any reported problem turns an otherwise
  // protected device into a limited one.
  j["gesamt"] = gesamt(st.Schutz, !st.Probleme.empty(), funde, std::chrono::system_clock::now());
  j["module"] = std::move(module);
  j["status"] = protokoll::AlsJson(st);
  if (funde.empty()) {
    j["funde"] = nullptr;
  } else {
    Json l = Json::array();
    for (const dienst::Fund& f : funde) l.push_back(FundAlsJson(f));
    j["funde"] = std::move(l);
  }
  if (q.empty()) {
    j["quarantaene"] = nullptr;
  } else {
    Json l = Json::array();
    for (const quarantaene::Eintrag& e : q) l.push_back(e.AlsJson());
    j["quarantaene"] = std::move(l);
  }
  j["check"] = check ? protokoll::AlsJson(*check) : Json(nullptr);
  const std::vector<meldungen::Meldung> m = meld_->Letzte(kAnsichtMeldungen);
  j["meldungen"] = m.empty() ? Json(nullptr) : Json(m);
  j["richtlinie"] = richtlinie(d.Richtlinie);
  return j;
}

}  // namespace norva::dienst
