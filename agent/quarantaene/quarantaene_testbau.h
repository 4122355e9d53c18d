// Test support of the quarantine tests: a temporary tree and small file
// helpers. The tests run as root (as CI does) and make users' links and
// folders with lchown to kNutzer.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent/basis/datei.h"

namespace norva::quarantaene::testbau {

inline constexpr uid_t kNutzer = 1000;

// A fresh folder under /tmp (root's, mode 0700), removed with all content;
// immutable flags left by a test are cleared first.
class TempOrdner {
 public:
  TempOrdner() {
    char muster[] = "/tmp/norva_quarantaene_XXXXXX";
    if (::mkdtemp(muster) != nullptr) pfad_ = muster;
  }
  ~TempOrdner() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(pfad_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec)) setzeFlags(it->path().string(), 0, FS_IMMUTABLE_FL | FS_APPEND_FL);
    }
    setzeFlags(pfad_, 0, FS_IMMUTABLE_FL | FS_APPEND_FL);
    std::filesystem::remove_all(pfad_, ec);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  const std::string& pfad() const { return pfad_; }
  std::string operator/(const std::string& rel) const { return pfad_ + "/" + rel; }

  // Sets `an` and clears `aus` among a file's flags (chattr); false when
  // the file system or the process cannot.
  static bool setzeFlags(const std::string& pfad, int an, int aus) {
    basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (!fd.ok() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    const int neu = (flags | an) & ~aus;
    if (neu == flags) return true;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &neu) == 0;
  }

 private:
  std::string pfad_;
};

inline bool schreibe(const std::string& pfad, const std::string& inhalt, mode_t modus = 0644) {
  basis::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, modus));
  return fd.ok() && basis::SchreibeAlles(fd.get(), inhalt).ok() && ::fchmod(fd.get(), modus) == 0;
}

// The content, or "<fehlt>" when the file cannot be read.
inline std::string lies(const std::string& pfad) {
  auto r = basis::LiesDatei(pfad);
  return r ? *r : std::string("<fehlt>");
}

inline bool da(const std::string& pfad) {
  struct stat st {};
  return ::lstat(pfad.c_str(), &st) == 0;
}

// Deterministic content of `n` bytes, different for every `saat`.
inline std::string inhalt(size_t n, unsigned saat = 1) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u ^ saat;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A link at `pfad` to `ziel`, owned by `uid`.
inline bool verknuepfe(const std::string& ziel, const std::string& pfad, uid_t uid) {
  return ::symlink(ziel.c_str(), pfad.c_str()) == 0 && ::lchown(pfad.c_str(), uid, uid) == 0;
}

}  // namespace norva::quarantaene::testbau
