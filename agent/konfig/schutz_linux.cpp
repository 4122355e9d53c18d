// Access rights of the data directory as file modes.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "agent/basis/datei.h"
#include "agent/konfig/schutz.h"
#include "agent/i18n/sprache.h"
#include "agent/pfade/pfade.h"

namespace norva::konfig {

using basis::Fehler;
using basis::Status;

// A single cause object; abgelehnt wraps it, so every refusal answers
// Ist(ErrUnsicheresVerzeichnis).
const Fehler ErrUnsicheresVerzeichnis = Fehler::Neu("unsicheres Datenverzeichnis");

namespace {

// The owner has all rights; group and others may only search, so names inside can be opened but
// the folder cannot be listed.
constexpr mode_t kDatenModus = 0711;
constexpr mode_t kOrdnerModus = 0700;
constexpr mode_t kGeschuetzt = 0600;
constexpr mode_t kLesbar = 0644;
// verenge stops below this depth: folders nested more than 32 levels down are left unchanged and
// cause no error.
constexpr int kTiefe = 32;

std::string oktal(mode_t m) {
  char b[16];
  // Keeps only permission and special bits: a directory with st_mode 040775 prints as 0775.
  std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m & 07777));
  return b;
}

// Creates every missing folder of `ordner` (the data directory 0711, any
// other `modus`; existing ones are left alone).
Status legeOrdnerAn(const std::string& ordner, mode_t standard) {
  const std::string daten = pfade::Saeubere(pfade::Daten());
  const std::string ziel = pfade::Saeubere(ordner);
  // Walks the path one prefix at a time: /var/lib/x gives /var, /var/lib, /var/lib/x. An absolute
  // path starts after the leading slash, so the first prefix is not empty.
  size_t pos = ziel.front() == '/' ? 1 : 0;
  while (pos <= ziel.size()) {
    size_t ende = ziel.find('/', pos);
    if (ende == std::string::npos) ende = ziel.size();
    const std::string teil = ziel.substr(0, ende);
    pos = ende + 1;
    if (teil.empty() || teil == "." || teil == "..") continue;
    const mode_t modus = teil == daten ? kDatenModus : standard;
    // Only folders created here get chmod; an existing one (EEXIST) keeps whatever mode it has.
    if (::mkdir(teil.c_str(), modus) == 0) {
      // The umask may have narrowed the mode.
      if (::chmod(teil.c_str(), modus) != 0) return basis::SystemFehler("chmod " + teil, errno);
    } else if (errno != EEXIST) {
      return basis::SystemFehler("mkdir " + teil, errno);
    }
  }
  return Status::Ok();
}

// Examples: "a/b" gives "a", "/x" gives "/", "x" gives ".".
std::string ordnerVon(const std::string& pfad) {
  auto p = pfad.find_last_of('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return pfad.substr(0, p);
}

Fehler abgelehnt(const std::string& ordner, const std::string& de, const std::string& en) {
  return Fehler::Umhuellt(i18n::W("Datenverzeichnis ", "data directory ") + ordner + " " +
                              i18n::W(de + "; es wird nicht verwendet", en + "; it is not used"),
                          ErrUnsicheresVerzeichnis);
}

// Removes group and other rights below the open folder `fd`. Links are
// neither followed nor changed. "lokal.token" at the top keeps its mode.
Status verenge(int fd, const std::string& ort, bool oben, int tiefe) {
  if (tiefe > kTiefe) return Status::Ok();
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
  // and fd stays open for fstatat, fchmodat and the caller.
  int kopie = ::dup(fd);
  if (kopie < 0) return basis::SystemFehler("dup " + ort, errno);
  DIR* d = ::fdopendir(kopie);
  if (d == nullptr) {
    int e = errno;
    ::close(kopie);
    return basis::SystemFehler("opendir " + ort, e);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> halter(d, ::closedir);
  Status ergebnis;
  // Only the first error is kept; the walk goes on, so one bad entry does not stop the narrowing
  // of the rest.
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // Since links are not followed, a symbolic link is neither a directory nor a regular file and
    // is skipped; an entry that vanished since readdir is skipped too.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string pfad = ort + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      // & 07700 keeps the owner bits and setuid/setgid/sticky: 0755 becomes 0700, and 02775
      // becomes 02700. Folders are narrowed before they are descended into.
      if ((st.st_mode & 077) != 0 &&
          ::fchmodat(fd, name.c_str(), st.st_mode & 07700, 0) != 0 && ergebnis) {
        ergebnis = basis::SystemFehler("chmod " + pfad, errno);
      }
      // O_NOFOLLOW refuses the entry if it became a link after fstatat; a folder that cannot be
      // opened is skipped without error.
      basis::Fd unter(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!unter.ok()) continue;
      if (Status s = verenge(unter.get(), pfad, false, tiefe + 1); !s && ergebnis) ergebnis = s;
    } else if (S_ISREG(st.st_mode)) {
      // Only the top-level lokal.token keeps its rights, so other users can open it; a file of
      // that name deeper down is narrowed.
      if (oben && name == "lokal.token") continue;
      if ((st.st_mode & 077) != 0 &&
          ::fchmodat(fd, name.c_str(), st.st_mode & 07700, 0) != 0 && ergebnis) {
        ergebnis = basis::SystemFehler("chmod " + pfad, errno);
      }
    }
  }
  return ergebnis;
}

}  // namespace

