// The check of one source, inside the facade: a file opened by
// `Engine::PruefeDatei`, or an archive member unpacked by `pruefeArchiv`.
// Both call each other through this header; nothing outside the facade
// (and its tests and fuzz targets) uses it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "agent/basis/kontext.h"
#include "agent/engine/engine.h"
#include "agent/engine/formate/leser.h"
#include "agent/engine/formate/mitglied.h"

namespace norva::engine {

// Why a check ended without a verdict. Inside the engine the reason is this
// value; `Ergebnis::Uebersprungen` carries it to callers as the system's
// text (`AuslassungText`), set once where a result leaves the engine.
enum class Auslassung : uint8_t {
  Keine,        // checked to the end (or stopped by an error or cancellation alone)
  KeinZugriff,  // "kein_zugriff": could not be looked at, opened or read at its start
  Lesefehler,   // "lesefehler": a read failed part-way through the content
  KeineDatei,   // "keine_datei": not a regular file, a link, or replaced while it was opened
  ZuGross,      // "zu_gross": larger than Optionen::MaxGroesse
  Ausnahme,     // "ausnahme": excluded by path, extension or digest
};

// The system's text of a reason; empty for Keine.
std::string_view AuslassungText(Auslassung a);

// What one check reads: a file, or an archive member.
struct quelle {
  std::string name;                    // base name: the file's, or the last element of the member's name
  std::string pfad;                    // the file's path on disk (for a member: that of the file holding it)
  const formate::Leser* ra = nullptr;  // the content; outlives the check
  int64_t groesse = 0;                 // bytes of the content that are checked
  bool imArchiv = false;               // an archive member: no findings about its location
  // The users' download folders, for the findings about a file's location.
  std::span<const std::string> downloadOrdner;
};

// The outcome of one check inside the engine: the result as callers will
// see it (without `Uebersprungen`), and why the check ended early.
struct Pruefung {
  Ergebnis ergebnis;
  Auslassung auslassung = Auslassung::Keine;
};

// Check of one source at a depth (0 for a file, +1 per archive level), with
// the budget of the file being checked.
Pruefung pruefeQuelle(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                      formate::archivBudget& budget);

}  // namespace norva::engine
