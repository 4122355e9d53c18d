// Placeholder recognition: every content is "daten" until the recognition
// rules are in place.
#include "agent/engine/typ.h"

namespace norva::engine {

std::string TypName(uint8_t t) {
  static const char* const namen[kTypAnzahl] = {"daten", "pe",  "elf", "macho",  "skript",
                                                "office", "pdf", "lnk", "archiv", "medien"};
  return t < kTypAnzahl ? namen[t] : "daten";
}
std::string TypName(Typ t) { return TypName(static_cast<uint8_t>(t)); }
bool Ausfuehrbar(Typ t) { return t == Typ::PE || t == Typ::ELF || t == Typ::MachO; }

TypErkennung ErkenneTyp(std::string_view, std::string_view) { return {}; }
bool skriptEndung(std::string_view) { return false; }

}  // namespace norva::engine
