#include "agent/dienst/starten.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/basis/datei.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/dienst/sdnotify.h"

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

// The service manager's end of the notification protocol: a datagram
// socket named in NOTIFY_SOCKET, with INVOCATION_ID set, for the test's life.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& pfad) {
    s_ = basis::Fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, pfad.c_str(), sizeof a.sun_path - 1);
    gebunden_ = ::bind(s_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::setenv("NOTIFY_SOCKET", pfad.c_str(), 1);
    ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("INVOCATION_ID");
  }
  bool gebunden() const { return gebunden_; }
  // The next message, or "" when none came within `frist`.
  std::string naechste(std::chrono::milliseconds frist) {
    pollfd p{s_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(frist.count())) != 1) return "";
    char puffer[512];
    const ssize_t n = ::recv(s_.get(), puffer, sizeof puffer, 0);
    return n > 0 ? std::string(puffer, static_cast<size_t>(n)) : "";
  }

 private:
  basis::Fd s_;
  bool gebunden_ = false;
};

TEST(SdNotifyTest, OhneSocketWirdNichtsGesendet) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(Benachrichtige("READY=1").ok());
  ::unsetenv("INVOCATION_ID");
  EXPECT_FALSE(VonSystemdGestartet());
}

TEST(SdNotifyTest, UnbrauchbarerSocketIstEinFehler) {
  TestDaten t;
  for (const std::string& name : std::vector<std::string>{"relativ/pfad", t.wurzel() + "/fehlt", std::string(200, '/')}) {
    SCOPED_TRACE(name);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_FALSE(Benachrichtige("READY=1").ok());
  }
  ::unsetenv("NOTIFY_SOCKET");
}

TEST(SdNotifyTest, AbstrakterName) {
  basis::Fd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "norva-test-" + std::to_string(::getpid());
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  ::setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
  ASSERT_TRUE(Benachrichtige("STOPPING=1").ok());
  ::unsetenv("NOTIFY_SOCKET");
  char puffer[64];
  const ssize_t n = ::recv(s.get(), puffer, sizeof puffer, MSG_DONTWAIT);
  EXPECT_EQ(std::string(puffer, n > 0 ? static_cast<size_t>(n) : 0), "STOPPING=1");
}

TEST(StartenTest, AlsDienstBereitUndStoppt) {
  TestDaten t;
  NotifySocket sd(t.wurzel() + "/notify");
  ASSERT_TRUE(sd.gebunden());
  const basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  Wirt w;
  w.TeileBauen = [&t] { return TestTeile(t); };
  auto code = std::async(std::launch::async, [&] { return Starte(false, ctx, w); });
  EXPECT_EQ(sd.naechste(60s), "READY=1");
  ctx.Abbrechen();  // what SIGTERM does
  EXPECT_EQ(sd.naechste(30s), "STOPPING=1");
  EXPECT_EQ(code.get(), kCodeOk);
  const std::string log = LiesGanz(t.in("agent.log"));
  EXPECT_THAT(log, testing::HasSubstr(" startet (Daten: " + t.daten() + ")\n"));
  EXPECT_THAT(log, testing::HasSubstr(" Norva Security beendet\n"));
}

class RueckfallUpdater final : public Updater {
 public:
  bool BeimStart() override { return true; }
};

// An agent that ends by itself: its code is the service's, and systemd
// never hears READY.
TEST(StartenTest, EndeDesAgentenGibtSeinenCode) {
  struct Fall {
    const char* name;
    bool rueckfall;
    bool kaputteKonfig;
    int code;
    const char* zeile;
  };
  const Fall faelle[] = {
      {"Rückfall nach einem Update", true, false, kCodeNeustart, " Rückfall auf vorige Version, Neustart\n"},
      {"Konfiguration beschädigt", false, true, kCodeStartFehler, " Start fehlgeschlagen: Konfiguration: "},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    TestDaten t;
    NotifySocket sd(t.wurzel() + "/notify");
    if (f.kaputteKonfig) {
      std::filesystem::create_directories(t.daten());
      std::filesystem::permissions(t.daten(), std::filesystem::perms::owner_all);
      SchreibeGanz(t.in("konfig.json"), "{ kaputt");
    }
    Wirt w;
    w.TeileBauen = [&] {
      Teile teile = TestTeile(t);
      if (f.rueckfall) teile.Updater = std::make_shared<RueckfallUpdater>();
      return teile;
    };
    EXPECT_EQ(Starte(false, basis::Kontext::Hintergrund().Kind(), w), f.code);
    EXPECT_EQ(sd.naechste(0ms), "");
    EXPECT_THAT(LiesGanz(t.in("agent.log")), testing::HasSubstr(f.zeile));
  }
}

// A task that ignores the stop keeps the life from ending: after the
// host's wait the process ends with 0 all the same.
class Stur final : public Aufgabe {
 public:
  void Lauf(const basis::Kontext&) override { std::this_thread::sleep_for(30s); }
};

// Runs the host with that task and stops it as soon as it is ready.
void laufeStur(const TestDaten& t) {
  const basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  Wirt w;
  w.StopFrist = 200ms;
  w.TeileBauen = [&t, ctx] {
    Teile teile = TestTeile(t);
    teile.Aufgaben = {{"stur", std::make_shared<Stur>()}};
    teile.StopBudget = 25s;
    teile.Bereit = [ctx] { ctx.Abbrechen(); };
    return teile;
  };
  (void)Starte(false, ctx, w);
  std::_Exit(7);  // not reached: the host ends the process
}

TEST(StartenDeathTest, StoppUeberDieFristEndetMitNull) {
  // The child works in the parent's data directory, which the parent
  // removes; "fast" keeps it from running the test (and making its own
  // folder) a second time.
  GTEST_FLAG_SET(death_test_style, "fast");
  TestDaten t;
  EXPECT_EXIT(laufeStur(t), testing::ExitedWithCode(0), "");
  EXPECT_THAT(LiesGanz(t.in("agent.log")), testing::HasSubstr(" Stopp nicht rechtzeitig beendet, Prozess endet\n"));
}

}  // namespace
}  // namespace norva::dienst
