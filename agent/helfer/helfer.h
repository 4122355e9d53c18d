// The client of the agent's local API, for the command line and the session
// helper.
//
// Every request goes to http://127.0.0.1:47811 with a bearer token from the
// data directory, straight (never through a proxy, whatever the
// environment says), with 40 seconds for the whole exchange; at most 16 MiB
// of an answer are read, the rest is cut off.
//
// The port is a loopback port any local account may bind while the service
// is down, and the token (or an installation key in the body) must not reach
// such a process. So before a request, the kernel's socket tables must show
// that every listener 127.0.0.1:47811 can reach belongs to root; once
// connected, and before the first byte is sent, the tables are read again
// for the accepted end of this very connection. Otherwise the request fails
// as an unreachable service does, and nothing was sent.
//
// No state is kept between calls; any thread may call. Each call blocks for
// at most the time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"

namespace norva::helfer {

inline constexpr uint16_t kPort = 47811;
// Every URL the agent hands out for the browser begins with this.
inline constexpr std::string_view kBasisURL = "http://127.0.0.1:47811/";
inline constexpr size_t kAntwortHoechstens = 16u << 20;

// Causes of the two failures that mean "there is no service to ask": test
// with `f.Ist(...)`. The message of the returned error is the two-language
// sentence for the user ("Norva-Security-Dienst läuft nicht (kein Token)",
// "Norva-Security-Dienst nicht erreichbar").
extern const basis::Fehler ErrKeinToken;
extern const basis::Fehler ErrNichtErreichbar;

// The token of this run of the agent. With `admin`, "admin.token" is used
// when it can be read, else "lokal.token"; surrounding white space is
// dropped. Neither readable (or empty): ErrKeinToken.
basis::Resultat<std::string> Token(bool admin);

// Where a request goes; the defaults are the real agent. Tests use a port
// of their own and name the accounts their listener runs under.
struct Ziel {
  uint16_t port = kPort;
  std::vector<uint32_t> vertraut{0};  // accounts that may own the listener
};

// One request: `methode` ("GET", "POST") to `pfad` (beginning with "/").
// `koerper`, when given, is sent as JSON. An answer below 300 is decoded
// into `antwort` when given (a decoding error is returned); 300 and above
// gives an error whose message is the answer's "fehler" text, or the status
// line ("403 Forbidden") when there is none or the body is no JSON.
// No connection, a time limit, or a listener not owned by a trusted account:
// ErrNichtErreichbar, and nothing was sent.
basis::Status Anfrage(const std::string& methode, const std::string& pfad, const basis::Json* koerper,
                      basis::Json* antwort, bool admin, const Ziel& ziel = {});

// A sign-in URL for the browser; `lang` asks for the long-lived code (15
// minutes instead of 60 seconds), `ziel` names a view to open ("" for the
// start page) and is appended as it is.
basis::Resultat<std::string> SitzungsURL(bool lang, const std::string& ziel);

// True for URLs that may be handed to the browser: those of the local
// interface, beginning exactly with kBasisURL.
bool OeffnenErlaubt(std::string_view url);

// Opens the local interface (view `ziel`, "" for the start page) in the
// user's browser: asks for a sign-in URL and starts $BROWSER (one program,
// run without a shell, with the URL as its only argument), or "xdg-open"
// when BROWSER is unset or empty, without waiting for it. Any URL that is
// not the local interface's is refused unopened.
basis::Status Oeffnen(const std::string& ziel);

}  // namespace norva::helfer
