// The notification facility on Linux: inotify.

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "agent/basis/datei.h"
#include "agent/echtzeit/beobachter.h"
#include "agent/echtzeit/inotify_linux.h"

namespace norva::echtzeit {

const basis::Fehler ErrSystemgrenze = basis::Fehler::Neu("Systemgrenze erreicht");

namespace {

// IN_EXCL_UNLINK: a file removed while still open (common in /tmp) sends
// nothing more. IN_ONLYDIR: a watch is only ever taken on a folder.
constexpr uint32_t kMaske = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                            IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// One read takes at most this much; the longest record (a 255-byte name)
// needs 272 bytes.
constexpr size_t kPuffer = 16384;

class Inotify final : public Beobachter {
 public:
  Inotify(basis::Fd fd, basis::Fd weck, bool proc)
      : fd_(std::move(fd)), weck_(std::move(weck)), proc_(proc) {}

  basis::Resultat<int> Beobachte(int ordner, const std::string& pfad) override {
    int wd;
    if (proc_ && ordner >= 0) {
      // Through the open folder itself: nothing on its path is looked up
      // again, so no link placed there since it was opened is followed.
      char eigen[48];
      ::snprintf(eigen, sizeof eigen, "/proc/self/fd/%d", ordner);
      wd = ::inotify_add_watch(fd_.get(), eigen, kMaske);
    } else {
      wd = ::inotify_add_watch(fd_.get(), pfad.c_str(), kMaske | IN_DONT_FOLLOW);
    }
    if (wd >= 0) return wd;
    const int e = errno;
    basis::Fehler f = basis::SystemFehler("inotify_add_watch " + pfad, e);
    if (e == ENOSPC || e == EMFILE || e == ENFILE)
      return basis::Fehler::Umhuellt(f.Meldung(), ErrSystemgrenze);
    return f;
  }

  void Vergiss(int kennung) override { (void)::inotify_rm_watch(fd_.get(), kennung); }

  basis::Resultat<bool> Warte(std::vector<Meldung>& aus) override {
    for (;;) {
      struct pollfd p[2] = {{fd_.get(), POLLIN, 0}, {weck_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return basis::SystemFehler("poll inotify", errno);
      }
      if (p[1].revents != 0) return false;
      if ((p[0].revents & POLLIN) == 0) {
        if (p[0].revents != 0) return basis::Fehler::Neu("inotify: Deskriptor unbrauchbar");
        continue;
      }
      const ssize_t n = ::read(fd_.get(), puffer_, sizeof puffer_);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return basis::SystemFehler("read inotify", errno);
      }
      // The kernel hands out whole records only; a short parse would be
      // its fault, and what parsed is still worth having.
      (void)ZerlegeInotify(std::string_view(puffer_, static_cast<size_t>(n)), aus);
      return true;
    }
  }

  void Wecke() override {
    const uint64_t eins = 1;
    // Never blocks (EFD_NONBLOCK); a full counter is still readable.
    (void)!::write(weck_.get(), &eins, sizeof eins);
  }

 private:
  basis::Fd fd_;
  basis::Fd weck_;
  const bool proc_;
  alignas(struct inotify_event) char puffer_[kPuffer];
};

}  // namespace

basis::Resultat<std::unique_ptr<Beobachter>> NeuerBeobachter() {
  basis::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.ok()) return basis::SystemFehler("inotify_init1", errno);
  basis::Fd weck(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!weck.ok()) return basis::SystemFehler("eventfd", errno);
  const bool proc = ::access("/proc/self/fd", F_OK) == 0;
  return std::unique_ptr<Beobachter>(new Inotify(std::move(fd), std::move(weck), proc));
}

}  // namespace norva::echtzeit
