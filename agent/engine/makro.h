// Extraction of VBA macro source text from office documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/engine/leser.h"

namespace norva::engine {

struct archivBudget;

struct MakroText {
  std::string text;  // macro source text, at most 4 MiB
  bool vba = false;  // a VBA project was found
};

// OOXML (ZIP container): reads "vbaProject.bin" members, charged to `budget`.
MakroText ooxmlMakro(const Leser& ra, int64_t groesse, archivBudget& budget);
// OLE2 compound document or RTF, from the whole content.
MakroText makroText(std::string_view inhalt);

}  // namespace norva::engine
