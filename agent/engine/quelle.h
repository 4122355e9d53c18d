// The check of one source, inside the facade: a file opened by
// `Engine::PruefeDatei`, or an archive member unpacked by `pruefeArchiv`.
// Both call each other through this header; nothing outside the facade
// (and its tests and fuzz targets) uses it.
#pragma once

#include <cstdint>
#include <string>

#include "agent/basis/kontext.h"
#include "agent/engine/engine.h"
#include "agent/engine/formate/leser.h"
#include "agent/engine/formate/mitglied.h"

namespace norva::engine {

// What one check reads: a file, or an archive member.
struct quelle {
  std::string name;          // base name: the file's, or the last element of the member's name
  std::string pfad;          // the file's path on disk (for a member: that of the file holding it)
  const formate::Leser* ra = nullptr;  // the content; outlives the check
  int64_t groesse = 0;       // bytes of the content that are checked
  bool imArchiv = false;     // an archive member: no location findings
};

// Check of one source at a depth (0 for a file, +1 per archive level), with
// the budget of the file being checked.
Ergebnis pruefeQuelle(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                      formate::archivBudget& budget);

}  // namespace norva::engine
