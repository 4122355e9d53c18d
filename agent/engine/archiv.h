// Archive scanning: members of ZIP, gzip and tar archives are unpacked into
// memory one at a time (mitglied.h) and checked by the same source check at
// depth + 1.
//
// Contract:
// - `pruefeArchiv` opens archives at depths 0, 1 and 2 only; a member is
//   checked at depth + 1, so archives at depth 3 are checked as plain files.
// - Every member read is charged to the `archivBudget` of the checked file,
//   which all nesting levels share. No member larger than 32 MiB is ever
//   held; declared ZIP sizes and ratios are tested before anything is
//   unpacked.
// - An absurd archive (declared size, ratio, exhausted byte budget) gives the
//   low-severity detection "Archivbombe"; unreadable archives, encrypted and
//   oversized members are passed over quietly.
// - Member names are labels only; nothing is ever written to disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/engine/engine.h"
#include "agent/engine/formate/mitglied.h"
#include "agent/engine/quelle.h"

namespace norva::engine {

inline constexpr int kTiefsteArchivTiefe = 2;  // deepest archive that is opened
// A gzip member over 32 MiB from a file this many times smaller is a bomb.
inline constexpr int64_t kGzipVerhaeltnis = 200;
inline constexpr std::string_view kGrundGzip = "gzip-Verhältnis";

struct ArchivFund {
  std::optional<Erkennung> erkennung;
  std::string pfad;  // path of the detected member inside the archive
};

ArchivFund pruefeArchiv(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, formate::ArchivArt art,
                        int tiefe, formate::archivBudget& budget);

// The detection "Archivbombe" with one reason.
Erkennung bombenErkennung(std::string grund);

}  // namespace norva::engine
