#include "agent/scanner/orte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent/pfade/pfade.h"

extern char** environ;

namespace norva::scanner {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Sets or removes an environment variable for the life of the object.
class Umgebung {
 public:
  Umgebung(const char* name, std::optional<std::string> wert) : name_(name) {
    if (const char* alt = std::getenv(name)) alt_ = alt;
    if (wert) {
      ::setenv(name, wert->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Umgebung() {
    if (alt_) {
      ::setenv(name_, alt_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> alt_;
};

// A temporary tree; for the quick-scan list it stands for "/".
class OrteBaum : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva_orte_XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    w_ = fs::canonical(muster).string();
  }
  void TearDown() override { fs::remove_all(w_); }

  std::string p(std::string_view rel) const { return w_ + std::string(rel); }
  void ordner(std::string_view rel) const { fs::create_directories(p(rel)); }
  void datei(std::string_view rel, std::string_view inhalt = "") const {
    fs::create_directories(fs::path(p(rel)).parent_path());
    std::ofstream(p(rel), std::ios::binary) << inhalt;
  }
  // A link <rel> pointing at `ziel`, which need not exist.
  void link(std::string_view rel, const std::string& ziel) const {
    fs::create_directories(fs::path(p(rel)).parent_path());
    fs::create_symlink(ziel, p(rel));
  }

  std::string w_;
};

TEST_F(OrteBaum, LaufendeProgrammeAusProc) {
  datei("/echt (deleted)");  // a file really named so, still in place
  link("/proc/1/exe", "/usr/lib/systemd/systemd");
  link("/proc/3/exe", "/opt/app/bin/app");
  link("/proc/8/exe", "/srv/weg (deleted)");
  link("/proc/9/exe", p("/echt (deleted)"));
  link("/proc/20/exe", "/home/anna/bin/werkzeug");
  link("/proc/100/exe", "/home/anna/bin/werkzeug");
  link("/proc/150/exe", "/home/anna/bin/werkzeug (deleted)");
  link("/proc/12/exe", "relativ/pfad");
  link("/proc/15/exe", "/bin/sh");
  link("/proc/16/exe", "/opt/norva-security/norva-security");
  link("/proc/99999999999999999999999/exe", "/srv/ueberlauf");
  link("/proc/abc/exe", "/srv/kein-prozess");
  link("/proc/self", "20");
  datei("/proc/13/exe", "keine Verknuepfung");
  ordner("/proc/14");

  // By number, not by name: 3 comes before 20 and 100.
  EXPECT_THAT(laufendeProgramme(p("/proc")),
              ElementsAre("/opt/app/bin/app", "/srv/weg", p("/echt (deleted)"), "/home/anna/bin/werkzeug"));
}

TEST_F(OrteBaum, OhneProcKeineProgramme) { EXPECT_THAT(laufendeProgramme(p("/proc")), IsEmpty()); }

// Child processes that are killed and reaped on every way out of the test.
class Kinder {
 public:
  ~Kinder() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  bool starte(const std::string& programm) {
    std::string name = programm;
    std::string dauer = "600";
    char* argv[] = {name.data(), dauer.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, programm.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    pids_.push_back(pid);
    return true;
  }

 private:
  std::vector<pid_t> pids_;
};

// The running system: a copy of sleep started twice from a temporary
// folder is listed once; nothing from the system folders is.
TEST_F(OrteBaum, LaufendeProgrammeDesSystems) {
  const std::string kopie = p("/schlaefer");
  fs::copy_file("/bin/sleep", kopie);
  fs::permissions(kopie, fs::perms::owner_all);
  Kinder kinder;
  ASSERT_TRUE(kinder.starte(kopie));
  ASSERT_TRUE(kinder.starte(kopie));

  // posix_spawn returns once the child has run exec, so /proc shows the copy.
  auto liste = laufendeProgramme();
  EXPECT_EQ(std::count(liste.begin(), liste.end(), kopie), 1);
  for (const auto& programm : liste) {
    EXPECT_FALSE(pfade::Systemverzeichnis(programm)) << programm;
  }

  // Removed while it runs, it is still named by the path it had.
  fs::remove(kopie);
  liste = laufendeProgramme();
  EXPECT_EQ(std::count(liste.begin(), liste.end(), kopie), 1);
  EXPECT_EQ(std::count(liste.begin(), liste.end(), kopie + " (deleted)"), 0);
}

class SchnellOrteBaum : public OrteBaum {
 protected:
  void SetUp() override {
    OrteBaum::SetUp();
    datei("/etc/login.defs", "UID_MIN 1000\nUID_MAX 60000\n");
    datei("/etc/passwd",
          "root:x:0:0:root:/root:/bin/bash\n"
          "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
          "anna:x:1000:1000:Anna:/home/anna:/bin/bash\n"
          "bob:x:1001:1001:Bob:/home/bob:/bin/zsh\n");
    // Anna's desktop speaks German; her English Desktop folder is not named.
    datei("/home/anna/.config/user-dirs.dirs",
          "# written by xdg-user-dirs-update\n"
          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
          "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
          "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    for (auto o :
         {"/home/anna/Schreibtisch", "/home/anna/Downloads", "/home/anna/Dokumente", "/home/anna/Desktop",
          "/home/anna/.config/autostart", "/home/bob/Downloads", "/home/bob/Desktop", "/home/bob/Documents",
          "/tmp", "/var/tmp", "/dev/shm", "/etc/xdg/autostart"}) {
      ordner(o);
    }
    // Two instances of a program in Anna's downloads, one system program
    // and one elsewhere.
    datei("/home/anna/Downloads/werkzeug");
    link("/proc/42/exe", p("/home/anna/Downloads/werkzeug"));
    link("/proc/43/exe", p("/home/anna/Downloads/werkzeug"));
    link("/proc/44/exe", "/usr/bin/bash");
    link("/proc/45/exe", "/opt/spiel/spiel");
  }

  std::vector<std::string> ohneZusatz() const {
    return {p("/home/anna/Downloads"),
            p("/home/anna/Schreibtisch"),
            p("/home/anna/Dokumente"),
            p("/home/anna/.config/autostart"),
            p("/home/bob/Downloads"),
            p("/home/bob/Desktop"),
            p("/home/bob/Documents"),
            p("/tmp"),
            p("/var/tmp"),
            p("/dev/shm"),
            p("/etc/xdg/autostart"),
            p("/home/anna/Downloads/werkzeug"),
            "/opt/spiel/spiel"};
  }

  Umgebung tmpdir_{"TMPDIR", std::nullopt};
};

TEST_F(SchnellOrteBaum, ReihenfolgeOhneZusatz) {
  EXPECT_THAT(SchnellOrte(nullptr, w_), ElementsAreArray(ohneZusatz()));
}

// A place the supplier names again (a user folder, a running program) keeps
// its first place; empty entries are dropped.
TEST_F(SchnellOrteBaum, ZusatzAmEndeOhneWiederholungen) {
  auto zusatz = [this] {
    return std::vector<std::string>{p("/home/anna/Downloads"), "",
                                    "/opt/spiel/spiel",        "/srv/autostart/programm",
                                    p("/home/anna/Downloads"), "/srv/autostart/programm",
                                    "/srv/autostart/zweites"};
  };
  auto erwartet = ohneZusatz();
  erwartet.push_back("/srv/autostart/programm");
  erwartet.push_back("/srv/autostart/zweites");
  EXPECT_THAT(SchnellOrte(zusatz, w_), ElementsAreArray(erwartet));
}

TEST_F(OrteBaum, SchnellOrteEinesLeerenBaums) {
  Umgebung tmpdir("TMPDIR", std::nullopt);
  EXPECT_THAT(SchnellOrte(nullptr, w_), IsEmpty());
  EXPECT_THAT(SchnellOrte([] { return std::vector<std::string>{"", "/x", "/x"}; }, w_), ElementsAre("/x"));
}

}  // namespace
}  // namespace norva::scanner
