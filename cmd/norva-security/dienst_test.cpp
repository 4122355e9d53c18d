// Runs the service in the foreground as a user would try it: its own data
// directory, stopped with SIGTERM or Ctrl+C by its process id.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/norva-security/programm_testbau.h"

namespace norva::cmd {
namespace {

using namespace std::chrono_literals;

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class DienstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva-dienst-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
    daten_ = dir_ + "/neu/daten";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Starts `norva-security dienst [args]` with a clean environment; its
  // standard error goes to dir_/err.
  void starte(const std::vector<std::string>& args) {
    const std::string err = dir_ + "/err";
    std::vector<std::string> a = {"dienst"};
    a.insert(a.end(), args.begin(), args.end());
    pid_ = testbau::StarteProgramm(a, testbau::DienstUmgebung(dir_, daten_), err);
    ASSERT_GE(pid_, 0);
  }

  // Waits until the service has written its local token (it is ready).
  bool warteBereit() {
    for (int i = 0; i < 600; ++i) {
      if (std::filesystem::exists(daten_ + "/lokal.token")) return true;
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits for the end of the service and returns its exit code (-1 when
  // it was ended by a signal or did not end within a minute).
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

  std::string dir_, daten_;
  pid_t pid_ = -1;
};

TEST_F(DienstTest, VordergrundSchuetztDenOrdnerUndEndetMitSigterm) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // A second start finds the data of the first; its token is new.
    std::filesystem::remove(daten_ + "/lokal.token");
    starte({"--vordergrund"});
    ASSERT_TRUE(warteBereit()) << lies(dir_ + "/err");
    ASSERT_EQ(::kill(pid_, sig), 0);
    EXPECT_EQ(warteEnde(), 0);
    const std::string err = lies(dir_ + "/err");
    EXPECT_NE(err.find(" Norva Security 1.0.0 startet (Daten: " + daten_ + ")\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" Norva Security beendet\n"), std::string::npos) << err;
    const std::string log = lies(daten_ + "/agent.log");
    EXPECT_NE(log.find("startet (Daten: "), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(::stat(daten_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    for (const char* name : {"konfig.json", "lokal.token", "admin.token", "zustand.json", "ereignisse.json",
                             "agent.log"}) {
      EXPECT_TRUE(std::filesystem::exists(daten_ + "/" + name)) << name;
    }
    EXPECT_EQ(lies(daten_ + "/lokal.token").size(), 43u);
  }
}

TEST_F(DienstTest, OhneVordergrundNurInDieLogdatei) {
  starte({});
  ASSERT_TRUE(warteBereit());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(warteEnde(), 0);
  EXPECT_EQ(lies(dir_ + "/err"), "");
  EXPECT_NE(lies(daten_ + "/agent.log").find("Norva Security beendet"), std::string::npos);
}

TEST_F(DienstTest, BeschaedigteKonfigurationEndetMitEins) {
  std::filesystem::create_directories(daten_);
  ::chmod(daten_.c_str(), 0700);
  std::ofstream(daten_ + "/konfig.json") << "{ kaputt";
  starte({"--vordergrund"});
  EXPECT_EQ(warteEnde(), 1);
  const std::string err = lies(dir_ + "/err");
  EXPECT_NE(err.find(" Start fehlgeschlagen: Konfiguration: "), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(daten_ + "/lokal.token"));
}

TEST_F(DienstTest, BeschaedigterZustandUndCacheHaltenNichtAuf) {
  std::filesystem::create_directories(daten_);
  ::chmod(daten_.c_str(), 0700);
  std::ofstream(daten_ + "/zustand.json") << "\x01\x02 kein json";
  std::ofstream(daten_ + "/cache.db") << std::string(4096, 'z');
  starte({"--vordergrund"});
  ASSERT_TRUE(warteBereit()) << lies(dir_ + "/err");
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(warteEnde(), 0);
  EXPECT_EQ(lies(daten_ + "/zustand.json"), "{\n \"geplant\": {},\n \"funde\": null\n}");
}

}  // namespace
}  // namespace norva::cmd
