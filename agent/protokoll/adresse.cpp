/*
 * Turns a typed server URL into a checked ServerAdresse and writes it back out. PruefeServer trims
 * the text, removes trailing slashes, splits the scheme at "://" and splits the authority at the
 * first "/". It refuses user info and any path character outside a fixed set, then hands the
 * authority to leseAutoritaet for the host and port. The scheme rule is applied last. Text and
 * Kennung rebuild the URL, and both put brackets around IPv6 hosts.
 */
#include "agent/protokoll/adresse.h"

#include <arpa/inet.h>

#include <cstring>

#include "agent/basis/text.h"

namespace norva::protokoll {

const basis::Fehler ErrUngueltigeServerURL = basis::Fehler::Neu("ungültige Server-URL");
const basis::Fehler ErrNurLoopbackHttp = basis::Fehler::Neu("unverschlüsseltes http ist nur für 127.0.0.1 erlaubt");
const basis::Fehler ErrNurHttps = basis::Fehler::Neu("Server-URL muss mit https:// beginnen");

namespace {

int standardPort(const std::string& schema) { return schema == "http" ? 80 : 443; }

// Only lower-case letters are needed, because the host is lower-cased before it is checked. A
// space fails, which is why "ho st" is rejected.
bool hostZeichen(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The characters a path may hold as they stand: the unreserved and sub-delim
// ones, ":", "@", "/" and percent escapes.
bool pfadZeichen(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, hence the separate check for '\0'. '?' and '#' are not
  // in the set, so a query or fragment is rejected.
  return std::strchr("-._~!$&'()*+,;=:@/%", c) != nullptr && c != '\0';
}

// Any 127.x.x.x counts as loopback, but for IPv6 only ::1 does; no host name other than
// "localhost" is resolved.
bool loopback(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char a[16];
  if (::inet_pton(AF_INET, host.c_str(), a) == 1) return a[0] == 127;
  if (::inet_pton(AF_INET6, host.c_str(), a) == 1) {
    static const unsigned char eins[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a, eins, 16) == 0;
  }
  return false;
}

// "host", "host:port", "[v6]" or "[v6]:port" into `a`.
bool leseAutoritaet(std::string_view s, ServerAdresse& a) {
  std::string_view port;
  if (!s.empty() && s.front() == '[') {
    // In the bracket form the text between the brackets must parse as IPv6, and after "]" only
    // nothing or ":port" may follow.
    const size_t zu = s.find(']');
    if (zu == std::string_view::npos) return false;
    a.Host = basis::Klein(s.substr(1, zu - 1));
    in6_addr v6{};
    if (a.Host.empty() || ::inet_pton(AF_INET6, a.Host.c_str(), &v6) != 1) return false;
    const std::string_view rest = s.substr(zu + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    // Uses the last colon, so an unbracketed host that contains a colon fails the character check.
    const size_t p = s.rfind(':');
    std::string_view host = s;
    if (p != std::string_view::npos) {
      host = s.substr(0, p);
      port = s.substr(p + 1);
      if (port.empty()) return false;
    }
    a.Host = basis::Klein(host);
    if (a.Host.empty()) return false;
    for (char c : a.Host) {
      if (!hostZeichen(c)) return false;
    }
  }
  // The scheme's default port is set first and is replaced only by an explicit port, so a.Schema
  // must already be filled in.
  a.Port = standardPort(a.Schema);
  if (!port.empty()) {
    // At most five digits keeps n at or below 99999, so it cannot overflow before the range check:
    // "65536" and "0" both fail.
    if (port.size() > 5) return false;
    int n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    a.Port = n;
  }
  return true;
}

}  // namespace

std::string ServerAdresse::Text() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  std::string t = Schema + "://" + h;
  if (Port != standardPort(Schema)) t += ":" + std::to_string(Port);
  return t + Pfad;
}

std::string ServerAdresse::Kennung() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return Schema + "://" + h + ":" + std::to_string(Port) + Pfad;
}

basis::Resultat<ServerAdresse> PruefeServer(std::string_view url) {
  std::string_view s = basis::Trimme(url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const size_t trenner = s.find("://");
  // A separator at position 0 means the scheme is empty.
  if (trenner == std::string_view::npos || trenner == 0) return ErrUngueltigeServerURL;
  ServerAdresse a;
  a.Schema = basis::Klein(s.substr(0, trenner));
  for (char c : a.Schema) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
      return ErrUngueltigeServerURL;
    }
  }
  std::string_view rest = s.substr(trenner + 3);
  const size_t pfadAb = rest.find('/');
  const std::string_view autoritaet = rest.substr(0, pfadAb);
  const std::string_view pfad = pfadAb == std::string_view::npos ? std::string_view() : rest.substr(pfadAb);
  // An "@" would let user info come before the real host, so it is refused outright.
  if (autoritaet.find('@') != std::string_view::npos) return ErrUngueltigeServerURL;
  for (char c : pfad) {
    if (!pfadZeichen(c)) return ErrUngueltigeServerURL;
  }
  if (!leseAutoritaet(autoritaet, a)) return ErrUngueltigeServerURL;
  a.Pfad = std::string(pfad);
  // The scheme rule comes after the full parse, so malformed text gives ErrUngueltigeServerURL
  // whatever its scheme.
  if (a.Schema == "https") return a;
  if (a.Schema == "http") {
    if (!loopback(a.Host)) return ErrNurLoopbackHttp;
    return a;
  }
  return ErrNurHttps;
}

}  // namespace norva::protokoll
