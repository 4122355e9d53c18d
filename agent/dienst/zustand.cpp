#include "agent/dienst/zustand.h"

#include <utility>

namespace norva::dienst {

using basis::Json;

namespace {

// Field readers that take a value only when it has the right type.
void text(const Json& o, const char* k, std::string& ziel) {
  if (const Json* m = basis::Mitglied(o, k); m && m->is_string()) ziel = m->get<std::string>();
}

void zahl(const Json& o, const char* k, int64_t& ziel) {
  const Json* m = basis::Mitglied(o, k);
  if (m == nullptr) return;
  // Numbers above the signed range are stored unsigned; they are dropped,
  // not wrapped round to negative ones.
  if (m->is_number_unsigned()) {
    if (m->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) ziel = static_cast<int64_t>(m->get<uint64_t>());
  } else if (m->is_number_integer()) {
    ziel = m->get<int64_t>();
  }
}

std::optional<basis::Zeitpunkt> zeit(const Json& o, const char* k) {
  const Json* m = basis::Mitglied(o, k);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return basis::ParseRfc3339(m->get_ref<const std::string&>());
}

}  // namespace

Json LetzterScanAlsJson(const LetzterScan& l) {
  Json j = Json::object();
  j["id"] = l.ID;
  j["art"] = l.Art;
  j["ende"] = l.Ende;
  j["dateien"] = l.Dateien;
  j["bedrohungen"] = l.Bedrohungen;
  j["dauer_ms"] = l.DauerMS;
  return j;
}

std::optional<LetzterScan> LetzterScanAusJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  LetzterScan l;
  text(j, "id", l.ID);
  text(j, "art", l.Art);
  text(j, "ende", l.Ende);
  zahl(j, "dateien", l.Dateien);
  zahl(j, "bedrohungen", l.Bedrohungen);
  zahl(j, "dauer_ms", l.DauerMS);
  return l;
}

Json SicherheitscheckAlsJson(const Sicherheitscheck& c) {
  Json j = Json::object();
  j["zeit"] = c.Zeit;
  j["punkte"] = c.Punkte;
  Json liste = Json::array();
  for (const Pruefung& p : c.Pruefungen) {
    Json e = Json::object();
    e["id"] = p.ID;
    e["status"] = p.Status;
    e["titel"] = p.Titel;
    if (!p.Details.empty()) e["details"] = p.Details;
    if (!p.Empfehlung.empty()) e["empfehlung"] = p.Empfehlung;
    liste.push_back(std::move(e));
  }
  j["pruefungen"] = std::move(liste);
  return j;
}

std::optional<Sicherheitscheck> SicherheitscheckAusJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Sicherheitscheck c;
  text(j, "zeit", c.Zeit);
  zahl(j, "punkte", c.Punkte);
  if (const Json* l = basis::Mitglied(j, "pruefungen"); l && l->is_array()) {
    for (const Json& e : *l) {
      if (!e.is_object()) continue;
      Pruefung p;
      text(e, "id", p.ID);
      text(e, "status", p.Status);
      text(e, "titel", p.Titel);
      text(e, "details", p.Details);
      text(e, "empfehlung", p.Empfehlung);
      c.Pruefungen.push_back(std::move(p));
    }
  }
  return c;
}

Json FundAlsJson(const Fund& f) {
  Json j = Json::object();
  j["zeit"] = basis::Rfc3339Nano(f.Zeit);
  j["pfad"] = f.Pfad;
  j["sha256"] = f.SHA256;
  j["erkennung"] = f.Erkennung.AlsJson();
  j["aktion"] = f.Aktion;
  j["quelle"] = f.Quelle;
  if (!f.QuarantaeneID.empty()) j["quarantaene_id"] = f.QuarantaeneID;
  return j;
}

std::optional<Fund> FundAusJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const Json* e = basis::Mitglied(j, "erkennung");
  if (e == nullptr) return std::nullopt;
  auto erkennung = engine::Erkennung::AusJson(*e);
  if (!erkennung) return std::nullopt;
  Fund f;
  f.Erkennung = std::move(*erkennung);
  text(j, "pfad", f.Pfad);
  if (f.Pfad.empty()) return std::nullopt;
  if (auto t = zeit(j, "zeit")) f.Zeit = *t;
  text(j, "sha256", f.SHA256);
  text(j, "aktion", f.Aktion);
  text(j, "quelle", f.Quelle);
  text(j, "quarantaene_id", f.QuarantaeneID);
  return f;
}

std::string ZustandText(const Zustand& z) {
  Json j = Json::object();
  if (z.LetzterScan) j["letzter_scan"] = LetzterScanAlsJson(*z.LetzterScan);
  Json geplant = Json::object();
  for (const auto& [k, t] : z.Geplant) geplant[k] = basis::Rfc3339Nano(t);
  j["geplant"] = std::move(geplant);
  if (z.Funde.empty()) {
    j["funde"] = nullptr;
  } else {
    Json funde = Json::array();
    for (const Fund& f : z.Funde) funde.push_back(FundAlsJson(f));
    j["funde"] = std::move(funde);
  }
  if (z.LetzterCheck) j["letzter_check"] = SicherheitscheckAlsJson(*z.LetzterCheck);
  if (!z.UpdateAngeboten.empty()) j["update_angeboten"] = z.UpdateAngeboten;
  return j.dump(1, ' ', false, Json::error_handler_t::replace);
}

Zustand ZustandAusText(std::string_view text_) {
  Zustand z;
  auto geparst = basis::ParseJson(text_);
  if (!geparst.ok() || !geparst->is_object()) return z;
  const Json& j = *geparst;
  if (const Json* l = basis::Mitglied(j, "letzter_scan")) z.LetzterScan = LetzterScanAusJson(*l);
  if (const Json* g = basis::Mitglied(j, "geplant"); g && g->is_object()) {
    for (auto it = g->begin(); it != g->end(); ++it) {
      if (!it.value().is_string()) continue;
      if (auto t = basis::ParseRfc3339(it.value().get_ref<const std::string&>())) z.Geplant[it.key()] = *t;
    }
  }
  if (const Json* f = basis::Mitglied(j, "funde"); f && f->is_array()) {
    for (const Json& e : *f) {
      if (z.Funde.size() >= kMaxFunde) break;
      if (auto fund = FundAusJson(e)) z.Funde.push_back(std::move(*fund));
    }
  }
  if (const Json* c = basis::Mitglied(j, "letzter_check")) z.LetzterCheck = SicherheitscheckAusJson(*c);
  text(j, "update_angeboten", z.UpdateAngeboten);
  return z;
}

}  // namespace norva::dienst
