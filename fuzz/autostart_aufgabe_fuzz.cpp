// Arbitrary bytes as a task file: the UTF-16 conversion never crashes and
// gives valid UTF-8 for data with the byte-order mark; the XML reading
// never crashes and keeps no empty command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/autostart/lesen.h"

namespace as = norva::autostart;

namespace {

bool gueltigesUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  const std::string_view roh(reinterpret_cast<const char*>(daten), groesse);
  const std::string text = as::utf16ZuUtf8(roh);
  if (roh.size() >= 2 && roh.substr(0, 2) == "\xFF\xFE" && !gueltigesUtf8(text)) std::abort();
  if (auto befehle = as::AufgabeBefehle(roh))
    for (const auto& b : *befehle)
      if (b.empty()) std::abort();
  return 0;
}
