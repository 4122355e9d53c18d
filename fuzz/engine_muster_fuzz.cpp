// The pattern groups with their atom pre-check on arbitrary bytes: the
// group's answer is always what the patterns give one by one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/heuristik/muster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine::heuristik;
  // Kept in the same order as the group's list, since bit i of the group's answer is compared with
  // the pattern kNamen[i].
  static const char* const kNamen[] = {"reB64Block", "reDevTCP",    "reNcE",   "rePyRev",  "reMiner",
                                       "reMinerName", "reWebshell", "reWebshell2", "rePregE", "reCurlSh",
                                       "reTmpExec",  "reFromB64",   "reMakroLaden", "reMakroAuto"};
  static const MusterGruppe gruppe{"reB64Block", "reDevTCP",    "reNcE",   "rePyRev",  "reMiner",
                                   "reMinerName", "reWebshell", "reWebshell2", "rePregE", "reCurlSh",
                                   "reTmpExec",  "reFromB64",   "reMakroLaden", "reMakroAuto"};
  const Utf8Text text(std::string_view(reinterpret_cast<const char*>(daten), n));
  // The group's answer as a bit mask; the 14 patterns fit in the 64 bits.
  const uint64_t bits = gruppe.Passende(text);
  for (size_t i = 0; i < sizeof kNamen / sizeof kNamen[0]; ++i) {
    // Any bit that differs from matching that pattern alone aborts, for example when the pre-check
    // drops a real match of reMiner.
    if (((bits >> i) & 1) != (Passt(Muster(kNamen[i]), text) ? 1u : 0u)) std::abort();
  }
  return 0;
}
