// An arbitrary XDG autostart file never crashes or hangs the parser; the
// command it gives is never empty and never longer than one line allows,
// and the shell-line and preload readers take the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/autostart/lesen.h"

namespace as = norva::autostart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  if (auto b = as::DesktopBefehl(text); b && (b->empty() || b->size() > as::kMaxZeile)) std::abort();
  for (const auto& z : as::ShellBefehle(text))
    if (z.empty() || z.size() > as::kMaxZeile) std::abort();
  (void)as::PreloadBibliotheken(text);
  return 0;
}
