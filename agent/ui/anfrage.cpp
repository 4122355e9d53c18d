/*
 * Validates and extracts the values a local client sends to the interface server. These are the
 * Host and Origin headers, the session cookie, the bearer token, query values and the JSON body's
 * known fields. The functions are independent. Each reads only its argument and returns a value,
 * with a harmless default for anything malformed.
 */
#include "agent/ui/anfrage.h"

#include "agent/basis/json.h"
#include "agent/basis/text.h"

namespace norva::ui {

bool ErlaubterHost(std::string_view host, int port) {
  // Each allowed name must be followed by exactly ":" and the port. The length comparison rejects
  // any trailing text.
  const std::string p = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host.size() == name.size() + p.size() && host.substr(0, name.size()) == name &&
        host.substr(name.size()) == p) {
      return true;
    }
  }
  return false;
}

bool ErlaubterOrigin(std::string_view origin, int port) {
  constexpr std::string_view kHttp = "http://";
  if (basis::BeginntMit(origin, kHttp)) origin.remove_prefix(kHttp.size());
  return ErlaubterHost(origin, port);
}

std::optional<std::string> SitzungAusCookies(const std::vector<std::string>& cookieKoepfe) {
  for (const auto& kopf : cookieKoepfe) {
    std::string_view rest = kopf;
    while (!rest.empty()) {
      // Cookie pairs are separated by ';'. After the last pair, `rest` becomes empty and the loop
      // ends.
      size_t ende = rest.find(';');
      std::string_view paar = rest.substr(0, ende);
      rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
      size_t gleich = paar.find('=');
      // A pair without '=', such as a bare "kovra_sitzung", is skipped.
      if (gleich == std::string_view::npos) continue;
      // The trimmed name must equal the cookie name exactly. "xkovra_sitzung" and "kovra_sitzungX"
      // do not match.
      if (basis::Trimme(paar.substr(0, gleich)) != kSitzungsCookie) continue;
      std::string_view wert = basis::Trimme(paar.substr(gleich + 1));
      // One pair of surrounding double quotes is removed: "\"q\"" gives "q".
      if (wert.size() >= 2 && wert.front() == '"' && wert.back() == '"') {
        wert = wert.substr(1, wert.size() - 2);
      }
      // The first match wins, across all headers in order, and an empty value is returned as "".
      return std::string(wert);
    }
  }
  return std::nullopt;
}

std::string_view OhneBearer(std::string_view autorisierung) {
  constexpr std::string_view kBearer = "Bearer ";
  // The match is case-sensitive. "bearer abc" is returned unchanged.
  if (basis::BeginntMit(autorisierung, kBearer)) autorisierung.remove_prefix(kBearer.size());
  return autorisierung;
}

// Whatever ParseInt rejects, such as a leading space, trailing text or overflow, gives 0.
int64_t AbWert(std::string_view ab) { return basis::ParseInt(ab).value_or(0); }

std::string Weiterleitung(std::string_view ziel) {
  // Rejects empty, long, or path- and scheme-like targets, so the redirect stays a fragment on
  // "/".
  if (ziel.empty() || ziel.size() >= 32 || ziel.find_first_of("/:\\") != std::string_view::npos) {
    return "/";
  }
  return "/#" + std::string(ziel);
}

std::string KopfWert(std::string_view wert) {
  std::string s(wert);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

std::string QueryKodiert(std::string_view wert) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : wert) {
    // RFC 3986 unreserved characters pass through, and every other byte becomes %XX. Multi-byte
    // UTF-8 is therefore encoded byte by byte.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      s += static_cast<char>(c);
    } else {
      s += '%';
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

namespace {

// Both helpers leave `ziel` untouched when the member is missing or of another type, so the field
// keeps its default.
void text(const basis::Json& obj, std::string_view name, std::string& ziel) {
  const basis::Json* m = basis::Mitglied(obj, name);
  if (m != nullptr && m->is_string()) ziel = m->get<std::string>();
}

void flag(const basis::Json& obj, std::string_view name, bool& ziel) {
  const basis::Json* m = basis::Mitglied(obj, name);
  if (m != nullptr && m->is_boolean()) ziel = m->get<bool>();
}

}  // namespace

Felder LiesFelder(std::string_view koerper) {
  Felder f;
  // The depth check runs on the raw text before parsing, so deeply nested input never reaches the
  // decoder.
  if (koerper.empty() || koerper.size() > kMaxKoerper || basis::TextTieferAls(koerper, kMaxTiefe)) return f;
  auto j = basis::ParseJson(koerper);
  if (!j.ok() || !j->is_object()) return f;
  const basis::Json& o = *j;
  text(o, "art", f.art);
  // The paths are taken only if every element is a string. One non-string leaves `pfade` empty.
  if (const basis::Json* p = basis::Mitglied(o, "pfade"); p != nullptr && p->is_array()) {
    std::vector<std::string> pfade;
    bool alleTexte = true;
    for (const auto& e : *p) {
      if (!e.is_string()) {
        alleTexte = false;
        break;
      }
      pfade.push_back(e.get<std::string>());
    }
    if (alleTexte) f.pfade = std::move(pfade);
  }
  text(o, "modul", f.modul);
  flag(o, "an", f.an);
  text(o, "id", f.id);
  flag(o, "ausnahme", f.ausnahme);
  text(o, "schluessel", f.schluessel);
  text(o, "name", f.name);
  text(o, "server", f.server);
  return f;
}

}  // namespace norva::ui
