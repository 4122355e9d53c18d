// The users' download folders: the user-dirs file of each user, and the
// lookup the engine keeps.
#include "agent/engine/orte.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/engine/satz_testbau.h"

namespace norva::engine {
namespace {

using testhilfe::TempOrdner;

TEST(OrtGefaehrdet, XdgDatei) {
  const std::string datei =
      "# von xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(xdgDownloadOrdner(datei, "/home/marie"), "/home/marie/Téléchargements");
  EXPECT_EQ(xdgDownloadOrdner("XDG_DOWNLOAD_DIR=\"/daten/ein\"\n", "/home/m"), "/daten/ein");
  // "$HOME/" names the home itself, so the expected result is empty.
  EXPECT_EQ(xdgDownloadOrdner("XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/home/m"), "");
  EXPECT_EQ(xdgDownloadOrdner("XDG_DOWNLOAD_DIR=\"relativ\"\n", "/home/m"), "");
  // An unquoted value is expected to give no folder.
  EXPECT_EQ(xdgDownloadOrdner("XDG_DOWNLOAD_DIR=$HOME/x\n", "/home/m"), "");
  EXPECT_EQ(xdgDownloadOrdner("XDG_DESKTOP_DIR=\"$HOME/x\"\n", "/home/m"), "");
}

// A system under a temporary root: users in its password database, their
// homes and user-dirs files.
class Benutzerbaum : public ::testing::Test {
 protected:
  void datei(const std::string& pfad, const std::string& inhalt) {
    // Parent folders are created first so that nested paths under the temporary root can be
    // written.
    std::filesystem::create_directories(std::filesystem::path(wurzel / pfad).parent_path());
    std::ofstream(wurzel / pfad, std::ios::binary) << inhalt;
  }
  void SetUp() override {
    datei("etc/passwd",
          "root:x:0:0:root:/root:/bin/bash\n"
          "anna:x:1000:1000::/home/anna:/bin/bash\n"
          "bert:x:1001:1001::/home/bert:/bin/bash\n"
          "carl:x:1002:1002::/home/carl:/bin/bash\n"
          "dienst:x:113:120::/home/dienst:/bin/bash\n");  // not a user: no profile
    datei("root/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    datei("home/anna/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    datei("home/bert/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME\"\n");  // turned off
    std::filesystem::create_directories(wurzel / "home/carl");                  // no user-dirs file
    datei("home/dienst/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/ablage\"\n");
  }

  TempOrdner t;
  // Declared after t, so it is initialised from the already-created temporary folder.
  const std::filesystem::path wurzel{t.pfad()};
};

TEST_F(Benutzerbaum, JederBenutzerMitSeinemOrdner) {
  const std::string w = t.pfad();
  // Only root and anna appear. bert names his home, carl has no file, and dienst is not a user.
  EXPECT_EQ(DownloadOrdner(w),
            (std::vector<std::string>{w + "/root/Downloads", w + "/home/anna/Téléchargements"}));
}

TEST_F(Benutzerbaum, GemerktBisZurGueltigkeit) {
  const std::string w = t.pfad();
  const std::vector<std::string> vorher = {w + "/root/Downloads", w + "/home/anna/Téléchargements"};
  Downloadorte lange(w, std::chrono::hours(1));
  // A zero validity makes every call a fresh lookup.
  Downloadorte sofort(w, std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(*lange.Aktuell(), vorher);
  EXPECT_EQ(*sofort.Aktuell(), vorher);
  // Written after both objects have cached their first answer.
  datei("home/carl/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Ablage\"\n");
  // The hour-long cache still returns the list from before carl's file existed.
  EXPECT_EQ(*lange.Aktuell(), vorher);
  std::vector<std::string> nachher = vorher;
  nachher.push_back(w + "/home/carl/Ablage");
  // The fresh lookup now finds carl's folder, which is expected after anna's.
  EXPECT_EQ(*sofort.Aktuell(), nachher);
}

}  // namespace
}  // namespace norva::engine
