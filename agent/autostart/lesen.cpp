/*
 * Reads and parses the files the autostart collectors look at, without keeping any state. `Zeilen`
 * joins backslash continuations and caps each line. The shell, preload, desktop and unit parsers
 * build on it, and `CronBefehl` works on one line at a time. `LiesRegulaer` reads a bounded
 * regular file, and `Innen` resolves a path link by link so that it never leaves a root. `Namen`
 * lists a folder in sorted order. `utf16ZuUtf8` feeds `AufgabeBefehle`, which pulls command lines
 * out of Windows task XML.
 */
#include "agent/autostart/lesen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <pugixml.hpp>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"

namespace norva::autostart {

namespace {

// A fixed ASCII set, so bytes above 0x7F, which are negative as `char`, never count as blank and
// no locale is consulted.
bool leer(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimme(std::string_view s) {
  while (!s.empty() && leer(s.front())) s.remove_prefix(1);
  while (!s.empty() && leer(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII-only lower case, so that invalid UTF-8 passes untouched.
std::string klein(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Skips `n` white-space separated fields; the rest, trimmed, or nothing
// when the line has no more than `n` fields.
std::optional<std::string> nachFeldern(std::string_view z, int n) {
  for (int i = 0; i < n; ++i) {
    z = trimme(z);
    size_t e = 0;
    while (e < z.size() && !leer(z[e])) ++e;
    if (e == 0) return std::nullopt;
    z.remove_prefix(e);
  }
  z = trimme(z);
  // A line with exactly `n` fields has no command.
  if (z.empty()) return std::nullopt;
  return std::string(z);
}

}  // namespace

// Each physical line loses a trailing "\r". A trailing backslash is dropped and keeps `akt` open
// for the next line. Example: "a\\\nb\nc" gives {"ab", "c"}. Empty text gives no lines, and a
// final "\n" adds no empty line.
std::vector<std::string> Zeilen(std::string_view text) {
  std::vector<std::string> aus;
  std::string akt;
  bool offen = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view z = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
    const bool weiter = !z.empty() && z.back() == '\\';
    if (weiter) z.remove_suffix(1);
    // Text past kMaxZeile is dropped but still consumed, so the continuation tracking stays
    // aligned with the input.
    if (akt.size() < kMaxZeile) akt.append(z.substr(0, kMaxZeile - akt.size()));
    offen = true;
    if (!weiter) {
      aus.push_back(std::move(akt));
      akt.clear();
      offen = false;
    }
  }
  // A last line that ends in a backslash with nothing after it is still emitted.
  if (offen) aus.push_back(std::move(akt));
  return aus;
}

std::vector<std::string> ShellBefehle(std::string_view text) {
  std::vector<std::string> aus;
  for (const std::string& z : Zeilen(text)) {
    std::string_view t = trimme(z);
    // Only a '#' at the first non-blank marks a comment. "cmd # x" is kept whole.
    if (t.empty() || t.front() == '#') continue;
    aus.emplace_back(t);
  }
  return aus;
}

std::vector<std::string> PreloadBibliotheken(std::string_view text) {
  std::vector<std::string> aus;
  for (const std::string& z : Zeilen(text)) {
    std::string_view t = z;
    // Here '#' cuts the line wherever it appears.
    if (size_t h = t.find('#'); h != std::string_view::npos) t = t.substr(0, h);
    size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && (leer(t[i]) || t[i] == ':')) ++i;
      size_t a = i;
      while (i < t.size() && !leer(t[i]) && t[i] != ':') ++i;
      if (i > a) aus.emplace_back(t.substr(a, i - a));
    }
  }
  return aus;
}

namespace {

// The string escapes of desktop files: \s \n \t \r \\.
std::string ohneEscapes(std::string_view v) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as written.
    if (v[i] != '\\' || i + 1 == v.size()) {
      r += v[i];
      continue;
    }
    // The pre-increment consumes the escaped character. An unknown escape keeps both characters.
    switch (v[++i]) {
      case 's': r += ' '; break;
      case 'n': r += '\n'; break;
      case 't': r += '\t'; break;
      case 'r': r += '\r'; break;
      case '\\': r += '\\'; break;
      default: r += '\\'; r += v[i]; break;
    }
  }
  return r;
}

std::string ohneFeldcodes(std::string_view v) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) {
    // Example: "app %U --x" gives "app  --x". The double space remains because only the caller
    // trims the ends.
    if (v[i] != '%' || i + 1 == v.size()) {
      r += v[i];
      continue;
    }
    const char c = v[++i];
    if (c == '%') r += '%';
    // Any other letter is a field code (deprecated ones included); a
    // percent before something else is left as written.
    else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      r += '%';
      r += c;
    }
  }
  return r;
}

}  // namespace

