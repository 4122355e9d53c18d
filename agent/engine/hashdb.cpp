// Placeholder until the file format is in place: refuses every image.
#include "agent/engine/hashdb.h"

namespace norva::engine {

basis::Resultat<std::shared_ptr<HashDB>> OeffneHashDB(const std::string&) {
  return basis::Fehler::Neu("Hash-Datenbank: noch nicht unterstützt");
}
basis::Resultat<std::shared_ptr<HashDB>> NeueHashDB(std::string) {
  return basis::Fehler::Neu("Hash-Datenbank: noch nicht unterstützt");
}
std::string BaueHashDatei(std::vector<basis::Digest>) { return {}; }

}  // namespace norva::engine