Status SchreibeGeschuetzt(const std::string& pfad, std::string_view daten) {
  if (Status s = legeOrdnerAn(ordnerVon(pfad), kOrdnerModus); !s) return s;
  return basis::SchreibeAtomar(pfad, daten, kGeschuetzt);
}

Status SchreibeLesbar(const std::string& pfad, std::string_view daten) {
  return basis::SchreibeAtomar(pfad, daten, kLesbar);
}

Status Absichern() { return Absichern(pfade::Daten()); }

Status Absichern(const std::string& roh) {
  // The order matters: check with lstat, open without following links, confirm by device and inode
  // that the opened folder is the checked one, and only then change modes through the descriptor.
  const std::string ordner = pfade::Saeubere(roh);
  struct stat st{};
  if (::lstat(ordner.c_str(), &st) != 0) {
    if (errno != ENOENT) return basis::SystemFehler("lstat " + ordner, errno);
    // Parents as usual for system folders, the directory itself closed.
    if (Status s = legeOrdnerAn(ordnerVon(ordner), 0755); !s) return s;
    // EEXIST is accepted if the folder appeared meanwhile; the second lstat then checks whatever
    // is there.
    if (::mkdir(ordner.c_str(), kDatenModus) != 0 && errno != EEXIST) {
      return basis::SystemFehler("mkdir " + ordner, errno);
    }
    if (::lstat(ordner.c_str(), &st) != 0) return basis::SystemFehler("lstat " + ordner, errno);
  }
  if (S_ISLNK(st.st_mode)) {
    return abgelehnt(ordner, "ist ein symbolischer Link", "is a symbolic link");
  }
  if (!S_ISDIR(st.st_mode)) return abgelehnt(ordner, "ist kein Verzeichnis", "is not a directory");
  const uid_t ich = ::geteuid();
  if (st.st_uid != ich) {
    return abgelehnt(ordner,
                     "gehört Benutzer " + std::to_string(st.st_uid) + " statt " + std::to_string(ich),
                     "belongs to user " + std::to_string(st.st_uid) + " instead of " +
                         std::to_string(ich));
  }
  // 022 are the group and other write bits: 0775 is refused, while 0755 passes and is then set to
  // 0711.
  if ((st.st_mode & 022) != 0) {
    return abgelehnt(ordner, "ist für Gruppe oder andere beschreibbar (Modus " + oktal(st.st_mode) + ")",
                     "is writable by group or others (mode " + oktal(st.st_mode) + ")");
  }
  // Work on the folder that was checked, not on whatever the name means now.
  basis::Fd fd(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return basis::SystemFehler("open " + ordner, errno);
  struct stat geoeffnet{};
  if (::fstat(fd.get(), &geoeffnet) != 0) return basis::SystemFehler("fstat " + ordner, errno);
  if (geoeffnet.st_dev != st.st_dev || geoeffnet.st_ino != st.st_ino) {
    return abgelehnt(ordner, "wurde während der Prüfung ersetzt", "was replaced while being checked");
  }
  // The mode is changed only when it differs from 0711; special bits count as a difference.
  if ((geoeffnet.st_mode & 07777) != kDatenModus && ::fchmod(fd.get(), kDatenModus) != 0) {
    return basis::SystemFehler("chmod " + ordner, errno);
  }
  return verenge(fd.get(), ordner, true, 0);
}

}  // namespace norva::konfig
