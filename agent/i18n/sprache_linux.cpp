// The system's preferred language on Linux: the LANG setting of the system
// locale files (the counterpart of the preferred UI languages elsewhere).
#include "agent/basis/datei.h"
#include "agent/i18n/sprache.h"

namespace norva::i18n {

std::string SystemSprache(const std::string& wurzel) {
  auto lies = [&](const char* pfad) {
    auto r = basis::LiesDatei(wurzel + pfad, 1 << 16);
    return r.ok() ? std::move(r).wert() : std::string();
  };
  return SystemSpracheAus(lies("/etc/default/locale"), lies("/etc/locale.conf"));
}

}  // namespace norva::i18n
