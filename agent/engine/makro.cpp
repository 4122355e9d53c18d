// Placeholder until the extraction is in place: no document carries macros.
#include "agent/engine/makro.h"

namespace norva::engine {

MakroText ooxmlMakro(const Leser&, int64_t, archivBudget&) { return {}; }
MakroText makroText(std::string_view) { return {}; }

}  // namespace norva::engine
