/*
 * Provides the Linux primitives behind `Lauf` and `Starte`. `spawne` starts a program with
 * `posix_spawn`, placing three given descriptors on 0, 1 and 2 and closing all others, in a new
 * process group with reset signals. `ueberStandard` and `pidfd` prepare descriptors for that and
 * for polling. `Starte` spawns with /dev/null on all three and hands the pid to a single lazily
 * started reaper thread, which polls the children's pidfds and an eventfd that wakes it whenever a
 * child is added or the program exits.
 */
#include "agent/ausfuehren/prozess_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/ausfuehren/ausfuehren.h"

extern char** environ;

namespace norva::ausfuehren {

basis::Fd ueberStandard(basis::Fd fd) {
  // Descriptors already above 2, and invalid ones, are returned unchanged.
  if (!fd.ok() || fd.get() > 2) return fd;
  // Copies to the lowest free number ≥ 3, close-on-exec set; if that fails, the original is
  // returned as it is.
  basis::Fd neu(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  return neu.ok() ? std::move(neu) : std::move(fd);
}

basis::Fd pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // pidfd_open descriptors are always close-on-exec.
  return basis::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  // Built without the syscall number: always an invalid descriptor, so callers fall back to timed
  // polling.
  return basis::Fd();
#endif
}

namespace {

// RAII for the posix_spawn attribute objects.
struct Aktionen {
  // Destroyed on every return path of `spawne`, including early errors.
  posix_spawn_file_actions_t a;
  Aktionen() { posix_spawn_file_actions_init(&a); }
  ~Aktionen() { posix_spawn_file_actions_destroy(&a); }
};
struct Attribute {
  posix_spawnattr_t a;
  Attribute() { posix_spawnattr_init(&a); }
  ~Attribute() { posix_spawnattr_destroy(&a); }
};

}  // namespace

basis::Resultat<pid_t> spawne(const std::string& programm, const std::vector<std::string>& args, int ein,
                              int aus, int err) {
  // An empty name is rejected here, before any spawn call.
  if (programm.empty()) return basis::Fehler::Neu("starten: kein Programm angegeben");
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // argv[0] is the program as given; the pointers borrow the strings, which outlive the spawn
  // call, and the list ends with nullptr.
  argv.push_back(const_cast<char*>(programm.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Aktionen fa;
  // Each step runs only while all before it succeeded; the first non-zero code is reported below.
  int rc = posix_spawn_file_actions_adddup2(&fa.a, ein, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.a, aus, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.a, err, 2);
  // Descriptors opened elsewhere without close-on-exec never reach the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.a, 3);

  Attribute at;
  sigset_t leer, standard;
  // An empty mask: the child starts with no signal blocked, whatever this thread blocks.
  sigemptyset(&leer);
  sigemptyset(&standard);
  // The program may ignore or catch these; the child starts with the defaults.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&standard, s);
  }
  // Group 0 makes the child the leader of a new group numbered by its own pid, which is what
  // `kill(-pid)` in `Lauf` relies on.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&at.a, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&at.a, &leer);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&at.a, &standard);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&at.a,
                                  POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) return basis::SystemFehler("starten " + programm, rc);

  pid_t pid = -1;
  // A slash means an exact path; otherwise `posix_spawnp` searches PATH.
  if (programm.find('/') != std::string::npos) {
    rc = posix_spawn(&pid, programm.c_str(), &fa.a, &at.a, argv.data(), environ);
  } else {
    rc = posix_spawnp(&pid, programm.c_str(), &fa.a, &at.a, argv.data(), environ);
  }
  // `posix_spawn` returns the error number instead of setting errno.
  if (rc != 0) return basis::SystemFehler("starten " + programm, rc);
  return pid;
}

namespace {

// Waits for the children of Starte. One thread, started with the first
// child and joined when the program exits. Only the handed-over process ids
// are waited for, never "any child", so Lauf's own waits are not disturbed.
class Ernter {
 public:
  // `stop_` is set and the thread taken out under the lock, but `wecke` runs after it is released
  // because `wecke` locks the same non-recursive mutex.
  ~Ernter() {
    std::thread t;
    {
      std::lock_guard l(mu_);
      stop_ = true;
      t = std::move(t_);
    }
    wecke();
    if (t.joinable()) t.join();
  }

