/*
 * Encodes the agent state and its findings as JSON text and decodes that text back. ZustandText
 * builds one object with its keys in a fixed order, encodes each finding through FundAlsJson, and
 * hands the scan and check records to the report encoders. ZustandAusText parses the text and then
 * rebuilds each field on its own, so a missing or mistyped field stays at its default while the
 * other fields are still read. The helpers text and zeit read a member only when it is a string,
 * so a type mismatch is skipped instead of raising an error.
 */
#include "agent/dienst/zustand.h"

#include <utility>

namespace norva::dienst {

using basis::Json;

namespace {

// Field readers that take a value only when it has the right type.
void text(const Json& o, const char* k, std::string& ziel) {
  // Leaves ziel unchanged when the key is absent or not a string, so the caller's default
  // survives.
  if (const Json* m = basis::Mitglied(o, k); m && m->is_string()) ziel = m->get<std::string>();
}

std::optional<basis::Zeitpunkt> zeit(const Json& o, const char* k) {
  const Json* m = basis::Mitglied(o, k);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return basis::ParseRfc3339(m->get_ref<const std::string&>());
}

}  // namespace

Json FundAlsJson(const Fund& f) {
  Json j = Json::object();
  j["zeit"] = basis::Rfc3339Nano(f.Zeit);
  j["pfad"] = f.Pfad;
  j["sha256"] = f.SHA256;
  j["erkennung"] = f.Erkennung.AlsJson();
  j["aktion"] = f.Aktion;
  j["quelle"] = f.Quelle;
  // The key is written only when non-empty, and an absent key reads back as empty, so the text
  // round-trips unchanged.
  if (!f.QuarantaeneID.empty()) j["quarantaene_id"] = f.QuarantaeneID;
  return j;
}

std::optional<Fund> FundAusJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const Json* e = basis::Mitglied(j, "erkennung");
  // A finding needs a decodable detection and a non-empty path. Missing either drops the whole
  // record, while the remaining fields fall back to empty.
  if (e == nullptr) return std::nullopt;
  auto erkennung = engine::Erkennung::AusJson(*e);
  if (!erkennung) return std::nullopt;
  Fund f;
  f.Erkennung = std::move(*erkennung);
  text(j, "pfad", f.Pfad);
  if (f.Pfad.empty()) return std::nullopt;
  // A missing or unparsable time keeps the default Zeit instead of rejecting the finding.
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
    // An empty list is written as null. Reading null fails is_array, which again gives an empty
    // list.
    j["funde"] = nullptr;
  } else {
    Json funde = Json::array();
    for (const Fund& f : z.Funde) funde.push_back(FundAlsJson(f));
    j["funde"] = std::move(funde);
  }
  if (z.LetzterCheck) j["letzter_check"] = SicherheitscheckAlsJson(*z.LetzterCheck);
  if (!z.UpdateAngeboten.empty()) j["update_angeboten"] = z.UpdateAngeboten;
  // One-space indent, no ASCII escaping, and the replace handler, so invalid UTF-8 in a path
  // becomes U+FFFD instead of making dump throw.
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
      // The cap counts kept findings, not entries read. Of 150 valid entries, the first 100 in
      // file order are kept, and invalid entries do not use up a slot.
      if (z.Funde.size() >= kMaxFunde) break;
      if (auto fund = FundAusJson(e)) z.Funde.push_back(std::move(*fund));
    }
  }
  if (const Json* c = basis::Mitglied(j, "letzter_check")) z.LetzterCheck = SicherheitscheckAusJson(*c);
  text(j, "update_angeboten", z.UpdateAngeboten);
  return z;
}

}  // namespace norva::dienst
