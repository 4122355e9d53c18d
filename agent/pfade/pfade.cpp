#include "agent/pfade/pfade.h"

#include <cstdlib>
#include <vector>

#include "agent/basis/text.h"

namespace norva::pfade {

std::string Daten() {
  const char* d = std::getenv("KOVRA_DATEN");
  if (d && *d) return d;
  return "/var/lib/norva-security";
}

namespace {

// Cleans with the given separator. A leading separator (or a Windows drive
// prefix such as "c:") is kept; ".." above the root is dropped.
std::string saeubereMit(std::string_view pfad, char sep) {
  if (pfad.empty()) return ".";
  bool absolut = pfad.front() == sep;
  std::vector<std::string_view> teile;
  size_t i = 0;
  while (i <= pfad.size()) {
    size_t j = pfad.find(sep, i);
    if (j == std::string_view::npos) j = pfad.size();
    std::string_view t = pfad.substr(i, j - i);
    if (t.empty() || t == ".") {
      // skip
    } else if (t == "..") {
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
      } else if (!absolut) {
        teile.push_back(t);
      }
    } else {
      teile.push_back(t);
    }
    i = j + 1;
  }
  std::string r = absolut ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < teile.size(); ++k) {
    if (k > 0) r += sep;
    r.append(teile[k]);
  }
  if (r.empty()) r = ".";
  return r;
}

bool unterMit(const std::string& p, std::string b, char sep) {
  if (p == b) return true;
  if (b.empty() || b.back() != sep) b += sep;
  return basis::BeginntMit(p, b);
}

}  // namespace

std::string Saeubere(std::string_view pfad) { return saeubereMit(pfad, '/'); }

bool Unter(std::string_view pfad, std::string_view basis) {
  if (basis.empty()) return false;
  return unterMit(saeubereMit(pfad, '/'), saeubereMit(basis, '/'), '/');
}

bool UnterWindows(std::string_view pfad, std::string_view basis) {
  if (basis.empty()) return false;
  auto vorbereiten = [](std::string_view s) {
    std::string t(s);
    for (char& c : t) {
      if (c == '/') c = '\\';
    }
    return basis::Klein(saeubereMit(t, '\\'));
  };
  return unterMit(vorbereiten(pfad), vorbereiten(basis), '\\');
}

}  // namespace norva::pfade
