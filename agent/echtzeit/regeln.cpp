#include "agent/echtzeit/regeln.h"

#include <array>

#include "agent/basis/text.h"

namespace norva::echtzeit {

namespace {

// Heavy or irrelevant folders: development trees, caches, trash, other
// systems' application data. ".local/share/Trash" holds slashes, so it never
// equals one name; below a profile the trash is passed over as part of a dot
// folder anyway.
constexpr std::array<std::string_view, 22> kIgnoriert = {
    "node_modules", ".git",    ".cache", "Caches",  ".npm",     ".cargo",       ".rustup",
    "__pycache__",  ".venv",   "venv",   ".gradle", ".m2",      "go",           ".local/share/Trash",
    "Library",      "AppData", ".Trash", "snap",    ".mozilla", ".thunderbird", ".vscode-server",
    ".docker"};

constexpr std::array<std::string_view, 7> kUnfertig = {".crdownload", ".part", ".partial", ".download",
                                                       ".opdownload", ".!ut",  ".aria2"};

bool imTabelle(std::string_view name) {
  for (std::string_view n : kIgnoriert) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

bool Uebergangen(std::string_view name, bool oben, int tiefe) {
  if (oben) return tiefe > 1 && imTabelle(name);
  return imTabelle(name) || (!name.empty() && name.front() == '.');
}

bool IstUnfertig(std::string_view pfad) {
  for (std::string_view e : kUnfertig) {
    if (pfad.size() >= e.size() && basis::GleichOhneGross(pfad.substr(pfad.size() - e.size()), e))
      return true;
  }
  return false;
}

std::string Darunter(std::string_view ordner, std::string_view name) {
  std::string p;
  p.reserve(ordner.size() + 1 + name.size());
  p.append(ordner);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

}  // namespace norva::echtzeit
