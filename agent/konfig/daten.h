// The configuration record and the protection policy.
//
// `Daten` is the content of "konfig.json": enrolment, credentials, the
// quarantine key, the machine salt, the user's local switches and the
// policy in force. Records are plain values; a default-constructed record is
// empty (texts empty, flags false, numbers 0), and `StandardRichtlinie`
// gives the built-in default policy.
//
// JSON: keys are written in field order with two-space indentation; the
// optional keys of `Daten` are left out when empty; lists that are empty are
// written as null, and null reads as an empty list. Unknown keys are ignored
// when reading; a key holding a value of the wrong type is an error.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"

namespace norva::konfig {

struct Konto {
  std::string Name;       // "name"
  std::string Tarif;      // "tarif"
  std::string Dashboard;  // "dashboard"

  bool operator==(const Konto&) const = default;
};

struct GeplanterScan {
  std::string Art;        // "art": "schnell" or "voll"
  std::vector<int> Tage;  // "tage": 1 = Monday .. 7 = Sunday
  std::string Uhrzeit;    // "uhrzeit": local "HH:MM"

  bool operator==(const GeplanterScan&) const = default;
};

struct Ausnahmen {
  std::vector<std::string> Pfade;     // "pfade"
  std::vector<std::string> Hashes;    // "hashes"
  std::vector<std::string> Endungen;  // "endungen"

  bool operator==(const Ausnahmen&) const = default;
};

// The module names, in their order; the keys of `Daten::LokalAus`.
inline constexpr std::array<std::string_view, 4> kModule{"echtzeit", "web_schutz", "ransomware",
                                                         "autostart"};

struct Richtlinie {
  int64_t Version = 0;                        // "version"
  std::string Name;                           // "name"
  bool Echtzeit = false;                      // "echtzeit"
  bool WebSchutz = false;                     // "web_schutz"
  bool Ransomware = false;                    // "ransomware"
  bool Autostart = false;                     // "autostart"
  bool PUA = false;                           // "pua"
  bool Archive = false;                       // "archive"
  bool Cloud = false;                         // "cloud"
  std::string AutoQuarantaene;                // "auto_quarantaene": "aus", "alle", "sicher"
  int64_t MaxDateigroesseMB = 0;              // "max_dateigroesse_mb"
  bool CPUSchonend = false;                   // "cpu_schonend"
  std::string ClamAV;                         // "clamav": "auto", "an", "aus"
  std::vector<GeplanterScan> GeplanteScans;   // "geplante_scans"
  konfig::Ausnahmen Ausnahmen;               // "ausnahmen"
  bool LokaleMeldungen = false;               // "lokale_meldungen"
  bool AutoUpdate = false;                    // "auto_update"
  bool NutzerDarfAusschalten = false;         // "nutzer_darf_ausschalten"

  // The policy's flag for a module name; an unknown name gives false.
  bool Modul(std::string_view name) const;

  bool operator==(const Richtlinie&) const = default;
};

// The built-in default policy: every module and option on, "sicher"
// quarantine, 200 MB, ClamAV "auto", a daily quick scan at 12:30 and a full
// scan on Sundays at 03:00, no exclusions.
Richtlinie StandardRichtlinie();

struct Daten {
  std::string Server;                        // "server" (always written)
  std::string Name;                          // "name"
  std::string GeraetID;                      // "geraet_id"
  std::string GeraetSchluessel;              // "geraet_schluessel" (secret)
  std::string KontoName;                     // "konto_name"
  std::optional<konfig::Konto> Konto;        // "konto"
  bool Entfernt = false;                     // "entfernt"
  int64_t TaktS = 0;                         // "takt_s"
  std::string QuarantaeneSchl;               // "quarantaene_schluessel" (secret, always written)
  std::string MaschinenSalz;                 // "maschinen_salz"
  konfig::Richtlinie Richtlinie;             // "richtlinie" (always written)
  std::map<std::string, bool> LokalAus;      // "lokal_aus": true = switched off
  std::vector<std::string> AusnahmeHashes;   // "ausnahme_hashes"

  // True when the device holds a key and the server has not removed it.
  bool Verbunden() const;
  // Whether module `name` is to run: the policy must have it on; the
  // user's local switch counts only when the policy lets users switch off.
  bool ModulAktiv(std::string_view name) const;

  bool operator==(const Daten&) const = default;
};

basis::Json ZuJson(const Daten& d);
basis::Json ZuJson(const Richtlinie& r);
// Decodes into an empty record: missing keys stay empty, false or 0.
basis::Resultat<Daten> DatenAusJson(const basis::Json& j);
basis::Resultat<Richtlinie> RichtlinieAusJson(const basis::Json& j);

}  // namespace norva::konfig
