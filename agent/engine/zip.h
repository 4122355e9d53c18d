// ZIP container reader over a random-access `Leser`, on libzip.
//
// Contract:
// - `ZipArchiv::Oeffne` reads the central directory (ZIP64 included) through
//   the reader; the archive is never copied into memory as a whole.
// - `Eintrag` gives a member's name, flags and the declared sizes from the
//   central directory without reading any member data.
// - `OeffneEintrag` gives a stream of the unpacked bytes (stored, deflated
//   and whatever else libzip supports); a member whose data run longer than
//   the caller reads is simply not read further. Encrypted members are not
//   opened.
// - Names are labels; nothing is ever written to disk.
// An archive and its streams are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/engine/leser.h"

namespace norva::engine {

struct archivBudget;
class MitgliedStrom;

struct ZipEintrag {
  std::string name;           // as stored (converted to UTF-8 where flagged or guessed)
  uint64_t groesse = 0;       // declared uncompressed size
  uint64_t komprimiert = 0;   // declared compressed size
  uint16_t methode = 0;       // compression method (0 stored, 8 deflate, ...)
  bool verschluesselt = false;  // general-purpose flag bit 0
  bool ordner = false;          // name ends in "/"
};

class ZipArchiv {
 public:
  ~ZipArchiv();
  ZipArchiv(const ZipArchiv&) = delete;
  ZipArchiv& operator=(const ZipArchiv&) = delete;

  // Opens the archive in `ra` (`groesse` bytes). `ra` must outlive it.
  static basis::Resultat<std::unique_ptr<ZipArchiv>> Oeffne(const Leser& ra, int64_t groesse);

  // Number of entries in the central directory.
  uint64_t Anzahl() const;
  // Entry `i` (0 ≤ i < Anzahl) from the central directory.
  basis::Resultat<ZipEintrag> Eintrag(uint64_t i) const;
  // A stream of the unpacked bytes of entry `i`; fails for encrypted entries
  // and unsupported methods. The stream must not outlive the archive.
  basis::Resultat<std::unique_ptr<MitgliedStrom>> OeffneEintrag(uint64_t i) const;

  struct Intern;

 private:
  explicit ZipArchiv(std::unique_ptr<Intern> in);
  std::unique_ptr<Intern> in_;
};

// Reading one ZIP member under the archive budget, for every reader of ZIP
// members (archive scanning, macro extraction from OOXML documents).
enum class ZipMitgliedStatus {
  Gelesen,           // `daten` holds the member; charged to the budget
  Uebersprungen,     // folder, encrypted, over 32 MiB, or could not be read
  KeinBudget,        // no member left in the budget: stop reading this archive
  Bombe,             // declared size or ratio is absurd; `grund` says why
  BudgetErschoepft,  // the byte budget is exhausted; `grund` says why
};

struct ZipMitglied {
  ZipMitgliedStatus status = ZipMitgliedStatus::Uebersprungen;
  std::string daten;
  std::string grund;  // reason for the detection "Archivbombe"
};

// Checks and reads entry `i`, in this order: folders and encrypted entries
// are skipped without charge; one member is taken from the budget (none
// left: KeinBudget); a declared size over 1 GiB or a declared ratio over 200
// above 50 MiB is a Bombe; a declared size over 32 MiB is skipped; otherwise
// the member is read (at most 32 MiB + 1 bytes) and its length charged.
ZipMitglied LiesZipMitglied(const ZipArchiv& za, uint64_t i, archivBudget& budget);
// The same for an entry already fetched with `Eintrag`.
ZipMitglied LiesZipMitglied(const ZipArchiv& za, uint64_t i, const ZipEintrag& e, archivBudget& budget);

}  // namespace norva::engine
