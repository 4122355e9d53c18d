// The agent's persistent state: "zustand.json" in the data directory.
//
// `Zustand` holds the last finished scan, the schedule marks, the findings
// (newest first, at most `kMaxFunde`), the last security check and the last
// program update the server offered. The file is UTF-8 JSON indented by one
// space per level, keys in field order; an absent or empty "funde" is
// written as null, and null reads as an empty list. Unknown keys are
// ignored when reading.
//
// The file may have been damaged or planted by someone else: decoding takes
// what it can and never throws. A wrong type in a field drops that field; a
// finding without a detection or path is passed over; at most `kMaxFunde`
// findings are kept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/json.h"
#include "agent/basis/zeit.h"
#include "agent/engine/engine.h"
#include "agent/protokoll/status.h"

namespace norva::dienst {

// Findings kept in the state, newest first.
inline constexpr size_t kMaxFunde = 100;
// The largest state file read at start; anything larger counts as damaged.
inline constexpr size_t kMaxZustandBytes = 8u << 20;

// The records the state shares with the status report.
using LetzterScan = protokoll::LetzterScan;
using Pruefung = protokoll::Pruefung;
using Sicherheitscheck = protokoll::Sicherheitscheck;

// One handled finding.
struct Fund {
  basis::Zeitpunkt Zeit{};      // "zeit": local, with fraction and offset
  std::string Pfad;             // "pfad"
  std::string SHA256;           // "sha256": as the engine reported it
  engine::Erkennung Erkennung;  // "erkennung"
  std::string Aktion;           // "aktion": "quarantaene" or "gemeldet"
  std::string Quelle;           // "quelle": "scan", "echtzeit", "download", "autostart"
  std::string QuarantaeneID;    // "quarantaene_id", left out when empty
};

struct Zustand {
  std::optional<dienst::LetzterScan> LetzterScan;             // "letzter_scan"
  std::map<std::string, basis::Zeitpunkt> Geplant;            // "geplant"
  std::vector<Fund> Funde;                                    // "funde", newest first
  std::optional<dienst::Sicherheitscheck> LetzterCheck;       // "letzter_check"
  std::string UpdateAngeboten;                                // "update_angeboten"
};

inline basis::Json LetzterScanAlsJson(const LetzterScan& l) { return protokoll::AlsJson(l); }
using protokoll::LetzterScanAusJson;
inline basis::Json SicherheitscheckAlsJson(const Sicherheitscheck& c) { return protokoll::AlsJson(c); }
using protokoll::SicherheitscheckAusJson;
basis::Json FundAlsJson(const Fund& f);
std::optional<Fund> FundAusJson(const basis::Json& j);

// The whole state file: JSON indented by one space, invalid UTF-8 in a path
// written as U+FFFD.
std::string ZustandText(const Zustand& z);
// Decodes a state file. Text that is no JSON object gives an empty state;
// fields decode one by one, so a damaged field costs only itself.
Zustand ZustandAusText(std::string_view text);

}  // namespace norva::dienst
