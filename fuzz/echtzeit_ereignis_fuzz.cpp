// Splitting an arbitrary inotify read buffer never reads past it, and every
// event it yields names one plain folder entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/echtzeit/inotify_linux.h"

namespace e = norva::echtzeit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  std::vector<e::Meldung> m;
  (void)e::ZerlegeInotify(std::string_view(reinterpret_cast<const char*>(daten), n), m);
  if (m.size() > n / 16) std::abort();  // at least one header per event
  for (const e::Meldung& x : m) {
    if (x.Ueberlauf || x.Weg) {
      if (!x.Name.empty() || x.Op != 0) std::abort();
      continue;
    }
    if (x.Op == 0 || x.Name.empty() || x.Name == "." || x.Name == ".." ||
        x.Name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
