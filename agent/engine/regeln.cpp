// Placeholder until the rule language is in place: no rule is ever accepted.
#include "agent/engine/regeln.h"

namespace norva::engine {

void Lauf::Schreibe(std::string_view bytes) { pos += static_cast<int64_t>(bytes.size()); }
std::vector<RegelTreffer> Lauf::Ende(int64_t, Typ, std::string_view) { return {}; }
void Lauf::Freigeben() { delete this; }

LaufHandle Regelsatz::NimmLauf() const { return LaufHandle(new Lauf()); }

basis::Resultat<std::vector<Regel>> LadeRegelJSON(std::string_view bytes) {
  auto j = basis::ParseJson(bytes);
  if (!j.ok()) return j.fehler();
  return std::vector<Regel>{};
}
std::shared_ptr<const Regelsatz> Kompiliere(const std::vector<std::vector<Regel>>&) {
  return std::make_shared<const Regelsatz>();
}

}  // namespace norva::engine
