// Tests of the ClamAV bridge: the pure pieces, the program runner, and the
// bridge against a real clamd started here with a configuration and a small
// signature database of the test's own (no downloads), plus small fake
// daemons for answers a real one does not give.
#include "agent/engine/clamav.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/engine/engine.h"
#include "agent/engine/satz_testbau.h"
#include "gtest/gtest.h"

namespace norva::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using basis::Kontext;
using testhilfe::TempOrdner;

// ---- helpers ----------------------------------------------------------------

// A text followed by the 00 byte that ends daemon commands and answers.
std::string z(const std::string& s) { return s + std::string(1, '\0'); }

// Writes the bytes exactly, then sets the mode explicitly, so the umask does not decide whether a
// test's fake program is executable.
void schreibe(const std::string& pfad, const std::string& inhalt, mode_t modus = 0644) {
  std::ofstream f(pfad, std::ios::binary | std::ios::trunc);
  f << inhalt;
  f.close();
  ::chmod(pfad.c_str(), modus);
}

// Returns the whole file as bytes; a file that cannot be opened yields an empty string.
std::string lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Binds port 0 on loopback so the kernel picks a free port, reads the number back and closes the
// socket. The caller then binds that number anew.
uint16_t freierPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Settings that find nothing but the daemon on `port`. When the tests do
// not run as root, the daemons they start run under their own account.
ClamAVEinstellungen einstellungen(uint16_t port) {
  // The empty search path and folder list keep programs installed on the host from being found, so
  // only what a test sets up is used.
  ClamAVEinstellungen e;
  e.port = port;
  e.suchpfad = "";
  e.ordner = {};
  // The test's uid becomes the only trusted account in place of root and clamav, matching the
  // daemons the tests start themselves.
  if (::geteuid() != 0) e.vertraut = std::vector<uint32_t>{static_cast<uint32_t>(::getuid())};
  return e;
}

bool prozessLebt(pid_t pid) {
  // A missing /proc entry means the process is gone.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return false;
  // The state letter follows the last ')' because the process name inside the parentheses may
  // itself contain ')'. A zombie ('Z') counts as dead.
  size_t p = s.rfind(')');
  return p != std::string::npos && p + 2 < s.size() && s[p + 2] != 'Z';
}

// The test's own files and the signatures that match them.
const std::string kHashInhalt = "Norva ClamAV Pruefdatei, erkannt am SHA-256\n";
const std::string kMuster = "NORVA-CLAMAV-MUSTER-7f3a9c";
// The database lines use the names without the suffix. The daemon reports detections from this
// database with ".UNOFFICIAL" appended, which these expected names rely on.
const std::string kHashName = "Norva.Test.Hash.UNOFFICIAL";
const std::string kMusterName = "Norva.Test.Muster.UNOFFICIAL";

// The .hdb lines have the form hash:size:name. The second entry (64 'a', size 17) matches no file.
// The .ndb lines have the form name:target:offset:hex-pattern, with target 0 and offset * matching
// anywhere in any file. The second pattern never occurs in the test files.
void schreibeDatenbank(const std::string& ordner) {
  fs::create_directories(ordner);
  schreibe(ordner + "/norva.hdb",
           basis::Sha256Hex(kHashInhalt) + ":" + std::to_string(kHashInhalt.size()) +
               ":Norva.Test.Hash\n" + std::string(64, 'a') + ":17:Norva.Test.Nie\n");
  schreibe(ordner + "/norva.ndb",
           "Norva.Test.Muster:0:*:" + basis::Hex(kMuster) + "\n" +
               "Norva.Test.Andere:0:*:" + basis::Hex(std::string("NIE-VORKOMMEND-4711")) + "\n");
}

// A clamd of the test's own on 127.0.0.1:port, stopped by its process id.
class Clamd {
 public:
  static std::string Programm() {
    // Returns an empty string when clamd is in none of these folders; the suite then skips its
    // tests.
    return SucheProgramm("clamd", std::nullopt, {"/usr/sbin", "/usr/bin", "/usr/local/sbin"});
  }

