#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "agent/basis/text.h"
#include "agent/quarantaene/ort.h"
#include "agent/quarantaene/quarantaene.h"

namespace norva::quarantaene {

using basis::Fd;
using basis::Fehler;
using basis::Resultat;
using basis::Status;
using basis::SystemFehler;

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kHoechstensSpruenge = 40;
constexpr int kOrdnerFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The elements of `pfad` in front of `rest`, in order; empty ones and "."
// dropped.
void vorne(std::deque<std::string>& rest, const std::string& pfad) {
  auto teile = basis::Teile(pfad, '/');
  for (auto it = teile.rbegin(); it != teile.rend(); ++it) {
    if (!it->empty() && *it != ".") rest.push_front(std::move(*it));
  }
}

// Makes the missing folder `name` in `ordner` with the owner of `ordner`.
// False with errno set on failure; EEXIST (someone was quicker) is no failure.
bool legeAn(int ordner, const std::string& name) {
  struct stat st {};
  if (::fstat(ordner, &st) != 0) return false;
  if (::mkdirat(ordner, name.c_str(), 0755) != 0) return errno == EEXIST;
  Fd neu(::openat(ordner, name.c_str(), kOrdnerFlags));
  // Swapped already: the walk opens it again and judges what is there now.
  if (!neu.ok()) return true;
  if (::fchown(neu.get(), st.st_uid, st.st_gid) != 0) return false;
  // The umask may have narrowed the mode.
  return ::fchmod(neu.get(), 0755) == 0;
}

}  // namespace

Resultat<Fd> OeffneOrdner(const std::string& ordner, bool anlegen) {
  if (ordner.empty() || ordner[0] != '/' || ordner.find('\0') != std::string::npos) {
    return Fehler::Mit(ordner, ErrPfadNichtAbsolut);
  }
  Fd jetzt(::open("/", kOrdnerFlags));
  if (!jetzt.ok()) return SystemFehler("öffnen /", errno);
  std::deque<std::string> rest;
  vorne(rest, ordner);
  int spruenge = 0;
  int versuche = 0;  // bounds the retries of a folder raced while being made
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    Fd naechst(::openat(jetzt.get(), name.c_str(), kOrdnerFlags));
    if (naechst.ok()) {
      jetzt = std::move(naechst);
      continue;
    }
    const int e = errno;
    if (e == ENOENT && anlegen && name != ".." && ++versuche <= 100) {
      if (!legeAn(jetzt.get(), name)) return SystemFehler("anlegen " + name + " in " + ordner, errno);
      rest.push_front(name);
      continue;
    }
    if (e != ELOOP && e != ENOTDIR) return SystemFehler("öffnen " + name + " in " + ordner, e);

    // Perhaps a link. Its owner, its target and the check all come from one
    // descriptor of the link itself, so it cannot be swapped in between.
    Fd link(::openat(jetzt.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link.ok()) return SystemFehler("öffnen " + name + " in " + ordner, errno);
    struct stat ls {}, os {};
    if (::fstat(link.get(), &ls) != 0 || ::fstat(jetzt.get(), &os) != 0) {
      return SystemFehler("Status " + name + " in " + ordner, errno);
    }
    if (!S_ISLNK(ls.st_mode)) return SystemFehler("öffnen " + name + " in " + ordner, ENOTDIR);
    if (ls.st_uid != 0 || os.st_uid != 0) {
      return Fehler::Mit(ordner + " (" + name + ")", ErrVerknuepfung);
    }
    if (++spruenge > kHoechstensSpruenge) return SystemFehler("öffnen " + ordner, ELOOP);
    char ziel[PATH_MAX];
    const ssize_t n = ::readlinkat(link.get(), "", ziel, sizeof ziel);
    if (n < 0) return SystemFehler("lesen der Verknüpfung " + name, errno);
    if (static_cast<size_t>(n) >= sizeof ziel) return SystemFehler("lesen der Verknüpfung " + name, ENAMETOOLONG);
    const std::string z(ziel, static_cast<size_t>(n));
    vorne(rest, z);
    if (!z.empty() && z[0] == '/') {
      jetzt = Fd(::open("/", kOrdnerFlags));
      if (!jetzt.ok()) return SystemFehler("öffnen /", errno);
    }
  }
  return jetzt;
}

Resultat<Fd> OeffneQuelle(int ordner, const std::string& name, const struct stat& vorher, struct stat& st) {
  if (!S_ISREG(vorher.st_mode)) return ErrKeineRegulaereDatei;
  Fd datei(::openat(ordner, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!datei.ok()) return SystemFehler("öffnen", errno);
  if (::fstat(datei.get(), &st) != 0) return SystemFehler("Status", errno);
  if (!S_ISREG(st.st_mode)) return ErrKeineRegulaereDatei;
  if (st.st_dev != vorher.st_dev || st.st_ino != vorher.st_ino) return ErrAusgetauscht;
  return datei;
}

Status entferne(int ordner, const std::string& name) {
  if (::unlinkat(ordner, name.c_str(), 0) == 0) return Status::Ok();
  const int e = errno;
  const Fehler erst = SystemFehler("löschen " + name, e);
  if (e != EPERM && e != EACCES) return erst;

  // Immutable and append-only files refuse deletion even to root until the
  // flags are cleared. Devices and pipes are never opened here.
  Fd f(::openat(ordner, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f.ok()) return erst;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return erst;
  int flags = 0;
  if (::ioctl(f.get(), FS_IOC_GETFLAGS, &flags) != 0) return erst;
  const int sperrend = flags & (FS_IMMUTABLE_FL | FS_APPEND_FL);
  if (sperrend == 0) return erst;
  int ohne = flags & ~sperrend;
  if (::ioctl(f.get(), FS_IOC_SETFLAGS, &ohne) != 0) return erst;
  if (::unlinkat(ordner, name.c_str(), 0) == 0) return Status::Ok();
  const int e2 = errno;
  // The file stays: so does its protection.
  ::ioctl(f.get(), FS_IOC_SETFLAGS, &flags);
  return SystemFehler("löschen " + name, e2);
}

}  // namespace norva::quarantaene
