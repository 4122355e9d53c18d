// Test support of the web protection tests: a temporary folder, whole-file
// helpers and a child process with a mount namespace of its own.
//
// No test touches the machine's /etc/hosts: every hosts file is a file in a
// temporary folder. The tests that need /etc/hosts itself mount over it only
// inside a private mount namespace (`ImEigenenNamensraum`), which ends with
// its child process.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/basis/datei.h"

namespace norva::webschutz::testbau {

// A fresh folder under /tmp, removed with all its content.
class TempOrdner {
 public:
  TempOrdner() {
    char muster[] = "/tmp/norva_webschutz_XXXXXX";
    if (::mkdtemp(muster) != nullptr) pfad_ = muster;
  }
  ~TempOrdner() {
    std::error_code ec;
    std::filesystem::remove_all(pfad_, ec);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  const std::string& pfad() const { return pfad_; }
  std::string operator/(const std::string& rel) const { return pfad_ + "/" + rel; }

 private:
  std::string pfad_;
};

// Writes a file plainly (not atomically): tests build fixtures with it.
inline bool schreibe(const std::string& pfad, std::string_view inhalt, mode_t modus = 0644) {
  basis::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modus));
  return fd.ok() && basis::SchreibeAlles(fd.get(), inhalt).ok() && ::fchmod(fd.get(), modus) == 0;
}

// The whole file, or nothing when it cannot be read.
inline std::optional<std::string> lies(const std::string& pfad) {
  auto r = basis::LiesDatei(pfad);
  if (!r) return std::nullopt;
  return *r;
}

inline bool existiert(const std::string& pfad) {
  struct stat st {};
  return ::lstat(pfad.c_str(), &st) == 0;
}

// Outcome of a child run in its own mount namespace.
struct Kindlauf {
  enum Art { kOk, kFehler, kUebersprungen } art = kFehler;
  std::string meldung;  // why it failed or was skipped
};

// Begins the text `arbeit` returns when the child cannot do its work here
// (a mount the kernel refuses): the run counts as skipped.
inline constexpr std::string_view kUeberspringen = "überspringen: ";

// Runs `arbeit` in a forked child that has a private mount namespace of its
// own (unshare(CLONE_NEWNS), then "/" made recursively private, so none of
// its mounts reaches the machine). `arbeit` returns an empty text on
// success, else what went wrong (or kUeberspringen and why). When the namespace cannot be set up the
// child does nothing and the run counts as skipped. Its mounts go away with
// the child; `arbeit` unmounts what it mounted all the same.
inline Kindlauf ImEigenenNamensraum(const std::function<std::string()>& arbeit) {
  constexpr int kUebersprungen = 77;
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) return {Kindlauf::kFehler, "pipe"};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(rohr[0]);
    ::close(rohr[1]);
    return {Kindlauf::kFehler, "fork"};
  }
  if (pid == 0) {
    ::close(rohr[0]);
    auto melde = [&](const std::string& m, int code) {
      (void)!::write(rohr[1], m.data(), m.size());
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      melde(std::string("unshare: ") + std::strerror(errno), kUebersprungen);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      melde(std::string("mount --make-rprivate /: ") + std::strerror(errno), kUebersprungen);
    }
    const std::string m = arbeit();
    melde(m, m.empty() ? 0 : m.rfind(kUeberspringen, 0) == 0 ? kUebersprungen : 1);
  }
  ::close(rohr[1]);
  std::string meldung;
  char puffer[512];
  for (;;) {
    ssize_t n = ::read(rohr[0], puffer, sizeof puffer);
    if (n > 0) {
      meldung.append(puffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(rohr[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st)) return {Kindlauf::kFehler, "Kind beendet durch Signal " + std::to_string(WTERMSIG(st))};
  if (WEXITSTATUS(st) == kUebersprungen) return {Kindlauf::kUebersprungen, meldung};
  if (WEXITSTATUS(st) != 0) return {Kindlauf::kFehler, meldung};
  return {Kindlauf::kOk, ""};
}

// A mount for the lifetime of the object (inside a child's private
// namespace), unmounted on every way out: a tmpfs with
// Einhaengung("tmpfs", ort, "tmpfs", 0, "size=64k"), a bind mount with
// Einhaengung(datei, ort, nullptr, MS_BIND, nullptr).
class Einhaengung {
 public:
  Einhaengung(const std::string& quelle, const std::string& ort, const char* typ, unsigned long flags,
              const char* optionen)
      : ort_(ort) {
    if (::mount(quelle.c_str(), ort.c_str(), typ, flags, optionen) == 0) {
      ok_ = true;
    } else {
      fehler_ = "mount " + quelle + " " + ort + ": " + std::strerror(errno);
    }
  }
  ~Einhaengung() {
    if (ok_) ::umount2(ort_.c_str(), MNT_DETACH);
  }
  Einhaengung(const Einhaengung&) = delete;
  Einhaengung& operator=(const Einhaengung&) = delete;

  bool ok() const { return ok_; }
  const std::string& fehler() const { return fehler_; }

 private:
  std::string ort_;
  bool ok_ = false;
  std::string fehler_;
};

}  // namespace norva::webschutz::testbau
