#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/ausfuehren/prozess_linux.h"

namespace norva::ausfuehren {

namespace {

using basis::Fd;
using basis::Uhr;
using namespace std::chrono_literals;

constexpr auto kRohrFrist = 2s;

// A started child that is killed (with its group) and reaped if the run
// leaves early, so no path leaves a zombie or a running child behind.
class Kind {
 public:
  explicit Kind(pid_t pid) : pid_(pid) {}
  ~Kind() {
    if (!geerntet_) {
      ::kill(-pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;

  pid_t pid() const { return pid_; }
  bool laeuft() const { return !geerntet_; }
  // Reaps the child if it has ended. True once it is reaped.
  bool ernte() {
    if (geerntet_) return true;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      geerntet_ = true;
      exitcode_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    } else if (r < 0 && errno == ECHILD) {
      geerntet_ = true;  // reaped elsewhere: status unknown
    }
    return geerntet_;
  }
  void toete() { ::kill(-pid_, SIGKILL); }
  int exitcode() const { return exitcode_; }

 private:
  pid_t pid_;
  bool geerntet_ = false;
  int exitcode_ = -1;
};

// write() with SIGPIPE held back for this thread: a child that closes its
// input early gives EPIPE instead of killing the program.
ssize_t schreibeOhneSigpipe(int fd, const char* p, size_t n) {
  sigset_t pipe, alt;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &alt);
  sigset_t anhaengig;
  sigpending(&anhaengig);
  const bool warSchonDa = sigismember(&anhaengig, SIGPIPE);
  ssize_t r = ::write(fd, p, n);
  int e = errno;
  if (r < 0 && e == EPIPE && !warSchonDa) {
    timespec null{};
    while (sigtimedwait(&pipe, nullptr, &null) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &alt, nullptr);
  errno = e;
  return r;
}

int millisBis(Uhr::time_point t) {
  auto d = std::chrono::ceil<std::chrono::milliseconds>(t - Uhr::now()).count();
  return static_cast<int>(std::clamp<int64_t>(d, 0, 24 * 3600 * 1000));
}

}  // namespace

Ergebnis Lauf(const basis::Kontext& ctx, basis::Uhr::duration zeitlimit, std::string_view eingabe,
              const std::string& programm, const std::vector<std::string>& args) {
  const basis::Kontext lauf = ctx.MitFrist(zeitlimit);
  auto zeitUm = [&] {
    auto f = lauf.Fehler();
    return f && f->Ist(basis::ErrFristAbgelaufen);
  };
  if (auto f = lauf.Fehler()) return Ergebnis{"", 0, zeitUm() ? ErrZeitlimit : *f};

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return Ergebnis{"", 0, basis::SystemFehler("pipe", errno)};
  Fd ausLesen(p[0]);
  Fd ausSchreiben = ueberStandard(Fd(p[1]));
  Fd einLesen, einSchreiben;
  if (!eingabe.empty()) {
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return Ergebnis{"", 0, basis::SystemFehler("pipe", errno)};
    einLesen = Fd(p[0]);
    einSchreiben = Fd(p[1]);
    // The child's end blocks as usual.
    ::fcntl(einLesen.get(), F_SETFL, ::fcntl(einLesen.get(), F_GETFL) & ~O_NONBLOCK);
  } else {
    einLesen = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!einLesen.ok()) return Ergebnis{"", 0, basis::SystemFehler("öffnen /dev/null", errno)};
  }
  einLesen = ueberStandard(std::move(einLesen));

  auto pid = spawne(programm, args, einLesen.get(), ausSchreiben.get(), ausSchreiben.get());
  einLesen.schliessen();
  ausSchreiben.schliessen();
  if (!pid.ok()) return Ergebnis{"", 0, pid.fehler()};
  Kind kind(*pid);
  Fd kindFd = pidfd(kind.pid());

  // Wakes the loop when the caller's context ends. The callback may outlive
  // this call, so it co-owns the descriptor.
  auto weck = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto reg = lauf.BeiEnde([weck] {
    uint64_t eins = 1;
    if (weck->ok() && ::write(weck->get(), &eins, sizeof eins) < 0) {
      // Full counter: the loop is awake anyway.
    }
  });

  std::string ausgabe;
  size_t geschrieben = 0;
  bool getoetet = false;
  Uhr::time_point rohrFrist{};
  char puffer[65536];
  for (;;) {
    if (kind.laeuft() && kind.ernte()) {
      rohrFrist = Uhr::now() + kRohrFrist;
      einSchreiben.schliessen();
    }
    if (kind.laeuft() && !getoetet && lauf.Beendet()) {
      kind.toete();
      getoetet = true;
    }
    if (!kind.laeuft() && (!ausLesen.ok() || Uhr::now() >= rohrFrist)) break;

    pollfd fds[4];
    nfds_t n = 0;
    int iAus = -1, iEin = -1;
    if (ausLesen.ok()) {
      iAus = static_cast<int>(n);
      fds[n++] = pollfd{ausLesen.get(), POLLIN, 0};
    }
    if (einSchreiben.ok()) {
      iEin = static_cast<int>(n);
      fds[n++] = pollfd{einSchreiben.get(), POLLOUT, 0};
    }
    int warte = -1;
    if (kind.laeuft()) {
      if (kindFd.ok()) {
        fds[n++] = pollfd{kindFd.get(), POLLIN, 0};
      } else {
        warte = 20;  // no pidfd: look for the child's end now and then
      }
      if (!getoetet) {
        if (weck->ok()) fds[n++] = pollfd{weck->get(), POLLIN, 0};
        if (auto f = lauf.Frist()) warte = warte < 0 ? millisBis(*f) : std::min(warte, millisBis(*f));
        if (!weck->ok()) warte = warte < 0 ? 20 : std::min(warte, 20);
      }
    } else {
      warte = millisBis(rohrFrist);
    }
    int r = ::poll(fds, n, warte);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors; the Kind destructor cleans up
    }
    if (iAus >= 0 && fds[iAus].revents != 0) {
      ssize_t g = ::read(ausLesen.get(), puffer, sizeof puffer);
      if (g > 0) {
        ausgabe.append(puffer, static_cast<size_t>(g));
      } else if (g == 0 || (errno != EINTR && errno != EAGAIN)) {
        ausLesen.schliessen();
      }
    }
    if (iEin >= 0 && fds[iEin].revents != 0) {
      ssize_t g =
          schreibeOhneSigpipe(einSchreiben.get(), eingabe.data() + geschrieben, eingabe.size() - geschrieben);
      if (g > 0) {
        geschrieben += static_cast<size_t>(g);
        if (geschrieben == eingabe.size()) einSchreiben.schliessen();
      } else if (g < 0 && errno != EINTR && errno != EAGAIN) {
        einSchreiben.schliessen();  // EPIPE: the child does not read any more
      }
    }
  }

  if (kind.laeuft()) {
    // Only after a failed poll; make sure the child ends and is reaped.
    kind.toete();
    return Ergebnis{std::move(ausgabe), 0, basis::Fehler::Neu("warten auf " + programm + " fehlgeschlagen")};
  }
  if (getoetet && zeitUm()) return Ergebnis{std::move(ausgabe), 0, ErrZeitlimit};
  return Ergebnis{std::move(ausgabe), kind.exitcode(), std::nullopt};
}

}  // namespace norva::ausfuehren
