// Atomic file writing and small file helpers.
//
// `SchreibeAtomar` replaces a file as a whole: it creates the sibling
// "<ziel>.neu" exclusively and without following links (O_EXCL|O_NOFOLLOW),
// writes and flushes it, renames it over the target and flushes the folder.
// Readers see the old or the new content, never a mix. Writes to the same
// target from this process are serialised, so two writers never share one
// ".neu" file and an older content never lands after a newer one, however
// the target is spelt (the lock is keyed by the folder's real path). A stale
// ".neu" left by a crash is removed first.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::basis {

Status SchreibeAtomar(const std::string& ziel, std::string_view daten, mode_t modus = 0600);

// Reads a whole file (following links). Fails with ErrNichtVorhanden when it
// does not exist; refuses files over `hoechstens` bytes.
Resultat<std::string> LiesDatei(const std::string& pfad, size_t hoechstens = 256u << 20);

// A file descriptor that is closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int freigeben() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void schliessen();

 private:
  int fd_ = -1;
};

// Writes all of `daten` to `fd`, retrying on EINTR and short writes.
Status SchreibeAlles(int fd, std::string_view daten);
// Positional read that retries EINTR; returns bytes read (0 at the end).
Resultat<size_t> LiesAn(int fd, void* ziel, size_t n, int64_t offset);

}  // namespace norva::basis
