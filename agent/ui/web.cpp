#include "agent/ui/web.h"

#include <cstddef>

namespace norva::ui::web {

// Generated from agent/ui/web/ at build time.
extern const unsigned char web_index_html[];
extern const size_t web_index_htmlLaenge;
extern const unsigned char web_gesperrt_html[];
extern const size_t web_gesperrt_htmlLaenge;
extern const unsigned char web_app_js[];
extern const size_t web_app_jsLaenge;
extern const unsigned char web_app_css[];
extern const size_t web_app_cssLaenge;
extern const unsigned char web_schild_svg[];
extern const size_t web_schild_svgLaenge;

namespace {
std::string_view sicht(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }
}  // namespace

std::string_view Index() { return sicht(web_index_html, web_index_htmlLaenge); }
std::string_view Gesperrt() { return sicht(web_gesperrt_html, web_gesperrt_htmlLaenge); }

std::optional<struct Datei> Datei(std::string_view pfad) {
  if (pfad == "/app.js") return {{sicht(web_app_js, web_app_jsLaenge), "text/javascript; charset=utf-8"}};
  if (pfad == "/app.css") return {{sicht(web_app_css, web_app_cssLaenge), "text/css; charset=utf-8"}};
  if (pfad == "/schild.svg") return {{sicht(web_schild_svg, web_schild_svgLaenge), "image/svg+xml"}};
  return std::nullopt;
}

}  // namespace norva::ui::web
