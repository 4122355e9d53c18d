// Archive scanning: members of ZIP, gzip and tar archives are unpacked into
// memory one at a time and checked by the same source check at depth + 1.
#pragma once

#include <optional>
#include <string>

#include "agent/engine/engine.h"

namespace norva::engine {

struct ArchivFund {
  std::optional<Erkennung> erkennung;
  std::string pfad;  // path of the detected member inside the archive
};

ArchivFund pruefeArchiv(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int art, int tiefe,
                        archivBudget& budget);

}  // namespace norva::engine
