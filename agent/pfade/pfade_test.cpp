/*
 * Checks the path functions against fixed expectations and against a throwaway folder under /tmp
 * that stands for "/". `Umgebung` sets or unsets one environment variable for a scope and restores
 * it afterwards. This matters because the functions read the environment at each call, and tests
 * in the same process must not see each other's settings. `Baum` creates the tree in SetUp and
 * deletes it in TearDown; its helpers build paths, folders and files inside it. The tests that use
 * the fixture pass `wurzel_` as the root, while the plain TEST cases use the running system or
 * pure functions.
 */
#include "agent/pfade/pfade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace norva::pfade {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sets an environment variable for the life of the object.
class Umgebung {
 public:
  // The previous value is saved before any change, so the destructor can put back exactly what was
  // there before. Passing nullopt unsets the variable for the scope.
  Umgebung(const char* name, std::optional<std::string> wert) : name_(name) {
    if (const char* alt = std::getenv(name)) alt_ = alt;
    if (wert) {
      ::setenv(name, wert->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // If the variable existed before, its old value is written back; otherwise it is unset again.
  // Nested objects are undone in the reverse order of their construction.
  ~Umgebung() {
    if (alt_) {
      ::setenv(name_, alt_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the caller's pointer is stored, so the name must outlive the object; the tests pass
  // string literals.
  const char* name_;
  // Empty when the variable was not set at construction.
  std::optional<std::string> alt_;
};

// A fixture tree that stands for "/".
class Baum : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place and creates the folder, so the pattern must be a
    // writable array and not a literal.
    char muster[] = "/tmp/norva_pfade_XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    wurzel_ = muster;
  }
  // remove_all deletes the whole fixture, including the symbolic links that tests create; the
  // links themselves are removed, not their targets.
  void TearDown() override { fs::remove_all(wurzel_); }

  // Joins without adding a separator, so `rel` must start with "/": p("/etc") gives "<root>/etc".
  std::string p(std::string_view rel) const { return wurzel_ + std::string(rel); }
  void ordner(std::string_view rel) const { fs::create_directories(p(rel)); }
  // Creates the parent folders first, so any file can be placed in a fresh tree. Binary mode keeps
  // "\n" exactly as written.
  void datei(std::string_view rel, std::string_view inhalt) const {
    fs::create_directories(fs::path(p(rel)).parent_path());
    std::ofstream(p(rel), std::ios::binary) << inhalt;
  }

  std::string wurzel_;
};

// Both sides are cleaned before they are compared: trailing and doubled slashes are dropped and
// ".." is resolved. Containment is decided per path component, so "/home/annabell" is not under
// "/home/anna", and an empty base is never a parent.
TEST(Unter, Linux) {
  struct Fall {
    const char* pfad;
    const char* basis;
    bool erwartet;
  } faelle[] = {
      {"/home/anna/Downloads/x.sh", "/home/anna", true},
      {"/home/anna", "/home/anna", true},
      {"/home/anna", "/home/anna/", true},
      {"/home/anna//Downloads/", "/home/anna", true},
      {"/home/annabell/x", "/home/anna", false},
      {"/HOME/anna/x", "/home/anna", false},  // case-sensitive
      {"/home/anna/../bert/x", "/home/anna", false},
      {"/home/bert/../anna/x", "/home/anna", true},
      {"/x", "/", true},
      {"", "", false},
      {"/x", "", false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Unter(f.pfad, f.basis), f.erwartet) << f.pfad << " unter " << f.basis;
  }
}

// Case is folded and "/" counts as "\", so mixed spellings match. A sibling that shares a prefix
// (WindowsApps) and a ".." that leaves the base are both rejected.
TEST(Unter, Windows) {
  struct Fall {
    const char* pfad;
    const char* basis;
    bool erwartet;
  } faelle[] = {
      {R"(C:\USERS\anna\Downloads\x.exe)", R"(c:\users\anna)", true},
      {R"(c:\windows\system32)", R"(C:\Windows)", true},
      {R"(C:\WindowsApps\x)", R"(C:\Windows)", false},
      {R"(C:\Windows)", R"(C:\Windows\)", true},
      {"C:/Windows/System32/x.dll", R"(c:\windows)", true},
      {R"(C:\Windows\..\Users\x)", R"(C:\Windows)", false},
      {"", "", false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(UnterWindows(f.pfad, f.basis), f.erwartet) << f.pfad << " unter " << f.basis;
  }
}

// Inside the block both variables are unset, so the defaults apply. When the block ends they are
// restored, and then they are set again, so the same process sees different answers from one call
// to the next.
TEST(Orte, UmgebungWirdBeiJedemAufrufGelesen) {
  {
    Umgebung d("KOVRA_DATEN", std::nullopt);
    Umgebung h("KOVRA_HOSTS", std::nullopt);
    EXPECT_EQ(Daten(), "/var/lib/norva-security");
    EXPECT_EQ(Hosts(), "/etc/hosts");
  }
  Umgebung d("KOVRA_DATEN", "/srv/norva");
  Umgebung h("KOVRA_HOSTS", "/srv/hosts");
  EXPECT_EQ(Daten(), "/srv/norva");
  EXPECT_EQ(Hosts(), "/srv/hosts");
  EXPECT_EQ(InstallOrt(), "/opt/norva-security/norva-security");
}

// Relies on the test binary being named norva_pfade_test. The canonical form equals the result
// only if every link was already resolved.
TEST(Orte, ProgrammIstDieLaufendeDateiOhneLinks) {
  std::string p = Programm();
  EXPECT_EQ(fs::path(p).filename(), "norva_pfade_test");
  EXPECT_EQ(fs::canonical(p).string(), p);
}

// "/home/anna/../../etc/x" cleans to "/etc/x" and so counts as a system path. "/usrx" and
// "/etcetera" show that a prefix only matches at a whole component.
TEST(Systemverzeichnis, Ordner) {
  struct Fall {
    const char* pfad;
    bool erwartet;
  } faelle[] = {
      {"/usr/bin/ls", true},        {"/bin/sh", true},
      {"/sbin/init", true},         {"/lib/x86_64-linux-gnu/libc.so.6", true},
      {"/lib64/ld-linux.so", true}, {"/boot/vmlinuz", true},
      {"/etc/passwd", true},        {"/opt/norva-security/norva-security", true},
      {"/usr", true},               {"/usrx/bin", false},
      {"/home/anna/bin/x", false},  {"/opt/other/x", false},
      {"/tmp/x", false},            {"/var/lib/x", false},
      {"/etcetera/x", false},       {"/home/anna/../../etc/x", true},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Systemverzeichnis(f.pfad), f.erwartet) << f.pfad;
  }
}

// The login.defs lines use tabs and runs of spaces, so the UID bounds must be read across any
// white space. Tracing the passwd lines: root passes with uid 0. daemon and carl have nologin, and
// nobody has nologin too. postgres (113) is below UID_MIN and weit (70000) is above UID_MAX.
// bert's home is missing, dora's is a link and emil's is a file. anna2's "/home/anna/" cleans to
// anna's home and is dropped as a repeat. fritz's empty shell counts as a login shell. gast's home
// is "/", and kaputt's uid is not a number.
TEST_F(Baum, AlleBenutzerAusDerPasswortdatenbank) {
  datei("/etc/login.defs", "# comment\nUID_MIN\t\t\t 1000\nUID_MAX   60000\n");
  datei("/etc/passwd",
        "root:x:0:0:root:/root:/bin/bash\n"
        "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
        "postgres:x:113:120::/var/lib/postgresql:/bin/bash\n"
        "anna:x:1000:1000:Anna,,,:/home/anna:/bin/bash\n"
        "bert:x:1001:1001::/home/bert:/bin/zsh\n"           // home missing
        "carl:x:1002:1002::/home/carl:/usr/sbin/nologin\n"  // no login
        "dora:x:1003:1003::/home/dora:/bin/bash\n"          // home is a link
        "emil:x:1004:1004::/home/emil:/bin/bash\n"          // home is a file
        "anna2:x:1005:1005::/home/anna/:/bin/bash\n"        // same home
        "fritz:x:1006:1006::/home/fritz:\n"                 // empty shell: /bin/sh
        "gast:x:1007:1007::/:/bin/bash\n"                   // home is the root
        "kaputt:x:abc:1::/home/anna:/bin/bash\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        "weit:x:70000:70000::/home/weit:/bin/bash\n");
  // These homes exist so that those accounts are dropped for their uid or shell, not for a missing
  // folder. /ziel is the target of dora's link.
  for (auto o : {"/root", "/usr/sbin", "/var/lib/postgresql", "/home/anna", "/home/carl",
                 "/home/fritz", "/home/weit", "/ziel"}) {
    ordner(o);
  }
  fs::create_directory_symlink(p("/ziel"), p("/home/dora"));
  // A plain file where a home folder is expected.
  datei("/home/emil", "keine Mappe");

  EXPECT_THAT(AlleBenutzer(wurzel_), ElementsAre(Benutzer{"root", p("/root")},
                                                 Benutzer{"anna", p("/home/anna")},
                                                 Benutzer{"fritz", p("/home/fritz")}));
}

// Without passwd or login.defs there is nothing to list, and no error is raised.
TEST_F(Baum, AlleBenutzerOhneDateienIstLeer) { EXPECT_THAT(AlleBenutzer(wurzel_), IsEmpty()); }

// Results follow the functions' fixed order (downloads, desktop, documents, autostart), not the
// order of the file. The English Desktop and Documents folders exist but are ignored, because the
// file names other folders. A key pointing at the home itself, or a key that is never asked for,
// adds nothing.
TEST_F(Baum, BenutzerordnerAusUserDirs) {
  // A German desktop: the names come from the user-dirs file.
  const Benutzer anna{"anna", p("/home/anna")};
  datei("/home/anna/.config/user-dirs.dirs",
        "# This file is written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
        "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Eigene Dokumente\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  for (auto o : {"/home/anna/Schreibtisch", "/home/anna/Downloads", "/home/anna/Eigene Dokumente",
                 "/home/anna/Bilder", "/home/anna/Desktop", "/home/anna/Documents",
                 "/home/anna/.config/autostart"}) {
    ordner(o);
  }
  EXPECT_THAT(Benutzerorte(anna),
              ElementsAre(p("/home/anna/Downloads"), p("/home/anna/Schreibtisch"),
                          p("/home/anna/Eigene Dokumente"), p("/home/anna/.config/autostart")));
  EXPECT_THAT(Dokumentorte(anna),
              ElementsAre(p("/home/anna/Eigene Dokumente"), p("/home/anna/Schreibtisch"),
                          p("/home/anna/Bilder")));
}

// Without a user-dirs file both the English and the German usual names are tried. Downloads is a
// file, so it is skipped, and autostart is absent.
TEST_F(Baum, BenutzerordnerOhneUserDirsNachUeblichenNamen) {
  const Benutzer bert{"bert", p("/home/bert")};
  for (auto o : {"/home/bert/Dokumente", "/home/bert/Desktop", "/home/bert/Pictures"}) ordner(o);
  datei("/home/bert/Downloads", "eine Datei, kein Ordner");
  EXPECT_THAT(Benutzerorte(bert), ElementsAre(p("/home/bert/Desktop"), p("/home/bert/Dokumente")));
  EXPECT_THAT(Dokumentorte(bert), ElementsAre(p("/home/bert/Dokumente"), p("/home/bert/Desktop"),
                                              p("/home/bert/Pictures")));
}

// Three kinds of escape are tried: an absolute path outside the home, a "$HOME/../.." path, and a
// Dokumente folder that is a link to /etc. All are refused, so only Bilder, a real folder under
// the home, survives.
TEST_F(Baum, BenutzerordnerNurInnerhalbDesHome) {
  // The user controls these names; the agent works in them as root.
  const Benutzer cora{"cora", p("/home/cora")};
  ordner("/home/cora");
  ordner("/etc/ssh");
  ordner("/home/cora/Bilder");
  datei("/home/cora/.config/user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"" + p("/etc") + "\"\n"
        "XDG_DESKTOP_DIR=\"$HOME/../../etc/ssh\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  fs::create_directory_symlink(p("/etc"), p("/home/cora/Dokumente"));
  EXPECT_THAT(Benutzerorte(cora), IsEmpty());
  EXPECT_THAT(Dokumentorte(cora), ElementsAre(p("/home/cora/Bilder")));
}

// The escaped quote is unescaped, spaces around "=" are allowed and the trailing slash of
// /srv/musik/ is cleaned away. The unquoted value and the relative value are dropped, and "$HOME"
// alone gives the home itself.
TEST(UserDirs, Zeilen) {
  auto e = LiesUserDirs(
      "XDG_DESKTOP_DIR=\"$HOME/Schreib\\\"tisch\"\n"
      "  XDG_MUSIC_DIR = \"/srv/musik/\"\n"
      "XDG_VIDEOS_DIR=Videos\n"
      "XDG_X_DIR=\"relativ\"\n"
      "XDG_HOME_DIR=\"$HOME\"\n",
      "/home/anna");
  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(e, ElementsAre(P{"XDG_DESKTOP_DIR", "/home/anna/Schreib\"tisch"},
                             P{"XDG_MUSIC_DIR", "/srv/musik"}, P{"XDG_HOME_DIR", "/home/anna"}));
}

// /dev/shm is created only after the first block, so it is missing there. A TMPDIR with a trailing
// slash is cleaned, one equal to /tmp is not repeated, and one that points nowhere is ignored.
TEST_F(Baum, TempOrdner) {
  ordner("/tmp");
  ordner("/var/tmp");
  {
    Umgebung t("TMPDIR", std::nullopt);
    EXPECT_THAT(Temp(wurzel_), ElementsAre(p("/tmp"), p("/var/tmp")));
  }
  ordner("/dev/shm");
  ordner("/eigen");
  {
    Umgebung t("TMPDIR", p("/eigen/"));
    EXPECT_THAT(Temp(wurzel_), ElementsAre(p("/tmp"), p("/var/tmp"), p("/dev/shm"), p("/eigen")));
  }
  {
    Umgebung t("TMPDIR", p("/tmp"));  // no repeat
    EXPECT_THAT(Temp(wurzel_), ElementsAre(p("/tmp"), p("/var/tmp"), p("/dev/shm")));
  }
  {
    Umgebung t("TMPDIR", p("/fehlt"));
    EXPECT_THAT(Temp(wurzel_), ElementsAre(p("/tmp"), p("/var/tmp"), p("/dev/shm")));
  }
  ordner("/etc/xdg/autostart");
  EXPECT_THAT(SystemEchtzeitorte(wurzel_),
              ElementsAre(p("/etc/xdg/autostart"), p("/tmp"), p("/var/tmp"), p("/dev/shm")));
}

// Reading the expected exclusions: the nfs4 and cifs mounts are remote, and cgroup2 is a pseudo
// type. /mnt/daten is a second view of device 8:1, which is already mounted at "/". /mnt/home
// kopie shows device 8:2 with root "/" again, after /home. The two btrfs lines share a device but
// have different roots (/@ and /@home), so both stay. tmpfs, vfat and ext4 stay, and the broken
// line is skipped.
constexpr const char* kMountinfo =
    "22 28 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:13 - proc proc rw\n"
    "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 28 0:26 / /tmp rw,nosuid,nodev shared:9 - tmpfs tmpfs rw\n"
    "31 28 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "40 28 0:35 / /proc/sys/fs/binfmt_misc rw,relatime shared:20 - autofs systemd-1 rw\n"
    "41 28 0:40 / /mnt/nfs rw,relatime shared:30 - nfs4 server:/export rw,vers=4.2\n"
    "42 28 8:1 /srv/daten /mnt/daten rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "43 28 8:2 / /mnt/home\\040kopie rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    "44 28 0:50 / /mnt/windows rw,relatime shared:31 - cifs //nas/freigabe rw\n"
    "45 28 0:51 / /var/lib/pseudo rw - cgroup2 cgroup2 rw\n"
    "46 28 0:60 /@ /btrfs rw shared:40 - btrfs /dev/sdb1 rw\n"
    "47 28 0:60 /@home /btrfs/home rw shared:41 - btrfs /dev/sdb1 rw\n"
    "kaputte zeile\n"
    "48 28 8:3 / /media/usb rw,nosuid shared:50 - vfat /dev/sdc1 rw\n";

TEST_F(Baum, VollscanLaesstPseudoEntfernteUndDoppelteEinhaengungenAus) {
  datei("/proc/self/mountinfo", kMountinfo);
  // The trailing slash is cleaned away, and the data directory is not joined with the fixture
  // root.
  Umgebung d("KOVRA_DATEN", "/srv/norva/");
  EXPECT_THAT(VollscanAusnahmen(wurzel_),
              ElementsAre(p("/proc"), p("/sys"), p("/dev"), p("/run"), "/srv/norva",
                          p("/mnt/nfs"), p("/mnt/daten"), p("/mnt/home kopie"),
                          p("/mnt/windows"), p("/var/lib/pseudo")));
  // On Linux the only scan root is the given root itself.
  EXPECT_THAT(FesteLaufwerke(wurzel_), ElementsAre(wurzel_));
}

// When there is no mountinfo file, only the fixed exclusions and the default data directory
// remain.
TEST_F(Baum, VollscanOhneMountinfo) {
  Umgebung d("KOVRA_DATEN", std::nullopt);
  EXPECT_THAT(VollscanAusnahmen(wurzel_), ElementsAre(p("/proc"), p("/sys"), p("/dev"), p("/run"),
                                                      "/var/lib/norva-security"));
}

TEST(Mountinfo, FelderUndEscapes) {
  auto e = LiesMountinfo(
      "50 28 0:70 /a\\134b /mnt/mit\\011tab rw master:3 shared:4 - fuse.sshfs nutzer@host:/x rw\n"
      "51 28 0:71 / /zu/kurz - ext4\n"
      "52 28 0:72 / /ende\\04 rw - ext4 /dev/x rw\n");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Geraet, "0:70");
  EXPECT_EQ(e[0].Wurzel, "/a\\b");
  EXPECT_EQ(e[0].Ort, "/mnt/mit\ttab");
  EXPECT_EQ(e[0].Typ, "fuse.sshfs");
  EXPECT_EQ(e[0].Quelle, "nutzer@host:/x");
  EXPECT_EQ(e[1].Ort, "/ende\\04");
  EXPECT_TRUE(PseudoOderEntfernt("nfs"));
  EXPECT_FALSE(PseudoOderEntfernt("tmpfs"));
  EXPECT_FALSE(PseudoOderEntfernt("ext4"));
}

// Uses the real machine, so only checks that hold on any Linux host are made.
TEST(Orte, SystemLaeuftMitWurzelSlash) {
  // The real system: nothing here may crash, and "/" is the scan root.
  EXPECT_THAT(FesteLaufwerke(), ElementsAre("/"));
  auto a = VollscanAusnahmen();
  ASSERT_GE(a.size(), 5u);
  EXPECT_EQ(a[0], "/proc");
  EXPECT_EQ(ImSystem("/", "/etc//passwd"), "/etc/passwd");
  // A root with a trailing slash and a relative path still join with exactly one separator.
  EXPECT_EQ(ImSystem("/tmp/x/", "etc/passwd"), "/tmp/x/etc/passwd");
}

}  // namespace
}  // namespace norva::pfade
