#include "agent/konfig/daten.h"

#include <climits>
#include <limits>

#include "agent/i18n/sprache.h"

namespace norva::konfig {

using basis::Fehler;
using basis::Json;
using basis::Status;

// ---- Policy and record rules ----

Richtlinie StandardRichtlinie() {
  Richtlinie r;
  r.Version = 0;
  r.Name = "Standard";
  r.Echtzeit = true;
  r.WebSchutz = true;
  r.Ransomware = true;
  r.Autostart = true;
  r.PUA = true;
  r.Archive = true;
  r.Cloud = true;
  r.AutoQuarantaene = "sicher";
  r.MaxDateigroesseMB = 200;
  r.CPUSchonend = true;
  r.ClamAV = "auto";
  r.GeplanteScans = {GeplanterScan{"schnell", {1, 2, 3, 4, 5, 6, 7}, "12:30"},
                     GeplanterScan{"voll", {7}, "03:00"}};
  r.LokaleMeldungen = true;
  r.AutoUpdate = true;
  r.NutzerDarfAusschalten = true;
  return r;
}

bool Richtlinie::Modul(std::string_view name) const {
  if (name == "echtzeit") return Echtzeit;
  if (name == "web_schutz") return WebSchutz;
  if (name == "ransomware") return Ransomware;
  if (name == "autostart") return Autostart;
  return false;
}

bool Daten::Verbunden() const { return !GeraetSchluessel.empty() && !Entfernt; }

bool Daten::ModulAktiv(std::string_view name) const {
  // Modul is false for every name that is not a module.
  if (!Richtlinie.Modul(name)) return false;
  if (!Richtlinie.NutzerDarfAusschalten) return true;
  auto it = LokalAus.find(std::string(name));
  return it == LokalAus.end() || !it->second;
}

// ---- Writing ----

namespace {

template <typename T>
Json liste(const std::vector<T>& l) {
  if (l.empty()) return nullptr;
  Json a = Json::array();
  for (const auto& e : l) a.push_back(e);
  return a;
}

Json zuJson(const GeplanterScan& g) {
  Json j = Json::object();
  j["art"] = g.Art;
  j["tage"] = liste(g.Tage);
  j["uhrzeit"] = g.Uhrzeit;
  return j;
}

Json zuJson(const Ausnahmen& a) {
  Json j = Json::object();
  j["pfade"] = liste(a.Pfade);
  j["hashes"] = liste(a.Hashes);
  j["endungen"] = liste(a.Endungen);
  return j;
}

}  // namespace

Json ZuJson(const Richtlinie& r) {
  Json j = Json::object();
  j["version"] = r.Version;
  j["name"] = r.Name;
  j["echtzeit"] = r.Echtzeit;
  j["web_schutz"] = r.WebSchutz;
  j["ransomware"] = r.Ransomware;
  j["autostart"] = r.Autostart;
  j["pua"] = r.PUA;
  j["archive"] = r.Archive;
  j["cloud"] = r.Cloud;
  j["auto_quarantaene"] = r.AutoQuarantaene;
  j["max_dateigroesse_mb"] = r.MaxDateigroesseMB;
  j["cpu_schonend"] = r.CPUSchonend;
  j["clamav"] = r.ClamAV;
  if (r.GeplanteScans.empty()) {
    j["geplante_scans"] = nullptr;
  } else {
    Json a = Json::array();
    for (const auto& g : r.GeplanteScans) a.push_back(zuJson(g));
    j["geplante_scans"] = std::move(a);
  }
  j["ausnahmen"] = zuJson(r.Ausnahmen);
  j["lokale_meldungen"] = r.LokaleMeldungen;
  j["auto_update"] = r.AutoUpdate;
  j["nutzer_darf_ausschalten"] = r.NutzerDarfAusschalten;
  return j;
}

Json ZuJson(const Daten& d) {
  Json j = Json::object();
  j["server"] = d.Server;
  if (!d.Name.empty()) j["name"] = d.Name;
  if (!d.GeraetID.empty()) j["geraet_id"] = d.GeraetID;
  if (!d.GeraetSchluessel.empty()) j["geraet_schluessel"] = d.GeraetSchluessel;
  if (!d.KontoName.empty()) j["konto_name"] = d.KontoName;
  if (d.Konto) {
    j["konto"] = Json::object();
    j["konto"]["name"] = d.Konto->Name;
    j["konto"]["tarif"] = d.Konto->Tarif;
    j["konto"]["dashboard"] = d.Konto->Dashboard;
  }
  if (d.Entfernt) j["entfernt"] = true;
  if (d.TaktS != 0) j["takt_s"] = d.TaktS;
  j["quarantaene_schluessel"] = d.QuarantaeneSchl;
  if (!d.MaschinenSalz.empty()) j["maschinen_salz"] = d.MaschinenSalz;
  j["richtlinie"] = ZuJson(d.Richtlinie);
  if (!d.LokalAus.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : d.LokalAus) m[k] = v;  // std::map: ascending keys
    j["lokal_aus"] = std::move(m);
  }
  if (!d.AusnahmeHashes.empty()) j["ausnahme_hashes"] = liste(d.AusnahmeHashes);
  return j;
}

