// The description of one quarantined file: "<id>.json" in the vault.
//
// Keys in this order: "id", "pfad", "pfad_roh" (only when the path is not
// valid UTF-8), "sha256", "groesse", "modus", "uid", "gid", "erkennung",
// "zeit". JSON cannot carry arbitrary bytes, and a path from the disk may
// hold any byte but NUL: "pfad" then shows the readable form (U+FFFD for
// bad bytes) and "pfad_roh" keeps the exact bytes in standard Base64, so a
// restore goes back to the very same name.
//
// Descriptions are read back from disk and treated as untrusted: `AusJson`
// checks every type and range and never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"
#include "agent/basis/zeit.h"
#include "agent/engine/engine.h"

namespace norva::quarantaene {

struct Eintrag {
  std::string ID;
  // The path given to `Aufnehmen`; after a restore, the path written.
  std::string Pfad;
  std::string SHA256;  // 64 lower-case hexadecimal digits
  int64_t Groesse = 0;
  uint32_t Modus = 0;  // permission bits, the low 9 bits of the mode
  int64_t UID = -1;    // -1: not recorded
  int64_t GID = -1;
  engine::Erkennung Erkennung;
  basis::Zeitpunkt Zeit{};
  // The exact path bytes when `Pfad` is not valid UTF-8; empty otherwise.
  std::string PfadRoh;

  // The path to restore to: the exact bytes where they were kept.
  const std::string& Ziel() const { return PfadRoh.empty() ? Pfad : PfadRoh; }

  basis::Json AlsJson() const;
  // Fails on a value of the wrong type or range, on a "zeit" that is not
  // RFC 3339 or outside the years 1900 to 2200, and on a "pfad_roh" that is not Base64. Missing keys keep their
  // defaults (a description without "id" parses, with an empty `ID`).
  static basis::Resultat<Eintrag> AusJson(const basis::Json& j);
};

bool GueltigesUtf8(std::string_view s);

}  // namespace norva::quarantaene
