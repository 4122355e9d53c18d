// The client commands against the real program: the service runs in the
// foreground with temporary folders, or a listener of the test's own takes
// its port. Everything here uses the fixed port 47811 and so runs under the
// port lock of this test binary.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <gtest/gtest.h>

namespace norva::cmd {
namespace {

using namespace std::chrono_literals;

// Fixed port on which the client commands look for the service; the service from starteDienst, the
// Lauscher and the foreign child in FremderAufDemPort all bind it, so only one of them can hold it
// at a time.
constexpr int kPort = 47811;
// An unprivileged uid and gid to drop to; setgid and setuid get the same number.
constexpr uid_t kNobody = 65534;

// Whole file as bytes; a missing file yields an empty string, which starteDienst and
// warteAufRekorder read as not there yet.
std::string lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Outcome of one program run: exit code (-1 if it did not exit normally) and the text of standard
// output and error.
struct Lauf {
  int code = -1;
  std::string aus, err;
};

// How one run of the program is set up.
struct Aufruf {
  // Not explicit, so a brace list of arguments converts to an Aufruf, as in starte({{"status"}}).
  Aufruf(std::vector<std::string> a) : args(std::move(a)) {}  // NOLINT
  std::vector<std::string> args;
  std::string eingabe;           // standard input
  uid_t uid = 0;                 // 0: as the test; else drop to this account
  bool errAufTerminal = false;   // standard error on a pseudo-terminal
  std::vector<std::string> env;  // added to the fixed environment
};

// A loopback listener on the program's port in this process (so root's,
// as the tests run as root). It answers every connection with the same
// bytes and records what it received.
class Lauscher {
 public:
  // Binds and listens in the constructor and starts the thread only on success; Bereit tells the
  // test whether the port was free.
  explicit Lauscher(std::string antwort) : antwort_(std::move(antwort)) {
    s_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets the bind succeed while an earlier connection on the port is still in
    // TIME_WAIT.
    int ja = 1;
    ::setsockopt(s_, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bereit_ = ::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s_, 8) == 0;
    if (bereit_) faden_ = std::thread([this] { lauf(); });
  }
  // Setting ende_ stops the loop within one 50 ms poll timeout; the socket is closed only after
  // the join, so the thread never polls a closed descriptor.
  ~Lauscher() {
    ende_ = true;
    if (faden_.joinable()) faden_.join();
    ::close(s_);
  }
  bool Bereit() const { return bereit_; }
  void Antwort(std::string a) {
    std::lock_guard l(mu_);
    antwort_ = std::move(a);
  }
  // Every request received so far, concatenated in arrival order.
  std::string Empfangen() {
    std::lock_guard l(mu_);
    return empfangen_;
  }

 private:
  // Handles one connection at a time: read the request, record it, send the current answer, close.
  void lauf() {
    pollfd p{s_, POLLIN, 0};
    while (!ende_) {
      if (::poll(&p, 1, 50) <= 0) continue;
      int k = ::accept4(s_, nullptr, nullptr, SOCK_CLOEXEC);
      if (k < 0) continue;
      std::string anfrage;
      char puffer[65536];
      pollfd q{k, POLLIN, 0};
      // Reads until the headers and the announced body have arrived, the peer closes, or nothing
      // comes for a second; e.g. with the blank line at offset 100 and Content-Length: 30, it
      // stops once 134 bytes are in.
      while (::poll(&q, 1, 1000) > 0) {
        ssize_t r = ::read(k, puffer, sizeof puffer);
        if (r <= 0) break;
        anfrage.append(puffer, static_cast<size_t>(r));
        size_t kopf = anfrage.find("\r\n\r\n");
        if (kopf == std::string::npos) continue;
        size_t cl = anfrage.find("Content-Length: ");
        // Only a Content-Length before the end of the headers counts; without one the body is
        // taken as empty.
        size_t laenge = cl != std::string::npos && cl < kopf ? std::stoul(anfrage.substr(cl + 16)) : 0;
        if (anfrage.size() >= kopf + 4 + laenge) break;
      }
      std::string antwort;
      {
        std::lock_guard l(mu_);
        empfangen_ += anfrage;
        // The answer is copied under the lock, so Antwort may change it from the test thread
        // between runs.
        antwort = antwort_;
      }
      (void)!::send(k, antwort.data(), antwort.size(), MSG_NOSIGNAL);
      ::close(k);
    }
  }