// ---- Reading ----
//
// Each `lies` fills one value from JSON; null leaves it empty. Messages name
// the key that failed but never quote the value: the file holds secrets.

namespace {

Status falsch(const std::string& ort, std::string_view de, std::string_view en) {
  return Fehler::Neu(ort + ": " + i18n::W(de, en));
}

Status lies(const Json& j, const std::string& ort, std::string& z) {
  if (j.is_null()) return Status::Ok();
  if (!j.is_string()) return falsch(ort, "Text erwartet", "text expected");
  z = j.get<std::string>();
  return Status::Ok();
}

Status lies(const Json& j, const std::string& ort, bool& z) {
  if (j.is_null()) return Status::Ok();
  if (!j.is_boolean()) return falsch(ort, "true oder false erwartet", "true or false expected");
  z = j.get<bool>();
  return Status::Ok();
}

Status lies(const Json& j, const std::string& ort, int64_t& z) {
  if (j.is_null()) return Status::Ok();
  if (!j.is_number_integer()) return falsch(ort, "ganze Zahl erwartet", "integer expected");
  if (j.is_number_unsigned() &&
      j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return falsch(ort, "Zahl zu groß", "number too large");
  }
  z = j.get<int64_t>();
  return Status::Ok();
}

Status lies(const Json& j, const std::string& ort, int& z) {
  int64_t v = 0;
  if (Status s = lies(j, ort, v); !s) return s;
  if (v < INT_MIN || v > INT_MAX) return falsch(ort, "Zahl zu groß", "number too large");
  z = static_cast<int>(v);
  return Status::Ok();
}

Status lies(const Json& j, const std::string& ort, GeplanterScan& z);
Status lies(const Json& j, const std::string& ort, Ausnahmen& z);
Status lies(const Json& j, const std::string& ort, std::optional<Konto>& z);
Status lies(const Json& j, const std::string& ort, Richtlinie& r);

template <typename T>
Status lies(const Json& j, const std::string& ort, std::vector<T>& z) {
  z.clear();
  if (j.is_null()) return Status::Ok();
  if (!j.is_array()) return falsch(ort, "Liste erwartet", "list expected");
  z.resize(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    if (Status s = lies(j[i], ort + "[" + std::to_string(i) + "]", z[i]); !s) return s;
  }
  return Status::Ok();
}

Status lies(const Json& j, const std::string& ort, std::map<std::string, bool>& z) {
  z.clear();
  if (j.is_null()) return Status::Ok();
  if (!j.is_object()) return falsch(ort, "Objekt erwartet", "object expected");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool v = false;
    if (Status s = lies(it.value(), ort + "." + it.key(), v); !s) return s;
    z[it.key()] = v;
  }
  return Status::Ok();
}

// A member of `obj` by key (exact, else ignoring case); a missing key leaves
// the value as it is.
template <typename T>
Status feld(const Json& obj, const std::string& ort, const char* schluessel, T& z) {
  const Json* m = basis::Mitglied(obj, schluessel);
  if (m == nullptr) return Status::Ok();
  return lies(*m, ort.empty() ? std::string(schluessel) : ort + "." + schluessel, z);
}

bool objekt(const Json& j, const std::string& ort, Status& s) {
  if (j.is_object()) return true;
  if (!j.is_null()) s = falsch(ort.empty() ? "konfig" : ort, "Objekt erwartet", "object expected");
  return false;
}

