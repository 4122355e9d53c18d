// Reader for the parts of PE/COFF files (Microsoft PE format) that the
// heuristics need: COFF header, optional header (PE32 and PE32+), data
// directories, section table and the names imported through the import
// directory.
//
// The file is hostile: every offset, count and size is checked against the
// file size before it is used, and only headers and the import table are read
// (through the random-access reader, never the whole file). `LiesPE` fails
// when the headers or the section table are missing, truncated or
// inconsistent. A broken import table does not fail the parse: the names read
// up to the fault are kept and `importeVollstaendig` is false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/engine/formate/leser.h"

namespace norva::engine::formate {

inline constexpr uint32_t kPEAusfuehrbar = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
inline constexpr int kPEVerzeichnisImport = 1;
inline constexpr int kPEVerzeichnisZertifikat = 4;

struct PEVerzeichnis {
  uint32_t rva = 0;  // for the certificate table: a file offset
  uint32_t groesse = 0;
};

struct PEAbschnitt {
  std::string name;  // the 8-byte field with trailing NUL bytes removed
  uint32_t virtGroesse = 0;
  uint32_t virtAdresse = 0;
  uint32_t rohGroesse = 0;
  uint32_t rohOffset = 0;
  uint32_t merkmale = 0;
};

struct PEDatei {
  bool plus = false;  // PE32+
  uint16_t maschine = 0;
  uint16_t merkmale = 0;
  uint32_t kopfGroesse = 0;  // SizeOfHeaders
  std::vector<PEVerzeichnis> verzeichnisse;  // at most 16
  std::vector<PEAbschnitt> abschnitte;
  // Names of the functions imported by name (ordinal imports have none), in
  // the order of the import table, as spelled in the file.
  std::vector<std::string> importe;
  bool importeVollstaendig = true;

  // The directory at `index`, zero when the header has fewer.
  PEVerzeichnis Verzeichnis(int index) const;
};

// Limits on what a hostile import table can make us read.
inline constexpr size_t kPEMaxBibliotheken = 1024;
inline constexpr size_t kPEMaxImporte = 16384;
inline constexpr size_t kPEMaxNamenLaenge = 512;

basis::Resultat<PEDatei> LiesPE(const Leser& ra, int64_t groesse);

}  // namespace norva::engine::formate
