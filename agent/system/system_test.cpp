/*
 * Tests the pure version logic for Windows and Linux against fixed tables. They then test Lies and
 * MaschinenID against a temporary root directory that the fixture creates and removes, so files
 * under /etc and /usr/lib can be staged without touching the real system.
 */
#include "agent/system/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"

namespace norva::system {
namespace {

// Each WindowsWerte row reads as: key opened, product name, build, display version, UBR, major,
// minor. The version string is major.minor.build.UBR.
TEST(WindowsVersionTest, Faelle) {
  struct Fall {
    const char* name;
    WindowsWerte w;
    const char* osName;
    const char* osVersion;
  } faelle[] = {
      {"Windows 11 mit altem Produktnamen",
       {true, "Windows 10 Pro", "22000", "21H2", 318, 10, 0},
       "Windows 11 Pro 21H2",
       "10.0.22000.318"},
      {"Build 21999 bleibt Windows 10",
       {true, "Windows 10 Pro", "21999", "", 1, 10, 0},
       "Windows 10 Pro",
       "10.0.21999.1"},
      {"nur das erste Vorkommen",
       {true, "Windows 10 Windows 10", "22631", "23H2", 4460, 10, 0},
       "Windows 11 Windows 10 23H2",
       "10.0.22631.4460"},
      {"kein Zahlenbuild", {true, "Windows 10 Home", "abc", "", 0, 10, 0}, "Windows 10 Home", "10.0.abc.0"},
      {"Server",
       {true, "Windows Server 2022", "20348", "21H2", 2, 10, 0},
       "Windows Server 2022 21H2",
       "10.0.20348.2"},
      {"fehlende Werte", {true, "", "", "", 0, 0, 0}, "", "0.0..0"},
      {"Schlüssel nicht lesbar", {false, "Windows 10 Pro", "22000", "21H2", 1, 10, 0}, "Windows", ""},
  };
  // The case name is streamed into each failure, so a broken row can be identified.
  for (const auto& f : faelle) {
    NameVersion nv = osNameVersion(f.w);
    EXPECT_EQ(nv.Name, f.osName) << f.name;
    EXPECT_EQ(nv.Version, f.osVersion) << f.name;
  }
}

// The kernel release is appended in parentheses after the version, or stands alone when there is
// no version. With no os-release the name falls back to "Linux".
TEST(LinuxVersionTest, OsRelease) {
  const char* debian =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
      "VERSION=\"12 (bookworm)\"\nID=debian\n";
  struct Fall {
    const char* name;
    const char* osRelease;
    const char* kernel;
    const char* osName;
    const char* osVersion;
  } faelle[] = {
      {"Debian", debian, "6.1.0-18-amd64\n", "Debian GNU/Linux 12 (bookworm)", "12 (6.1.0-18-amd64)"},
      {"ohne PRETTY_NAME", "NAME=Fedora\nVERSION='39 (Server)'\nVERSION_ID=39\n", "6.5.6",
       "Fedora 39 (Server)", "39 (6.5.6)"},
      {"rollend ohne VERSION_ID", "NAME=\"Arch Linux\"\n", "6.7.1-arch1", "Arch Linux", "6.7.1-arch1"},
      {"keine Datei", "", "", "Linux", ""},
      {"Escapes und Kommentare", "# PRETTY_NAME=falsch\nPRETTY_NAME=\"Mein \\\"OS\\\"\"\n", "", "Mein \"OS\"",
       ""},
  };
  for (const auto& f : faelle) {
    NameVersion nv = linuxNameVersion(f.osRelease, f.kernel);
    EXPECT_EQ(nv.Name, f.osName) << f.name;
    EXPECT_EQ(nv.Version, f.osVersion) << f.name;
  }
}

// Gives each test an empty private root. Paths are appended to `wurzel_`, so they start with "/".
class SystemDateien : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva_system_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `muster` then holds the created directory's path.
    ASSERT_NE(mkdtemp(muster), nullptr);
    wurzel_ = muster;
    std::filesystem::create_directories(wurzel_ + "/etc");
  }
  void TearDown() override { std::filesystem::remove_all(wurzel_); }
  void schreibe(const std::string& pfad, const std::string& inhalt) {
    ASSERT_TRUE(basis::SchreibeAtomar(wurzel_ + pfad, inhalt, 0644).ok());
  }
  std::string wurzel_;
};

// With no machine-id file, the ID is the SHA-256 of "norva-maschine:salz:" plus the salt.
// Different salts therefore give different IDs.
TEST_F(SystemDateien, MaschinenIDAusMachineIdOderSalz) {
  // No machine-id: the salt decides.
  std::string a = MaschinenID("salz-1", wurzel_);
  std::string b = MaschinenID("salz-2", wurzel_);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, basis::Sha256Hex("norva-maschine:salz:salz-1"));
  // A machine-id of only whitespace counts as absent, so the salt still decides the result.
  schreibe("/etc/machine-id", "  \n");
  EXPECT_EQ(MaschinenID("salz-1", wurzel_), a);

  // With a machine-id the salt no longer matters.
  schreibe("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  // With a real machine-id, the hash input is "norva-maschine:" plus the trimmed ID, and the salt
  // is ignored.
  std::string c = MaschinenID("salz-1", wurzel_);
  EXPECT_EQ(c, MaschinenID("salz-2", wurzel_));
  EXPECT_EQ(c, basis::Sha256Hex("norva-maschine:0123456789abcdef0123456789abcdef"));
  // The result is 64 lowercase hex characters, the length of a SHA-256 digest.
  EXPECT_EQ(c.size(), 64u);
  EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(SystemDateien, LiesNimmtOsReleaseUndKernel) {
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);

  // Without any os-release, the name is "Linux" and the version is just the running kernel's
  // release.
  Info leer = Lies(wurzel_);
  EXPECT_EQ(leer.OSName, "Linux");
  EXPECT_EQ(leer.OSVersion, u.release);

  std::filesystem::create_directories(wurzel_ + "/usr/lib");
  // Only the /usr/lib file exists here, so it is used as the fallback.
  schreibe("/usr/lib/os-release", "NAME=Ersatz\nVERSION_ID=1\n");
  EXPECT_EQ(Lies(wurzel_).OSName, "Ersatz");
  // Once /etc/os-release exists, it takes precedence over the /usr/lib file.
  schreibe("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
  Info i = Lies(wurzel_);
  EXPECT_EQ(i.Hostname, host);
  EXPECT_EQ(i.OS, "linux");
  EXPECT_EQ(i.Arch, "amd64");
  EXPECT_EQ(i.OSName, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(i.OSVersion, std::string("12 (") + u.release + ")");
}

}  // namespace
}  // namespace norva::system