std::optional<std::string> DesktopBefehl(std::string_view text) {
  // `imEintrag` follows the latest section header, so keys in other sections are ignored. Keys
  // match case-sensitively, and values are lower-cased only for the two boolean checks.
  bool imEintrag = false;
  std::optional<std::string> exec;
  for (const std::string& z : Zeilen(text)) {
    std::string_view t = trimme(z);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '[') {
      imEintrag = t == "[Desktop Entry]";
      continue;
    }
    if (!imEintrag) continue;
    const size_t gl = t.find('=');
    if (gl == std::string_view::npos) continue;
    const std::string_view schl = trimme(t.substr(0, gl));
    const std::string_view wert = trimme(t.substr(gl + 1));
    // These return at once even after an Exec has been seen, so a disabling line anywhere in the
    // section wins.
    if (schl == "Hidden" && klein(wert) == "true") return std::nullopt;
    if (schl == "X-GNOME-Autostart-enabled" && klein(wert) == "false") return std::nullopt;
    // Only the first Exec counts. Escapes are resolved before field codes, so "a\\s%f" becomes "a
    // %f", then "a ", trimmed to "a".
    if (schl == "Exec" && !exec) exec = std::string(trimme(ohneFeldcodes(ohneEscapes(wert))));
  }
  if (!exec || exec->empty()) return std::nullopt;
  return exec;
}

std::optional<std::string> CronBefehl(std::string_view zeile, bool mitBenutzer, bool anacron) {
  // The line is capped before trimming, like the lines from `Zeilen`.
  std::string_view t = trimme(zeile.substr(0, kMaxZeile));
  if (t.empty() || t.front() == '#') return std::nullopt;
  if (anacron) {
    // Anacron lines begin with a numeric or "@" period. Anything else, such as SHELL=..., is
    // skipped.
    if (t.front() != '@' && (t.front() < '0' || t.front() > '9')) return std::nullopt;
    return nachFeldern(t, 3);
  }
  // "@reboot cmd" has one schedule field, plus the user field where present.
  if (t.front() == '@') return nachFeldern(t, mitBenutzer ? 2 : 1);
  // NAME=value before any blank is an assignment, not a job.
  const size_t gl = t.find('=');
  // "PATH=/bin" has no blank before '=' and is an assignment. "* * * * * a=b cmd" has blanks
  // before it and is a job.
  if (gl != std::string_view::npos) {
    const std::string_view vor = t.substr(0, gl);
    if (std::none_of(vor.begin(), vor.end(), leer)) return std::nullopt;
  }
  return nachFeldern(t, mitBenutzer ? 6 : 5);
}

namespace {

void wendeAn(std::string_view text, Unit& u) {
  // Section headers are kept verbatim and compared case-sensitively.
  std::string abschnitt;
  for (const std::string& z : Zeilen(text)) {
    std::string_view t = trimme(z);
    if (t.empty() || t.front() == '#' || t.front() == ';') continue;
    if (t.front() == '[') {
      abschnitt = std::string(t);
      continue;
    }
    const size_t gl = t.find('=');
    if (gl == std::string_view::npos) continue;
    const std::string_view schl = trimme(t.substr(0, gl));
    std::string_view wert = trimme(t.substr(gl + 1));
    if (abschnitt == "[Service]" && schl == "ExecStart") {
      // An empty ExecStart= clears the earlier commands, so a later drop-in replaces them instead
      // of adding to them.
      if (wert.empty()) {
        u.ExecStart.clear();
        continue;
      }
      // Blanks interleaved with the prefixes are removed too, so "- @/bin/x" gives "/bin/x".
      while (!wert.empty() && (leer(wert.front()) || std::string_view("-@:+!").find(wert.front()) != std::string_view::npos))
        wert.remove_prefix(1);
      if (!wert.empty()) u.ExecStart.emplace_back(wert);
    } else if ((abschnitt == "[Timer]" || abschnitt == "[Socket]" || abschnitt == "[Path]") &&
               schl == "Unit") {
      // A later Unit= overwrites an earlier one.
      u.Startet = std::string(wert);
    }
  }
}

}  // namespace

