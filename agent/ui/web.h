// The browser application's five files, compiled into the program as gzip
// streams. Each is inflated once, on first use (the server asks at start),
// and both forms live until the program ends, so the views handed out stay
// valid and may be used from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace norva::ui::web {

struct Datei {
  std::string_view inhalt;  // the file's bytes
  std::string_view gz;      // the same bytes as a gzip stream
  const char* art;          // content type
};

// The application page and the page shown without a session.
const Datei& Index();
const Datei& Gesperrt();

// "/app.js", "/app.css" and "/schild.svg"; nothing for any other path (the
// two pages are sent only by the start page).
std::optional<Datei> Statisch(std::string_view pfad);

// Whether an Accept-Encoding value admits gzip: a "gzip" (or "x-gzip")
// coding, or "*" without an explicit gzip entry, with a q-value above 0.
bool NimmtGzip(std::string_view acceptEncoding);

}  // namespace norva::ui::web
