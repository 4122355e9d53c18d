/*
 * Builds the Linux system Info from the host name, the os-release text under `wurzel` (/etc first,
 * then /usr/lib) combined with the kernel release, and the build target's architecture.
 * MaschinenID hashes the machine-id file under `wurzel` together with the salt.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "agent/basis/datei.h"
#include "agent/system/system.h"

namespace norva::system {

namespace {

std::string lies(const std::string& wurzel, const char* pfad) {
  auto r = basis::LiesDatei(wurzel + pfad, 1 << 16);
  // Any read failure gives an empty string, which the callers treat as "no file".
  return r.ok() ? std::move(r).wert() : std::string();
}

std::string hostname() {
  char puf[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer leaves a terminator even when the name is
  // truncated.
  if (::gethostname(puf, sizeof puf - 1) != 0) return {};
  return puf;
}

}  // namespace

Info Lies(const std::string& wurzel) {
  Info i;
  i.Hostname = hostname();
  i.OS = "linux";
  std::string osRelease = lies(wurzel, "/etc/os-release");
  if (osRelease.empty()) osRelease = lies(wurzel, "/usr/lib/os-release");
  struct utsname u {};
  std::string kernel = ::uname(&u) == 0 ? u.release : "";
  NameVersion nv = linuxNameVersion(osRelease, kernel);
  i.OSName = std::move(nv.Name);
  i.OSVersion = std::move(nv.Version);
#if defined(__aarch64__)
  i.Arch = "arm64";
#else
  i.Arch = "amd64";
#endif
  return i;
}

std::string MaschinenID(const std::string& salz, const std::string& wurzel) {
  return maschinenIDAus(lies(wurzel, "/etc/machine-id"), salz);
}

}  // namespace norva::system
