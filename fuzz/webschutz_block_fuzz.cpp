// Writing the managed block into arbitrary hosts content and removing it
// again keeps every byte outside the block: the content without a block
// comes back byte for byte (plus the one line end put before an appended
// block when the last line had none), a second write with the same list
// changes nothing, and removing a block twice changes nothing.
//
// Input: the first byte picks the line end (odd: CR LF, as on Windows);
// the rest is the hosts content, up to "|||" when that occurs, and after it
// one domain per line (given as they are, valid or not). Without "|||" the
// list is two fixed domains.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/webschutz/webschutz.h"

namespace ws = norva::webschutz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  if (n == 0) return 0;
  const std::string_view zeilenende = (daten[0] & 1) ? "\r\n" : "\n";
  std::string_view rest(reinterpret_cast<const char*>(daten) + 1, n - 1);
  std::vector<std::string> domains = {"a.example", "b.example"};
  std::string_view inhalt = rest;
  if (const size_t p = rest.find("|||"); p != std::string_view::npos) {
    inhalt = rest.substr(0, p);
    domains.clear();
    std::string_view liste = rest.substr(p + 3);
    while (!liste.empty()) {
      const size_t lf = liste.find('\n');
      domains.emplace_back(liste.substr(0, lf));
      if (lf == std::string_view::npos) break;
      liste.remove_prefix(lf + 1);
    }
  }

  const std::string draussen = ws::OhneBlock(inhalt);
  if (ws::OhneBlock(draussen) != draussen) std::abort();

  std::vector<std::string> erlaubt;
  for (const std::string& d : domains) {
    if (ws::GueltigeDomain(d) && !ws::NieSperren(d)) erlaubt.push_back(d);
  }
  std::string vorBlock = draussen;
  if (!erlaubt.empty() && !draussen.empty() && draussen.back() != '\n') vorBlock += zeilenende;

  const std::string neu = ws::NeuerInhalt(inhalt, domains, zeilenende);
  const std::string erwartet = erlaubt.empty() ? draussen : vorBlock + ws::Block(erlaubt, zeilenende);
  if (neu != erwartet) std::abort();
  if (ws::OhneBlock(neu) != vorBlock) std::abort();
  if (ws::NeuerInhalt(neu, domains, zeilenende) != neu) std::abort();
  if (ws::NeuerInhalt(neu, {}, zeilenende) != vorBlock) std::abort();
  return 0;
}
