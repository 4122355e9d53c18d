// File-system access of the watcher on Linux.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "agent/echtzeit/ordner.h"
#include "agent/echtzeit/regeln.h"

namespace norva::echtzeit {

namespace {

constexpr int kOrdnerFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// One folder on the way down: its identity for the way back up and the
// subfolders still to enter.
struct Ebene {
  std::string pfad;
  dev_t geraet = 0;
  ino_t inode = 0;
  std::vector<std::string> ordner;
  size_t naechster = 0;
};

// Lists the open folder `fd` (which stays open): subfolders to enter go to
// `ebene.ordner`, regular files (when asked for) to `dateien`. False if it
// cannot be listed.
bool liste(int fd, Ebene& ebene, int nummer, Gang& gang, bool mitDateien, std::vector<std::string>& dateien) {
  const int kopie = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kopie < 0) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(kopie), ::closedir);
  if (!d) {
    ::close(kopie);
    return false;
  }
  while (struct dirent* e = ::readdir(d.get())) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    unsigned char typ = e->d_type;
    if (typ == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      typ = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (typ == DT_DIR) {
      if (gang.Betreten(ebene.pfad, name, nummer)) ebene.ordner.emplace_back(name);
    } else if (typ == DT_REG && mitDateien) {
      dateien.push_back(Darunter(ebene.pfad, name));
    }
  }
  return true;
}

// Opens `name` in `eltern` as the next level and hands it to the owner.
// False if it is not to be entered further (not a folder, not wanted, not
// listable).
bool betrete(int eltern, const std::string& name, std::string pfad, int nummer, Gang& gang, bool mitDateien,
             basis::Fd& fd, Ebene& ebene) {
  basis::Fd neu(::openat(eltern, name.c_str(), kOrdnerFlags));
  if (!neu.ok()) return false;
  struct stat st {};
  if (::fstat(neu.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  ebene = Ebene{std::move(pfad), st.st_dev, st.st_ino, {}, 0};
  if (!gang.Ordner(ebene.pfad, neu.get(), nummer)) return false;
  std::vector<std::string> dateien;
  if (!liste(neu.get(), ebene, nummer, gang, mitDateien, dateien)) return false;
  if (!dateien.empty()) gang.Dateien(std::move(dateien));
  fd = std::move(neu);
  return true;
}

}  // namespace

std::optional<Blick> Schaue(const std::string& pfad) {
  struct stat st {};
  if (::lstat(pfad.c_str(), &st) != 0) return std::nullopt;
  Blick b;
  b.Regulaer = S_ISREG(st.st_mode);
  b.Groesse = static_cast<int64_t>(st.st_size);
  b.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return b;
}

basis::Fd OeffneOrdner(const std::string& pfad) { return basis::Fd(::open(pfad.c_str(), kOrdnerFlags)); }

bool NochDort(const std::string& pfad, int fd) {
  struct stat a {
  }, b{};
  return ::lstat(pfad.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && S_ISDIR(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void Gehe(const basis::Kontext& ctx, const std::string& wurzel, Gang& gang, bool mitDateien) {
  basis::Fd fd;
  std::vector<Ebene> stapel(1);
  if (!betrete(AT_FDCWD, wurzel, wurzel, 0, gang, mitDateien, fd, stapel.back())) return;
  while (!stapel.empty()) {
    Ebene& oben = stapel.back();
    if (oben.naechster == oben.ordner.size()) {
      stapel.pop_back();
      if (stapel.empty()) return;
      // Back to the parent, which must still be the folder we came from.
      basis::Fd eltern(::openat(fd.get(), "..", kOrdnerFlags));
      struct stat st {};
      if (!eltern.ok() || ::fstat(eltern.get(), &st) != 0 || st.st_dev != stapel.back().geraet ||
          st.st_ino != stapel.back().inode) {
        return;
      }
      fd = std::move(eltern);
      continue;
    }
    if (ctx.Beendet()) return;
    const std::string name = std::move(oben.ordner[oben.naechster]);
    ++oben.naechster;
    std::string pfad = Darunter(oben.pfad, name);
    // A path nothing else could open is not worth walking; this also ends
    // a tree that holds itself (a bind mount of a folder inside it).
    if (pfad.size() >= PATH_MAX) continue;
    basis::Fd kind;
    Ebene neu;
    if (!betrete(fd.get(), name, std::move(pfad), static_cast<int>(stapel.size()), gang, mitDateien, kind,
                 neu)) {
      continue;
    }
    fd = std::move(kind);
    stapel.push_back(std::move(neu));
  }
}

}  // namespace norva::echtzeit
