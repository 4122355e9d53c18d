// Placeholder until the script and document analyses are in place: they add
// nothing to the score.
#include "agent/engine/heuristik_dokument.h"

#include <algorithm>
#include <array>

#include "agent/basis/text.h"

namespace norva::engine {

// Only the part after the last '/' or '\' counts, and its extension starts at the last dot:
// "x/a.tar.ps1" gives ".ps1", while "x.d/run" has none and falls to the content check.
bool psKontext(std::string_view name, std::string_view inhalt) {
  static constexpr std::array<std::string_view, 10> kEndungen = {
      ".ps1", ".psm1", ".bat", ".cmd", ".hta", ".lnk", ".sct", ".vbs", ".vbe", ".wsf"};
  const size_t trenner = name.find_last_of("/\\");
  const std::string_view element = trenner == std::string_view::npos ? name : name.substr(trenner + 1);
  const size_t punkt = element.rfind('.');
  if (punkt != std::string_view::npos) {
    const std::string endung = basis::Klein(element.substr(punkt));
    if (std::find(kEndungen.begin(), kEndungen.end(), endung) != kEndungen.end()) return true;
  }
  // At most the first 1048576 bytes (1 MiB) are searched; shorter content is taken whole by
  // substr.
  return basis::Klein(inhalt.substr(0, 1048576)).find("powershell") != std::string::npos;
}

// The four analyses have empty bodies and leave `w` unchanged, so they add nothing to any score.
void hSkript(const heuristikEingabe&, bool, wertung&) {}
void hMakro(const heuristikEingabe&, wertung&) {}
void hPDF(const heuristikEingabe&, wertung&) {}
void hLNK(const heuristikEingabe&, wertung&) {}

}  // namespace norva::engine
