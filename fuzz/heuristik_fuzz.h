// Shared body of the executable-reader fuzz targets: the heuristics over the
// same bytes must finish with a sane score.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/engine/heuristik/heuristik.h"

namespace norva::fuzz {

inline void PruefeHeuristik(const engine::formate::Leser& ra, std::string_view inhalt,
                            const std::string& name, engine::formate::Typ typ) {
  engine::heuristik::heuristikEingabe e;
  e.name = name;
  e.pfad = "/tmp/" + name;
  e.typ = typ;
  e.groesse = static_cast<int64_t>(inhalt.size());
  e.ra = &ra;
  e.inhalt = inhalt.substr(0, 65536);
  const engine::heuristik::wertung w = engine::heuristik::heuristik(e);
  if (w.punkte < 0 || w.gruende.size() > 16) std::abort();
}

}  // namespace norva::fuzz
