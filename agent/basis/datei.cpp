#include "agent/basis/datei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace norva::basis {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    schliessen();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() { schliessen(); }

void Fd::schliessen() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status SchreibeAlles(int fd, std::string_view daten) {
  while (!daten.empty()) {
    ssize_t n = ::write(fd, daten.data(), daten.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemFehler("schreiben", errno);
    }
    daten.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Resultat<size_t> LiesAn(int fd, void* ziel, size_t n, int64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd, ziel, n, offset);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return SystemFehler("lesen", errno);
  }
}

namespace {

// One mutex per target path, kept while anyone uses it.
class ZielSperren {
 public:
  std::shared_ptr<std::mutex> fuer(const std::string& ziel) {
    std::lock_guard l(mu_);
    auto& w = sperren_[ziel];
    auto s = w.lock();
    if (!s) {
      s = std::make_shared<std::mutex>();
      w = s;
    }
    // Drop entries whose mutex nobody holds any more, now and then.
    if (sperren_.size() > 256) {
      for (auto it = sperren_.begin(); it != sperren_.end();) {
        it = it->second.expired() ? sperren_.erase(it) : std::next(it);
      }
    }
    return s;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> sperren_;
};

ZielSperren& sperren() {
  static ZielSperren s;
  return s;
}

std::string ordnerVon(const std::string& pfad) {
  auto p = pfad.find_last_of('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return pfad.substr(0, p);
}

// The key of a target's lock: its folder's real path and its name, so that
// every spelling of one target ("a//b", "./a/b", a path through a linked
// folder) takes the same lock. The name itself is not resolved: the rename
// replaces a link, not what it points to.
std::string sperrSchluessel(const std::string& ziel) {
  auto p = ziel.find_last_of('/');
  std::string name = p == std::string::npos ? ziel : ziel.substr(p + 1);
  if (name.empty() || name == "." || name == "..") return ziel;
  char puffer[PATH_MAX];
  if (::realpath(ordnerVon(ziel).c_str(), puffer) == nullptr) return ziel;
  std::string s = puffer;
  if (s != "/") s += '/';
  return s + name;
}

}  // namespace

Status SchreibeAtomar(const std::string& ziel, std::string_view daten, mode_t modus) {
  auto sperre = sperren().fuer(sperrSchluessel(ziel));
  std::lock_guard l(*sperre);

  const std::string neu = ziel + ".neu";
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(::open(neu.c_str(), flags, modus));
  if (!fd.ok() && errno == EEXIST) {
    // Left over from an interrupted write: nobody in this process holds it.
    ::unlink(neu.c_str());
    fd = Fd(::open(neu.c_str(), flags, modus));
  }
  if (!fd.ok()) return SystemFehler("anlegen " + neu, errno);
  // The umask may have narrowed the mode; set exactly what was asked for.
  if (::fchmod(fd.get(), modus) != 0) {
    int e = errno;
    ::unlink(neu.c_str());
    return SystemFehler("Rechte setzen " + neu, e);
  }
  if (Status s = SchreibeAlles(fd.get(), daten); !s) {
    ::unlink(neu.c_str());
    return Fehler::Mit(neu, s.fehler());
  }
  if (::fsync(fd.get()) != 0) {
    int e = errno;
    ::unlink(neu.c_str());
    return SystemFehler("sichern " + neu, e);
  }
  fd.schliessen();
  if (::rename(neu.c_str(), ziel.c_str()) != 0) {
    int e = errno;
    ::unlink(neu.c_str());
    return SystemFehler("umbenennen " + neu, e);
  }
  Fd ordner(::open(ordnerVon(ziel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (ordner.ok()) ::fsync(ordner.get());
  return Status::Ok();
}

Resultat<std::string> LiesDatei(const std::string& pfad, size_t hoechstens) {
  Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return SystemFehler("öffnen " + pfad, errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return SystemFehler("lesen " + pfad, errno);
  if (!S_ISREG(st.st_mode)) return Fehler::Neu(pfad + ": keine reguläre Datei");
  std::string inhalt;
  char puffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemFehler("lesen " + pfad, errno);
    }
    if (n == 0) break;
    if (inhalt.size() + static_cast<size_t>(n) > hoechstens) {
      return Fehler::Neu(pfad + ": Datei zu groß");
    }
    inhalt.append(puffer, static_cast<size_t>(n));
  }
  return inhalt;
}

}  // namespace norva::basis
