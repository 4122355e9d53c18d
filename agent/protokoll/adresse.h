// Management-server URLs: the check every server address passes before the
// agent talks to it or stores it.
//
// A URL typed by a local user (the command line, the browser) is untrusted
// input: the parser is bounds-checked, refuses what a base URL never needs
// (user info, query, fragment, control characters) rather than guessing,
// and never throws.
#pragma once

#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::protokoll {

extern const basis::Fehler ErrUngueltigeServerURL;  // "ungültige Server-URL"
extern const basis::Fehler ErrNurLoopbackHttp;      // "unverschlüsseltes http ist nur für 127.0.0.1 erlaubt"
extern const basis::Fehler ErrNurHttps;             // "Server-URL muss mit https:// beginnen"

// A checked server URL; scheme and host lower-case.
struct ServerAdresse {
  std::string Schema;  // "https" or "http"
  std::string Host;    // without brackets for IPv6
  int Port = 0;        // explicit, or the scheme's default (443, 80)
  std::string Pfad;    // "" or "/…" without a trailing "/"

  // The base URL to store and to send requests to: the port only when it
  // is not the scheme's default.
  std::string Text() const;
  // The form two addresses are compared in: the port always written.
  std::string Kennung() const;
};

// Checks a server URL: white space around it and trailing "/" removed, then
// parsed. "https" (any case) passes; "http" only for "localhost" or a
// loopback address; any other scheme gives ErrNurHttps, a text that does
// not parse or has no host ErrUngueltigeServerURL.
basis::Resultat<ServerAdresse> PruefeServer(std::string_view url);

}  // namespace norva::protokoll
