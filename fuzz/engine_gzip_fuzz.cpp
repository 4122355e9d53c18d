// gzip reading of arbitrary bytes: header checks, multi-member streams and
// bounded unpacking never crash or read out of range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/engine/formate/gzip.h"

using namespace norva::engine::formate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  const std::string_view bild(reinterpret_cast<const char*>(daten), n);
  SpeicherLeser leser(bild);
  if (auto s = GzipStrom::Oeffne(leser, static_cast<int64_t>(n)); s.ok()) {
    archivBudget budget;
    (void)liesMitgliedGenau(**s, budget, (*s)->GroessenHinweis());
  }
  return 0;
}
