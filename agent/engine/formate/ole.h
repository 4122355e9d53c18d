// Reader of OLE2 compound documents held in memory: header, FAT (with the
// DIFAT chain), directory, miniFAT and mini stream.
//
// Contract: `OleStroeme` gives the contents of the document's streams in
// directory order, each assembled by following its sector chain. Every
// sector number is checked against the content, every chain against loops
// (at most as many steps as there are sectors) and the total of all
// returned bytes is at most `grenze`; a stream that cannot be assembled
// ends with what was read. Not a compound document: nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norva::engine::formate {

struct OleStrom {
  std::string name;  // directory name, UTF-16LE turned into bytes (low byte)
  std::string daten;
};

inline constexpr std::string_view kOleSignatur{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

std::vector<OleStrom> OleStroeme(std::string_view daten, size_t grenze);

}  // namespace norva::engine::formate
