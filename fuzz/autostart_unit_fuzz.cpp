// An arbitrary unit file with drop-ins (the input split at each byte 0x01)
// never crashes the parser; every command it keeps is non-empty and starts
// with none of the prefixes that are removed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/autostart/lesen.h"

namespace as = norva::autostart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  std::vector<std::string> teile;
  size_t a = 0;
  while (true) {
    const size_t e = text.find('\x01', a);
    teile.emplace_back(text.substr(a, e == std::string_view::npos ? std::string_view::npos : e - a));
    if (e == std::string_view::npos) break;
    a = e + 1;
  }
  const std::string haupt = teile.front();
  teile.erase(teile.begin());
  const as::Unit u = as::LiesUnit(haupt, teile);
  for (const auto& b : u.ExecStart)
    if (b.empty() || std::string_view("-@:+!").find(b.front()) != std::string_view::npos) std::abort();
  return 0;
}