Unit LiesUnit(std::string_view text, const std::vector<std::string>& dropins) {
  Unit u;
  wendeAn(text, u);
  // The drop-ins apply after the main file, in the given order, so their resets and overrides take
  // effect last.
  for (const std::string& d : dropins) wendeAn(d, u);
  return u;
}

std::optional<std::string> LiesRegulaer(const std::string& pfad, size_t grenze, bool ganz) {
  // O_NOFOLLOW fails on a link at the last element, and O_NONBLOCK keeps a FIFO from blocking the
  // open. The `fstat` then checks the object actually opened.
  basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (ganz && static_cast<uint64_t>(st.st_size) > grenze) return std::nullopt;
  std::string aus;
  // One byte beyond what is allowed or expected reveals growth. Example: with `ganz`, a 10-byte
  // file gets an 11-byte buffer. If the file has grown to more than `grenze` bytes, the check
  // below refuses it.
  aus.resize(std::min<uint64_t>(grenze + (ganz ? 1 : 0), static_cast<uint64_t>(st.st_size) + 1));
  size_t n = 0;
  while (n < aus.size()) {
    const ssize_t r = ::read(fd.get(), aus.data() + n, aus.size() - n);
    // An interrupted read is retried. Other errors give nothing rather than a partial file.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  aus.resize(n);
  if (aus.size() > grenze) {
    if (ganz) return std::nullopt;  // grown since fstat
    aus.resize(grenze);
  }
  return aus;
}

std::optional<std::string> Innen(std::string_view wurzel, std::string_view pfad) {
  // An empty root means "/", and trailing slashes are dropped. With root "/", `vorne` is empty so
  // that paths do not start with "//".
  std::string w(wurzel.empty() ? "/" : wurzel);
  while (w.size() > 1 && w.back() == '/') w.pop_back();
  const std::string vorne = w == "/" ? "" : w;
  // The components, without empty ones, reversed so that `back()` is the next one to handle.
  // `rest` works as a stack.
  auto teile = [](std::string_view s) {
    std::vector<std::string> t;
    size_t i = 0;
    while (i <= s.size()) {
      size_t e = s.find('/', i);
      if (e == std::string_view::npos) e = s.size();
      if (e > i) t.emplace_back(s.substr(i, e - i));
      i = e + 1;
    }
    std::reverse(t.begin(), t.end());
    return t;
  };
  std::vector<std::string> rest = teile(pfad);
  std::vector<std::string> fertig;
  int spruenge = 0;
  auto innen = [&] {
    std::string p;
    for (const auto& f : fertig) p += "/" + f;
    return p.empty() ? std::string("/") : p;
  };
  while (!rest.empty()) {
    std::string t = std::move(rest.back());
    rest.pop_back();
    if (t == ".") continue;
    if (t == "..") {
      // ".." at the top of the root stays there, so "/../../etc" gives "/etc".
      if (!fertig.empty()) fertig.pop_back();
      continue;
    }
    fertig.push_back(std::move(t));
    const std::string voll = vorne + innen();
    struct stat st {};
    // A missing component is not an error. It is kept, and the path is returned as far as it goes.
    if (::lstat(voll.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++spruenge > 40) return std::nullopt;
    char puffer[4096];
    const ssize_t n = ::readlink(voll.c_str(), puffer, sizeof puffer);
    // A failed or possibly truncated `readlink` gives nothing.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof puffer) return std::nullopt;
    const std::string_view ziel(puffer, static_cast<size_t>(n));
    // The link itself is dropped. An absolute target restarts at the root, and a relative one
    // continues from the link's folder. Its components go onto `rest`, so they are resolved next,
    // links inside them included.
    fertig.pop_back();
    if (ziel.front() == '/') fertig.clear();
    for (auto& z : teile(ziel)) rest.push_back(std::move(z));
  }
  return innen();
}

std::vector<std::string> Namen(const std::string& ordner) {
  std::vector<std::string> aus;
  DIR* d = ::opendir(ordner.c_str());
  if (d == nullptr) return aus;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    aus.emplace_back(n);
  }
  ::closedir(d);
  // `readdir` order is unspecified. Sorting makes the collectors' output order stable.
  std::sort(aus.begin(), aus.end());
  return aus;
}

std::string utf16ZuUtf8(std::string_view daten) {
  // Without the FF FE mark the data is returned as it is.
  if (daten.size() < 2 || static_cast<uint8_t>(daten[0]) != 0xFF || static_cast<uint8_t>(daten[1]) != 0xFE)
    return std::string(daten);
  std::string aus;
  aus.reserve(daten.size());
  auto einheit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(daten[i]) | (static_cast<uint8_t>(daten[i + 1]) << 8));
  };
  size_t i = 2;
  // Units are read little-endian. A trailing odd byte is never read.
  while (i + 1 < daten.size()) {
    uint32_t u = einheit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < daten.size()) {
      const uint32_t n = einheit(i);
      if (n >= 0xDC00 && n <= 0xDFFF) {
        i += 2;
        // A high and low surrogate pair combines. Example: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        basis::Utf8Anhaengen(aus, 0x10000 + ((u - 0xD800) << 10) + (n - 0xDC00));
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    basis::Utf8Anhaengen(aus, u);
  }
  constexpr std::string_view alt = "encoding=\"UTF-16\"";
  // After re-encoding, the declaration is changed to match the UTF-8 bytes. Only the first,
  // exactly spelled occurrence is changed.
  if (size_t p = aus.find(alt); p != std::string::npos) aus.replace(p, alt.size(), "encoding=\"UTF-8\"");
  return aus;
}

