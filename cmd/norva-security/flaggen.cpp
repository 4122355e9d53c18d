/*
 * Parses command-line flags into a map from name to Flag. Each Flag holds its current value as
 * text, its default and its help text. Bool and Text register flags and have to run before Parse,
 * because Parse rejects any name that is not yet in the map. Parse overwrites the stored values
 * and collects the arguments that follow the flags. HoleBool, HoleText, Rest and Liste then read
 * that state.
 */
#include "cmd/norva-security/flaggen.h"

#include "agent/basis/format.h"
#include "agent/i18n/sprache.h"

namespace norva::cmd {

using i18n::W;

void FlagSatz::Bool(const std::string& name, bool vorgabe, const std::string& hilfe) {
  // Booleans are stored as the text "true" or "false", which is what HoleBool compares against.
  // Registering the same name twice replaces the earlier flag.
  flaggen_[name] = Flag{true, vorgabe ? "true" : "false", vorgabe ? "true" : "false", hilfe};
}

void FlagSatz::Text(const std::string& name, const std::string& vorgabe, const std::string& hilfe) {
  flaggen_[name] = Flag{false, vorgabe, vorgabe, hilfe};
}

bool FlagSatz::HoleBool(const std::string& name) const {
  auto it = flaggen_.find(name);
  // A name that was never registered reads as false, so the caller cannot tell it apart from an
  // unset flag.
  return it != flaggen_.end() && it->second.wert == "true";
}

std::string FlagSatz::HoleText(const std::string& name) const {
  auto it = flaggen_.find(name);
  return it == flaggen_.end() ? std::string() : it->second.wert;
}

namespace {
// Accepts the usual spellings of a boolean value.
bool boolWert(const std::string& s, bool& b) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    b = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    b = false;
    return true;
  }
  return false;
}
}  // namespace

FlagSatz::Ausgang FlagSatz::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  meldung_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-", an empty argument or any argument without a leading dash ends flag parsing and
    // stays at the start of rest_.
    if (a.size() < 2 || a[0] != '-') break;
    size_t striche = (a[1] == '-') ? 2 : 1;
    if (striche == 2 && a.size() == 2) {
      // Stepping past "--" keeps it out of rest_: {"-v", "--", "-x"} leaves rest_ = {"-x"}.
      ++i;  // "--" ends the flags
      break;
    }
    std::string name = a.substr(striche);
    // Rejects forms such as "---x" or "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      meldung_ = basis::Format(W("ungültige Flagge: %s", "bad flag syntax: %s"), a);
      return Ausgang::Fehler;
    }
    std::string wert;
    bool hatWert = false;
    if (auto gl = name.find('='); gl != std::string::npos) {
      wert = name.substr(gl + 1);
      name = name.substr(0, gl);
      hatWert = true;
    }
    auto it = flaggen_.find(name);
    if (it == flaggen_.end()) {
      // -h and --help give Hilfe only when no flag of that name was registered; a registered "h"
      // is parsed like any other flag.
      if (name == "h" || name == "help") return Ausgang::Hilfe;
      meldung_ = basis::Format(W("unbekannte Flagge: -%s", "flag provided but not defined: -%s"), name);
      return Ausgang::Fehler;
    }
    Flag& f = it->second;
    if (f.istBool) {
      bool b = true;
      // A bare boolean flag sets true. With "=", the value must be one of boolWert's spellings, so
      // "-v=yes" is an error.
      if (hatWert && !boolWert(wert, b)) {
        meldung_ = basis::Format(W("ungültiger Wert %q für Flagge -%s", "invalid boolean value %q for -%s"),
                                 wert, name);
        return Ausgang::Fehler;
      }
      f.wert = b ? "true" : "false";
      continue;
    }
    if (!hatWert) {
      if (i + 1 >= args.size()) {
        meldung_ = basis::Format(W("Flagge braucht einen Wert: -%s", "flag needs an argument: -%s"), name);
        return Ausgang::Fehler;
      }
      // A text flag without "=" takes the next argument even when it starts with a dash: {"-o",
      // "-v"} sets o to "-v".
      wert = args[++i];
    }
    f.wert = wert;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Ausgang::Ok;
}

std::string FlagSatz::Liste() const {
  std::string r = basis::Format(W("Optionen von %s:\n", "Usage of %s:\n"), name_);
  for (const auto& [name, f] : flaggen_) {
    r += "  -" + name;
    if (!f.istBool) r += W(" text", " string");
    r += "\n    \t" + f.hilfe;
    // Defaults are listed only for text flags with a non-empty default, and entries appear in the
    // map's sorted name order.
    if (!f.istBool && !f.vorgabe.empty()) r += basis::Format(W(" (Standard %q)", " (default %q)"), f.vorgabe);
    r += "\n";
  }
  return r;
}

}  // namespace norva::cmd
