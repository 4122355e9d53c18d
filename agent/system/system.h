// What the agent reports about the machine: host name, operating system,
// architecture, and a stable machine identifier for enrolment.
//
// On Linux `Info` holds:
//   OS         "linux"
//   OSName     PRETTY_NAME of os-release, else NAME and VERSION, else "Linux"
//              ("Debian GNU/Linux 12 (bookworm)")
//   OSVersion  VERSION_ID, a space and the kernel release in parentheses
//              ("12 (6.1.0-18-amd64)"); only one of them when the other is
//              unknown, empty when both are
//   Arch       "amd64" on x86-64 ("arm64" on 64-bit ARM)
// The machine identifier is the SHA-256 (64 lower-case hex digits) of a fixed
// 15-byte program prefix followed by the trimmed /etc/machine-id, or by
// "salz:" and the installation's salt when the file is missing or empty.
// Nothing here fails: missing facts are empty. `wurzel` prefixes the files
// read ("" for the real root) so tests can supply their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::system {

struct Info {
  std::string Hostname;
  std::string OS;
  std::string OSName;
  std::string OSVersion;
  std::string Arch;
};

Info Lies(const std::string& wurzel = "");
std::string MaschinenID(const std::string& salz, const std::string& wurzel = "");

// The fixed prefix hashed before the machine's identity.
inline constexpr std::string_view MaschinenPrefix = "norva-maschine:";
static_assert(MaschinenPrefix.size() == 15);

// The identifier from the raw machine identity (surrounding white space is
// ignored) and the salt used when it is empty.
std::string maschinenIDAus(std::string_view rohID, std::string_view salz);

// Linux OSName and OSVersion from the content of os-release and the kernel
// release (uname).
struct NameVersion {
  std::string Name;
  std::string Version;
};
NameVersion linuxNameVersion(std::string_view osRelease, std::string_view kernel);
// One value of an os-release file (KEY=value, shell quoting); empty if absent.
std::string osReleaseWert(std::string_view inhalt, std::string_view schluessel);

// The Windows product name and version from the values of the registry key
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion; missing values are
// empty or 0. Builds above 21999 are Windows 11 even where the product name
// still says Windows 10.
struct WindowsWerte {
  bool Geoeffnet = false;  // false: the key could not be opened
  std::string ProductName;
  std::string CurrentBuild;
  std::string DisplayVersion;
  uint32_t UBR = 0;
  uint32_t Major = 0;
  uint32_t Minor = 0;
};
NameVersion osNameVersion(const WindowsWerte& w);

}  // namespace norva::system