std::optional<std::vector<std::string>> AufgabeBefehle(std::string_view daten) {
  const std::string text = utf16ZuUtf8(daten);
  pugi::xml_document doc;
  // A parse failure gives nothing. A parsed file without Exec actions gives an empty list.
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
  std::vector<std::string> aus;
  // Elements may carry the task namespace as a prefix; compare local names.
  auto lokal = [](const pugi::xml_node& n) {
    std::string_view s = n.name();
    if (size_t p = s.rfind(':'); p != std::string_view::npos) s.remove_prefix(p + 1);
    return s;
  };
  auto kind = [&](const pugi::xml_node& n, std::string_view name) {
    for (pugi::xml_node k : n.children())
      if (k.type() == pugi::node_element && lokal(k) == name) return k;
    return pugi::xml_node();
  };
  // Document-order walk on an explicit stack, with children pushed in reverse, so deep nesting
  // does not grow the call stack. Every Actions element at any depth is read.
  std::vector<pugi::xml_node> stapel{doc};
  while (!stapel.empty()) {
    pugi::xml_node n = stapel.back();
    stapel.pop_back();
    for (pugi::xml_node k = n.last_child(); k; k = k.previous_sibling())
      if (k.type() == pugi::node_element) stapel.push_back(k);
    if (n.type() != pugi::node_element || lokal(n) != "Actions") continue;
    for (pugi::xml_node e : n.children()) {
      if (e.type() != pugi::node_element || lokal(e) != "Exec") continue;
      // A missing Command or Arguments child gives empty text, so a command without arguments ends
      // in a space that the trim removes.
      std::string z = std::string(kind(e, "Command").text().get()) + " " + kind(e, "Arguments").text().get();
      std::string_view t = trimme(z);
      if (!t.empty()) aus.emplace_back(t);
    }
  }
  return aus;
}

}  // namespace norva::autostart
