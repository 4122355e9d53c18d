// Conditions of the rule language: the JSON record, its compiled tree and
// its evaluation at the end of a run.
//
// A JSON condition node carries exactly one of "und", "oder", "nicht",
// "muster", "anzahl", "treffer", "groesse_max", "groesse_min", "magic",
// "u8", "u16", "u32". Pattern references: "", "$*", "*" and "them" mean all
// patterns of the rule; "abc*" every pattern whose identifier starts with
// "abc"; anything else one identifier. Integer tests read the file's first
// 4,096 bytes only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"
#include "agent/engine/formate/typ.h"

namespace norva::engine::regeln {

inline constexpr int kMaxBedTiefe = 64;

struct IntPruefung {
  int64_t Offset = 0;
  int64_t Wert = 0;
  bool BE = false;
};

struct AnzahlJSON {
  std::string Mindestens;  // the JSON text of the value; empty when absent
  std::vector<std::string> Von;
};

struct TrefferJSON {
  std::string Muster;
  int64_t Mindestens = 0;
};

struct Bedingung {
  std::optional<std::vector<Bedingung>> Und, Oder;
  std::shared_ptr<const Bedingung> Nicht;
  std::optional<std::string> Muster;
  std::optional<AnzahlJSON> Anzahl;
  std::optional<TrefferJSON> Treffer;
  std::optional<int64_t> GroesseMax, GroesseMin;
  std::optional<std::string> Magic;
  std::optional<IntPruefung> U8, U16, U32;
};

// Reads a condition node; a wrong JSON type or nesting deeper than
// kMaxBedTiefe is an error (the rule is then rejected).
basis::Resultat<Bedingung> BedingungAusJson(const basis::Json& j, int tiefe = 0);

struct bedK {
  enum : uint8_t { Und = 0, Oder = 1, Nicht = 2, Mindestens = 3, Treffer = 4, GroesseMax = 5, GroesseMin = 6,
                   Magic = 7, Int = 8 };
  uint8_t art = Mindestens;
  std::vector<bedK> kinder;
  std::vector<int32_t> muster;  // pattern numbers of the rule set
  int64_t n = 0;
  int64_t wert = 0;
  int32_t offset = 0;
  int32_t breite = 0;
  bool be = false;
  formate::Typ typ = formate::Typ::Daten;
};

// Compiles `b` for a rule whose patterns have identifiers `ids`; pattern k of
// the rule becomes pattern number `basis` + k.
basis::Resultat<bedK> kompiliereBed(const Bedingung& b, const std::vector<std::string>& ids, int32_t basisNr);
// Resolves one pattern reference to rule-local indices in list order.
basis::Resultat<std::vector<int32_t>> loeseAuf(std::string_view ref, const std::vector<std::string>& ids);
// True if the condition cannot hold without a pattern hit.
bool brauchtMuster(const bedK& b);
// Evaluates the condition; `anzahl` holds the hit counts by pattern number.
bool wahr(const bedK& b, const uint16_t* anzahl, int64_t groesse, formate::Typ typ, std::string_view kopf);
// Appends every pattern number the tree references.
void sammleMuster(const bedK& b, std::vector<int32_t>& out);

}  // namespace norva::engine::regeln