Status lies(const Json& j, const std::string& ort, GeplanterScan& z) {
  Status s;
  if (!objekt(j, ort, s)) return s;
  if (s = feld(j, ort, "art", z.Art); !s) return s;
  if (s = feld(j, ort, "tage", z.Tage); !s) return s;
  return feld(j, ort, "uhrzeit", z.Uhrzeit);
}

Status lies(const Json& j, const std::string& ort, Ausnahmen& z) {
  Status s;
  if (!objekt(j, ort, s)) return s;
  if (s = feld(j, ort, "pfade", z.Pfade); !s) return s;
  if (s = feld(j, ort, "hashes", z.Hashes); !s) return s;
  return feld(j, ort, "endungen", z.Endungen);
}

Status lies(const Json& j, const std::string& ort, std::optional<Konto>& z) {
  z.reset();
  Status s;
  if (!objekt(j, ort, s)) return s;
  Konto k;
  if (s = feld(j, ort, "name", k.Name); !s) return s;
  if (s = feld(j, ort, "tarif", k.Tarif); !s) return s;
  if (s = feld(j, ort, "dashboard", k.Dashboard); !s) return s;
  z = std::move(k);
  return Status::Ok();
}

Status lies(const Json& j, const std::string& ort, Richtlinie& r) {
  Status s;
  if (!objekt(j, ort, s)) return s;
  if (!(s = feld(j, ort, "version", r.Version)) || !(s = feld(j, ort, "name", r.Name)) ||
      !(s = feld(j, ort, "echtzeit", r.Echtzeit)) ||
      !(s = feld(j, ort, "web_schutz", r.WebSchutz)) ||
      !(s = feld(j, ort, "ransomware", r.Ransomware)) ||
      !(s = feld(j, ort, "autostart", r.Autostart)) || !(s = feld(j, ort, "pua", r.PUA)) ||
      !(s = feld(j, ort, "archive", r.Archive)) || !(s = feld(j, ort, "cloud", r.Cloud)) ||
      !(s = feld(j, ort, "auto_quarantaene", r.AutoQuarantaene)) ||
      !(s = feld(j, ort, "max_dateigroesse_mb", r.MaxDateigroesseMB)) ||
      !(s = feld(j, ort, "cpu_schonend", r.CPUSchonend)) ||
      !(s = feld(j, ort, "clamav", r.ClamAV)) ||
      !(s = feld(j, ort, "geplante_scans", r.GeplanteScans)) ||
      !(s = feld(j, ort, "ausnahmen", r.Ausnahmen)) ||
      !(s = feld(j, ort, "lokale_meldungen", r.LokaleMeldungen)) ||
      !(s = feld(j, ort, "auto_update", r.AutoUpdate)) ||
      !(s = feld(j, ort, "nutzer_darf_ausschalten", r.NutzerDarfAusschalten))) {
    return s;
  }
  return Status::Ok();
}

Status lies(const Json& j, Daten& d) {
  const std::string ort;
  Status s;
  if (!objekt(j, ort, s)) return s;
  if (!(s = feld(j, ort, "server", d.Server)) || !(s = feld(j, ort, "name", d.Name)) ||
      !(s = feld(j, ort, "geraet_id", d.GeraetID)) ||
      !(s = feld(j, ort, "geraet_schluessel", d.GeraetSchluessel)) ||
      !(s = feld(j, ort, "konto_name", d.KontoName)) || !(s = feld(j, ort, "konto", d.Konto)) ||
      !(s = feld(j, ort, "entfernt", d.Entfernt)) || !(s = feld(j, ort, "takt_s", d.TaktS)) ||
      !(s = feld(j, ort, "quarantaene_schluessel", d.QuarantaeneSchl)) ||
      !(s = feld(j, ort, "maschinen_salz", d.MaschinenSalz)) ||
      !(s = feld(j, ort, "richtlinie", d.Richtlinie)) ||
      !(s = feld(j, ort, "lokal_aus", d.LokalAus)) ||
      !(s = feld(j, ort, "ausnahme_hashes", d.AusnahmeHashes))) {
    return s;
  }
  return Status::Ok();
}

}  // namespace

basis::Resultat<Daten> DatenAusJson(const Json& j) {
  Daten d;
  if (Status s = lies(j, d); !s) return s.fehler();
  return d;
}

basis::Resultat<Richtlinie> RichtlinieAusJson(const Json& j) {
  Richtlinie r;
  if (Status s = lies(j, "richtlinie", r); !s) return s.fehler();
  return r;
}

}  // namespace norva::konfig
