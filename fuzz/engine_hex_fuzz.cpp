// Hexadecimal patterns: parsing arbitrary text never crashes, the lengths
// and the anchor are consistent, and verification stays inside the window.
// Input: pattern text, optionally followed by a NUL byte and window bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/regeln/hex.h"

using namespace norva::engine::regeln;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  std::string_view ein(reinterpret_cast<const char*>(daten), n);
  size_t nul = ein.find('\0');
  std::string_view muster = ein.substr(0, nul);
  std::string_view fenster = nul == std::string_view::npos ? std::string_view() : ein.substr(nul + 1);
  auto m = parseHex(muster);
  if (!m.ok()) return 0;
  if (m->minLen > m->maxLen || m->elems.empty()) abort();
  auto a = m->atom();
  if (a.bytes.size() > static_cast<size_t>(kMaxAtom) || a.vorMin > a.vorMax) abort();
  if (!a.bytes.empty() && (a.vorMin < 0 || a.vorMax > m->maxLen)) abort();
  for (int64_t pos = 0; pos <= static_cast<int64_t>(fenster.size()) && pos < 64; ++pos) {
    int s1 = 0, s2 = 0;
    int endlich = hexFolge(m->elems, fenster, pos, true, s1);
    int offen = hexFolge(m->elems, fenster, pos, false, s2);
    if (endlich == -1) abort();
    // A decided answer with more content to come is also the final one.
    if (offen != -1 && offen != endlich && s2 <= kHexSchrittBudget && s1 <= kHexSchrittBudget) abort();
  }
  return 0;
}
