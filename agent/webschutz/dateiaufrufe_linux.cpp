/*
 * Linux system calls behind the Dateiaufrufe operations: opening regular files without blocking,
 * reading a whole file up to a limit, creating a file exclusively, positional writes, truncation,
 * fsync, rename, unlink and flushing a folder. Reads, writes and truncation retry on EINTR and
 * report other errno values through SystemFehler. oeffneRegulaer is the shared gate for reading
 * and for opening in place: anything fstat does not report as a regular file is refused with the
 * wrapped ErrKeineRegulaereDatei. Systemaufrufe hands out one function-local static
 * SystemDateiaufrufe.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "agent/webschutz/dateiaufrufe.h"

namespace norva::webschutz {

// Sentinel error: keineRegulaere wraps it with the path, so the message names the file while
// callers can still test for it with Ist.
const basis::Fehler ErrKeineRegulaereDatei = basis::Fehler::Neu("keine reguläre Datei");

namespace {

basis::Fehler keineRegulaere(const std::string& pfad) {
  return basis::Fehler::Umhuellt(pfad + ": " + ErrKeineRegulaereDatei.Meldung(), ErrKeineRegulaereDatei);
}

// Opens with O_NONBLOCK (a FIFO without a writer would otherwise hold the
// caller forever) and keeps the descriptor only for a regular file.
basis::Resultat<basis::Fd> oeffneRegulaer(const std::string& pfad, int flags, mode_t modus, struct stat* st) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec. The descriptor stays
  // non-blocking afterwards, which on Linux does not change reads or writes of a regular file.
  basis::Fd fd(::open(pfad.c_str(), flags | O_NONBLOCK | O_CLOEXEC, modus));
  if (!fd.ok()) {
    // A FIFO opened for writing without a reader answers ENXIO.
    if (errno == ENXIO) return keineRegulaere(pfad);
    return basis::SystemFehler("öffnen " + pfad, errno);
  }
  // fstat on the open descriptor checks the object actually opened, not whatever the path names a
  // moment later.
  if (::fstat(fd.get(), st) != 0) return basis::SystemFehler("lesen " + pfad, errno);
  // A folder opened O_RDONLY succeeds in open, so it is refused here.
  if (!S_ISREG(st->st_mode)) return keineRegulaere(pfad);
  return fd;
}

}  // namespace

basis::Resultat<basis::Fd> OeffneZumLesen(const std::string& pfad) {
  // The stat result is not needed by this caller; it only satisfies oeffneRegulaer.
  struct stat st {};
  return oeffneRegulaer(pfad, O_RDONLY, 0, &st);
}

// A single read retried only on EINTR. It may return fewer than n bytes, and 0 means end of file,
// so callers loop.
basis::Resultat<size_t> LiesTeil(int fd, char* ziel, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, ziel, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return basis::SystemFehler("lesen", errno);
  }
}

basis::Resultat<Dateiinhalt> SystemDateiaufrufe::Lies(const std::string& pfad, size_t hoechstens) {
  struct stat st {};
  auto fd = oeffneRegulaer(pfad, O_RDONLY, 0, &st);
  if (!fd) return fd.fehler();
  Dateiinhalt d;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so the mode can
  // be given to LegeAn for the replacement.
  d.modus = st.st_mode & 07777;
  // Read straight into the result, sized by the file's length; a file that
  // grows meanwhile is read on in steps of 64 KiB.
  size_t gelesen = 0;
  // The extra byte shows whether the file goes past its reported size. For example, with
  // hoechstens 100 a 40-byte file gets 41 bytes, reads 40, then gets 0 and stops. A 500-byte file
  // fills all 101 bytes and is refused as too large. A size of 0 (or a negative one) gives a
  // 1-byte buffer that then grows.
  d.bytes.resize(std::min<uint64_t>(st.st_size > 0 ? st.st_size : 0, hoechstens) + 1);
  for (;;) {
    if (gelesen == d.bytes.size()) {
      if (d.bytes.size() > hoechstens) return basis::Fehler::Neu(pfad + ": Datei zu groß");
      // Growing can overshoot hoechstens. With hoechstens 100 and a reported size of 0, the buffer
      // goes from 1 to 65537 bytes.
      d.bytes.resize(d.bytes.size() + (64 << 10));
    }
    auto n = LiesTeil(fd->get(), d.bytes.data() + gelesen, d.bytes.size() - gelesen);
    if (!n) return basis::Fehler::Mit(pfad, n.fehler());
    if (*n == 0) break;
    gelesen += *n;
  }
  // Checked again because a grown buffer can hold more than hoechstens. In the example above, 200
  // bytes read ends here as too large.
  if (gelesen > hoechstens) return basis::Fehler::Neu(pfad + ": Datei zu groß");
  d.bytes.resize(gelesen);
  return d;
}

// O_EXCL with O_NOFOLLOW never opens an existing file and never follows a symlink at the last path
// component. An existing entry is unlinked and the open is retried once.
basis::Resultat<basis::Fd> SystemDateiaufrufe::LegeAn(const std::string& pfad, uint32_t modus) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  basis::Fd fd(::open(pfad.c_str(), flags, static_cast<mode_t>(modus)));
  if (!fd.ok() && errno == EEXIST) {
    // Left by an interrupted write; Schreibe calls are serialised, so no
    // writer of this process owns it.
    ::unlink(pfad.c_str());
    fd = basis::Fd(::open(pfad.c_str(), flags, static_cast<mode_t>(modus)));
  }
  // errno here comes from the last open tried.
  if (!fd.ok()) return basis::SystemFehler("anlegen " + pfad, errno);
  // The umask may have narrowed the bits.
  if (::fchmod(fd.get(), static_cast<mode_t>(modus)) != 0) {
    // errno is saved before unlink can overwrite it.
    const int e = errno;
    ::unlink(pfad.c_str());
    return basis::SystemFehler("Rechte setzen " + pfad, e);
  }
  return fd;
}

// O_CREAT without O_TRUNC keeps the old bytes, so in-place writing can overwrite from offset 0.
// modus applies only if the file is created. A FIFO without a reader fails with ENXIO and is
// refused as not regular.
basis::Resultat<basis::Fd> SystemDateiaufrufe::OeffneZumSchreiben(const std::string& pfad, uint32_t modus) {
  struct stat st {};
  return oeffneRegulaer(pfad, O_WRONLY | O_CREAT, static_cast<mode_t>(modus), &st);
}

// pwrite writes at an explicit offset and leaves the file position alone. It may write fewer bytes
// than given, so callers advance by the count returned.
basis::Resultat<size_t> SystemDateiaufrufe::SchreibeAn(int fd, std::string_view daten, uint64_t an) {
  for (;;) {
    ssize_t n = ::pwrite(fd, daten.data(), daten.size(), static_cast<off_t>(an));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return basis::SystemFehler("schreiben", errno);
  }
}

basis::Status SystemDateiaufrufe::Kuerze(int fd, uint64_t laenge) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(laenge)) == 0) return basis::Status::Ok();
    if (errno != EINTR) return basis::SystemFehler("kürzen", errno);
  }
}

// Flushes the file's data and metadata to storage.
basis::Status SystemDateiaufrufe::Sichere(int fd) {
  if (::fsync(fd) != 0) return basis::SystemFehler("sichern", errno);
  return basis::Status::Ok();
}

// freigeben takes the descriptor out of the Fd, so it is closed exactly once, here.
basis::Status SystemDateiaufrufe::Schliesse(basis::Fd fd) {
  // On Linux the descriptor is gone after close even when it reports EINTR.
  if (::close(fd.freigeben()) != 0 && errno != EINTR) return basis::SystemFehler("schließen", errno);
  return basis::Status::Ok();
}

// The rename replaces nach in one step within one filesystem. Across filesystems it fails and the
// error is returned.
basis::Status SystemDateiaufrufe::Umbenennen(const std::string& von, const std::string& nach) {
  if (::rename(von.c_str(), nach.c_str()) != 0) {
    return basis::SystemFehler("umbenennen " + von + " nach " + nach, errno);
  }
  return basis::Status::Ok();
}

basis::Status SystemDateiaufrufe::Loesche(const std::string& pfad) {
  if (::unlink(pfad.c_str()) != 0) return basis::SystemFehler("löschen " + pfad, errno);
  return basis::Status::Ok();
}

// fsync on a folder makes its entries durable, such as the name a rename just set. The descriptor
// is closed when fd goes out of scope.
basis::Status SystemDateiaufrufe::SichereOrdner(const std::string& ordner) {
  basis::Fd fd(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return basis::SystemFehler("öffnen " + ordner, errno);
  if (::fsync(fd.get()) != 0) return basis::SystemFehler("sichern " + ordner, errno);
  return basis::Status::Ok();
}

// Built on first call; C++ makes that initialisation thread-safe.
Dateiaufrufe& Systemaufrufe() {
  static SystemDateiaufrufe s;
  return s;
}

}  // namespace norva::webschutz
