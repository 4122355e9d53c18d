/*
 * Accesses decoy files on Linux relative to a folder descriptor. For reading, fstatat looks at the
 * entry without following a link, and only a regular file with one link is opened, with O_NOFOLLOW
 * and O_NONBLOCK. The open descriptor is then checked again with fstat to catch a swap between the
 * look and the open, and only then read. For writing, a new file with a random name is created
 * with O_EXCL, given the folder's owner and mode 0644, flushed, renamed over the target, and the
 * folder is flushed after it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/ransomware/datei.h"

namespace norva::ransomware {

using basis::Fd;
using basis::Status;
using basis::SystemFehler;

namespace {

// O_NOFOLLOW makes an open of a link fail with ELOOP, O_NONBLOCK keeps the open from blocking on a
// FIFO, and O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kLeseFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Reads up to `hoechstens` bytes from the start of `fd`; nothing on error.
std::optional<std::string> liesBis(int fd, size_t hoechstens) {
  // Reserves the full size first and shrinks it to what was read. The loop is needed because read
  // may return fewer bytes; EINTR retries, and 0 ends early. Example: 100 asked of a 40-byte file
  // gives 40 bytes.
  std::string s(hoechstens, '\0');
  size_t n = 0;
  while (n < hoechstens) {
    const ssize_t r = ::read(fd, s.data() + n, hoechstens - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  s.resize(n);
  return s;
}

// A file with several hard links (st_nlink > 1) is treated as foreign, just like links and
// devices.
bool einfacheDatei(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

}  // namespace

Befund LiesKoeder(int ordner, const std::string& name, size_t hoechstens) {
  struct stat vorher {};
  if (::fstatat(ordner, name.c_str(), &vorher, AT_SYMLINK_NOFOLLOW) != 0) {
    return {errno == ENOENT ? Platz::Fehlt : Platz::Unlesbar, {}};
  }
  // Judged before opening: a device is never opened, a FIFO never waited on.
  if (!einfacheDatei(vorher)) return {Platz::Fremd, {}};
  Fd f(::openat(ordner, name.c_str(), kLeseFlags));
  if (!f.ok()) {
    // ENOENT here means the entry vanished after fstatat; ELOOP means it became a link in between,
    // which O_NOFOLLOW refuses.
    if (errno == ENOENT) return {Platz::Fehlt, {}};
    return {errno == ELOOP ? Platz::Fremd : Platz::Unlesbar, {}};
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return {Platz::Unlesbar, {}};
  // Swapped between the look and the open.
  if (!einfacheDatei(st)) return {Platz::Fremd, {}};
  auto inhalt = liesBis(f.get(), hoechstens);
  if (!inhalt) return {Platz::Unlesbar, {}};
  return {Platz::Datei, std::move(*inhalt)};
}

Status SchreibeKoeder(int ordner, const std::string& name, std::string_view inhalt) {
  struct stat os {};
  if (::fstat(ordner, &os) != 0) return SystemFehler("Ordner", errno);
  // Six random bytes give a 12-character hex suffix. O_EXCL and O_NOFOLLOW make creation fail
  // rather than open anything already there.
  auto zufall = basis::Zufall(6);
  if (!zufall) return zufall.fehler();
  const std::string tmp = name + ".neu-" + basis::Hex(*zufall);
  Fd f(::openat(ordner, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f.ok()) return SystemFehler("anlegen " + tmp, errno);
  Status s = basis::SchreibeAlles(f.get(), inhalt);
  // Each step runs only while all earlier ones succeeded, so s keeps the first error. The file is
  // given the owner and group of the folder.
  if (s && ::fchown(f.get(), os.st_uid, os.st_gid) != 0) s = SystemFehler("Besitzer " + tmp, errno);
  if (s && ::fchmod(f.get(), 0644) != 0) s = SystemFehler("Rechte " + tmp, errno);
  if (s && ::fsync(f.get()) != 0) s = SystemFehler("sichern " + tmp, errno);
  // Closed before the rename. On any failure the temporary file is unlinked so no ".neu-" entry is
  // left.
  f.schliessen();
  if (s && ::renameat(ordner, tmp.c_str(), ordner, name.c_str()) != 0) s = SystemFehler("umbenennen " + tmp, errno);
  if (!s) {
    (void)::unlinkat(ordner, tmp.c_str(), 0);
    return s;
  }
  // The rename reaches the disk with the folder.
  (void)::fsync(ordner);
  return {};
}

Status EntferneKoeder(int ordner, const std::string& name) {
  // A missing entry counts as success, so removing twice is harmless. unlinkat with flags 0 fails
  // on a directory, so a folder is never removed.
  if (::unlinkat(ordner, name.c_str(), 0) != 0 && errno != ENOENT) return SystemFehler("löschen " + name, errno);
  return {};
}

std::optional<std::string> LiesAnfang(const std::string& pfad, size_t hoechstens) {
  struct stat vorher {};
  // Works by path, so lstat only guards the last component. The fstat after the open catches a
  // swap. Unlike LiesKoeder, it does not require a single link.
  if (::lstat(pfad.c_str(), &vorher) != 0 || !S_ISREG(vorher.st_mode)) return std::nullopt;
  Fd f(::open(pfad.c_str(), kLeseFlags));
  if (!f.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return liesBis(f.get(), hoechstens);
}

}  // namespace norva::ransomware
