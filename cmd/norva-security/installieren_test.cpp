// The program as systemd runs it (INVOCATION_ID and NOTIFY_SOCKET set) and
// the install words' refusals, through the built program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace norva::cmd {
namespace {

using namespace std::chrono_literals;

// Reads a whole file. A file that cannot be opened yields an empty string, which the assertions
// treat as no output.
std::string lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class SystemdDienstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva-systemd-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
    // The test takes the place of the service manager's notification endpoint: a datagram socket
    // bound at dir_/notify, whose path each child receives in NOTIFY_SOCKET.
    sock_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path has a fixed size. Copying at most one byte less keeps the path terminated, because
    // a{} zeroed the whole struct.
    std::strncpy(a.sun_path, (dir_ + "/notify").c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void TearDown() override {
    // A child still running after a failed assertion is killed and reaped, so it does not outlive
    // the test.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
    if (sock_ >= 0) ::close(sock_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Starts the program with `args` and a clean environment plus `mehr`;
  // standard error goes to dir_/err, standard output to dir_/aus.
  void starte(const std::vector<std::string>& args, const std::vector<std::string>& mehr) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int aus = ::open((dir_ + "/aus").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Standard input is /dev/null so the program cannot block reading it.
      int nul = ::open("/dev/null", O_RDONLY);
      ::dup2(nul, 0);
      ::dup2(aus, 1);
      ::dup2(err, 2);
      std::vector<std::string> a = {NORVA_PROGRAMM};
      a.insert(a.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& s : a) argv.push_back(s.data());
      argv.push_back(nullptr);
      // The environment is built from scratch, so no variable of the test process reaches the
      // program.
      std::vector<std::string> e = {"PATH=/usr/bin:/bin", "HOME=" + dir_};
      e.insert(e.end(), mehr.begin(), mehr.end());
      std::vector<char*> envp;
      for (auto& s : e) envp.push_back(s.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  std::string naechste(std::chrono::milliseconds frist) {
    pollfd p{sock_, POLLIN, 0};
    // Returns an empty string when nothing arrives within frist or poll fails, so a comparison
    // with "READY=1" fails instead of blocking.
    if (::poll(&p, 1, static_cast<int>(frist.count())) != 1) return "";
    char puffer[512];
    const ssize_t n = ::recv(sock_, puffer, sizeof puffer, 0);
    return n > 0 ? std::string(puffer, static_cast<size_t>(n)) : "";
  }

  // Polls with WNOHANG every 50 ms, at most 1200 times, which is about 60 s. It returns -1 on
  // timeout or death by a signal, and clears pid_ so TearDown does not signal an already reaped
  // pid.
  int warteEnde() {
    for (int i = 0; i < 1200; ++i) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  std::string dir_;
  int sock_ = -1;
  pid_t pid_ = -1;
};

TEST_F(SystemdDienstTest, BereitUndSigterm) {
  const std::string daten = dir_ + "/daten";
  // The data, hosts and realtime-location variables all point below dir_, so the service touches
  // nothing outside the test directory.
  starte({"dienst"}, {"INVOCATION_ID=00112233445566778899aabbccddeeff", "NOTIFY_SOCKET=" + dir_ + "/notify",
                      "KOVRA_SPRACHE=de", "KOVRA_DATEN=" + daten, "KOVRA_HOSTS=" + dir_ + "/hosts",
                      "KOVRA_ECHTZEIT_ORTE=" + dir_ + "/echtzeit"});
  // The first datagram must be READY=1 within 120 s. If it is not, the agent log is printed to
  // show why.
  ASSERT_EQ(naechste(120s), "READY=1") << lies(daten + "/agent.log");
  EXPECT_TRUE(std::filesystem::exists(daten + "/lokal.token"));
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  // SIGTERM has to produce STOPPING=1, then exit status 0 and nothing on standard error.
  EXPECT_EQ(naechste(30s), "STOPPING=1");
  EXPECT_EQ(warteEnde(), 0);
  EXPECT_EQ(lies(dir_ + "/err"), "");
  const std::string log = lies(daten + "/agent.log");
  EXPECT_NE(log.find(" startet (Daten: " + daten + ")\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Norva Security beendet\n"), std::string::npos) << log;
}

// The installed service would not use a data directory or hosts file from
// this environment: installing and removing with one set are refused
// before anything is touched.
TEST_F(SystemdDienstTest, InstallierenMitFremdemOrtWirdAbgelehnt) {
  struct Fall {
    std::string wort, variable, sprache, meldung;
  };
  // The two cases use different words, variables and languages, so both message texts are checked.
  const Fall faelle[] = {
      {"installieren", "KOVRA_DATEN", "de",
       "Fehler: KOVRA_DATEN ist gesetzt, der installierte Dienst verwendet es nicht; bitte ohne KOVRA_DATEN aufrufen\n"},
      {"deinstallieren", "KOVRA_HOSTS", "en",
       "Error: KOVRA_HOSTS is set, which the installed service does not use; please run without KOVRA_HOSTS\n"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.wort);
    starte({f.wort}, {"KOVRA_SPRACHE=" + f.sprache, f.variable + "=" + dir_ + "/anderswo"});
    EXPECT_EQ(warteEnde(), 1);
    EXPECT_EQ(lies(dir_ + "/err"), f.meldung);
    // The directory named by the variable must not exist afterwards, which shows that the refusal
    // comes before any file work.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/anderswo"));
  }
}

}  // namespace
}  // namespace norva::cmd
