#include "cmd/norva-security/satz.h"

#include "agent/pfade/pfade.h"
#include "agent/signaturen/signaturen.h"
#include "agent/version/version.h"

namespace norva::cmd {

std::shared_ptr<const engine::Satz> LadeSatz() {
  // Without a usable key no downloaded version verifies; the manager then
  // falls back to its built-in set.
  std::string pub;
  if (auto k = version::Schluessel(); k.ok()) pub = *k;
  signaturen::Manager m(pfade::Daten() + "/signaturen", pub);
  (void)m.Laden();  // a failed load leaves the built-in set
  return m.Satz();
}

}  // namespace norva::cmd
