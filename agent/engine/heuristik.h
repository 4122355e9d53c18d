// Heuristics: a score built from properties that malware tends to have.
// The facade turns 60 points or more into a detection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine/leser.h"
#include "agent/engine/typ.h"

namespace norva::engine {

struct heuristikEingabe {
  std::string name;            // base name (last element of a member's name)
  std::string pfad;            // full path on disk; empty for archive members
  Typ typ = Typ::Daten;
  int64_t groesse = 0;
  const Leser* ra = nullptr;   // the whole content
  std::string_view inhalt;     // kept beginning, or the macro text for office
  bool makro = false;          // office: a VBA project was found
};

struct wertung {
  int punkte = 0;
  std::vector<std::string> gruende;
  std::string name;
  int hoechstes = 0;

  // Records one finding: adds the weight, appends the reason, and takes the
  // name if the weight is strictly higher than the highest so far.
  void finde(int gewicht, std::string grund, std::string_view befund) {
    punkte += gewicht;
    gruende.push_back(std::move(grund));
    if (gewicht > hoechstes) {
      hoechstes = gewicht;
      name = std::string(befund);
    }
  }
};

wertung heuristik(const heuristikEingabe& e);

}  // namespace norva::engine
