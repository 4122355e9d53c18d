// Pure readers of what a client sends: host and origin checks, the session
// cookie, the bearer token, the query values "ab" and "ziel" and the JSON
// body. Every input here is hostile (any local process and any web page the
// user visits can reach the port), so each function takes any bytes, never
// throws and has no state; the fuzz target calls them directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::ui {

// Name of the session cookie.
inline constexpr std::string_view kSitzungsCookie = "kovra_sitzung";
// Bodies longer than this leave every field empty.
inline constexpr size_t kMaxKoerper = 64 * 1024;
// JSON nested deeper than this counts as undecodable (the decoder recurses
// when values are destroyed, and no client nests anywhere near it).
inline constexpr int kMaxTiefe = 32;

// True when `host` is exactly "127.0.0.1:", "localhost:" or "[::1]:"
// followed by `port` (case-sensitive, port required).
bool ErlaubterHost(std::string_view host, int port);

// An Origin value is allowed when, after removing a leading "http://", the
// rest passes the host check ("https://…" and "null" never do).
bool ErlaubterOrigin(std::string_view origin, int port);

// The value of the first cookie named kovra_sitzung in the Cookie header
// values, in order; nothing when there is none.
std::optional<std::string> SitzungAusCookies(const std::vector<std::string>& cookieKoepfe);

// The Authorization value without a leading "Bearer ".
std::string_view OhneBearer(std::string_view autorisierung);

// The query value "ab": a decimal number, 0 when it is not one.
int64_t AbWert(std::string_view ab);

// Where the start page redirects after a good code: "/#" + ziel when ziel
// is not empty, shorter than 32 characters and free of "/", ":" and "\",
// else "/".
std::string Weiterleitung(std::string_view ziel);

// A header value as written: CR and LF become spaces.
std::string KopfWert(std::string_view wert);

// Percent-encodes everything but unreserved characters (RFC 3986), for a
// query value put into an address.
std::string QueryKodiert(std::string_view wert);

// The fields a request body can fill, for both APIs; keys match without
// regard to case. What the body does not fill (missing, too long, not a JSON
// object, a member of the wrong type) stays empty or false.
struct Felder {
  std::string art;
  std::vector<std::string> pfade;
  std::string modul;
  bool an = false;
  std::string id;
  bool ausnahme = false;
  std::string schluessel;
  std::string name;
  std::string server;
};
Felder LiesFelder(std::string_view koerper);

}  // namespace norva::ui