  std::mutex mu_;
  std::string antwort_;
  std::string empfangen_;
  int s_ = -1;
  bool bereit_ = false;
  std::atomic<bool> ende_{false};
  std::thread faden_;
};

// Builds a complete HTTP/1.1 response with the length of koerper and Connection: close, which
// Lauscher sends unchanged.
std::string http(const std::string& statuszeile, const std::string& koerper, const char* typ = "application/json") {
  return "HTTP/1.1 " + statuszeile + "\r\nContent-Type: " + typ + "\r\nContent-Length: " +
         std::to_string(koerper.size()) + "\r\nConnection: close\r\n\r\n" + koerper;
}

// Policy that only reports, so scans of the test tree move nothing.
constexpr const char* kKonfig = R"({
  "server": "",
  "richtlinie": {"version": 7, "name": "Test", "echtzeit": true, "web_schutz": false, "ransomware": true,
                 "autostart": true, "auto_quarantaene": "aus", "max_dateigroesse_mb": 10,
                 "clamav": "aus", "nutzer_darf_ausschalten": false}
})";
// The same device, connected to an account.
constexpr const char* kKonfigVerbunden = R"({
  "server": "",
  "geraet_id": "g-1", "geraet_schluessel": "geheim", "konto_name": "Testfirma",
  "richtlinie": {"version": 7, "name": "Test", "echtzeit": true, "web_schutz": false, "ransomware": true,
                 "autostart": true, "auto_quarantaene": "aus", "max_dateigroesse_mb": 10,
                 "clamav": "aus", "nutzer_darf_ausschalten": false}
})";

