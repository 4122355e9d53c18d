#include "agent/i18n/text.h"

#include "agent/basis/text.h"

namespace norva::i18n {

namespace {
bool deutsch(std::string_view code) {
  return code.size() >= 2 && basis::BeginntMit(basis::Klein(code), "de");
}
}  // namespace

const std::string& Text::In(std::string_view code) const { return deutsch(code) ? De : En; }

void to_json(basis::Json& j, const Text& t) { j = basis::Json{{"de", t.De}, {"en", t.En}}; }

void from_json(const basis::Json& j, Text& t) {
  auto lies = [&](const char* name) -> std::string {
    if (!j.is_object()) return {};
    auto it = j.find(name);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  t.De = lies("de");
  t.En = lies("en");
}

}  // namespace norva::i18n
