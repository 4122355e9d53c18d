// Archive scanning: members of ZIP, gzip and tar archives are unpacked into
// memory one at a time and checked by the same source check at depth + 1.
//
// Contract:
// - `pruefeArchiv` opens archives at depths 0, 1 and 2 only; a member is
//   checked at depth + 1, so archives at depth 3 are checked as plain files.
// - Every member read is charged to the `archivBudget` of the checked file,
//   which all nesting levels share: one member from `restMitglieder`, its
//   unpacked length from `restBytes`. No member larger than 32 MiB is ever
//   held; declared ZIP sizes and ratios are tested before anything is
//   unpacked.
// - An absurd archive (declared size, ratio, exhausted byte budget) gives the
//   low-severity detection "Archivbombe"; unreadable archives, encrypted and
//   oversized members are passed over quietly.
// - Member names are labels only; nothing is ever written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"
#include "agent/engine/engine.h"

namespace norva::engine {

// Limits.
inline constexpr int64_t kMitgliedGrenze = 33554432;         // largest member read (32 MiB)
inline constexpr int64_t kZipDeklariertGrenze = 1073741824;  // declared size that is a bomb
inline constexpr int64_t kZipVerhaeltnis = 200;              // ratio that is a bomb ...
inline constexpr int64_t kZipVerhaeltnisAb = 52428800;       // ... above 50 MiB unpacked
inline constexpr int64_t kGzipVerhaeltnis = 200;
inline constexpr int kTiefsteArchivTiefe = 2;  // deepest archive that is opened

// Reasons of the bomb detection.
inline constexpr std::string_view kGrundVerhaeltnis = "Kompressionsverhältnis ";
inline constexpr std::string_view kGrundGzip = "gzip-Verhältnis";
inline constexpr std::string_view kGrundGesamt = "entpackte Gesamtgröße über der Grenze";

struct ArchivFund {
  std::optional<Erkennung> erkennung;
  std::string pfad;  // path of the detected member inside the archive
};

ArchivFund pruefeArchiv(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int art, int tiefe,
                        archivBudget& budget);

// The detection "Archivbombe" with one reason.
Erkennung bombenErkennung(std::string grund);

// A member's unpacked bytes, read front to back. `Lies` returns the number
// of bytes written to `ziel` (at most `n`), 0 at the end.
class MitgliedStrom {
 public:
  virtual ~MitgliedStrom() = default;
  virtual basis::Resultat<size_t> Lies(char* ziel, size_t n) = 0;
  // The whole member, when the stream has already unpacked and checked all
  // of it and nothing has been read yet: handed over without a copy, and
  // the stream is then at its end. Nothing otherwise (read through Lies).
  virtual std::optional<std::string> NimmGanz() { return std::nullopt; }
};

// Outcome of reading one member.
enum class Gelesen {
  Ok,          // the bytes are there and charged to the budget
  Fehler,      // reading failed before any byte arrived; not charged
  ZuGross,     // more than 32 MiB arrived; not charged
  Erschoepft,  // the byte budget is exhausted (`erschoepft` and `grund` set)
};

struct MitgliedDaten {
  Gelesen status = Gelesen::Fehler;
  std::string daten;
};

// Reads at most 32 MiB + 1 bytes of a member and charges them. `hinweis` is
// the expected length (a declared size), used only to size the buffer once.
// A read error after some bytes arrived still yields those bytes.
MitgliedDaten liesMitgliedGenau(MitgliedStrom& strom, archivBudget& budget, uint64_t hinweis = 0);

// The same, as (bytes, ok).
std::optional<std::string> leseMitglied(MitgliedStrom& strom, archivBudget& budget);

// The member's name for the checks: the last element of its name in the
// archive (trailing slashes ignored; an empty name becomes ".").
std::string mitgliedBasisName(std::string_view name);

// The name of the single member of a gzip file named `archivName`:
// a.tar.gz → a.tar, a.tgz → a.tar, a.gz → a, a.TGZ → a.TGZ.tar, a.GZ → a.GZ.
std::string gzipMitgliedName(std::string_view archivName);

}  // namespace norva::engine
