// Ransomware protection through the running service: a temporary account
// made by the test, its Documents folder protected, and a program of that
// user that rewrites 25 documents with random bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/norva-security/programm_testbau.h"

#include "agent/basis/json.h"
#include "agent/ereignisse/ereignis.h"
#include "agent/ransomware/liste.h"
#include "agent/ransomware/ransomware.h"

namespace norva::cmd {
namespace {

using namespace std::chrono_literals;

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs a program and waits for it; its exit status.
int fuehreAus(std::vector<std::string> a) {
  // Returns -1 when fork fails or the program dies by a signal, and 127 when execv fails. All
  // three standard streams go to /dev/null.
  const pid_t p = ::fork();
  if (p < 0) return -1;
  if (p == 0) {
    int nul = ::open("/dev/null", O_RDWR);
    ::dup2(nul, 0);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int s = 0;
  ::waitpid(p, &s, 0);
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// GET on the service's local interface; the whole answer, head and body.
std::string hole(const std::string& pfad, const std::string& token) {
  // A hand-written HTTP/1.1 request over a raw socket. Connection: close lets the read loop run
  // until the server closes, so the whole response is collected without parsing any length.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(47811);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string antwort;
  // Each read waits at most 30 s, so a server that never closes ends the loop with a read error
  // instead of hanging it.
  timeval frist{30, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof(frist));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    const std::string anfrage = "GET " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nAuthorization: Bearer " + token +
                                "\r\nConnection: close\r\n\r\n";
    if (::write(s, anfrage.data(), anfrage.size()) == static_cast<ssize_t>(anfrage.size())) {
      char puffer[4096];
      for (ssize_t n; (n = ::read(s, puffer, sizeof(puffer))) > 0;) antwort.append(puffer, static_cast<size_t>(n));
    }
  }
  ::close(s);
  return antwort;
}

class RansomwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating a test account needs useradd; without it the test is skipped.
    if (!std::filesystem::exists("/usr/sbin/useradd")) GTEST_SKIP() << "no useradd";
    char muster[] = "/tmp/norva-rw-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
    // mkdtemp creates the directory with mode 0700. Opening it to 0755 lets the test user reach
    // its home below it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    daten_ = dir_ + "/daten";
    std::mt19937 g(std::random_device{}());
    // A random suffix makes a clash with an existing account or a parallel run unlikely.
    name_ = "norvatest" + std::to_string(g() % 1000000000);
    home_ = dir_ + "/home/" + name_;
    std::filesystem::create_directories(home_ + "/Documents");
    // -M creates no home directory; the test made it under dir_ and hands it to the user with
    // chown below.
    ASSERT_EQ(fuehreAus({"/usr/sbin/useradd", "-M", "-d", home_, "-s", "/bin/bash", name_}), 0);
    // Set only after useradd has succeeded, so TearDown deletes only an account this test created.
    angelegt_ = true;
    const passwd* pw = ::getpwnam(name_.c_str());
    ASSERT_NE(pw, nullptr);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    for (const std::string& p : {home_, home_ + "/Documents"}) ASSERT_EQ(::chown(p.c_str(), uid_, gid_), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
    // The service keeps its decoys across a stop; the list says where.
    if (!daten_.empty()) ransomware::KoederEntfernen(daten_ + "/koeder.json");
    if (angelegt_) (void)fuehreAus({"/usr/sbin/userdel", name_});
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  void starte() {
    const std::string err = dir_ + "/err";
    // No watched folders of its own: the decoys go to the test account's
    // documents, as the service finds them for every user.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "KOVRA_SPRACHE=de", "KOVRA_DATEN=" + daten_,
                                          "KOVRA_HOSTS=" + dir_ + "/hosts", "HOME=" + dir_};
    pid_ = testbau::StarteProgramm({"dienst"}, env, err);
    ASSERT_GE(pid_, 0);
  }

  // The user's program: walks Documents, writes 25 files with random bytes
  // and keeps the folder open until it is ended.
  pid_t burst() {
    // The contents are prepared before fork, so the child only drops privileges and writes. The
    // fixed seed gives the same 25 blocks of 8192 bytes on every run.
    std::vector<std::string> inhalte;
    std::mt19937 g(27);
    for (int i = 0; i < 25; ++i) {
      std::string s(8192, '\0');
      for (char& c : s) c = static_cast<char>(g() & 0xFF);
      inhalte.push_back(std::move(s));
    }
    const std::string dok = home_ + "/Documents";
    const pid_t p = ::fork();
    if (p != 0) return p;
    // Supplementary groups are cleared first, then the group and then the user are set, because
    // after setuid the process could no longer change its groups. Any failure ends the child with
    // status 1.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(1);
    const int ordner = ::open(dok.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 25; ++i) {
      const std::string n = "bericht" + std::to_string(i) + ".odt";
      // Files are created relative to the directory descriptor. If opening Documents failed, every
      // openat fails too and nothing is written.
      const int f = ::openat(ordner, n.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f >= 0 && ::write(f, inhalte[i].data(), inhalte[i].size()) > 0) ::close(f);
    }
    for (;;) ::pause();
  }

  std::string dir_, daten_, name_, home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool angelegt_ = false;
  pid_t pid_ = -1;
};

TEST_F(RansomwareTest, BurstWirdGemeldetMitProzess) {
  starte();
  const std::string koeder = home_ + "/Documents/" + std::string(ransomware::kKoederName);
  bool da = false;
  // Waits up to 600 × 100 ms, about a minute, for the service to place its decoy in the user's
  // Documents.
  for (int i = 0; i < 600 && !da; ++i) {
    std::this_thread::sleep_for(100ms);
    da = std::filesystem::exists(koeder);
  }
  ASSERT_TRUE(da) << lies(dir_ + "/err");
  struct stat st {};
  ASSERT_EQ(::lstat(koeder.c_str(), &st), 0);
  // The decoy must belong to the user and have mode 0644. lstat is used, so a symbolic link at
  // that name would fail the mode check.
  EXPECT_EQ(st.st_uid, uid_);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The watcher may start a moment after the decoy is laid out.
  std::this_thread::sleep_for(1s);

  const pid_t b = burst();
  ASSERT_GT(b, 0);
  std::optional<ereignisse::Ereignis> verdacht;
  // Reads the events file every 100 ms. A file that is missing or does not parse is skipped, and
  // the last matching event in the list wins.
  for (int i = 0; i < 600 && !verdacht; ++i) {
    std::this_thread::sleep_for(100ms);
    auto l = ereignisse::ListeAusText(lies(daten_ + "/ereignisse.json"));
    if (!l) continue;
    for (const auto& e : *l) {
      if (e.Art == "ransomware_verdacht") verdacht = e;
    }
  }
  ::kill(b, SIGKILL);
  ::waitpid(b, nullptr, 0);
  ASSERT_TRUE(verdacht) << lies(daten_ + "/ereignisse.json");
  const auto& d = verdacht->Daten;
  EXPECT_EQ(d.at("grund"), "massenaenderung");
  // The event counts all 25 files, while its path list holds only 20 of them.
  EXPECT_EQ(d.at("anzahl"), 25);
  EXPECT_EQ(d.at("pfade").size(), 20u);
  ASSERT_EQ(d.count("prozess"), 1u);
  // The child was forked without exec, so its name is that of the test binary itself, and the
  // reported pid must be the child's.
  EXPECT_EQ(d.at("prozess").at("name"), "norva_cmd_test");
  EXPECT_EQ(d.at("prozess").at("pid"), b);

  std::string token = lies(daten_ + "/lokal.token");
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  const std::string meldungen = hole("/lokal/meldungen?ab=0", token);
  EXPECT_NE(meldungen.find("Ransomware-Verdacht"), std::string::npos) << meldungen;
  // The notice fetched over the local interface must name the process that the service found.
  EXPECT_NE(meldungen.find(" Verdächtiger Prozess: norva_cmd_test\""), std::string::npos) << meldungen;
}

}  // namespace
}  // namespace norva::cmd
