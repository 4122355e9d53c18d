// Extraction of VBA macro source text from office documents.
//
// `makroText` takes the bytes of a compound document (or of a VBA project
// stream, or an RTF document with embedded objects): the has-macros flag is
// set by the UTF-16LE names _VBA_PROJECT, or VBA together with "dir"; the
// source of each module is found by its marker (a zero byte and
// "Attribut" three bytes behind a compressed container's signature 0x01)
// and decompressed. A compound document is searched stream by stream, each
// assembled from its sector chain (the raw bytes when it cannot be read);
// RTF is searched in the decoded data of its embedded objects. At most 4 MiB
// of text. The search goes on after the input a decompression walked, not
// after its marker, and every byte walked is charged to a budget of 64 MiB
// of input per extraction (a run of empty chunks produces no text but
// still costs), so the work is linear in the input.
//
// `ooxmlMakro` opens a ZIP container (OOXML) and runs `makroText` on each
// member whose name ends in ".bin" (case-insensitive) of at most 32 MiB;
// a member named "…vbaProject.bin" sets the flag. The reads are charged to
// `budget` like archive scanning's (one member each, their bytes), and a
// member with an absurd declared size or ratio, or an exhausted budget, ends
// the extraction. One local member listed under several names is read
// once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/engine/formate/leser.h"

namespace norva::engine::formate {

struct archivBudget;

struct MakroText {
  std::string text;  // macro source text, at most 4 MiB (+ one chunk)
  bool vba = false;  // a VBA project was found
};

inline constexpr int64_t kMakroGrenze = 4194304;
// Input the decompressions of one extraction may walk in total.
inline constexpr int64_t kMakroEingabeGrenze = 67108864;

MakroText ooxmlMakro(const Leser& ra, int64_t groesse, archivBudget& budget);
MakroText makroText(std::string_view inhalt);

}  // namespace norva::engine::formate
