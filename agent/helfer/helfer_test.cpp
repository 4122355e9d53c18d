#include "agent/helfer/helfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/basis/datei.h"

namespace norva::helfer {
namespace {

using basis::Status;

// A data directory of the test's own, and the German texts.
class Umgebung : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva-helfer-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
    ::setenv("KOVRA_DATEN", dir_.c_str(), 1);
    ::setenv("KOVRA_SPRACHE", "de", 1);
  }
  void TearDown() override {
    ::unsetenv("KOVRA_DATEN");
    std::filesystem::remove_all(dir_);
  }
  void schreibe(const std::string& name, const std::string& inhalt) { std::ofstream(dir_ + "/" + name) << inhalt; }
  std::string dir_;
};

// One loopback listener that takes one connection, records what it
// received and answers with fixed bytes. It runs under this process's
// account, which the requests name as trusted (or not, to play a stranger).
class Lauscher {
 public:
  explicit Lauscher(std::string antwort) : antwort_(std::move(antwort)) {
    s_ = basis::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s_.get(), 4) != 0) return;
    socklen_t n = sizeof a;
    ::getsockname(s_.get(), reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    faden_ = std::thread([this] { lauf(); });
  }
  ~Lauscher() {
    ende_ = true;
    if (faden_.joinable()) faden_.join();
  }
  uint16_t Port() const { return port_; }
  // Everything received, once the exchange is over.
  std::string Empfangen() {
    ende_ = true;
    if (faden_.joinable()) faden_.join();
    return empfangen_;
  }

 private:
  void lauf() {
    pollfd p{s_.get(), POLLIN, 0};
    while (!ende_) {
      if (::poll(&p, 1, 50) <= 0) continue;
      basis::Fd k(::accept4(s_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (k.get() < 0) continue;
      // Read the head and as much body as Content-Length names.
      char puffer[65536];
      size_t ende = std::string::npos, laenge = 0;
      pollfd q{k.get(), POLLIN, 0};
      while (::poll(&q, 1, 2000) > 0) {
        ssize_t r = ::read(k.get(), puffer, sizeof puffer);
        if (r <= 0) break;
        empfangen_.append(puffer, static_cast<size_t>(r));
        if (ende == std::string::npos && (ende = empfangen_.find("\r\n\r\n")) != std::string::npos) {
          size_t cl = empfangen_.find("Content-Length: ");
          if (cl != std::string::npos && cl < ende) laenge = std::stoul(empfangen_.substr(cl + 16));
        }
        if (ende != std::string::npos && empfangen_.size() >= ende + 4 + laenge) break;
      }
      // The client may stop reading (a flood): no SIGPIPE for this process.
      for (size_t ab = 0; ab < antwort_.size();) {
        ssize_t w = ::send(k.get(), antwort_.data() + ab, antwort_.size() - ab, MSG_NOSIGNAL);
        if (w <= 0) break;
        ab += static_cast<size_t>(w);
      }
      ::shutdown(k.get(), SHUT_WR);
      return;
    }
  }

  std::string antwort_;
  basis::Fd s_;
  uint16_t port_ = 0;
  std::atomic<bool> ende_{false};
  std::string empfangen_;
  std::thread faden_;
};

std::string http(const std::string& statuszeile, const std::string& koerper) {
  return "HTTP/1.1 " + statuszeile + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(koerper.size()) + "\r\nConnection: close\r\n\r\n" + koerper;
}

Ziel eigenes(uint16_t port) { return Ziel{port, {static_cast<uint32_t>(::geteuid())}}; }

TEST_F(Umgebung, TokenAdminZuerstDannLokal) {
  auto t = Token(false);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.fehler().Ist(ErrKeinToken));
  EXPECT_EQ(t.fehler().Meldung(), "Norva-Security-Dienst läuft nicht (kein Token)");

  schreibe("lokal.token", "  lokal\n");
  EXPECT_EQ(*Token(true), "lokal");
  schreibe("admin.token", "admin\n");
  EXPECT_EQ(*Token(true), "admin");
  EXPECT_EQ(*Token(false), "lokal");
  // An empty file is no token.
  schreibe("admin.token", " \n");
  schreibe("lokal.token", "");
  EXPECT_TRUE(Token(true).fehler().Ist(ErrKeinToken));
}

TEST_F(Umgebung, OhneTokenWirdNichtVerbunden) {
  Lauscher l(http("200 OK", "{}"));
  Status s = Anfrage("GET", "/lokal/zustand", nullptr, nullptr, false, eigenes(l.Port()));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler().Ist(ErrKeinToken));
  EXPECT_EQ(l.Empfangen(), "");
}

