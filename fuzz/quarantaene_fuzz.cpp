// Decrypting an arbitrary vault data file never crashes, never holds more
// than one chunk, and fails only with the format's errors. The input also
// goes through an encrypt-decrypt round trip, which must give it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/quarantaene/strom.h"

namespace q = norva::quarantaene;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  // The key of the seed corpus (32 bytes of 'q').
  static q::Siegel siegel = std::move(q::Siegel::Neu(std::string(32, 'q')).wert());
  std::string_view eingabe(reinterpret_cast<const char*>(daten), n);

  q::TextLeser ein(eingabe);
  q::TextSchreiber aus(n);  // a stream never decrypts to more than it holds
  auto s = q::entschluesseln(siegel, ein, aus, nullptr);
  if (!s && !s.fehler().Ist(q::ErrBeschaedigt) && !s.fehler().Ist(q::ErrUnvollstaendig) &&
      !s.fehler().Ist(q::ErrStueckZuGross) && !s.fehler().Ist(q::ErrEntschluesselung)) {
    std::abort();
  }

  q::TextLeser klar(eingabe);
  q::TextSchreiber verschluesselt;
  if (!q::verschluesseln(siegel, klar, verschluesselt, nullptr)) std::abort();
  q::TextLeser zurueck(verschluesselt.Text());
  q::TextSchreiber wieder;
  if (!q::entschluesseln(siegel, zurueck, wieder, nullptr) || wieder.Text() != eingabe) std::abort();
  return 0;
}
