/*
 * Defines the time-limit error and `Text`, which runs a program through `Lauf` with the background
 * context and no input, then trims the output.
 */
#include "agent/ausfuehren/ausfuehren.h"

#include "agent/basis/text.h"

namespace norva::ausfuehren {

const basis::Fehler ErrZeitlimit = basis::Fehler::Neu("zeitlimit überschritten");

Ergebnis Text(basis::Uhr::duration zeitlimit, const std::string& programm,
              const std::vector<std::string>& args) {
  Ergebnis e = Lauf(basis::Kontext::Hintergrund(), zeitlimit, "", programm, args);
  e.Ausgabe = std::string(basis::Trimme(e.Ausgabe));
  return e;
}

}  // namespace norva::ausfuehren
