/*
 * Inflates the five embedded gzip streams together the first time any accessor runs, and keeps
 * each inflated text beside its compressed bytes in one function-local static. Index, Gesperrt and
 * Statisch hand out Datei views into that static. NimmtGzip decides from an Accept-Encoding value
 * which of the two forms to send.
 */
#include "agent/ui/web.h"

#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

#include "agent/basis/text.h"

namespace norva::ui::web {

// Generated from agent/ui/web/ at build time, each a gzip stream.
extern const unsigned char kIndexGz[];
extern const size_t kIndexGzLaenge;
extern const unsigned char kGesperrtGz[];
extern const size_t kGesperrtGzLaenge;
extern const unsigned char kAppJsGz[];
extern const size_t kAppJsGzLaenge;
extern const unsigned char kAppCssGz[];
extern const size_t kAppCssGzLaenge;
extern const unsigned char kSchildGz[];
extern const size_t kSchildGzLaenge;

namespace {

std::string_view sicht(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// The streams come from our own build, so a damaged one is a build fault;
// it shows as an empty or short file rather than a failed start.
std::string entpacke(std::string_view gz) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib read a gzip wrapper instead of a raw zlib stream; a
  // failed setup gives an empty text.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  std::string aus;
  char puffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(puffer);
    z.avail_out = sizeof puffer;
    int r = inflate(&z, Z_NO_FLUSH);
    aus.append(puffer, sizeof puffer - z.avail_out);
    // Output is appended before this check, so the last chunk is kept; the loop ends on
    // Z_STREAM_END or on any error.
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
  return aus;
}

struct Eintrag {
  std::string roh;
  Datei datei;
  // roh is built before datei is assigned, so datei.inhalt views this entry's own string; copies
  // are deleted because a copy's view would still point into the source.
  Eintrag(const unsigned char* gz, size_t n, const char* art) : roh(entpacke(sicht(gz, n))) {
    datei = Datei{roh, sicht(gz, n), art};
  }
  Eintrag(const Eintrag&) = delete;
  Eintrag& operator=(const Eintrag&) = delete;
};

struct Alle {
  Eintrag index{kIndexGz, kIndexGzLaenge, "text/html; charset=utf-8"};
  Eintrag gesperrt{kGesperrtGz, kGesperrtGzLaenge, "text/html; charset=utf-8"};
  Eintrag js{kAppJsGz, kAppJsGzLaenge, "text/javascript; charset=utf-8"};
  Eintrag css{kAppCssGz, kAppCssGzLaenge, "text/css; charset=utf-8"};
  Eintrag schild{kSchildGz, kSchildGzLaenge, "image/svg+xml"};
};

const Alle& alle() {
  // Built once, with thread-safe initialisation, on the first call, and it lives until exit.
  static const Alle a;
  return a;
}

// The q-value of one Accept-Encoding entry's parameters; 1 without one.
double qWert(std::string_view parameter) {
  for (std::string_view p : basis::Teile(parameter, ';')) {
    p = basis::Trimme(p);
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    std::string w(p.substr(2));
    char* ende = nullptr;
    double q = std::strtod(w.c_str(), &ende);
    // Only the first q= parameter counts. strtod ignores trailing text, and an unreadable value
    // counts as 0, so 'q=x' refuses the coding.
    return ende == w.c_str() ? 0 : q;
  }
  return 1;
}

}  // namespace

const Datei& Index() { return alle().index.datei; }
const Datei& Gesperrt() { return alle().gesperrt.datei; }

std::optional<Datei> Statisch(std::string_view pfad) {
  if (pfad == "/app.js") return alle().js.datei;
  if (pfad == "/app.css") return alle().css.datei;
  if (pfad == "/schild.svg") return alle().schild.datei;
  return std::nullopt;
}

bool NimmtGzip(std::string_view acceptEncoding) {
  std::optional<double> gzip, stern;
  for (std::string_view eintrag : basis::Teile(acceptEncoding, ',')) {
    size_t semi = eintrag.find(';');
    std::string name = basis::Klein(basis::Trimme(eintrag.substr(0, semi)));
    double q = semi == std::string_view::npos ? 1 : qWert(eintrag.substr(semi + 1));
    if (name == "gzip" || name == "x-gzip") gzip = q;
    if (name == "*") stern = q;
  }
  // An explicit gzip entry decides alone: 'gzip;q=0, *' gives false, while '*;q=0.5' by itself
  // gives true.
  if (gzip) return *gzip > 0;
  return stern && *stern > 0;
}

}  // namespace norva::ui::web
