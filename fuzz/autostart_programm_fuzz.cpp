// An arbitrary command line: finding its program file never crashes, and
// rating it without an engine quotes a reason that is a part of the
// command line as written (invalid UTF-8 included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/autostart/autostart.h"

namespace as = norva::autostart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  const std::string befehl(reinterpret_cast<const char*>(daten), groesse);
  (void)as::ProgrammText(befehl);
  static const auto ctx = norva::basis::Kontext::Hintergrund();
  as::Eintrag e;
  e.Ort = "aufgabe";
  e.Befehl = befehl;
  const as::Bewertet b = as::bewerte(ctx, nullptr, e, "/nicht-vorhanden-norva-fuzz");
  if (b.Bewertung != "ok" && b.Bewertung != "verdacht") std::abort();
  if (befehl.find(b.Grund) == std::string::npos) std::abort();
  return 0;
}
