/*
 * Converts a notification to and from JSON, writing the fields in a fixed order and leaving ziel
 * out when it is empty. Reading starts from a default Meldung and overwrites only the fields that
 * are present with the right type.
 */
#include "agent/meldungen/meldung.h"

namespace norva::meldungen {

void to_json(basis::Json& j, const Meldung& m) {
  j = basis::Json::object();
  j["nr"] = m.Nr;
  j["zeit"] = basis::Rfc3339Nano(m.Zeit);
  j["stufe"] = m.Stufe;
  j["titel"] = m.Titel;
  j["text"] = m.Text;
  if (!m.Ziel.empty()) j["ziel"] = m.Ziel;
}

void from_json(const basis::Json& j, Meldung& m) {
  m = Meldung{};
  if (!j.is_object()) return;
  auto text = [&](const char* name) -> std::string {
    auto it = j.find(name);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  // A number sent as a float or string is ignored and leaves Nr at 0.
  if (auto it = j.find("nr"); it != j.end() && it->is_number_integer()) m.Nr = it->get<int64_t>();
  // A time that is missing or cannot be parsed leaves Zeit at its default.
  if (auto t = basis::ParseRfc3339(text("zeit"))) m.Zeit = *t;
  m.Stufe = text("stufe");
  if (auto it = j.find("titel"); it != j.end()) i18n::from_json(*it, m.Titel);
  if (auto it = j.find("text"); it != j.end()) i18n::from_json(*it, m.Text);
  m.Ziel = text("ziel");
}

}  // namespace norva::meldungen
