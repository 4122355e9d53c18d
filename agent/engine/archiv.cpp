// Placeholder until archive scanning is in place: archives are not opened.
#include "agent/engine/archiv.h"

namespace norva::engine {

ArchivFund pruefeArchiv(const basis::Kontext&, const satzOpt&, const quelle&, int, int, archivBudget&) {
  return {};
}

}  // namespace norva::engine
