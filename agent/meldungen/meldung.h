// One user notification.
//
// JSON: {"nr", "zeit" (RFC 3339, local time with offset, up to nine
// fractional digits, trailing zeros dropped), "stufe", "titel", "text",
// "ziel" (left out when empty)}.
#pragma once

#include <cstdint>
#include <string>

#include "agent/basis/json.h"
#include "agent/basis/zeit.h"
#include "agent/i18n/text.h"

namespace norva::meldungen {

// Severities.
inline constexpr const char* Info = "info";
inline constexpr const char* Warnung = "warnung";
inline constexpr const char* Kritisch = "kritisch";

struct Meldung {
  int64_t Nr = 0;
  basis::Zeitpunkt Zeit;
  std::string Stufe;
  i18n::Text Titel;
  i18n::Text Text;
  std::string Ziel;  // view of the web application: "bedrohungen", "uebersicht", "scan", ...
};

void to_json(basis::Json& j, const Meldung& m);
// Reads the members written by to_json; missing or mistyped members (and an
// unreadable time) read as empty. Never throws.
void from_json(const basis::Json& j, Meldung& m);

}  // namespace norva::meldungen