  // Starts clamd and waits (at most 60 s) until it answers PING.
  bool Starte(const std::string& ordner) {
    // The free port is taken first because it is written into the configuration.
    port_ = freierPort();
    conf_ = ordner + "/clamd.conf";
    schreibeDatenbank(ordner + "/db");
    // "Foreground yes" keeps clamd as the forked process itself, so kill and waitpid on pid_ reach
    // it. StreamMaxLength 25M matches the 25 MiB limit that UeberFuenfundzwanzigMiB tests at its
    // edge.
    std::string conf = "TCPSocket " + std::to_string(port_) +
                       "\nTCPAddr 127.0.0.1\nDatabaseDirectory " + ordner +
                       "/db\nForeground yes\nTemporaryDirectory " + ordner +
                       "\nLogFile " + ordner + "/clamd.log\nStreamMaxLength 25M\n";
    // Started as root, clamd keeps running as root (no User line), which
    // the bridge trusts; otherwise it runs under the test's account.
    schreibe(conf_, conf);
    std::string programm = Programm();
    std::string arg = "--config-file=" + conf_;
    std::string ausgabe = ordner + "/clamd.out";
    auto beginn = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child sends its stdout and stderr to clamd.out, which SetUpTestSuite prints when the
      // start fails. _exit(127) ends a child whose execv failed without running the parent's exit
      // handlers.
      int fd = ::open(ausgabe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      char* argv[] = {programm.data(), arg.data(), nullptr};
      ::execv(programm.c_str(), argv);
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    // The second argument enables the daemon route; this bridge is used only for PING.
    ClamAVBruecke b(einstellungen(port_), true, "", "");
    while (std::chrono::steady_clock::now() - beginn < 60s) {
      int st = 0;
      // A child that has already exited is reaped here, and the start is reported as failed
      // instead of waiting the full 60 s.
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      auto r = b.befehl(Kontext::Hintergrund(), "PING", nullptr);
      if (r.ok() && *r == "PONG") {
        // The time until the first PONG is printed and stored as a test property.
        startMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - beginn)
                       .count();
        std::cout << "[ clamd    ] answers after " << startMs_ << " ms\n";
        ::testing::Test::RecordProperty("clamd_start_ms", std::to_string(startMs_));
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void Stoppe() {
    // Setting pid_ to -1 makes later calls no-ops, so the destructor after an explicit Stoppe does
    // nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    // Waits up to 100 × 50 ms = 5 s after SIGTERM, then forces SIGKILL and waits without a limit.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  ~Clamd() { Stoppe(); }

  uint16_t port() const { return port_; }
  const std::string& conf() const { return conf_; }
  int64_t startMs() const { return startMs_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string conf_;
  int64_t startMs_ = 0;
};

// A daemon stand-in: answers every request with `antwort` (raw bytes) and
// records what it received.
class FalscherDaemon {
 public:
  // Port 0 lets the kernel choose. SO_REUSEADDR allows a given port to be bound again. If bind or
  // listen fails, ok_ stays false, but the serving thread is still started.
  explicit FalscherDaemon(std::string antwort, uint16_t port = 0) : antwort_(std::move(antwort)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int eins = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &eins, sizeof eins);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, after every field it reads is set.
    faden_ = std::thread([this] { schleife(); });
  }
  ~FalscherDaemon() { Stoppe(); }

  void Stoppe() {
    if (!faden_.joinable()) return;
    // The loop sees ende_ within its 20 ms poll slice, and join waits for any request in progress.
    // The listener is closed only after join, so the loop never polls a closed descriptor.
    ende_ = true;
    faden_.join();
    ::close(fd_);
  }

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  std::vector<std::string> empfangen() {
    // Returns a copy under the lock because the serving thread appends at the same time.
    std::lock_guard l(mu_);
    return empfangen_;
  }

 private:
  // Reads one request: up to the command's 00 and, after INSTREAM, up to
  // the zero-length chunk.
  static std::string anfrage(int c) {
    std::string d;
    // Grows d to at least n bytes, never asking recv for more than is still missing. It returns
    // false on close, error or the 5 s receive timeout.
    auto lies = [&](size_t n) {
      while (d.size() < n) {
        char b[65536];
        ssize_t r = ::recv(c, b, std::min(sizeof b, n - d.size()), 0);
        if (r <= 0) return false;
        d.append(b, static_cast<size_t>(r));
      }
      return true;
    };
    // Asks for one byte more each time, so reading stops exactly at the command's 00 and never
    // consumes chunk bytes that follow it.
    while (d.find('\0') == std::string::npos) {
      if (!lies(d.size() + 1)) return d;
    }
    // Only a zINSTREAM command is followed by chunks; every other request ends at its 00.
    if (d.rfind("zINSTREAM", 0) != 0) return d;
    size_t pos = d.size();
    for (;;) {
      if (!lies(pos + 4)) return d;
      uint32_t n;
      // Each chunk is a big-endian 4-byte length and then that many bytes. A length of 0 ends the
      // stream and is kept in d.
      std::memcpy(&n, d.data() + pos, 4);
      n = ntohl(n);
      pos += 4;
      if (n == 0) return d;
      if (!lies(pos + n)) return d;
      pos += n;
    }
  }

  void schleife() {
    while (!ende_) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll timeout lets the loop check ende_ every 20 ms while no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A 5 s receive timeout keeps a silent client from holding the loop longer than that on any
      // read.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string a = anfrage(c);
      {
        std::lock_guard l(mu_);
        empfangen_.push_back(a);
      }
      // A client that closed without sending, such as a reachability check, gets no answer.
      // Closing after the answer marks its end for a bridge that reads until close.
      if (!a.empty()) ::send(c, antwort_.data(), antwort_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string antwort_;
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> ende_{false};
  std::thread faden_;
  std::mutex mu_;
  std::vector<std::string> empfangen_;
};

// A listener on `port` under an unprivileged account, in a child process
// that answers FOUND to everything. Needs root to change the account.
class FremderLauscher {
 public:
  bool Starte(uint16_t port) {
    // The child writes 'k' into the pipe only after listen succeeded, so Starte returns true only
    // when the foreign listener is really up.
    int rohr[2];
    if (::pipe(rohr) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(rohr[0]);
      // The group is changed before the user, because after dropping the user id the process could
      // no longer change its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int eins = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &eins, sizeof eins);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::_exit(2);
      }
      char ok = 'k';
      if (::write(rohr[1], &ok, 1) != 1) ::_exit(3);
      // sizeof includes the terminating 00, so the bytes sent form a complete 00-terminated daemon
      // answer.
      static const char antwort[] = "stream: Gefaelscht FOUND";
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char b[4096];
        (void)!::recv(c, b, sizeof b, MSG_DONTWAIT);
        (void)!::send(c, antwort, sizeof antwort, MSG_NOSIGNAL);
        ::close(c);
      }
    }
    ::close(rohr[1]);
    char b = 0;
    // The parent closed its write end first, so a child that dies before writing gives read a 0
    // (end of file) instead of blocking.
    bool ok = pid_ > 0 && ::read(rohr[0], &b, 1) == 1 && b == 'k';
    ::close(rohr[0]);
    return ok;
  }
  ~FremderLauscher() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// A laeufer that records its calls and answers with a fixed result.
struct Aufnahme {
  struct Aufruf {
    std::chrono::milliseconds zeitlimit;
    std::string programm;
    std::vector<std::string> args;
  };
  std::vector<Aufruf> aufrufe;
  LaufAusgabe antwort;
  // The runner captures this, so the Aufnahme must outlive every bridge that uses it. Each call is
  // recorded with its time limit, program and arguments, and the same antwort is returned every
  // time.
  Befehlslaeufer laeufer() {
    return [this](const Kontext&, std::chrono::milliseconds z, const std::string& p,
                  const std::vector<std::string>& a) {
      aufrufe.push_back({z, p, a});
      return antwort;
    };
  }
};

// ---- pure pieces ------------------------------------------------------------

TEST(ClamAVText, Version) {
  // From the cases: the version is the word after "ClamAV "; a database number after the first '/'
  // is kept only when it is numeric ("1.2.1/x" gives "1.2.1"); text without "ClamAV " gives
  // "vorhanden".
  struct Fall {
    const char* text;
    const char* version;
  } faelle[] = {
      {"ClamAV 1.4.6", "1.4.6"},
      {"ClamAV 1.0.3/26543/Thu Jan  5 08:15:20 2023", "1.0.3/26543"},
      {"ClamAV 0.103.8/26800", "0.103.8/26800"},
      {"ClamAV 1.2.1/x", "1.2.1"},
      {"irgendwas ClamAV 1.4.6 dahinter", "1.4.6"},
      {"clamav 1.4.6", "vorhanden"},
      {"", "vorhanden"},
      {"UNKNOWN COMMAND", "vorhanden"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(VersionAusText(f.text), f.version) << f.text;
}

TEST(ClamAVText, DaemonAntwort) {
  // From the cases: only an answer whose last word is FOUND, with a name before it, yields a name,
  // and any "stream: " prefix is dropped. "FOUND" alone, "FOUN" and text after FOUND give nothing.
  struct Fall {
    const char* antwort;
    const char* name;
  } faelle[] = {
      {"stream: Eicar-Signature FOUND", "Eicar-Signature"},
      {"stream: Win.Test.EICAR_HDB-1 FOUND", "Win.Test.EICAR_HDB-1"},
      {"Andere.Sig FOUND", "Andere.Sig"},
      {"stream: OK", ""},
      {"INSTREAM size limit exceeded. ERROR", ""},
      {"FOUND", ""},
      {"FOUN", ""},
      {"stream: Sig FOUND trailing", ""},
  };
  for (const Fall& f : faelle) EXPECT_EQ(NameAusDaemonAntwort(f.antwort), f.name) << f.antwort;
}

TEST(ClamAVText, AusgabeDerKommandozeile) {
  // From the cases: the first line ending in FOUND that carries a name wins, the name follows the
  // last ": ", and a CR before the newline is ignored. Output without such a line gives the
  // generic "ClamAV.Treffer".
  struct Fall {
    const char* ausgabe;
    const char* name;
  } faelle[] = {
      {"/tmp/a.exe: Win.Trojan.X FOUND\n", "Win.Trojan.X"},
      {"/tmp/a.exe: Win.Trojan.X FOUND\r\n", "Win.Trojan.X"},
      {"C:\\x\\a: b.exe: Sig.Y FOUND\n", "Sig.Y"},
      {"WARNING: something\n/tmp/b: Sig.Z FOUND\n/tmp/c: Sig.W FOUND\n", "Sig.Z"},
      {"FOUND\n/tmp/d: Sig.V FOUND", "Sig.V"},
      {"/tmp/e: ERROR\n", "ClamAV.Treffer"},
      {"", "ClamAV.Treffer"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(NameAusAusgabe(f.ausgabe), f.name) << f.ausgabe;
}

// ---- program runner and search ----------------------------------------------

TEST(ClamAVBefehl, AusgabeUndCode) {
  // stdout and stderr land together in ausgabe. The child's input is empty, so read gets nothing
  // and "[]" is printed before exit code 3.
  LaufAusgabe a = LaufeBefehl(Kontext::Hintergrund(), 10s, "/bin/sh",
                              {"-c", "echo aus; echo fehler >&2; read x; echo \"[$x]\"; exit 3"});
  EXPECT_FALSE(a.fehler);
  EXPECT_EQ(a.code, 3);
  EXPECT_NE(a.ausgabe.find("aus\n"), std::string::npos);
  EXPECT_NE(a.ausgabe.find("fehler\n"), std::string::npos);
  EXPECT_NE(a.ausgabe.find("[]"), std::string::npos);  // no input

  // Death by a signal gives code -1 without an error, while a program that cannot be started is an
  // error.
  LaufAusgabe b = LaufeBefehl(Kontext::Hintergrund(), 10s, "/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_FALSE(b.fehler);
  EXPECT_EQ(b.code, -1);

  LaufAusgabe c = LaufeBefehl(Kontext::Hintergrund(), 10s, "/gibt/es/nicht", {});
  EXPECT_TRUE(c.fehler);
}

TEST(ClamAVBefehl, ZeitlimitToetetDieGruppe) {
  TempOrdner t;
  std::string pidDatei = t / "enkel.pid";
  auto beginn = std::chrono::steady_clock::now();
  // The shell waits on a background sleep. Timing out after 300 ms must kill that grandchild too,
  // so the whole process group is ended.
  LaufAusgabe a = LaufeBefehl(Kontext::Hintergrund(), 300ms, "/bin/sh",
                              {"-c", "sleep 30 & echo $! > " + pidDatei + "; echo los; wait"});
  auto dauer = std::chrono::steady_clock::now() - beginn;
  ASSERT_TRUE(a.fehler);
  EXPECT_TRUE(a.fehler->Ist(ErrZeitlimit));
  // On a timeout the error is ErrZeitlimit, code stays 0, and the output written before the
  // timeout is kept.
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.ausgabe, "los\n");
  EXPECT_LT(dauer, 5s);
  pid_t enkel = std::atoi(lies(pidDatei).c_str());
  ASSERT_GT(enkel, 0);
  // Gives the grandchild up to 100 × 20 ms = 2 s to disappear after the kill.
  for (int i = 0; i < 100 && prozessLebt(enkel); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(prozessLebt(enkel));
}

TEST(ClamAVBefehl, AbbruchBeendetDasKind) {
  Kontext ctx = Kontext::Hintergrund().Kind();
  std::thread abbrecher([&] {
    std::this_thread::sleep_for(200ms);
    // Cancelling after 200 ms must end /bin/sleep long before its 30 s. A cancel gives code -1
    // with no error, unlike a timeout.
    ctx.Abbrechen();
  });
  auto beginn = std::chrono::steady_clock::now();
  LaufAusgabe a = LaufeBefehl(ctx, 30s, "/bin/sleep", {"30"});
  abbrecher.join();
  EXPECT_LT(std::chrono::steady_clock::now() - beginn, 5s);
  EXPECT_FALSE(a.fehler);
  EXPECT_EQ(a.code, -1);
}

TEST(ClamAVBefehl, SucheProgramm) {
  TempOrdner t;
  fs::create_directories(t / "a");
  fs::create_directories(t / "b");
  fs::create_directories(t / "c");
  schreibe(t / "a/clamdscan", "#!/bin/sh\n", 0644);  // not executable
  schreibe(t / "b/clamdscan", "#!/bin/sh\n", 0755);
  schreibe(t / "c/clamdscan", "#!/bin/sh\n", 0755);
  schreibe(t / "c/clamscan", "#!/bin/sh\n", 0755);
  // The search path holds a relative entry and an empty entry, which are skipped, and folder a
  // with a non-executable file, which is passed over, so b is found first. The fixed folders come
  // after the search path, in order, and a missing folder is skipped.
  std::string pfad = "relativ:" + (t / "a") + "::" + (t / "b");
  EXPECT_EQ(SucheProgramm("clamdscan", pfad, {t / "c"}), t / "b/clamdscan");
  EXPECT_EQ(SucheProgramm("clamscan", pfad, {t / "x", t / "c"}), t / "c/clamscan");
  EXPECT_EQ(SucheProgramm("clamd", pfad, {t / "c"}), "");
}

// ---- bridge logic with a recording runner -----------------------------------

TEST(ClamAVKommandozeile, ArgumenteUndZeitlimits) {
  Aufnahme auf;
  auf.antwort.code = 1;
  auf.antwort.ausgabe = "-x.exe: Sig.A FOUND\n";
  ClamAVEinstellungen e = einstellungen(freierPort());
  // einstellungen gives a port with no listener, so no daemon is involved and only the recording
  // runner is called.
  e.laeufer = auf.laeufer();

  ClamAVBruecke beide(e, false, "/opt/clamdscan", "/opt/clamscan");
  // With both programs, clamdscan is used with a 60 s limit, and "--" stops a path starting with
  // '-' from being read as an option.
  ClamAVAntwort a = beide.Pruefe(Kontext::Hintergrund(), "-x.exe", 10, false);
  EXPECT_EQ(a.name, "Sig.A");
  EXPECT_FALSE(a.fehler);
  ASSERT_EQ(auf.aufrufe.size(), 1u);
  EXPECT_EQ(auf.aufrufe[0].programm, "/opt/clamdscan");
  EXPECT_EQ(auf.aufrufe[0].zeitlimit, 60s);
  EXPECT_EQ(auf.aufrufe[0].args,
            (std::vector<std::string>{"--no-summary", "--infected", "--", "-x.exe"}));

  // clamscan alone is run only when the last argument of Pruefe is true, and then with a 180 s
  // limit.
  ClamAVBruecke nurClamscan(e, false, "", "/opt/clamscan");
  a = nurClamscan.Pruefe(Kontext::Hintergrund(), "/f", 10, false);
  EXPECT_EQ(a.name, "");
  EXPECT_FALSE(a.fehler);
  EXPECT_EQ(auf.aufrufe.size(), 1u);  // not allowed: not run

  a = nurClamscan.Pruefe(Kontext::Hintergrund(), "/f", 10, true);
  EXPECT_EQ(a.name, "Sig.A");
  ASSERT_EQ(auf.aufrufe.size(), 2u);
  EXPECT_EQ(auf.aufrufe[1].programm, "/opt/clamscan");
  EXPECT_EQ(auf.aufrufe[1].zeitlimit, 180s);

  // A runner error is passed through as the answer's error, with no name.
  auf.antwort = LaufAusgabe{"", 0, ErrZeitlimit};
  a = beide.Pruefe(Kontext::Hintergrund(), "/f", 10, false);
  ASSERT_TRUE(a.fehler);
  EXPECT_TRUE(a.fehler->Ist(ErrZeitlimit));
  EXPECT_EQ(a.name, "");

  // With no program and no daemon, even an allowed clamscan yields ErrKeinClamAV.
  ClamAVBruecke leer(e, false, "", "");
  a = leer.Pruefe(Kontext::Hintergrund(), "/f", 10, true);
  ASSERT_TRUE(a.fehler);
  EXPECT_TRUE(a.fehler->Ist(ErrKeinClamAV));
}

TEST(ClamAVKommandozeile, VersionOhneDaemon) {
  Aufnahme auf;
  // Leading spaces and the trailing date are dropped, and the version is asked of clamscan with
  // --version and a 10 s limit.
  auf.antwort.ausgabe = "  ClamAV 1.0.3/26543/Thu Jan  5 08:15:20 2023\n";
  ClamAVEinstellungen e = einstellungen(freierPort());
  e.laeufer = auf.laeufer();
  ClamAVBruecke b(e, false, "", "/opt/clamscan");
  EXPECT_EQ(b.version(), "1.0.3/26543");
  ASSERT_EQ(auf.aufrufe.size(), 1u);
  EXPECT_EQ(auf.aufrufe[0].programm, "/opt/clamscan");
  EXPECT_EQ(auf.aufrufe[0].args, std::vector<std::string>{"--version"});
  EXPECT_EQ(auf.aufrufe[0].zeitlimit, 10s);
}

// Fake clamdscan programs: real child processes, each exit code.
TEST(ClamAVKommandozeile, ExitCodes) {
  TempOrdner t;
  struct Fall {
    const char* skript;
    const char* name;
  } faelle[] = {
      {"echo \"$4: Win.Test.Eins FOUND\"; exit 1", "Win.Test.Eins"},
      {"printf '%s: Win.Test.Zwei FOUND\\r\\n' \"$4\"; exit 1", "Win.Test.Zwei"},
      {"echo 'irgendwas'; exit 1", "ClamAV.Treffer"},
      {"exit 0", ""},
      {"echo \"$4: Win.Test.Drei FOUND\"; echo 'ERROR: Could not connect' >&2; exit 2", ""},
  };
  for (const Fall& f : faelle) {
    // The fake clamdscan exits 9 unless its third argument is "--", so each case also checks the
    // argument layout; $4 is the file.
    schreibe(t / "clamdscan",
             std::string("#!/bin/sh\n[ \"$3\" = \"--\" ] || exit 9\n") + f.skript + "\n", 0755);
    ClamAVEinstellungen e = einstellungen(freierPort());
    e.suchpfad = t.pfad();
    auto b = FindeClamAV(e);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->netz(), "");
    EXPECT_EQ(b->clamdscan(), t / "clamdscan");
    // The fake programs print no version, so "vorhanden" is expected.
    EXPECT_EQ(b->Version(), "vorhanden");
    ClamAVAntwort a = b->Pruefe(Kontext::Hintergrund(), "/tmp/datei", 10, false);
    // Exit 2 counts as neither a detection nor an error, even when a FOUND line was printed.
    EXPECT_FALSE(a.fehler) << f.skript;
    EXPECT_EQ(a.name, f.name) << f.skript;
  }
}

TEST(ClamAVFinden, NichtsGefunden) {
  // No listener on the port and an empty search path: nothing is found.
  EXPECT_EQ(FindeClamAV(einstellungen(freierPort())), nullptr);
}

// ---- fake daemons -----------------------------------------------------------

TEST(ClamAVDaemon, ProtokollDerStuecke) {
  FalscherDaemon d(z("stream: Norva.Fake FOUND"));
  ASSERT_TRUE(d.ok());
  TempOrdner t;
  std::string inhalt(150000, 'x');
  // Byte i is i × 7, so a chunk sent out of order or shifted would not match.
  for (size_t i = 0; i < inhalt.size(); ++i) inhalt[i] = static_cast<char>(i * 7);
  schreibe(t / "f", inhalt);

  ClamAVBruecke b(einstellungen(d.port()), true, "", "");
  ClamAVAntwort a = b.Pruefe(Kontext::Hintergrund(), t / "f", 150000, false);
  EXPECT_FALSE(a.fehler);
  EXPECT_EQ(a.name, "Norva.Fake");

  auto emp = d.empfangen();
  ASSERT_EQ(emp.size(), 1u);
  std::string erwartet = z("zINSTREAM");
  size_t pos = 0;
  // 150000 bytes = 65536 + 65536 + 18928, followed by the zero-length end chunk.
  for (size_t n : {65536u, 65536u, 18928u, 0u}) {
    uint32_t be = htonl(static_cast<uint32_t>(n));
    erwartet.append(reinterpret_cast<const char*>(&be), 4);
    erwartet.append(inhalt, pos, n);
    pos += n;
  }
  EXPECT_EQ(emp[0], erwartet);
}

TEST(ClamAVDaemon, Antworten) {
  struct Fall {
    std::string antwort;
    std::string name;
    bool fehler;
  } faelle[] = {
      {z("stream: OK"), "", false},
      {"stream: Sig.B FOUND\n", "Sig.B", false},  // ends with the connection
      {z("stream: Sig.C FOUND") + z("") + "junk", "Sig.C", false},
      {"INSTREAM size limit exceeded. ERROR", "", false},
      {std::string(4096, 'a') + z(""), "", false},
      {std::string(4000, ' ') + "Sig.D FOUND" + z(""), "Sig.D", false},
      {std::string(5000, 'a') + " FOUND", "", true},  // over 4 KiB: refused
      {"", "", false},                                  // closed without a word
  };
  TempOrdner t;
  schreibe(t / "f", "inhalt");
  for (const Fall& f : faelle) {
    FalscherDaemon d(f.antwort);
    ASSERT_TRUE(d.ok());
    ClamAVBruecke b(einstellungen(d.port()), true, "", "");
    // 6 is the size of "inhalt".
    ClamAVAntwort a = b.Pruefe(Kontext::Hintergrund(), t / "f", 6, false);
    EXPECT_EQ(a.name, f.name) << f.antwort.substr(0, 40);
    EXPECT_EQ(a.fehler.has_value(), f.fehler) << f.antwort.substr(0, 40);
  }
}

TEST(ClamAVDaemon, VersionMitUndOhneDatenbank) {
  struct Fall {
    std::string antwort;
    std::string version;
  } faelle[] = {
      {z("ClamAV 1.0.3/26543/Thu Jan  5 08:15:20 2023"), "1.0.3/26543"},
      {"ClamAV 1.4.6\n", "1.4.6"},
      {z("UNKNOWN COMMAND"), "vorhanden"},
  };
  for (const Fall& f : faelle) {
    FalscherDaemon d(f.antwort);
    ASSERT_TRUE(d.ok());
    // Finding makes more than one connection: one that only checks reachability and sends nothing,
    // recorded as an empty request, and the VERSION request that comes last.
    auto b = FindeClamAV(einstellungen(d.port()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->netz(), "tcp");
    EXPECT_EQ(b->adresse(), "127.0.0.1:" + std::to_string(d.port()));
    EXPECT_EQ(b->Version(), f.version);
    auto emp = d.empfangen();
    ASSERT_FALSE(emp.empty());
    EXPECT_EQ(emp.back(), z("zVERSION"));
  }
}

TEST(ClamAVDaemon, KeinGewoehnlicherDateiInhalt) {
  FalscherDaemon d(z("stream: X FOUND"));
  ASSERT_TRUE(d.ok());
  ClamAVBruecke b(einstellungen(d.port()), true, "", "");
  // A missing path fails at open, before any connection.
  ClamAVAntwort a = b.Pruefe(Kontext::Hintergrund(), "/gibt/es/nicht", 1, false);
  EXPECT_TRUE(a.fehler);
  EXPECT_EQ(a.name, "");
  TempOrdner t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // The FIFO has no writer, yet the non-blocking open returns at once and the type check refuses
  // it.
  a = b.Pruefe(Kontext::Hintergrund(), t / "fifo", 0, false);
  EXPECT_TRUE(a.fehler);
  EXPECT_EQ(a.name, "");
}

// A stranger's listener on the port is no daemon: not when finding, and
// not when it takes the port after the daemon was found.
TEST(ClamAVDaemon, FremderLauscherWirdAbgelehnt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen under another account";
  uint16_t port = freierPort();
  FremderLauscher fremd;
  ASSERT_TRUE(fremd.Starte(port));
  // Without clamdscan the stranger alone is not accepted, so nothing is found.
  EXPECT_EQ(FindeClamAV(einstellungen(port)), nullptr);

  TempOrdner t;
  schreibe(t / "clamdscan", "#!/bin/sh\nexit 0\n", 0755);
  schreibe(t / "f", "inhalt");
  ClamAVEinstellungen e = einstellungen(port);
  e.suchpfad = t.pfad();
  auto b = FindeClamAV(e);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->netz(), "");  // as if no daemon answered
  // With the fake clamdscan found instead, the check takes the command-line route; that program
  // exits 0, so the file is clean even though the stranger would answer FOUND.
  ClamAVAntwort a = b->Pruefe(Kontext::Hintergrund(), t / "f", 6, false);
  EXPECT_EQ(a.name, "");
  EXPECT_FALSE(a.fehler);
}

TEST(ClamAVDaemon, FremderLauscherNachDemFinden) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen under another account";
  TempOrdner t;
  schreibe(t / "f", "inhalt");
  auto echt = std::make_unique<FalscherDaemon>(z("ClamAV 1.4.6"));
  ASSERT_TRUE(echt->ok());
  uint16_t port = echt->port();
  auto b = FindeClamAV(einstellungen(port));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->netz(), "tcp");
  echt.reset();

  FremderLauscher fremd;
  ASSERT_TRUE(fremd.Starte(port));
  // The stranger answers FOUND, yet the owner check after connecting refuses it before any byte is
  // sent.
  ClamAVAntwort a = b->Pruefe(Kontext::Hintergrund(), t / "f", 6, false);
  EXPECT_EQ(a.name, "");
  ASSERT_TRUE(a.fehler);
  EXPECT_TRUE(a.fehler->Ist(ErrClamdNichtVertraut));
}

// ---- against a real clamd ---------------------------------------------------

class ClamdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One clamd serves the whole suite. Without the program nothing is started and SetUp skips
    // each test.
    if (Clamd::Programm().empty()) return;
    ordner_ = new TempOrdner;
    clamd_ = new Clamd;
    // On a failed start the logs are printed and gestartet_ is cleared, so each test fails with a
    // message instead of being skipped.
    if (!clamd_->Starte(ordner_->pfad())) {
      std::cerr << lies(*ordner_ / "clamd.out") << lies(*ordner_ / "clamd.log");
      delete clamd_;
      clamd_ = nullptr;
      gestartet_ = false;
    }
  }
  static void TearDownTestSuite() {
    // clamd is stopped before its folder is deleted.
    delete clamd_;
    clamd_ = nullptr;
    delete ordner_;
    ordner_ = nullptr;
  }
  void SetUp() override {
    if (Clamd::Programm().empty()) GTEST_SKIP() << "clamd is not installed";
    ASSERT_TRUE(gestartet_ && clamd_) << "clamd did not start";
    // Each test gets fresh files in its own t_.
    schreibe(t_ / "hash.bin", kHashInhalt);
    schreibe(t_ / "muster.txt", "vorne " + kMuster + " hinten\n");
    schreibe(t_ / "sauber.txt", "nichts Besonderes\n");
  }

  // A clamdscan that talks to the test's clamd.
  std::string clamdscanOrdner() {
    // Writes a wrapper that runs the real clamdscan with the test clamd's configuration, so it
    // talks to that daemon. Returns an empty string when no clamdscan is installed.
    std::string real = SucheProgramm("clamdscan", std::nullopt, {"/usr/bin", "/usr/local/bin"});
    if (real.empty()) return {};
    fs::create_directories(t_ / "bin");
    schreibe(t_ / "bin/clamdscan",
             "#!/bin/sh\nexec " + real + " --config-file=" + clamd_->conf() + " \"$@\"\n", 0755);
    return t_ / "bin";
  }

  static inline TempOrdner* ordner_ = nullptr;
  // These are shared by every test of the suite and live from SetUpTestSuite to TearDownTestSuite.
  static inline Clamd* clamd_ = nullptr;
  static inline bool gestartet_ = true;
  TempOrdner t_;
};

TEST_F(ClamdTest, ErkenntUndLaesstSauberes) {
  auto b = FindeClamAV(einstellungen(clamd_->port()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->netz(), "tcp");
  struct Fall {
    std::string datei;
    std::string name;
  } faelle[] = {
      {"hash.bin", kHashName},
      {"muster.txt", kMusterName},
      {"sauber.txt", ""},
  };
  for (const Fall& f : faelle) {
    // hash.bin is matched by the .hdb entry, muster.txt by the .ndb pattern, and sauber.txt by
    // nothing.
    ClamAVAntwort a = b->Pruefe(Kontext::Hintergrund(), t_ / f.datei,
                                static_cast<int64_t>(fs::file_size(t_ / f.datei)), false);
    EXPECT_FALSE(a.fehler) << f.datei << ": " << (a.fehler ? a.fehler->Meldung() : "");
    EXPECT_EQ(a.name, f.name) << f.datei;
  }
}

TEST_F(ClamdTest, VersionOhneDatenbankversion) {
  auto b = FindeClamAV(einstellungen(clamd_->port()));
  ASSERT_TRUE(b);
  // A database of our own carries no version number.
  LaufAusgabe v = LaufeBefehl(Kontext::Hintergrund(), 10s, Clamd::Programm(), {"--version"});
  // The bridge's version matches what clamd --version prints, and it holds no '/' because the
  // database carries no version number.
  EXPECT_EQ(b->Version(), VersionAusText(v.ausgabe));
  EXPECT_NE(b->Version(), "vorhanden");
  EXPECT_EQ(b->Version().find('/'), std::string::npos);
}

TEST_F(ClamdTest, ImEngineFacade) {
  auto b = FindeClamAV(einstellungen(clamd_->port()));
  ASSERT_TRUE(b);
  Engine eng(nullptr);
  Optionen opt;
  opt.ClamAV = true;
  eng.SetzeOptionen(opt);
  eng.SetzeClamAV(b);
  EXPECT_EQ(eng.ClamAVVersion(), b->Version());
  Ergebnis r = eng.PruefeDatei(Kontext::Hintergrund(), t_ / "muster.txt");
  ASSERT_TRUE(r.Erkennung_);
  // Through the engine a detection is reported with the engine name "clamav".
  EXPECT_EQ(r.Erkennung_->Engine, "clamav");
  EXPECT_EQ(r.Erkennung_->Name, kMusterName);
  r = eng.PruefeDatei(Kontext::Hintergrund(), t_ / "sauber.txt");
  EXPECT_FALSE(r.Erkennung_);
}

// Over 25 MiB the daemon is not asked; without clamdscan the file stays
// clean, with clamdscan it goes the command-line way.
TEST_F(ClamdTest, UeberFuenfundzwanzigMiB) {
  // 26214400 = 25 × 1024 × 1024. gross.bin is 26214401 bytes starting with the pattern, and
  // genau.bin is the same minus its last byte.
  const int64_t grenze = 26214400;
  std::string gross = kMuster + std::string(static_cast<size_t>(grenze) + 1 - kMuster.size(), 'g');
  schreibe(t_ / "gross.bin", gross);
  gross.pop_back();
  schreibe(t_ / "genau.bin", gross);

  auto b = FindeClamAV(einstellungen(clamd_->port()));
  ASSERT_TRUE(b);
  // The empty search path means no clamdscan, so the over-limit file has no route and stays clean.
  ASSERT_EQ(b->clamdscan(), "");
  ClamAVAntwort a = b->Pruefe(Kontext::Hintergrund(), t_ / "gross.bin", grenze + 1, false);
  EXPECT_FALSE(a.fehler);
  EXPECT_EQ(a.name, "");
  a = b->Pruefe(Kontext::Hintergrund(), t_ / "genau.bin", grenze, false);
  EXPECT_FALSE(a.fehler) << (a.fehler ? a.fehler->Meldung() : "");
  EXPECT_EQ(a.name, kMusterName);  // exactly 25 MiB still goes to the daemon

  std::string bin = clamdscanOrdner();
  if (bin.empty()) GTEST_SKIP() << "clamdscan is not installed";
  ClamAVEinstellungen e = einstellungen(clamd_->port());
  e.suchpfad = bin;
  auto mit = FindeClamAV(e);
  ASSERT_TRUE(mit);
  ASSERT_EQ(mit->clamdscan(), bin + "/clamdscan");
  // With the wrapper found, the same over-limit file goes to clamdscan and is detected.
  a = mit->Pruefe(Kontext::Hintergrund(), t_ / "gross.bin", grenze + 1, false);
  EXPECT_FALSE(a.fehler);
  EXPECT_EQ(a.name, kMusterName);
}

// The real clamdscan: detection (1), clean (0), error (2).
TEST_F(ClamdTest, ClamdscanExitCodes) {
  std::string bin = clamdscanOrdner();
  if (bin.empty()) GTEST_SKIP() << "clamdscan is not installed";
  ClamAVEinstellungen e = einstellungen(clamd_->port());
  e.suchpfad = bin;
  auto gefunden = FindeClamAV(e);
  ASSERT_TRUE(gefunden);
  // The command-line route alone: a handle without the daemon.
  ClamAVBruecke b(e, false, gefunden->clamdscan(), "");
  struct Fall {
    std::string datei;
    std::string name;
  } faelle[] = {
      {t_ / "hash.bin", kHashName},
      {t_ / "sauber.txt", ""},
      {t_ / "fehlt.txt", ""},
  };
  for (const Fall& f : faelle) {
    // The size 1 stays below the daemon limit; with the daemon route disabled it is not used.
    ClamAVAntwort a = b.Pruefe(Kontext::Hintergrund(), f.datei, 1, false);
    EXPECT_FALSE(a.fehler) << f.datei;
    EXPECT_EQ(a.name, f.name) << f.datei;
  }
}

// A daemon that dies between finding and asking: the request fails, the
// file gets no detection.
TEST_F(ClamdTest, DaemonStirbtZwischenFindenUndFragen) {
  TempOrdner eigen;
  // A separate clamd with its own folder and port is used, so stopping it leaves the suite's
  // daemon running.
  Clamd kurz;
  ASSERT_TRUE(kurz.Starte(eigen.pfad()));
  auto b = FindeClamAV(einstellungen(kurz.port()));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->netz(), "tcp");
  ClamAVAntwort a = b->Pruefe(Kontext::Hintergrund(), t_ / "hash.bin", 10, false);
  EXPECT_EQ(a.name, kHashName);
  kurz.Stoppe();
  // After Stoppe nothing listens on the port, so the connect fails and an error is returned with
  // no name.
  a = b->Pruefe(Kontext::Hintergrund(), t_ / "hash.bin", 10, false);
  EXPECT_TRUE(a.fehler);
  EXPECT_EQ(a.name, "");
}

}  // namespace
}  // namespace norva::engine
