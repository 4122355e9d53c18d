// The browser application's files, compiled into the program.
#pragma once

#include <optional>
#include <string_view>

namespace norva::ui::web {

// The application page and the page shown without a session.
std::string_view Index();
std::string_view Gesperrt();

struct Datei {
  std::string_view inhalt;
  const char* art;  // content type
};
// "/app.js", "/app.css" and "/schild.svg"; nothing for any other path (the
// two pages are sent only by the start page).
std::optional<Datei> Datei(std::string_view pfad);

}  // namespace norva::ui::web
