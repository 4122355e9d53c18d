// tar reader (POSIX ustar with pax extended headers, GNU long names) over a
// random-access `Leser`.
//
// Contract:
// - `Naechster` returns the entries in order: name (pax "path", else a GNU
//   long name, else the ustar prefix and name), type flag, size (pax "size"
//   overrides the header) and where the data lie. Extended headers (pax "x"
//   and "g", GNU "L" and "K") are consumed, never returned; their data are
//   limited to 1 MiB.
// - Nothing at the end of the archive (a zero block, or the end of the content
//   at a block boundary); an error for a broken header (checksum, numbers,
//   pax records), a truncated header or a read error. After an error the
//   reader stays at it.
// - Sizes and offsets are checked for overflow; data beyond the end of the
//   content give a read error in the data stream, after the bytes present.
// Names are labels only; nothing is ever written to disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/engine/formate/leser.h"
#include "agent/engine/formate/mitglied.h"

namespace norva::engine::formate {

struct TarEintrag {
  std::string name;
  std::string linkName;
  char typ = '0';
  int64_t groesse = 0;      // bytes of data
  int64_t datenOffset = 0;  // where the data start in the content

  // A regular file: type "0", or the old type NUL for a name without a
  // trailing slash.
  bool Regulaer() const;
};

class TarLeser {
 public:
  // `ra` must outlive the reader.
  TarLeser(const Leser& ra, int64_t groesse) : ra_(ra), groesse_(groesse) {}

  basis::Resultat<std::optional<TarEintrag>> Naechster();

  // A stream over the data of `e`. It must not outlive the reader's `Leser`.
  std::unique_ptr<MitgliedStrom> Daten(const TarEintrag& e) const;

 private:
  const Leser& ra_;
  int64_t groesse_;
  int64_t pos_ = 0;
  std::optional<basis::Fehler> fehler_;
  bool ende_ = false;
};

}  // namespace norva::engine::formate