// Each test gets a fresh temporary folder with the program's data in daten, and TearDown stops any
// service child.
class DienstBefehle : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva-befehle-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
    // The unprivileged runs must reach "lokal.token" and the recorder.
    ::chmod(dir_.c_str(), 0755);
    daten_ = dir_ + "/daten";
    std::filesystem::create_directories(daten_);
    ::chmod(daten_.c_str(), 0711);
  }
  void TearDown() override {
    stoppe();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The whole environment of every program run: data, hosts file and real-time locations point
  // into the test folder, and the language is German, which the expected texts depend on.
  std::vector<std::string> umgebung() const {
    return {"PATH=/usr/bin:/bin",
            "KOVRA_SPRACHE=de",
            "KOVRA_DATEN=" + daten_,
            "KOVRA_HOSTS=" + dir_ + "/hosts",
            "KOVRA_ECHTZEIT_ORTE=" + dir_ + "/echtzeit",
            "HOME=" + dir_};
  }

  // Runs in a forked child only: execve replaces it with exactly this argument list and
  // environment, and exit code 127 marks a failed exec. argv[0] must be a path, as execve does not
  // search PATH.
  static void fuehreAus(const std::vector<std::string>& a, const std::vector<std::string>& e) {
    std::vector<char*> argv, envp;
    for (const auto& s : a) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    for (const auto& s : e) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  // Writes the configuration, starts the service in the foreground with its standard error in
  // dienst.err, and waits until it answers.
  void starteDienst(const char* konfig) {
    std::ofstream(daten_ + "/konfig.json") << konfig;
    const std::string err = dir_ + "/dienst.err";
    dienst_ = ::fork();
    ASSERT_GE(dienst_, 0);
    // In the child, standard input and output go to /dev/null, so only the service's error output
    // is kept.
    if (dienst_ == 0) {
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      int nul = ::open("/dev/null", O_RDWR);
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      fuehreAus({NORVA_PROGRAMM, "dienst", "--vordergrund"}, umgebung());
    }
    // Up to 600 tries 50 ms apart, about 30 seconds; a child that has exited fails the test at
    // once with its error output, and readiness needs a non-empty lokal.token plus a 200 from
    // /lokal/zustand with that token.
    for (int i = 0; i < 600; ++i) {
      if (::waitpid(dienst_, nullptr, WNOHANG) == dienst_) {
        dienst_ = -1;
        FAIL() << lies(err);
      }
      const std::string token = lies(daten_ + "/lokal.token");
      if (!token.empty()) {
        httplib::Client c("127.0.0.1", kPort);
        c.set_connection_timeout(1s);
        auto r = c.Get("/lokal/zustand", {{"Authorization", "Bearer " + token}});
        if (r && r->status == 200) return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the service did not answer: " << lies(err);
  }

  // SIGTERM first, up to 400 waits of 50 ms (about 20 seconds), then SIGKILL and a blocking wait,
  // so no child outlives the test.
  void stoppe() {
    if (dienst_ <= 0) return;
    ::kill(dienst_, SIGTERM);
    for (int i = 0; i < 400 && ::waitpid(dienst_, nullptr, WNOHANG) != dienst_; ++i) std::this_thread::sleep_for(50ms);
    ::kill(dienst_, SIGKILL);
    (void)::waitpid(dienst_, nullptr, 0);
    dienst_ = -1;
  }

  // Standard input, output and error go through files in the test folder that each run overwrites;
  // with errAufTerminal, standard error is instead the slave side of a 60-column pseudo-terminal.
  Lauf starte(const Aufruf& a) {
    const std::string aus = dir_ + "/aus", err = dir_ + "/err", ein = dir_ + "/ein";
    std::ofstream(ein) << a.eingabe;
    int master = -1, slave = -1;
    if (a.errAufTerminal) {
      winsize w{};
      w.ws_col = 60;
      w.ws_row = 24;
      EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &w), 0);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::open(ein.c_str(), O_RDONLY), 0);
      ::dup2(::open(aus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      if (a.errAufTerminal) {
        ::dup2(slave, 2);
      } else {
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      }
      // setgid must come before setuid, since the process can no longer change its group after
      // giving up root; exit code 126 marks a failed drop.
      if (a.uid != 0 && (::setgid(a.uid) != 0 || ::setuid(a.uid) != 0)) ::_exit(126);
      std::vector<std::string> argv = {NORVA_PROGRAMM};
      argv.insert(argv.end(), a.args.begin(), a.args.end());
      std::vector<std::string> env = umgebung();
      env.insert(env.end(), a.env.begin(), a.env.end());
      fuehreAus(argv, env);
    }
    Lauf l;
    // The terminal is drained before waitpid, so a child writing more than the terminal buffer
    // holds is not left blocked; closing the parent's slave copy lets read fail once the child's
    // end is gone.
    if (a.errAufTerminal) {
      ::close(slave);
      char puffer[4096];
      for (;;) {
        ssize_t r = ::read(master, puffer, sizeof puffer);
        if (r <= 0) break;  // EIO once the child has closed its end
        l.err.append(puffer, static_cast<size_t>(r));
      }
      ::close(master);
    }
    int s = 0;
    (void)::waitpid(pid, &s, 0);
    // A child ended by a signal gives -1, so it never matches an expected exit code.
    l.code = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    l.aus = lies(aus);
    if (!a.errAufTerminal) l.err = lies(err);
    return l;
  }

  // A script that records its arguments, one per line, after their count.
  std::string rekorder() {
    // The script writes to browser.neu and renames it, so warteAufRekorder never reads a
    // half-written file.
    const std::string skript = dir_ + "/browser.sh";
    std::ofstream(skript) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" << dir_
                          << "/browser.neu'\nmv '" << dir_ << "/browser.neu' '" << dir_ << "/browser'\n";
    ::chmod(skript.c_str(), 0755);
    return skript;
  }
  // Waits up to 100 times 50 ms, about 5 seconds, for the recording; empty if none came.
  std::string warteAufRekorder() {
    for (int i = 0; i < 100; ++i) {
      std::string r = lies(dir_ + "/browser");
      if (!r.empty()) return r;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  std::string dir_, daten_;
  pid_t dienst_ = -1;
};

// The status output starts with the version line and shows the account, module and signature lines
// of a running service.
TEST_F(DienstBefehle, StatusZeigtSeineZeilen) {
  starteDienst(kKonfig);
  Lauf l = starte({{"status"}});
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(l.aus.rfind("Norva Security 1.0.0 – ", 0), 0u) << l.aus;
  EXPECT_NE(l.aus.find("\nKonto:       nicht verbunden\n"), std::string::npos) << l.aus;
  EXPECT_NE(l.aus.find("\n  web_schutz   aus\n"), std::string::npos) << l.aus;
  EXPECT_NE(l.aus.find("\nSignaturen:  "), std::string::npos) << l.aus;
}

TEST_F(DienstBefehle, ScanMitFortschrittNurAufDemTerminal) {
  starteDienst(kKonfig);
  // Enough to read that the scan outlasts a few polls (sparse files cost
  // no disk), and the test file. A tree of its own for every run, so the
  // result cache does not shorten the second one.
  auto baum = [&](const std::string& name) {
    // A deep path, so the progress line at 60 columns has to shorten it; 120 sparse files of 9u <<
    // 20 = 9,437,184 bytes each plus eicar.com give the 121 files and 1 threat of the final line.
    const std::string b = dir_ + "/" + name + "/ein/recht/langer/pfad/damit/er/gekuerzt/wird";
    std::filesystem::create_directories(b);
    for (int i = 0; i < 120; ++i) {
      const std::string f = b + "/f" + std::to_string(i);
      std::ofstream(f).close();
      std::filesystem::resize_file(f, 9u << 20);
    }
    std::ofstream(b + "/eicar.com") << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    return dir_ + "/" + name;
  };

  // Standard output has the progress percentages and the final line in both runs; the bar on
  // standard error appears only on a terminal.
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    Aufruf a{{"scan", baum(terminal ? "tty" : "rohr")}};
    a.errAufTerminal = terminal;
    a.env = {"TERM=xterm"};
    Lauf l = starte(a);
    EXPECT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.aus.rfind("Scan gestartet ", 0), 0u) << l.aus;
    EXPECT_NE(l.aus.find(" %  "), std::string::npos) << "no progress: " << l.aus;
    const std::string ende = "\rFertig: 121 Dateien, 1 Bedrohungen\n";
    ASSERT_GE(l.aus.size(), ende.size());
    EXPECT_EQ(l.aus.substr(l.aus.size() - ende.size()), ende) << l.aus;
    if (!terminal) {
      EXPECT_EQ(l.err, "");
      continue;
    }
    // Bar, percentage, files and the current path, erased at the end.
    EXPECT_NE(l.err.find("\r["), std::string::npos) << l.err;
    EXPECT_NE(l.err.find(" Dateien  0:0"), std::string::npos) << l.err;
    EXPECT_NE(l.err.find("…"), std::string::npos) << "no cut path: " << l.err;
    ASSERT_GE(l.err.size(), 4u);
    // The bar line is erased at the end with a carriage return and the erase-to-end-of-line
    // sequence.
    EXPECT_EQ(l.err.substr(l.err.size() - 4), "\r\x1b[K") << l.err;
  }
  // TERM=dumb: nothing on the terminal either.
  Aufruf dumm{{"scan", baum("dumm")}};
  // With TERM=dumb, standard error stays empty although it is a terminal.
  dumm.errAufTerminal = true;
  dumm.env = {"TERM=dumb"};
  Lauf l = starte(dumm);
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.err, "");
}

// With no service and no lokal.token, the program scans a given path itself and only reports,
// while "voll" fails with exit code 1.
TEST_F(DienstBefehle, OhneDienstUndTokenDirektScanAberNichtVoll) {
  std::filesystem::create_directories(dir_ + "/baum");
  std::ofstream(dir_ + "/baum/a.txt") << "hallo";
  Lauf l = starte({{"scan", dir_ + "/baum"}});
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(l.aus, "1 Dateien, 0 Funde (ohne Dienst: nur gemeldet)\n");
  l = starte({{"scan", "voll"}});
  EXPECT_EQ(l.code, 1);
  EXPECT_EQ(l.aus, "");
  EXPECT_EQ(l.err, "Fehler: Norva-Security-Dienst läuft nicht (kein Token)\n");
}

TEST_F(DienstBefehle, OeffnenGibtGenauEineSitzungsURL) {
  starteDienst(kKonfig);
  Aufruf a{{"oeffnen"}};
  a.env = {"BROWSER=" + rekorder()};
  Lauf l = starte(a);
  EXPECT_EQ(l.code, 0) << l.err;
  const std::string r = warteAufRekorder();
  ASSERT_EQ(r.rfind("1\nhttp://127.0.0.1:47811/?code=", 0), 0u) << r;
  const std::string pfad = r.substr(std::string("1\nhttp://127.0.0.1:47811").size(),
                                    r.size() - std::string("1\nhttp://127.0.0.1:47811").size() - 1);
  httplib::Client c("127.0.0.1", kPort);
  auto antwort = c.Get(pfad);
  ASSERT_TRUE(antwort);
  // The code URL is answered with a 303 redirect that sets the session cookie.
  EXPECT_EQ(antwort->status, 303);
  EXPECT_NE(antwort->get_header_value("Set-Cookie").find("kovra_sitzung="), std::string::npos);
}

// A non-administrator on a connected device gets the service's refusal, printed as it is, with
// exit code 1.
TEST_F(DienstBefehle, AnmeldenAlsNutzerAufVerbundenemGeraet) {
  starteDienst(kKonfigVerbunden);
  Aufruf a{{"anmelden", "SCHLUESSEL-1"}};
  a.uid = kNobody;
  Lauf l = starte(a);
  EXPECT_EQ(l.code, 1);
  EXPECT_EQ(l.err, "Fehler: nur_administrator\n");
}

TEST_F(DienstBefehle, AnmeldenLiestDenSchluesselVonDerEingabe) {
  starteDienst(kKonfig);
  const std::string vorher = lies(daten_ + "/konfig.json");
  struct Fall {
    const char* eingabe;
    const char* err;
  } faelle[] = {
      // The agent refuses (this build cannot enrol) after taking the key.
      {"  SCHLUESSEL-1 \nzweite Zeile\n",
       "Fehler: Die Anmeldung an einem Verwaltungsserver ist in dieser Version noch nicht verfügbar.\n"},
      {"", "Fehler: Installationsschlüssel fehlt\n"},
      {"   \n", "Fehler: Installationsschlüssel fehlt\n"},
  };
  // Only the first line is used, trimmed; empty or blank input counts as a missing key, and every
  // case exits with code 1.
  for (const Fall& f : faelle) {
    Aufruf a{{"anmelden", "-", "--name", "PC"}};
    a.eingabe = f.eingabe;
    Lauf l = starte(a);
    EXPECT_EQ(l.code, 1) << f.eingabe;
    EXPECT_EQ(l.err, f.err) << f.eingabe;
  }
  // konfig.json is byte-identical afterwards, so none of the cases wrote it.
  EXPECT_EQ(lies(daten_ + "/konfig.json"), vorher);
}

// The token files exist but another account holds the port; the client commands must fail without
// sending a byte there or starting the browser.
TEST_F(DienstBefehle, FremderAufDemPortBekommtNichts) {
  std::ofstream(daten_ + "/lokal.token") << "geheim-lokal";
  std::ofstream(daten_ + "/admin.token") << "geheim-admin";
  // A child of another account holds the port and reports each byte it
  // receives through a pipe.
  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  int bereit[2];
  ASSERT_EQ(::pipe(bereit), 0);
  // The child binds as uid 65534 and writes one byte to bereit once it is listening; it then
  // forwards every received byte to rohr until it is killed.
  pid_t fremd = ::fork();
  ASSERT_GE(fremd, 0);
  if (fremd == 0) {
    ::close(rohr[0]);
    ::close(bereit[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int ja = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in adr{};
    adr.sin_family = AF_INET;
    adr.sin_port = htons(kPort);
    adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&adr), sizeof adr) != 0 || ::listen(s, 8) != 0) ::_exit(2);
    (void)!::write(bereit[1], "x", 1);
    for (;;) {
      int k = ::accept(s, nullptr, nullptr);
      if (k < 0) continue;
      char puffer[4096];
      ssize_t r;
      while ((r = ::read(k, puffer, sizeof puffer)) > 0) (void)!::write(rohr[1], puffer, static_cast<size_t>(r));
      ::close(k);
    }
  }
  ::close(rohr[1]);
  ::close(bereit[1]);
  char c;
  // Blocks until the foreign listener holds the port, so the runs below never find it free.
  ASSERT_EQ(::read(bereit[0], &c, 1), 1);
  ::close(bereit[0]);

  Lauf l = starte({{"status"}});
  EXPECT_EQ(l.code, 1);
  EXPECT_EQ(l.err, "Fehler: Norva-Security-Dienst nicht erreichbar\n");
  Aufruf oeffnen{{"oeffnen"}};
  oeffnen.env = {"BROWSER=" + rekorder()};
  l = starte(oeffnen);
  EXPECT_EQ(l.code, 1);
  Aufruf anmelden{{"anmelden", "-"}};
  anmelden.eingabe = "SCHLUESSEL-GEHEIM\n";
  l = starte(anmelden);
  EXPECT_EQ(l.code, 1);

  ::kill(fremd, SIGKILL);
  (void)::waitpid(fremd, nullptr, 0);
  // Every write end of rohr is closed once the child is killed, so the read loop ends at end of
  // file.
  std::string empfangen;
  char puffer[4096];
  ssize_t r;
  while ((r = ::read(rohr[0], puffer, sizeof puffer)) > 0) empfangen.append(puffer, static_cast<size_t>(r));
  ::close(rohr[0]);
  EXPECT_EQ(empfangen, "");
  // Gives a browser started late time to write its recording before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/browser"));
}

