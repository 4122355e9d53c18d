/*
 * Picks the German or English text by the process language, which is read once from the
 * environment and then cached.
 */
#include "cmd/norva-security/sprache.h"

#include <cstdlib>
#include <cstring>

#include "agent/basis/text.h"

namespace norva::cmd {

namespace {
bool deutsch() {
  static const bool de = [] {
    for (const char* v : {"KOVRA_SPRACHE", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
      const char* w = std::getenv(v);
      if (!w || !*w || std::strcmp(w, "C") == 0 || std::strcmp(w, "POSIX") == 0) continue;
      std::string k = basis::Klein(w);
      // The first usable variable decides alone: de_DE gives German, en_US English.
      return k.size() >= 2 && k.compare(0, 2, "de") == 0;
    }
    // Nothing usable set means German.
    return true;
  }();
  return de;
}
}  // namespace

std::string W(const std::string& de, const std::string& en) { return deutsch() ? de : en; }

}  // namespace norva::cmd
