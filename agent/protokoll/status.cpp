/*
 * Turns the agent's status records into JSON objects and reads two of them back. Each `AlsJson`
 * builds a fresh object key by key, so the key order is the order of assignment, which the tests
 * check. Larger records nest smaller ones by calling the matching overload. The two decoders start
 * from a default record and fill in only members whose JSON type fits, through the two local
 * readers.
 */
#include "agent/protokoll/status.h"

#include <cstdint>
#include <utility>

namespace norva::protokoll {

using basis::Json;

namespace {

// Field readers that take a value only when it has the right type.
void text(const Json& o, const char* k, std::string& ziel) {
  // A missing member or one of another type leaves `ziel` as it was, so the record's default
  // stays.
  if (const Json* m = basis::Mitglied(o, k); m && m->is_string()) ziel = m->get<std::string>();
}

void zahl(const Json& o, const char* k, int64_t& ziel) {
  // Floats, strings, booleans and null leave `ziel` unchanged, just as a missing member does.
  const Json* m = basis::Mitglied(o, k);
  if (m == nullptr) return;
  // Numbers above the signed range are stored unsigned; they are dropped,
  // not wrapped round to negative ones.
  if (m->is_number_unsigned()) {
    // The unsigned case is tested first so a large value never reaches a signed read:
    // 18446744073709551615 is above 9223372036854775807, so `ziel` keeps its 0.
    if (m->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) ziel = static_cast<int64_t>(m->get<uint64_t>());
  } else if (m->is_number_integer()) {
    // Negative values such as -1 are taken as they are.
    ziel = m->get<int64_t>();
  }
}

}  // namespace

Json AlsJson(const SignaturStatus& s) {
  Json j = Json::object();
  j["version"] = s.Version;
  if (!s.Stand.empty()) j["stand"] = s.Stand;
  j["hashes"] = s.Hashes;
  j["regeln"] = s.Regeln;
  j["domains"] = s.Domains;
  return j;
}

Json AlsJson(const ScanStatus& s) {
  Json j = Json::object();
  j["id"] = s.ID;
  j["art"] = s.Art;
  j["fortschritt"] = s.Fortschritt;
  j["dateien"] = s.Dateien;
  if (!s.Aktuell.empty()) j["aktuell"] = s.Aktuell;
  j["gestartet"] = s.Gestartet;
  return j;
}

Json AlsJson(const LetzterScan& l) {
  Json j = Json::object();
  j["id"] = l.ID;
  j["art"] = l.Art;
  j["ende"] = l.Ende;
  j["dateien"] = l.Dateien;
  j["bedrohungen"] = l.Bedrohungen;
  j["dauer_ms"] = l.DauerMS;
  return j;
}

Json AlsJson(const Pruefung& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["status"] = p.Status;
  j["titel"] = p.Titel;
  if (!p.Details.empty()) j["details"] = p.Details;
  if (!p.Empfehlung.empty()) j["empfehlung"] = p.Empfehlung;
  return j;
}

Json AlsJson(const Sicherheitscheck& c) {
  Json j = Json::object();
  j["zeit"] = c.Zeit;
  j["punkte"] = c.Punkte;
  Json liste = Json::array();
  // Checks are written in the order of the vector.
  for (const Pruefung& p : c.Pruefungen) liste.push_back(AlsJson(p));
  j["pruefungen"] = std::move(liste);
  return j;
}

Json AlsJson(const Problem& p) {
  Json j = Json::object();
  j["code"] = p.Code;
  j["text"] = p.Text;
  return j;
}

Json AlsJson(const Status& s) {
  Json j = Json::object();
  j["agent_version"] = s.AgentVersion;
  j["os_version"] = s.OSVersion;
  j["os_name"] = s.OSName;
  j["hostname"] = s.Hostname;
  j["laufzeit_s"] = s.LaufzeitS;
  Json schutz = Json::object();
  // `Schutz` is a std::map, so the module names are visited in sorted order.
  for (const auto& [m, an] : s.Schutz) schutz[m] = an;
  j["schutz"] = std::move(schutz);
  j["signaturen"] = AlsJson(s.Signaturen);
  Json engines = Json::object();
  for (const auto& [name, v] : s.Engines) engines[name] = v;
  j["engines"] = std::move(engines);
  // Optional parts are written only when set; without them the object has 11 keys instead of 14.
  if (s.Scan) j["scan"] = AlsJson(*s.Scan);
  if (s.LetzterScan) j["letzter_scan"] = AlsJson(*s.LetzterScan);
  j["quarantaene"] = s.Quarantaene;
  j["richtlinie_version"] = s.RichtlinieVersion;
  if (s.Sicherheitscheck) j["sicherheitscheck"] = AlsJson(*s.Sicherheitscheck);
  // Written even when empty so the receiver always finds a list; the order is that of the vector,
  // and no sorting happens here.
  Json probleme = Json::array();
  for (const Problem& p : s.Probleme) probleme.push_back(AlsJson(p));
  j["probleme"] = std::move(probleme);
  return j;
}

std::optional<LetzterScan> LetzterScanAusJson(const Json& j) {
  // Only a non-object yields nothing; an object with none of the keys still gives a default
  // record.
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

std::optional<Sicherheitscheck> SicherheitscheckAusJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Sicherheitscheck c;
  text(j, "zeit", c.Zeit);
  zahl(j, "punkte", c.Punkte);
  // A "pruefungen" that is not a list leaves `Pruefungen` empty.
  if (const Json* l = basis::Mitglied(j, "pruefungen"); l && l->is_array()) {
    for (const Json& e : *l) {
      // Non-object elements are skipped, so [1, {"id": "x"}] yields one check.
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

}  // namespace norva::protokoll