TEST_F(DienstBefehle, AntwortDesDienstesWirdGezeigtNichtSelbstAngemeldet) {
  std::ofstream(daten_ + "/konfig.json") << kKonfig;
  std::ofstream(daten_ + "/lokal.token") << "lokal";
  const std::string vorher = lies(daten_ + "/konfig.json");
  struct stat st0{};
  ASSERT_EQ(::stat((daten_ + "/konfig.json").c_str(), &st0), 0);
  // The test's own listener, running as root like the test, answers the enrolment with 401; the
  // client must show that text and not enrol by itself.
  Lauscher l(http("401 Unauthorized", R"({"fehler":"Token ungültig"})"));
  ASSERT_TRUE(l.Bereit());
  Lauf lauf = starte({{"anmelden", "SCHLUESSEL-1", "--server", "https://s.example"}});
  EXPECT_EQ(lauf.code, 1);
  EXPECT_EQ(lauf.err, "Fehler: Token ungültig\n");
  // The request body carries the key, an empty name and the server from the flag, in that order.
  EXPECT_NE(l.Empfangen().find(R"("Schluessel":"SCHLUESSEL-1","Name":"","Server":"https://s.example")"),
            std::string::npos)
      << l.Empfangen();
  struct stat st1{};
  ASSERT_EQ(::stat((daten_ + "/konfig.json").c_str(), &st1), 0);
  EXPECT_EQ(lies(daten_ + "/konfig.json"), vorher);
  // Same inode and same modification time: the file was not even replaced with equal content.
  EXPECT_EQ(st1.st_ino, st0.st_ino);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
}

TEST_F(DienstBefehle, StatusGegenUnvollstaendigeAntworten) {
  std::ofstream(daten_ + "/lokal.token") << "lokal";
  struct Fall {
    const char* was;
    std::string antwort;
    int code;
    std::string aus, err;
  } faelle[] = {
      {"only a version", http("200 OK", R"({"version":"9.9"})"), 0,
       "Norva Security 9.9 – \nKonto:       nicht verbunden\n", ""},
      {"wrong types", http("200 OK", R"({"version":1,"gesamt":true,"verbunden":1,"module":"x","status":[]})"), 0,
       "Norva Security  – \nKonto:       nicht verbunden\n", ""},
      {"connected with modules",
       http("200 OK", R"({"gesamt":"geschuetzt","verbunden":true,"konto":{"name":"Firma"},
                         "module":{"echtzeit":{"an":true}},"status":{"probleme":[{"text":"Alt"}]}})"),
       0,
       "Norva Security  – ✓ Geschützt\nKonto:       Firma\n  echtzeit     an\n  web_schutz   aus\n"
       "  ransomware   aus\n  autostart    aus\n  ! Alt\n",
       ""},
      {"not JSON", http("200 OK", "<html>", "text/html"), 1, "", ""},
      {"error answer not JSON", http("502 Bad Gateway", "<html>", "text/html"), 1, "",
       "Fehler: 502 Bad Gateway\n"},
      {"error answer", http("401 Unauthorized", R"({"fehler":"token"})"), 1, "", "Fehler: token\n"},
  };
  // One listener serves all cases; Antwort swaps its reply before each run.
  Lauscher l("");
  ASSERT_TRUE(l.Bereit());
  for (const Fall& f : faelle) {
    l.Antwort(f.antwort);
    Lauf lauf = starte({{"status"}});
    EXPECT_EQ(lauf.code, f.code) << f.was;
    EXPECT_EQ(lauf.aus, f.aus) << f.was;
    // For a failed run with no expected text, only the "Fehler: " prefix is checked.
    if (f.code == 0 || !f.err.empty()) {
      EXPECT_EQ(lauf.err, f.err) << f.was;
    } else {
      EXPECT_EQ(lauf.err.rfind("Fehler: ", 0), 0u) << f.was;
    }
  }
}

}  // namespace
}  // namespace norva::cmd
