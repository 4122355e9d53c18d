#include "agent/scanner/gehe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "agent/basis/datei.h"

namespace norva::scanner {

namespace {

constexpr int kOrdnerFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// One folder on the way down: its names, the next one to visit, and its
// identity for the check on the way back up.
struct Ebene {
  std::string pfad;
  dev_t geraet = 0;
  ino_t inode = 0;
  std::vector<std::string> namen;
  size_t naechster = 0;
};

// The names in the open folder `fd` (which stays open), sorted by bytes.
// False if it cannot be listed.
bool liesNamen(int fd, std::vector<std::string>& namen) {
  const int kopie = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kopie < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(kopie), ::closedir);
  if (!d) {
    ::close(kopie);
    return false;
  }
  while (struct dirent* e = ::readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    namen.emplace_back(e->d_name);
  }
  std::sort(namen.begin(), namen.end());
  return true;
}

std::string darunter(const std::string& ordner, const std::string& name) {
  if (!ordner.empty() && ordner.back() == '/') return ordner + name;
  return ordner + "/" + name;
}

// Opens the folder `name` in `eltern` as a new level; false if it is not a
// folder that may be entered.
bool betrete(int eltern, const std::string& name, const std::string& pfad, const GehRegeln& regeln,
             basis::Fd& fd, Ebene& ebene) {
  basis::Fd neu(::openat(eltern, name.c_str(), kOrdnerFlags));
  if (!neu.ok()) return false;
  struct stat st {};
  if (::fstat(neu.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (regeln.fremdesGeraet && regeln.fremdesGeraet(st.st_dev)) return false;
  ebene = Ebene{pfad, st.st_dev, st.st_ino, {}, 0};
  if (!liesNamen(neu.get(), ebene.namen)) return false;
  fd = std::move(neu);
  return true;
}

// Walks the folder tree below `wurzel`; false if the whole walk must stop.
bool geheOrdner(const basis::Kontext& ctx, const std::string& wurzel, const GehRegeln& regeln,
                const std::function<bool(const std::string&)>& besuche) {
  basis::Fd fd;
  std::vector<Ebene> stapel(1);
  if (!betrete(AT_FDCWD, wurzel, wurzel, GehRegeln{}, fd, stapel.back())) return true;
  while (!stapel.empty()) {
    Ebene& oben = stapel.back();
    if (oben.naechster == oben.namen.size()) {
      stapel.pop_back();
      if (stapel.empty()) break;
      // Back to the parent, which must still be the folder we came from.
      basis::Fd eltern(::openat(fd.get(), "..", kOrdnerFlags));
      struct stat st {};
      if (!eltern.ok() || ::fstat(eltern.get(), &st) != 0 || st.st_dev != stapel.back().geraet ||
          st.st_ino != stapel.back().inode) {
        return true;
      }
      fd = std::move(eltern);
      continue;
    }
    if (ctx.Beendet()) return false;
    const std::string name = std::move(oben.namen[oben.naechster]);
    ++oben.naechster;
    const std::string pfad = darunter(oben.pfad, name);
    if (regeln.fremderOrt && regeln.fremderOrt(pfad)) continue;
    struct stat st {};
    if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (!besuche(pfad)) return false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (regeln.ausgeschlossen && regeln.ausgeschlossen(pfad)) continue;
    basis::Fd kind;
    Ebene neu;
    if (!betrete(fd.get(), name, pfad, regeln, kind, neu)) continue;
    fd = std::move(kind);
    stapel.push_back(std::move(neu));
  }
  return true;
}

}  // namespace

void Gehe(const basis::Kontext& ctx, const std::vector<std::string>& wurzeln, const GehRegeln& regeln,
          const std::function<bool(const std::string&)>& besuche) {
  for (const std::string& w : wurzeln) {
    if (ctx.Beendet()) return;
    struct stat st {};
    if (::lstat(w.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (!besuche(w)) return;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (!geheOrdner(ctx, w, regeln, besuche)) return;
  }
}

}  // namespace norva::scanner
