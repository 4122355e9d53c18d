// Arbitrary rule files through the loader and the compiler: never a crash,
// rejected rules only counted, and the compiled set usable for a run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/engine/regeln/regeln.h"

using namespace norva::engine::regeln;
using norva::engine::formate::kTypAnzahl;
using norva::engine::formate::Typ;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  auto regeln = LadeRegelJSON(text);
  if (!regeln.ok()) return 0;
  auto rs = Kompiliere({*regeln, *regeln});
  if (static_cast<int64_t>(rs->Anzahl()) != rs->Stat.Regeln) abort();
  if (rs->Stat.Gruende.size() > kMaxGruende) abort();
  if (rs->maxSpanne > kMaxSpanne) abort();
  for (int64_t l : rs->lesen) {
    if (l < -1) abort();
  }
  auto lauf = rs->NimmLauf();
  lauf->grenze = static_cast<int64_t>(n / 2);
  lauf->Schreibe(text.substr(0, n / 3));
  lauf->Schreibe(text.substr(n / 3));
  (void)lauf->Ende(static_cast<int64_t>(n), static_cast<Typ>(n % kTypAnzahl), text.substr(0, 4096));
  return 0;
}
