// The PE reader and the heuristics on arbitrary bytes: no crash, no read out
// of range, no unbounded work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/pe.h"
#include "agent/engine/heuristik.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using namespace norva::engine;
  const std::string_view inhalt(reinterpret_cast<const char*>(daten), n);
  SpeicherLeser ra(inhalt);
  (void)LiesPE(ra, static_cast<int64_t>(n));
  heuristikEingabe e;
  e.name = "setup.exe";
  e.pfad = "/tmp/setup.exe";
  e.typ = Typ::PE;
  e.groesse = static_cast<int64_t>(n);
  e.ra = &ra;
  e.inhalt = inhalt.substr(0, 65536);
  const wertung w = heuristik(e);
  if (w.punkte < 0 || w.gruende.size() > 16) std::abort();
  return 0;
}
