// Reading archive members under a shared budget: the part of archive
// scanning that every reader of members needs (the ZIP, gzip and tar
// readers, macro extraction from OOXML documents) and that knows nothing of
// the check a member then gets.
//
// Contract:
// - A member is read through a `MitgliedStrom` into memory, at most
//   `kMitgliedGrenze` bytes of it; one byte more is probed and never kept.
// - Every member read is charged to the `archivBudget` of the checked file,
//   which all nesting levels share. The caller takes a member from
//   `restMitglieder` before it reads (a reader such as `LiesZipMitglied`
//   does it for its own members); `liesMitgliedGenau` charges the unpacked
//   length to `restBytes`.
// - Member names are labels only; nothing is ever written to disk.
// A budget and a stream are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::engine::formate {

// Limits of member reading.
inline constexpr int64_t kMitgliedGrenze = 33554432;         // largest member read (32 MiB)
inline constexpr int64_t kZipDeklariertGrenze = 1073741824;  // declared size that is a bomb (1 GiB)
inline constexpr int64_t kZipVerhaeltnis = 200;              // ratio that is a bomb ...
inline constexpr int64_t kZipVerhaeltnisAb = 52428800;       // ... above 50 MiB unpacked

// Defaults of the budget of one checked file.
inline constexpr int64_t kBudgetMitglieder = 2000;      // members, over all levels
inline constexpr int64_t kBudgetBytes = 268435456;      // unpacked bytes, over all levels (256 MiB)

// Reasons of the detection "Archivbombe" that member reading gives.
inline constexpr std::string_view kGrundVerhaeltnis = "Kompressionsverhältnis ";  // + the member's name
inline constexpr std::string_view kGrundGesamt = "entpackte Gesamtgröße über der Grenze";

// What the members of one checked file may still cost, shared by all of its
// archive levels (and by the macro extraction of an OOXML document).
struct archivBudget {
  // Members that may still be read. The ZIP and tar walks take one before
  // each member and stop once the count has gone below 0, so at 0 no
  // further member of theirs is read; the single member of a gzip file is
  // taken without that test (its bytes are still charged). Default 2,000.
  int64_t restMitglieder = kBudgetMitglieder;
  // Unpacked bytes that may still be read. A member whose length takes the
  // count below 0 exhausts the budget and is not checked; at 0 only empty
  // members still fit. Default 256 MiB.
  int64_t restBytes = kBudgetBytes;
  // Set once `restBytes` has gone below 0; `grund` then holds kGrundGesamt,
  // the reason of the detection "Archivbombe".
  bool erschoepft = false;
  std::string grund;
};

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

}  // namespace norva::engine::formate
