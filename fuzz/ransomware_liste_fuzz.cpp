// Reading an arbitrary decoy list never crashes or hangs; a list it takes
// is written back to text that reads as the same paths, byte for byte. The
// input is also judged as the head of a changed file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/ransomware/liste.h"
#include "agent/ransomware/urteil.h"

namespace rw = norva::ransomware;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t groesse) {
  const std::string_view text(reinterpret_cast<const char*>(daten), groesse);
  (void)rw::Verschluesselt(text);
  auto liste = rw::LiesListe(text);
  if (!liste) return 0;
  if (liste->size() > rw::kMaxListe) std::abort();
  auto zurueck = rw::LiesListe(rw::ListeText(*liste));
  if (!zurueck || *zurueck != *liste) std::abort();
  return 0;
}
