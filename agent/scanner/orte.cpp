/*
 * Gathers the quick-scan places by appending each source's list in a fixed order through one
 * helper that drops empty and already seen entries, so the first occurrence keeps its position.
 */
#include "agent/scanner/orte.h"

#include <unordered_set>

#include "agent/pfade/pfade.h"

namespace norva::scanner {

std::vector<std::string> SchnellOrte(const std::function<std::vector<std::string>()>& zusatz,
                                     std::string_view wurzel) {
  std::vector<std::string> orte;
  std::unordered_set<std::string> gesehen;
  // Takes each list by value so accepted strings can be moved into `orte` rather than copied.
  auto dazu = [&](std::vector<std::string> liste) {
    for (auto& o : liste) {
      if (o.empty() || !gesehen.insert(o).second) continue;
      orte.push_back(std::move(o));
    }
  };
  for (const auto& b : pfade::AlleBenutzer(wurzel)) dazu(pfade::Benutzerorte(b));
  dazu(pfade::Temp(wurzel));
  dazu(pfade::SystemEchtzeitorte(wurzel));
  dazu(laufendeProgramme(pfade::ImSystem(wurzel, "/proc")));
  if (zusatz) dazu(zusatz());
  return orte;
}

}  // namespace norva::scanner
