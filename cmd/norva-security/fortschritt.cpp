#include "cmd/norva-security/fortschritt.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "agent/basis/format.h"
#include "agent/i18n/sprache.h"

namespace norva::cmd {

using i18n::W;

namespace {

constexpr int kBalken = 20;
constexpr int kMindestBreite = 20;

bool folgeByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Columns of a UTF-8 text, one per character (wide characters are rare in
// paths and only make the line a little shorter than it could be).
int spalten(std::string_view s) {
  int n = 0;
  for (unsigned char c : s) n += folgeByte(c) ? 0 : 1;
  return n;
}

std::string ohneSteuerzeichen(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return r;
}

// The end of `pfad` in at most `platz` columns, "…" in front when cut.
std::string pfadEnde(const std::string& pfad, int platz) {
  if (platz <= 0) return {};
  if (spalten(pfad) <= platz) return pfad;
  if (platz == 1) return "…";
  size_t ab = pfad.size();
  int n = 0;
  while (ab > 0 && n < platz - 1) {
    --ab;
    while (ab > 0 && folgeByte(static_cast<unsigned char>(pfad[ab]))) --ab;
    ++n;
  }
  return "…" + pfad.substr(ab);
}

std::string dauer(std::chrono::seconds d) {
  const long long s = std::max<long long>(0, d.count());
  if (s >= 3600) return basis::Format("%d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
  return basis::Format("%d:%02d", s / 60, s % 60);
}

}  // namespace

bool FortschrittAnzeigen(int fd) {
  if (::isatty(fd) != 1) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int TerminalBreite(int fd) {
  winsize w{};
  if (::ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

std::string FortschrittZeile(const helfer::LaufenderScan& s, std::chrono::seconds verstrichen, int breite) {
  const double anteil = std::clamp(s.fortschritt, 0.0, 1.0);
  const int voll = static_cast<int>(anteil * kBalken);
  std::string balken = "[" + std::string(static_cast<size_t>(voll), '#') +
                       std::string(static_cast<size_t>(kBalken - voll), '-') + "]";
  std::string zeile = basis::Format("%s %5.1f %%  %s %s  %s", balken, 100 * anteil, s.dateien,
                                    W("Dateien", "files"), dauer(verstrichen));
  // One column stays free: writing the last one makes some terminals wrap.
  const int platz = std::max(breite, kMindestBreite) - 1;
  if (spalten(zeile) > platz) return zeile.substr(0, static_cast<size_t>(platz));
  if (!s.aktuell.empty()) {
    const int rest = platz - spalten(zeile) - 2;
    if (rest >= 4) zeile += "  " + pfadEnde(ohneSteuerzeichen(s.aktuell), rest);
  }
  return zeile;
}

}  // namespace norva::cmd
