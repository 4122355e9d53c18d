// Arbitrary crontab text never crashes the line parser; a command it finds
// is a non-empty part of its line, in every form of crontab.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/autostart/lesen.h"

namespace as = norva::autostart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  for (const auto& z : as::Zeilen(text)) {
    if (z.size() > as::kMaxZeile) std::abort();
    for (int form = 0; form < 3; ++form) {
      auto b = as::CronBefehl(z, form == 1, form == 2);
      if (b && (b->empty() || z.find(*b) == std::string::npos)) std::abort();
    }
  }
  return 0;
}
