// The status record an agent reports about itself, with its sub-records.
//
// These are wire records: the heartbeat carries `Status` to the management
// server, and the state view of the local interface shows the same record.
// JSON keys are written in field order; keys marked "left out" are omitted
// when absent or empty; "probleme" is always a list, never null. Records are
// plain values, safe to copy between threads.
//
// `LetzterScan` and `Sicherheitscheck` are also kept in the agent's state
// file, which may be damaged or planted: their decoders take what they can,
// never throw, and drop a field of the wrong type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/basis/json.h"

namespace norva::protokoll {

// The installed signature set.
struct SignaturStatus {
  std::string Version;  // "version"
  std::string Stand;    // "stand", left out when empty: the set's creation time
  int64_t Hashes = 0;   // "hashes"
  int64_t Regeln = 0;   // "regeln"
  int64_t Domains = 0;  // "domains"

  bool operator==(const SignaturStatus&) const = default;
};

// The running scan.
struct ScanStatus {
  std::string ID;           // "id"
  std::string Art;          // "art": "schnell", "voll", "benutzer"
  double Fortschritt = 0;   // "fortschritt": 0 .. 1
  int64_t Dateien = 0;      // "dateien": files checked so far
  std::string Aktuell;      // "aktuell", left out when empty
  std::string Gestartet;    // "gestartet": UTC, RFC 3339 without fractions

  bool operator==(const ScanStatus&) const = default;
};

// Summary of the last finished scan.
struct LetzterScan {
  std::string ID;           // "id"
  std::string Art;          // "art"
  std::string Ende;         // "ende": UTC, RFC 3339 without fractions
  int64_t Dateien = 0;      // "dateien"
  int64_t Bedrohungen = 0;  // "bedrohungen"
  int64_t DauerMS = 0;      // "dauer_ms"

  bool operator==(const LetzterScan&) const = default;
};

// One check of a security-check result.
struct Pruefung {
  std::string ID;          // "id"
  std::string Status;      // "status": "ok", "warnung", "kritisch", "unbekannt"
  std::string Titel;       // "titel"
  std::string Details;     // "details", left out when empty
  std::string Empfehlung;  // "empfehlung", left out when empty

  bool operator==(const Pruefung&) const = default;
};

// A security-check result scored out of 100.
struct Sicherheitscheck {
  std::string Zeit;                  // "zeit"
  int64_t Punkte = 0;                // "punkte"
  std::vector<Pruefung> Pruefungen;  // "pruefungen"

  bool operator==(const Sicherheitscheck&) const = default;
};

// A current problem of the agent.
struct Problem {
  std::string Code;  // "code", e.g. "hosts_schreibfehler"
  std::string Text;  // "text": in the agent's language

  bool operator==(const Problem&) const = default;
};

struct Status {
  std::string AgentVersion;                    // "agent_version"
  std::string OSVersion;                       // "os_version"
  std::string OSName;                          // "os_name"
  std::string Hostname;                        // "hostname"
  int64_t LaufzeitS = 0;                       // "laufzeit_s"
  std::map<std::string, bool> Schutz;          // "schutz": module name → running
  SignaturStatus Signaturen;                   // "signaturen"
  std::map<std::string, std::string> Engines;  // "engines": engine name → version
  std::optional<ScanStatus> Scan;              // "scan", left out when absent
  std::optional<protokoll::LetzterScan> LetzterScan;            // "letzter_scan", left out when absent
  int64_t Quarantaene = 0;                     // "quarantaene": entries
  int64_t RichtlinieVersion = 0;               // "richtlinie_version"
  std::optional<protokoll::Sicherheitscheck> Sicherheitscheck;  // "sicherheitscheck", left out when absent
  std::vector<Problem> Probleme;               // "probleme": sorted by code, always a list

  bool operator==(const Status&) const = default;
};

basis::Json AlsJson(const SignaturStatus& s);
basis::Json AlsJson(const ScanStatus& s);
basis::Json AlsJson(const LetzterScan& l);
basis::Json AlsJson(const Pruefung& p);
basis::Json AlsJson(const Sicherheitscheck& c);
basis::Json AlsJson(const Problem& p);
basis::Json AlsJson(const Status& s);

// Decoders for what the state file keeps: nothing for a non-object.
std::optional<LetzterScan> LetzterScanAusJson(const basis::Json& j);
std::optional<Sicherheitscheck> SicherheitscheckAusJson(const basis::Json& j);

}  // namespace norva::protokoll
