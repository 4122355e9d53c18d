// Running programs, Linux form: the exe links in /proc.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>

#include "agent/basis/text.h"
#include "agent/pfade/pfade.h"
#include "agent/scanner/orte.h"

namespace norva::scanner {

namespace {

// What the kernel appends to the link of a program whose file was removed.
constexpr std::string_view kGeloescht = " (deleted)";

struct Prozess {
  uint64_t pid;
  std::string name;  // the folder's name in proc
};

// The process folders of `proc` (names of digits only), by ascending id.
std::vector<Prozess> prozesse(const std::string& proc) {
  std::vector<Prozess> r;
  std::unique_ptr<DIR, int (*)(DIR*)> ordner(::opendir(proc.c_str()), ::closedir);
  if (!ordner) return r;
  while (const dirent* e = ::readdir(ordner.get())) {
    const std::string_view name(e->d_name);
    uint64_t pid = 0;
    auto [ende, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // from_chars takes no sign, so a name it reads whole is all digits.
    if (name.empty() || ec != std::errc() || ende != name.data() + name.size()) continue;
    r.push_back(Prozess{pid, std::string(name)});
  }
  std::sort(r.begin(), r.end(), [](const Prozess& a, const Prozess& b) {
    return a.pid != b.pid ? a.pid < b.pid : a.name < b.name;
  });
  return r;
}

// The target of the link `link`; empty when it cannot be read whole.
std::string ziel(const std::string& link) {
  char puffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), puffer, sizeof puffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof puffer) return {};
  return std::string(puffer, static_cast<size_t>(n));
}

bool gleicheDatei(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The path of the program behind `exe`. A file may really be named
// "x (deleted)"; the suffix stays when that name still leads to the running
// file, so such a name cannot steer the scan to another file.
std::string programm(const std::string& exe) {
  std::string pfad = ziel(exe);
  if (basis::EndetMit(pfad, kGeloescht) && !gleicheDatei(exe, pfad)) {
    pfad.resize(pfad.size() - kGeloescht.size());
  }
  return pfad;
}

}  // namespace

std::vector<std::string> laufendeProgramme(std::string_view proc) {
  const std::string procOrt(proc);
  std::vector<std::string> r;
  std::unordered_set<std::string> gesehen;
  for (const auto& p : prozesse(procOrt)) {
    std::string pfad = programm(procOrt + "/" + p.name + "/exe");
    // Only absolute paths name files. A program held only in memory reads
    // "/memfd:x (deleted)" and so names no file; the walk passes over it.
    if (pfad.empty() || pfad.front() != '/') continue;
    if (pfade::Systemverzeichnis(pfad) || !gesehen.insert(pfad).second) continue;
    r.push_back(std::move(pfad));
  }
  return r;
}

}  // namespace norva::scanner
