/*
 * Fills DateiStand from lstat, stat or fstat through one shared conversion, and opens files for
 * reading. Each failing call returns its errno as a system error named by the call and path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "agent/engine/dateistand.h"

namespace norva::engine {

namespace {

int64_t nanos(const struct timespec& t) {
  // Whole seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

DateiStand stand(const struct stat& st) {
  DateiStand s;
  s.regulaer = S_ISREG(st.st_mode);
  s.groesse = static_cast<int64_t>(st.st_size);
  s.mtime = nanos(st.st_mtim);
  // A modification time set back to 100 with a change time of 200 gives 200.
  s.cacheZeit = std::max(nanos(st.st_mtim), nanos(st.st_ctim));
  s.geraet = static_cast<uint64_t>(st.st_dev);
  s.knoten = static_cast<uint64_t>(st.st_ino);
  return s;
}

}  // namespace

basis::Resultat<DateiStand> StandOhneLink(const std::string& pfad) {
  struct stat st{};
  if (::lstat(pfad.c_str(), &st) != 0) return basis::SystemFehler("lstat " + pfad, errno);
  return stand(st);
}

basis::Resultat<DateiStand> Stand(const std::string& pfad) {
  struct stat st{};
  if (::stat(pfad.c_str(), &st) != 0) return basis::SystemFehler("stat " + pfad, errno);
  return stand(st);
}

basis::Resultat<DateiStand> StandVon(int fd, const std::string& pfad) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return basis::SystemFehler("fstat " + pfad, errno);
  return stand(st);
}

basis::Resultat<basis::Fd> OeffneZumLesen(const std::string& pfad) {
  basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.ok()) return fd;
  // O_NOFOLLOW makes open fail with ELOOP on a final symbolic link; mapping it lets callers tell a
  // link from other errors.
  if (errno == ELOOP) return ErrVerknuepfung;
  return basis::SystemFehler("öffnen " + pfad, errno);
}

}  // namespace norva::engine