TEST_F(Umgebung, AnfrageSendetTokenUndKoerper) {
  schreibe("lokal.token", "lokal");
  schreibe("admin.token", "admin");
  Lauscher l(http("200 OK", R"({"Scan_ID":"x1"})"));
  const basis::Json koerper = {{"art", "voll"}, {"pfade", nullptr}};
  basis::Json antwort;
  Status s = Anfrage("POST", "/lokal/scan", &koerper, &antwort, true, eigenes(l.Port()));
  ASSERT_TRUE(s.ok()) << s.fehler().Meldung();
  EXPECT_EQ(antwort["Scan_ID"], "x1");
  const std::string r = l.Empfangen();
  EXPECT_EQ(r.rfind("POST /lokal/scan HTTP/1.1\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("\r\nAuthorization: Bearer admin\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\n\r\n{\"art\":\"voll\",\"pfade\":null}"), std::string::npos) << r;
}

TEST_F(Umgebung, AntwortenUndIhreFehler) {
  schreibe("lokal.token", "lokal");
  const std::string gross(kAntwortHoechstens, ' ');
  struct Fall {
    const char* was;
    std::string antwort;
    bool mitZiel;
    std::string fehler;  // "" for success; "*" any decoding error
  } faelle[] = {
      {"ok without target", http("200 OK", "kein json"), false, ""},
      {"ok, not JSON", http("200 OK", "kein json"), true, "*"},
      {"error text", http("403 Forbidden", R"({"fehler":"nur_administrator"})"), true, "nur_administrator"},
      {"error member in other case", http("409 Conflict", R"({"Fehler":"scan_laeuft"})"), false, "scan_laeuft"},
      {"empty error text", http("400 Bad Request", R"({"fehler":""})"), true, "400 Bad Request"},
      {"error not JSON", http("502 Bad Gateway", "<html>proxy</html>"), true, "502 Bad Gateway"},
      {"error without reason", "HTTP/1.1 500\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true, "500"},
      {"error with a flood behind it", http("400 Bad Request", R"({"fehler":"kurz"})" + gross), true, "kurz"},
      {"ok with a flood", http("200 OK", "\"" + gross + "\""), true, "*"},
  };
  for (const Fall& f : faelle) {
    Lauscher l(f.antwort);
    basis::Json antwort;
    Status s = Anfrage("GET", "/lokal/zustand", nullptr, f.mitZiel ? &antwort : nullptr, false, eigenes(l.Port()));
    if (f.fehler.empty()) {
      EXPECT_TRUE(s.ok()) << f.was << ": " << s.fehler().Meldung();
      continue;
    }
    ASSERT_FALSE(s.ok()) << f.was;
    EXPECT_FALSE(s.fehler().Ist(ErrNichtErreichbar)) << f.was;
    if (f.fehler != "*") {
      EXPECT_EQ(s.fehler().Meldung(), f.fehler) << f.was;
    }
  }
}

TEST_F(Umgebung, FremderLauscherBekommtNichts) {
  schreibe("lokal.token", "geheim");
  Lauscher l(http("200 OK", "{}"));
  const Ziel fremd{l.Port(), {static_cast<uint32_t>(::geteuid()) + 1}};
  Status s = Anfrage("GET", "/lokal/zustand", nullptr, nullptr, false, fremd);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler().Ist(ErrNichtErreichbar));
  EXPECT_EQ(s.fehler().Meldung(), "Norva-Security-Dienst nicht erreichbar");
  EXPECT_EQ(l.Empfangen(), "");
}

TEST_F(Umgebung, NiemandLauscht) {
  schreibe("lokal.token", "geheim");
  uint16_t port;
  { Lauscher l(""); port = l.Port(); }
  Status s = Anfrage("GET", "/lokal/zustand", nullptr, nullptr, false, eigenes(port));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler().Ist(ErrNichtErreichbar));
}

TEST(Oeffnen, NurDieLokaleOberflaeche) {
  struct Fall {
    const char* url;
    bool erlaubt;
  } faelle[] = {
      {"http://127.0.0.1:47811/?code=abc", true},
      {"http://127.0.0.1:47811/", true},
      {"http://127.0.0.1:47811", false},
      {"http://127.0.0.1:478110/", false},
      {"http://127.0.0.1:47811@boese.example/", false},
      {"https://127.0.0.1:47811/", false},
      {"HTTP://127.0.0.1:47811/", false},
      {"http://localhost:47811/", false},
      {" http://127.0.0.1:47811/", false},
      {"file:///etc/passwd", false},
      {"--help", false},
      {"", false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(OeffnenErlaubt(f.url), f.erlaubt) << f.url;
}

}  // namespace
}  // namespace norva::helfer
