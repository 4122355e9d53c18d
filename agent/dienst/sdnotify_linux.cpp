#include "agent/dienst/sdnotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

namespace norva::dienst {

bool VonSystemdGestartet() {
  const char* id = std::getenv("INVOCATION_ID");
  return id != nullptr && *id != '\0';
}

basis::Status Benachrichtige(std::string_view zustand) {
  const std::string text(zustand);
  // 0: NOTIFY_SOCKET unset, nothing to tell; below 0: the socket name is
  // unusable or the datagram could not be sent.
  const int r = ::sd_notify(0, text.c_str());
  if (r < 0) return basis::SystemFehler("NOTIFY_SOCKET", -r);
  return {};
}

}  // namespace norva::dienst
