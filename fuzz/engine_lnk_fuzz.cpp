// The shortcut check (and the script checks) on arbitrary bytes: no crash,
// at most one shortcut finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/heuristik/heuristik.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine::formate;
  using namespace norva::engine::heuristik;
  const std::string_view inhalt(reinterpret_cast<const char*>(daten), n);
  SpeicherLeser ra(inhalt);
  heuristikEingabe e;
  e.name = "a.lnk";
  e.typ = Typ::LNK;
  e.groesse = static_cast<int64_t>(n);
  e.ra = &ra;
  e.inhalt = inhalt;
  if (heuristik(e).punkte > 65 + 30) std::abort();
  e.typ = Typ::Skript;
  e.name = "a.ps1";
  (void)heuristik(e);
  return 0;
}
