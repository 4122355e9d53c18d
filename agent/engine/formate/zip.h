// ZIP container reader over a random-access `Leser`: our own reader of the
// central directory (ZIP64 included) and zlib's inflate for the members.
//
// The central directory is read record by record as the caller asks, so a
// directory of millions of entries costs time in proportion but no memory;
// nothing is read in advance. (libzip, tried first, loads the whole
// directory with a name index at opening: 400,000 folder records took
// 125 MB and 10 s.)
//
// Contract:
// - `Oeffne` finds the end record (and the ZIP64 end record), checks that the
//   directory lies inside the content (also after data put in front, as in
//   self-extracting files) and fails otherwise; nothing else is read.
// - `Naechster` gives the next directory record: name, flags and declared
//   sizes, without reading member data. Nothing after the last; an error for
//   a broken record, after which the reader stays at the error.
// - `OeffneEintrag` gives a stream of a member's unpacked bytes (stored or
//   deflated; other methods and encrypted members fail). The stream reads
//   at most the declared compressed bytes, unpacks as far as the caller
//   reads, and reports a CRC-32 mismatch as an error after the bytes.
// - Names are labels; nothing is ever written to disk.
// An archive and its streams are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/engine/formate/leser.h"

namespace norva::engine::formate {

struct archivBudget;
class MitgliedStrom;

struct ZipEintrag {
  std::string name;          // as stored (bytes; UTF-8 when flag bit 11 is set)
  uint64_t groesse = 0;      // declared uncompressed size
  uint64_t komprimiert = 0;  // declared compressed size
  uint16_t methode = 0;      // compression method (0 stored, 8 deflate, ...)
  uint16_t flags = 0;        // general-purpose flags
  uint32_t crc = 0;
  uint64_t lokalOffset = 0;     // local header, relative to the archive's start
  bool verschluesselt = false;  // general-purpose flag bit 0
  bool ordner = false;          // name ends in "/"
};

class ZipArchiv {
 public:
  // Opens the archive in `ra` (`groesse` bytes). `ra` must outlive it.
  static basis::Resultat<std::unique_ptr<ZipArchiv>> Oeffne(const Leser& ra, int64_t groesse);

  // Number of entries the end record declares.
  uint64_t Anzahl() const { return anzahl_; }
  // The next directory record, in directory order.
  basis::Resultat<std::optional<ZipEintrag>> Naechster();
  // A stream of the unpacked bytes of `e`; fails for encrypted entries and
  // methods other than stored and deflate. It must not outlive the reader's
  // `Leser`.
  basis::Resultat<std::unique_ptr<MitgliedStrom>> OeffneEintrag(const ZipEintrag& e) const;

 private:
  ZipArchiv(const Leser& ra, int64_t groesse) : ra_(ra), groesse_(groesse) {}
  // Reads `n` bytes of the directory at `offset` through a 64 KiB window.
  basis::Status liesVerzeichnis(int64_t offset, void* ziel, size_t n);

  const Leser& ra_;
  int64_t groesse_;
  int64_t basis_ = 0;   // bytes in front of the archive
  int64_t pos_ = 0;     // next directory record
  int64_t cdEnde_ = 0;  // end of the directory
  uint64_t anzahl_ = 0;
  uint64_t gelesen_ = 0;
  std::string fenster_;  // directory bytes from `fensterPos_`
  int64_t fensterPos_ = 0;
  std::optional<basis::Fehler> fehler_;
};

// Reading one ZIP member under the archive budget, for every reader of ZIP
// members (archive scanning, macro extraction from OOXML documents):
//
//   auto za = ZipArchiv::Oeffne(ra, groesse);
//   while (auto e = (*za)->Naechster(); e.ok() && e->has_value()) {
//     if (mitgliedBasisName((*e)->name) != "vbaProject.bin") continue;
//     ZipMitglied m = LiesZipMitglied(**za, **e, budget);
//     ...  // Gelesen: use m.daten; KeinBudget, Bombe, BudgetErschoepft: stop
//   }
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

// Checks and reads entry `e`, in this order: folders and encrypted entries
// are skipped without charge; one member is taken from the budget (none
// left: KeinBudget); a declared size over 1 GiB or a declared ratio over 200
// above 50 MiB is a Bombe; a declared size over 32 MiB is skipped; otherwise
// the member is read (at most 32 MiB + 1 bytes) and its length charged.
ZipMitglied LiesZipMitglied(const ZipArchiv& za, const ZipEintrag& e, archivBudget& budget);

}  // namespace norva::engine::formate
