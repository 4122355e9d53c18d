// Embedded objects of RTF documents: the hexadecimal data of every
// "\objdata" group, decoded.
//
// Contract: `RtfObjekte` scans the text for the control word "\objdata" and
// decodes the hex digits that follow (blanks and line breaks skipped) up to
// the end of the group or the first other character; an odd final digit is
// dropped. At most `grenze` decoded bytes in total. Not RTF ("{\rtf" at the
// start): nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norva::engine::formate {

std::vector<std::string> RtfObjekte(std::string_view rtf, size_t grenze);

}  // namespace norva::engine::formate
