// Well-known paths of the program and the system.
//
// Functions read the environment at each call, so tests can point them
// elsewhere. On Linux paths are case-sensitive and use "/"; the Windows form
// of path containment is kept as a pure function for the Windows layer.
#pragma once

#include <string>
#include <string_view>

namespace norva::pfade {

// The data directory: KOVRA_DATEN if set, else "/var/lib/norva-security".
std::string Daten();

// Lexically cleaned path: duplicate separators removed, "." and ".."
// resolved, no trailing separator (except for the root).
std::string Saeubere(std::string_view pfad);

// True if `pfad` is `basis` or lies below it (Linux: case-sensitive, "/").
// An empty base gives false.
bool Unter(std::string_view pfad, std::string_view basis);

// The Windows rule: slashes become backslashes, both sides cleaned and
// lower-cased; C:\Windows contains c:\windows\system32 but not C:\WindowsApps.
bool UnterWindows(std::string_view pfad, std::string_view basis);

}  // namespace norva::pfade
