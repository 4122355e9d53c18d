#include "agent/i18n/sprache.h"

#include <cstdlib>
#include <mutex>

#include "agent/basis/text.h"

namespace norva::i18n {

namespace {

// Values that say nothing about a language.
bool zaehlt(std::string_view wert) { return !wert.empty() && wert != "C" && wert != "POSIX"; }

std::string_view ohneAnfuehrung(std::string_view w) {
  if (w.size() >= 2 && (w.front() == '"' || w.front() == '\'') && w.back() == w.front()) {
    return w.substr(1, w.size() - 2);
  }
  return w;
}

}  // namespace

std::string SpracheAus(const Umgebung& umgebung, std::string_view systemSprache) {
  std::string wert;
  for (const char* name : {"KOVRA_SPRACHE", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    auto v = umgebung(name);
    if (v && zaehlt(*v)) {
      wert = *v;
      break;
    }
  }
  if (wert.empty()) wert = std::string(systemSprache);
  wert = basis::Klein(wert);
  if (wert.size() >= 2 && basis::BeginntMit(wert, "de")) return "de";
  if (!wert.empty()) return "en";
  return "de";
}

std::string LangAusLocale(std::string_view inhalt) {
  std::string lang;
  for (const std::string& zeile : basis::Teile(inhalt, '\n')) {
    std::string_view z = basis::Trimme(zeile);
    if (z.empty() || z.front() == '#') continue;
    if (basis::BeginntMit(z, "export ")) z = basis::Trimme(z.substr(7));
    if (!basis::BeginntMit(z, "LANG=")) continue;
    z.remove_prefix(5);
    // A trailing comment after an unquoted value.
    if (!z.empty() && z.front() != '"' && z.front() != '\'') {
      auto p = z.find_first_of(" \t#");
      if (p != std::string_view::npos) z = z.substr(0, p);
    }
    lang = std::string(ohneAnfuehrung(basis::Trimme(z)));
  }
  return lang;
}

std::string SystemSpracheAus(std::string_view defaultLocale, std::string_view localeConf) {
  for (std::string_view inhalt : {defaultLocale, localeConf}) {
    std::string lang = LangAusLocale(inhalt);
    if (zaehlt(lang)) return lang;
  }
  return {};
}

const std::string& Sprache() {
  static const std::string sprache = [] {
    Umgebung umgebung = [](const std::string& name) -> std::optional<std::string> {
      const char* v = std::getenv(name.c_str());
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    };
    return SpracheAus(umgebung, SystemSprache());
  }();
  return sprache;
}

std::string W(std::string_view de, std::string_view en) { return std::string(Sprache() == "de" ? de : en); }

}  // namespace norva::i18n
