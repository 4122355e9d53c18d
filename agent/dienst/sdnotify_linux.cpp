// The notification protocol is one datagram to a Unix socket; writing it
// here keeps the program free of a libsystemd link for two messages.
#include "agent/dienst/sdnotify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/basis/datei.h"

namespace norva::dienst {

namespace {

const basis::Fehler ErrNotifySocket = basis::Fehler::Neu("NOTIFY_SOCKET unbrauchbar");

}  // namespace

bool VonSystemdGestartet() {
  const char* id = std::getenv("INVOCATION_ID");
  return id != nullptr && *id != '\0';
}

basis::Status Benachrichtige(std::string_view zustand) {
  const char* wert = std::getenv("NOTIFY_SOCKET");
  if (wert == nullptr || *wert == '\0') return {};
  std::string name(wert);
  sockaddr_un adr{};
  adr.sun_family = AF_UNIX;
  if (name.size() >= sizeof adr.sun_path || (name[0] != '/' && name[0] != '@')) return ErrNotifySocket;
  std::memcpy(adr.sun_path, name.data(), name.size());
  socklen_t laenge = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') {
    adr.sun_path[0] = '\0';  // abstract namespace: the length ends the name
  } else {
    ++laenge;  // a path name carries its terminating NUL
  }
  basis::Fd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.ok()) return basis::SystemFehler("NOTIFY_SOCKET", errno);
  const ssize_t n = ::sendto(s.get(), zustand.data(), zustand.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&adr), laenge);
  if (n < 0) return basis::SystemFehler("NOTIFY_SOCKET " + name, errno);
  return {};
}

}  // namespace norva::dienst
