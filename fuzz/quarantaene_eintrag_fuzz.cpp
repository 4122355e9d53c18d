// Reading an arbitrary vault description never throws or crashes; what it
// accepts writes back and reads again to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/basis/json.h"
#include "agent/quarantaene/eintrag.h"

namespace q = norva::quarantaene;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  auto j = norva::basis::ParseJson(std::string_view(reinterpret_cast<const char*>(daten), n));
  if (!j) return 0;
  auto e = q::Eintrag::AusJson(*j);
  if (!e) return 0;
  auto j2 = norva::basis::ParseJson(norva::basis::JsonText(e->AlsJson()));
  if (!j2) std::abort();
  auto e2 = q::Eintrag::AusJson(*j2);
  if (!e2 || e2->ID != e->ID || e2->Ziel() != e->Ziel() || e2->Modus != e->Modus || e2->UID != e->UID) {
    std::abort();
  }
  return 0;
}
