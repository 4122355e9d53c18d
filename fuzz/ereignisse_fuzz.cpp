// The event buffer's file decoder: arbitrary bytes never crash it, and a
// list it accepts, once written, reads back to the same bytes (the first
// write may normalise: a number too large for a double is written as null).
// The
// same bytes, parsed as a document, go through the single-event decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/basis/json.h"
#include "agent/ereignisse/ereignis.h"

using namespace norva::ereignisse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto l = ListeAusText(text);
  if (l.ok()) {
    const std::string text1 = ListeAlsText(*l);
    auto wieder = ListeAusText(text1);
    if (!wieder.ok() || wieder->size() != l->size() || ListeAlsText(*wieder) != text1) abort();
  }
  auto j = norva::basis::ParseJson(text);
  if (j.ok()) {
    if (auto e = Ereignis::AusJson(*j)) (void)norva::basis::JsonKompakt(e->AlsJson());
    if (j->is_array()) {
      for (const auto& x : *j) (void)Ereignis::AusJson(x);
    }
  }
  return 0;
}
