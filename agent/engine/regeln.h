// Compiled detection rules and matching runs.
//
// The facade relies on: `lesen` (per-type read limits, −1 whole content, 0
// rules not needed), `Anzahl`, `NimmLauf` (a run with empty state from the
// rule set's pool, released by its handle), and on a run's `grenze`, `pos`,
// `Schreibe` and `Ende`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"
#include "agent/engine/typ.h"

namespace norva::engine {

struct RegelMeta {
  std::string ID, Name, Schwere, Sicherheit, Kategorie, Autor, Quelle, Lizenz, Referenz;
};

struct RegelTreffer {
  RegelMeta Regel;
  std::vector<std::string> Muster;  // "@0x…" offsets, at most 5
};

class Regelsatz;

class Lauf {
 public:
  int64_t pos = 0;
  int64_t grenze = -1;
  void Schreibe(std::string_view bytes);
  std::vector<RegelTreffer> Ende(int64_t groesse, Typ typ, std::string_view kopf);
  void Freigeben();
};

struct LaufFreigabe {
  void operator()(Lauf* l) const { l->Freigeben(); }
};
using LaufHandle = std::unique_ptr<Lauf, LaufFreigabe>;

// One rule as read from a rule file (the JSON record).
struct Regel {
  basis::Json roh;
};

class Regelsatz {
 public:
  std::array<int64_t, kTypAnzahl> lesen{};
  size_t Anzahl() const { return 0; }
  LaufHandle NimmLauf() const;
  basis::Json Stat() const { return basis::Json::object(); }
};

basis::Resultat<std::vector<Regel>> LadeRegelJSON(std::string_view bytes);
std::shared_ptr<const Regelsatz> Kompiliere(const std::vector<std::vector<Regel>>& listen);

}  // namespace norva::engine
