/*
 * Parses version strings into three numbers and a suffix and orders them, and turns the build's
 * Base64 publisher key into its 32 raw bytes. Vergleiche relies on teile, which relies on zahl for
 * each numeric piece.
 */
#include "agent/version/version.h"

#include <charconv>

#include "agent/basis/krypto.h"
#include "agent/basis/text.h"

namespace norva::version {

basis::Resultat<std::string> SchluesselAus(std::string_view base64) {
  auto roh = basis::AusBase64(basis::Trimme(base64));
  if (!roh.ok()) return basis::Fehler::Neu("öffentlicher Schlüssel: " + roh.fehler().Meldung());
  // Exactly 32 decoded bytes are accepted, and every error message shares one prefix.
  if (roh->size() != 32) return basis::Fehler::Neu("öffentlicher Schlüssel: falsche Länge");
  return std::move(roh).wert();
}

basis::Resultat<std::string> Schluessel() { return SchluesselAus(NORVA_PUBLISHER_KEY); }

std::string_view StandardServerURL() { return NORVA_SERVER_URL; }

namespace {
long long zahl(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole piece must parse, so an empty, partly numeric or out-of-range piece counts as 0.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}
}  // namespace

Teile teile(std::string_view v) {
  Teile t;
  v = basis::Trimme(v);
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  // The first '-' or '+' starts the suffix, so 'v3.4.5-rc1+build' gives 3, 4, 5 and 'rc1+build'.
  auto p = v.find_first_of("-+");
  std::string_view zahlen = v;
  if (p != std::string_view::npos) {
    t.suffix = std::string(v.substr(p + 1));
    zahlen = v.substr(0, p);
  }
  // At most three pieces; the third keeps any further dots.
  auto a = zahlen.find('.');
  t.major = zahl(zahlen.substr(0, a));
  if (a == std::string_view::npos) return t;
  auto rest = zahlen.substr(a + 1);
  auto b = rest.find('.');
  t.minor = zahl(rest.substr(0, b));
  if (b == std::string_view::npos) return t;
  t.patch = zahl(rest.substr(b + 1));
  return t;
}

int Vergleiche(std::string_view a, std::string_view b) {
  Teile x = teile(a), y = teile(b);
  auto cmp = [](long long p, long long q) { return p < q ? -1 : (p > q ? 1 : 0); };
  if (int c = cmp(x.major, y.major)) return c;
  if (int c = cmp(x.minor, y.minor)) return c;
  if (int c = cmp(x.patch, y.patch)) return c;
  if (x.suffix == y.suffix) return 0;
  // With equal numbers, a version without a suffix ranks newer, so '1.2.3' beats '1.2.3-beta'; two
  // suffixes compare byte by byte.
  if (x.suffix.empty()) return 1;
  if (y.suffix.empty()) return -1;
  return x.suffix < y.suffix ? -1 : 1;
}

}  // namespace norva::version