  void Uebernimm(pid_t pid) {
    {
      std::lock_guard l(mu_);
      // The pidfd is opened right away; it stays valid even if the child ends before the thread
      // polls it.
      kinder_.push_back(Kind{pid, pidfd(pid)});
      if (!weck_.ok()) weck_ = basis::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!t_.joinable()) {
        // The thread blocks every signal so that signals meant for the
        // program are never delivered to it.
        sigset_t alle, alt;
        sigfillset(&alle);
        // A new thread inherits its creator's signal mask, so all signals are blocked just around
        // its creation and then restored for the caller.
        pthread_sigmask(SIG_BLOCK, &alle, &alt);
        t_ = std::thread([this] { schleife(); });
        pthread_sigmask(SIG_SETMASK, &alt, nullptr);
      }
    }
    // Wakes the loop so it rebuilds its poll set with the new child; called outside the lock for
    // the same reason as in the destructor.
    wecke();
  }

 private:
  struct Kind {
    pid_t pid;
    basis::Fd fd;
  };

  void wecke() {
    std::lock_guard l(mu_);
    if (weck_.ok()) {
      uint64_t eins = 1;
      [[maybe_unused]] ssize_t n = ::write(weck_.get(), &eins, sizeof eins);
    }
  }

  void schleife() {
    std::vector<pollfd> fds;
    for (;;) {
      bool ohnePidfd = false;
      {
        std::lock_guard l(mu_);
        // Reap whatever has ended.
        for (auto it = kinder_.begin(); it != kinder_.end();) {
          // Waits only for the listed pid, never any child; ECHILD means it is already gone, so it
          // is dropped as well.
          pid_t r = ::waitpid(it->pid, nullptr, WNOHANG);
          if (r == it->pid || (r < 0 && errno == ECHILD)) {
            it = kinder_.erase(it);
          } else {
            ++it;
          }
        }
        // Checked after the reaping pass, so children that have already ended are collected once
        // more before the thread exits.
        if (stop_) return;
        fds.clear();
        fds.push_back(pollfd{weck_.get(), POLLIN, 0});
        // A failed eventfd leaves -1 in the first slot, which poll ignores; the 500 ms timeout
        // then stands in for the wake-up.
        if (!weck_.ok()) ohnePidfd = true;
        for (const auto& k : kinder_) {
          if (k.fd.ok()) {
            fds.push_back(pollfd{k.fd.get(), POLLIN, 0});
          } else {
            ohnePidfd = true;
          }
        }
      }
      // Without pidfd_open, look again twice a second.
      ::poll(fds.data(), fds.size(), ohnePidfd ? 500 : -1);
      uint64_t n;
      // Drains the eventfd counter; being non-blocking, the read simply fails when no wake-up was
      // pending.
      [[maybe_unused]] ssize_t r = ::read(fds[0].fd, &n, sizeof n);
    }
  }

  // Guards `kinder_`, `weck_`, `stop_` and `t_`, which both the caller threads and the reaper
  // touch.
  std::mutex mu_;
  std::vector<Kind> kinder_;
  basis::Fd weck_;
  bool stop_ = false;
  std::thread t_;
};

Ernter& ernter() {
  // Built on first use and destroyed at exit, which stops and joins the thread.
  static Ernter e;
  return e;
}

}  // namespace

void ernten(pid_t pid) { ernter().Uebernimm(pid); }

basis::Status Starte(const std::string& programm, const std::vector<std::string>& args) {
  // Opened read-write so one descriptor serves as input, output and error, moved above 2 before
  // `spawne` places it.
  basis::Fd null = ueberStandard(basis::Fd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!null.ok()) return basis::SystemFehler("öffnen /dev/null", errno);
  auto pid = spawne(programm, args, null.get(), null.get(), null.get());
  if (!pid.ok()) return pid.fehler();
  ernten(*pid);
  return basis::Status::Ok();
}

}  // namespace norva::ausfuehren
