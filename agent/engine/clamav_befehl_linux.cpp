// Running clamdscan/clamscan on Linux, and finding them.
//
// A small runner of the bridge's own until the shared command runner takes
// its place: posix_spawn without a shell, standard input from /dev/null,
// standard output and error into one close-on-exec pipe, the child in a
// process group of its own. When the time limit passes or the caller's
// context ends the whole group is killed; the child is always reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"
#include "agent/engine/clamav.h"

extern char** environ;

namespace norva::engine {
namespace {

using basis::Uhr;

constexpr size_t kAusgabeHoechstens = 4u << 20;
constexpr auto kScheibe = std::chrono::milliseconds(50);
constexpr auto kRohrFrist = std::chrono::seconds(2);

// The started child. Its end is noticed without reaping (WNOWAIT), so its
// process id, which names its group, stays reserved until the group has
// been killed; the destructor kills the group and reaps on every path.
class kind {
 public:
  explicit kind(pid_t pid) : pid_(pid) {}
  ~kind() { ernten(); }
  kind(const kind&) = delete;
  kind& operator=(const kind&) = delete;

  void toeten() const { ::kill(-pid_, SIGKILL); }
  // True once the child has ended; it stays a zombie until ernten().
  bool beendet() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }
  // Kills what is left of the group and reaps the child; its exit code, or -1.
  int ernten() {
    if (geerntet_) return code_;
    toeten();
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    geerntet_ = true;
    code_ = (r == pid_ && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return code_;
  }

 private:
  pid_t pid_;
  bool geerntet_ = false;
  int code_ = -1;
};

class spawnAttr {
 public:
  spawnAttr() { ok_ = ::posix_spawnattr_init(&a_) == 0; }
  ~spawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&a_);
  }
  spawnAttr(const spawnAttr&) = delete;
  spawnAttr& operator=(const spawnAttr&) = delete;
  posix_spawnattr_t* get() { return &a_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t a_;
  bool ok_;
};

class spawnAktionen {
 public:
  spawnAktionen() { ok_ = ::posix_spawn_file_actions_init(&a_) == 0; }
  ~spawnAktionen() {
    if (ok_) ::posix_spawn_file_actions_destroy(&a_);
  }
  spawnAktionen(const spawnAktionen&) = delete;
  spawnAktionen& operator=(const spawnAktionen&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t a_;
  bool ok_;
};

bool ausfuehrbar(const std::string& pfad) {
  struct stat st{};
  return ::stat(pfad.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(pfad.c_str(), X_OK) == 0;
}

}  // namespace

std::string SucheProgramm(const std::string& name, const std::optional<std::string>& suchpfad,
                          const std::vector<std::string>& ordner) {
  std::string pfad;
  if (suchpfad) {
    pfad = *suchpfad;
  } else if (const char* p = ::getenv("PATH")) {
    pfad = p;
  }
  if (!pfad.empty()) {
    for (const std::string& o : basis::Teile(pfad, ':')) {
      // An empty or relative entry would depend on the working directory.
      if (o.empty() || o[0] != '/') continue;
      std::string k = o + "/" + name;
      if (ausfuehrbar(k)) return k;
    }
  }
  for (const std::string& o : ordner) {
    std::string k = o + "/" + name;
    if (ausfuehrbar(k)) return k;
  }
  return {};
}

LaufAusgabe LaufeBefehl(const basis::Kontext& ctx, std::chrono::milliseconds zeitlimit,
                        const std::string& programm, const std::vector<std::string>& args) {
  LaufAusgabe out;
  int rohr[2];
  if (::pipe2(rohr, O_CLOEXEC) != 0) {
    out.fehler = basis::SystemFehler("pipe", errno);
    return out;
  }
  basis::Fd lesen(rohr[0]);
  basis::Fd schreiben(rohr[1]);

  spawnAktionen akt;
  spawnAttr attr;
  if (!akt.ok() || !attr.ok()) {
    out.fehler = basis::Fehler::Neu("posix_spawn: Vorbereitung fehlgeschlagen");
    return out;
  }
  ::posix_spawn_file_actions_addopen(akt.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(akt.get(), schreiben.get(), 1);
  ::posix_spawn_file_actions_adddup2(akt.get(), schreiben.get(), 2);
  sigset_t leer, standard;
  sigemptyset(&leer);
  sigemptyset(&standard);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&standard, s);
  ::posix_spawnattr_setsigmask(attr.get(), &leer);
  ::posix_spawnattr_setsigdefault(attr.get(), &standard);
  ::posix_spawnattr_setpgroup(attr.get(), 0);
  ::posix_spawnattr_setflags(attr.get(),
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvText;
  argvText.push_back(programm);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int r = programm.find('/') != std::string::npos
              ? ::posix_spawn(&pid, programm.c_str(), akt.get(), attr.get(), argv.data(), environ)
              : ::posix_spawnp(&pid, programm.c_str(), akt.get(), attr.get(), argv.data(), environ);
  if (r != 0) {
    out.fehler = basis::SystemFehler("starten " + programm, r);
    return out;
  }
  kind k(pid);
  schreiben.schliessen();
  ::fcntl(lesen.get(), F_SETFL, ::fcntl(lesen.get(), F_GETFL) | O_NONBLOCK);

  const Uhr::time_point frist = Uhr::now() + zeitlimit;
  std::optional<Uhr::time_point> rohrFrist;  // set once the child has ended or was killed
  bool zeitUm = false;
  std::array<char, 8192> puffer{};
  for (;;) {
    auto jetzt = Uhr::now();
    if (!rohrFrist) {
      if (jetzt >= frist) {
        zeitUm = true;
        k.toeten();
        rohrFrist = jetzt + kRohrFrist;
      } else if (ctx.Beendet()) {
        k.toeten();
        rohrFrist = jetzt + kRohrFrist;
      }
    } else if (jetzt >= *rohrFrist) {
      break;  // a descendant still holds the pipe
    }

    ssize_t n = ::read(lesen.get(), puffer.data(), puffer.size());
    if (n > 0) {
      size_t platz = kAusgabeHoechstens - std::min(out.ausgabe.size(), kAusgabeHoechstens);
      out.ausgabe.append(puffer.data(), std::min(static_cast<size_t>(n), platz));
      continue;
    }
    if (n == 0) break;  // every writer has closed the pipe
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!rohrFrist && k.beendet()) rohrFrist = jetzt + kRohrFrist;
    pollfd p{lesen.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kScheibe.count()));
  }
  // The output may close before the child ends.
  while (!rohrFrist && !k.beendet()) {
    if (Uhr::now() >= frist) {
      zeitUm = true;
      break;
    }
    if (ctx.Warte(kScheibe)) break;
  }
  // Whatever is left of the group goes with the child.
  int code = k.ernten();
  if (zeitUm) {
    out.code = 0;
    out.fehler = ErrZeitlimit;
    return out;
  }
  out.code = code;
  return out;
}

}  // namespace norva::engine
