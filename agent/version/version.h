// The program's and the engine's versions, the publisher's public key and
// the comparison of version strings.
#pragma once

#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::version {

inline constexpr const char* ProgrammVersion = "1.0.0";
inline constexpr const char* EngineVersion = "1.0.0";

// The publisher's Ed25519 public key (32 bytes), from the build setting.
basis::Resultat<std::string> Schluessel();
// The same for a given Base64 text (what Schluessel uses).
basis::Resultat<std::string> SchluesselAus(std::string_view base64);

// The management server the program talks to when none is configured,
// fixed at build time (the build setting NORVA_SERVER_URL).
std::string_view StandardServerURL();

// −1 if a is older than b, 0 if equal, +1 if newer.
int Vergleiche(std::string_view a, std::string_view b);

struct Teile {
  long long major = 0, minor = 0, patch = 0;
  std::string suffix;
};
Teile teile(std::string_view v);

}  // namespace norva::version
