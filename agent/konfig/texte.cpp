/*
 * Chooses German or English wording from the environment: the first listed variable that is set,
 * non-empty and not C or POSIX decides alone, and German is the answer when none does.
 */
#include "agent/konfig/texte.h"

#include <cstdlib>

#include "agent/basis/text.h"

namespace norva::konfig {

namespace {

bool deutsch() {
  for (const char* name : {"KOVRA_SPRACHE", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string_view s(v);
    if (s == "C" || s == "POSIX") continue;
    std::string k = basis::Klein(s);
    // A value starting with de in any case, such as de_DE.UTF-8, gives German; any other value
    // gives English without looking further.
    return k.size() >= 2 && basis::BeginntMit(k, "de");
  }
  return true;
}

}  // namespace

std::string w(std::string_view de, std::string_view en) {
  return std::string(deutsch() ? de : en);
}

}  // namespace norva::konfig
