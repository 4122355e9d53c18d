/*
 * Parses os-release text into the Linux name and version the agent reports. osReleaseWert finds
 * one key's value and undoes its shell quoting, and linuxNameVersion combines several keys with
 * the kernel release.
 */
#include "agent/basis/text.h"
#include "agent/system/system.h"

namespace norva::system {

namespace {

// Undoes shell quoting of one os-release value: "..." with backslash escapes,
// '...' literally, or a bare word.
std::string entquote(std::string_view w) {
  if (w.empty()) return {};
  char q = w.front();
  if (q != '"' && q != '\'') return std::string(w);
  std::string r;
  for (size_t i = 1; i < w.size(); ++i) {
    char c = w[i];
    // Stops at the closing quote and drops anything after it; an unclosed quote takes the rest.
    if (c == q) break;
    // Only inside double quotes does a backslash take the next character literally; a backslash at
    // the very end is kept.
    if (q == '"' && c == '\\' && i + 1 < w.size()) c = w[++i];
    r += c;
  }
  return r;
}

}  // namespace

std::string osReleaseWert(std::string_view inhalt, std::string_view schluessel) {
  std::string wert;
  for (const std::string& zeile : basis::Teile(inhalt, '\n')) {
    std::string_view z = basis::Trimme(zeile);
    if (z.empty() || z.front() == '#') continue;
    auto p = z.find('=');
    // The key before "=" must match exactly, with no spaces around it.
    if (p == std::string_view::npos || z.substr(0, p) != schluessel) continue;
    // There is no break, so a later line with the same key wins.
    wert = entquote(basis::Trimme(z.substr(p + 1)));
  }
  return wert;
}

NameVersion linuxNameVersion(std::string_view osRelease, std::string_view kernel) {
  NameVersion nv;
  nv.Name = osReleaseWert(osRelease, "PRETTY_NAME");
  if (nv.Name.empty()) {
    nv.Name = osReleaseWert(osRelease, "NAME");
    std::string version = osReleaseWert(osRelease, "VERSION");
    if (nv.Name.empty()) nv.Name = "Linux";
    // Example: with no PRETTY_NAME or NAME but VERSION "1", the name becomes "Linux 1".
    if (!version.empty()) nv.Name += " " + version;
  }
  std::string id = osReleaseWert(osRelease, "VERSION_ID");
  std::string k(basis::Trimme(kernel));
  if (!id.empty() && !k.empty()) {
    nv.Version = id + " (" + k + ")";
  } else {
    nv.Version = id.empty() ? k : id;
  }
  return nv;
}

}  // namespace norva::system
