// Reader for the parts of thin Mach-O files that the heuristics need: the
// header and the sections of the segment load commands. 32- and 64-bit files
// in either byte order are read; universal (fat) files are not Mach-O files
// for this reader and fail to parse.
//
// The file is hostile: every offset, count and size is checked against the
// file size and the load command area before it is used, and only the header
// and the load commands are read. A truncated or inconsistent header or load
// command fails the parse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/engine/formate/leser.h"

namespace norva::engine::formate {

inline constexpr uint32_t kMachOPIE = 0x200000;         // MH_PIE
inline constexpr uint32_t kMachOCpuARM64 = 0x0100000C;  // CPU_TYPE_ARM64
inline constexpr uint32_t kMachOCpuX8664 = 0x01000007;  // CPU_TYPE_X86_64

struct MachOAbschnitt {
  std::string name;     // sectname up to its first NUL
  std::string segment;  // segname up to its first NUL
  uint64_t groesse = 0;
  uint32_t offset = 0;  // file offset of the section's bytes
};

struct MachODatei {
  bool bit64 = false;
  bool grossEndian = false;
  uint32_t cpu = 0;
  uint32_t dateityp = 0;
  uint32_t flags = 0;
  std::vector<MachOAbschnitt> abschnitte;
};

// Largest load command area that is read.
inline constexpr uint64_t kMachOMaxKommandos = 8u << 20;

basis::Resultat<MachODatei> LiesMachO(const Leser& ra, int64_t groesse);

}  // namespace norva::engine::formate
