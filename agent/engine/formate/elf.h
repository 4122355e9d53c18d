// Reader for the parts of ELF files (System V ABI) that the heuristics need:
// the file header, the program header table and the number of sections.
// 32- and 64-bit files in either byte order are read.
//
// The file is hostile: every offset, count and size is checked against the
// file size before it is used, and only the headers are read. `LiesELF` fails
// when the file header or the program header table is missing, truncated or
// inconsistent. A section header table that cannot be read leaves the number
// of sections unknown instead of failing the parse.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/engine/formate/leser.h"

namespace norva::engine::formate {

inline constexpr uint16_t kELFExec = 2;      // ET_EXEC
inline constexpr uint32_t kELFSegmentX = 1;  // PF_X

struct ELFSegment {
  uint32_t typ = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t dateiGroesse = 0;
};

struct ELFDatei {
  bool klasse64 = false;
  bool grossEndian = false;
  uint16_t typ = 0;
  uint16_t maschine = 0;
  std::vector<ELFSegment> segmente;
  // Number of sections; 0 when the file has no section header table,
  // nothing when the table is declared but cannot be read.
  std::optional<uint64_t> abschnitte;
};

// Largest program or section header table that is read.
inline constexpr uint64_t kELFMaxTabelle = 4u << 20;

basis::Resultat<ELFDatei> LiesELF(const Leser& ra, int64_t groesse);

}  // namespace norva::engine::formate
