/*
 * Checks `Dateisysteme` on a fixed mountinfo text, on the type list of `FremderTyp`, on an empty
 * table, and through `Lies` on a fixture root and on the running system; the cases cover both ways
 * `Fremd` answers true, by device and by cleaned mount point.
 */
#include "agent/scanner/dateisystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace norva::scanner {
namespace {

namespace fs = std::filesystem;

// The \040 in the cifs mount point is an octal escape that the "/mnt/win share" cases expect
// decoded to a space; the line for /mnt/kaputt keeps its path though its device is unreadable, and
// the last two lines yield nothing foreign.
constexpr const char* kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "24 22 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=4000k\n"
    "25 22 0:25 / /tmp rw,nosuid,nodev shared:5 - tmpfs tmpfs rw\n"
    "26 24 0:26 / /dev/shm rw,nosuid,nodev shared:3 - tmpfs tmpfs rw\n"
    "30 22 0:40 / /mnt/nfs rw,relatime shared:10 - nfs4 server:/export rw,vers=4.2\n"
    "31 22 0:41 / /mnt/win\\040share rw,relatime shared:11 - cifs //host/share rw,vers=3.1.1\n"
    "32 35 0:42 / /home/anna/fern rw,nosuid,nodev shared:13 - fuse.sshfs anna@host:/ rw\n"
    "33 22 0:43 / /mnt/fuse rw,nosuid,nodev shared:14 - fuse /dev/fuse rw,user_id=0\n"
    "34 22 8:17 / /mnt/ntfs rw,relatime shared:15 - fuseblk /dev/sdb1 rw,user_id=0\n"
    "35 22 8:2 / /home rw,relatime shared:16 - ext4 /dev/sda2 rw\n"
    // A network share that a local disk was later mounted over.
    "36 22 0:44 / /mnt/ueberdeckt rw shared:17 - nfs srv:/x rw\n"
    "37 36 8:3 / /mnt/ueberdeckt rw shared:18 - ext4 /dev/sda3 rw\n"
    // The first share again, bound to a second place.
    "38 22 0:40 /sub /srv/bind rw shared:10 - nfs4 server:/export rw\n"
    // A device number that cannot be read still leaves the mount point.
    "39 22 x:y / /mnt/kaputt rw shared:19 - nfs srv:/y rw\n"
    "malformed line\n"
    "40 22 0:45 / /mnt/halb rw - \n";

dev_t g(unsigned int major, unsigned int minor) { return makedev(major, minor); }

// Device 0:44 stays foreign though a local disk covers its point, since only the path set keeps
// the last mount there; "/mnt/nfs/", "/mnt//nfs" and "/mnt/x/../nfs" are not clean and match only
// after pfade::Saeubere.
TEST(Dateisysteme, Tabelle) {
  const auto d = Dateisysteme::Aus(kMountinfo);
  struct Fall {
    const char* pfad;
    dev_t geraet;
    bool fremd;
  } faelle[] = {
      {"/", g(8, 1), false},
      {"/etc", g(8, 1), false},
      {"/proc", g(0, 21), true},
      {"/proc/1", g(0, 21), true},
      {"/dev", g(0, 5), true},
      {"/tmp", g(0, 25), false},
      {"/tmp/x", g(0, 25), false},
      {"/dev/shm", g(0, 26), false},
      {"/mnt/nfs", g(0, 40), true},
      {"/mnt/nfs/a/b", g(0, 40), true},
      // The mount point alone, as seen before the mount is queried.
      {"/mnt/nfs", g(8, 1), true},
      {"/mnt/nfs/", g(8, 1), true},
      {"/mnt//nfs", g(8, 1), true},
      {"/mnt/x/../nfs", g(8, 1), true},
      {"/mnt/nfsx", g(8, 1), false},
      {"/mnt", g(8, 1), false},
      {"/mnt/win share", g(0, 41), true},
      {"/mnt/win share", g(8, 1), true},
      {"/home/anna/fern", g(0, 42), true},
      {"/home/anna/fern/x", g(0, 42), true},
      {"/mnt/fuse", g(0, 43), true},
      {"/mnt/ntfs", g(8, 17), false},
      {"/home/anna", g(8, 2), false},
      {"/mnt/ueberdeckt", g(8, 3), false},
      {"/mnt/ueberdeckt", g(0, 44), true},
      {"/srv/bind/x", g(0, 40), true},
      {"/mnt/kaputt", g(8, 1), true},
      {"/mnt/halb", g(0, 45), false},
      {"", g(8, 1), false},
      {"relativ/mnt/nfs", g(8, 1), false},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(d.Fremd(f.pfad, f.geraet), f.fremd)
        << f.pfad << " " << major(f.geraet) << ":" << minor(f.geraet);
  }
}

TEST(Dateisysteme, FremdeTypen) {
  for (const char* typ : {"nfs", "nfs4", "cifs", "smb3", "fuse", "fuse.sshfs", "fuse.irgendwas",
                          "fuse.gvfsd-fuse", "proc", "sysfs", "devtmpfs", "9p"}) {
    EXPECT_TRUE(Dateisysteme::FremderTyp(typ)) << typ;
  }
  // Matching is exact and case sensitive: "NFS" fails, and "fusex" neither equals "fuse" nor
  // starts with "fuse.".
  for (const char* typ :
       {"ext4", "xfs", "btrfs", "tmpfs", "fuseblk", "overlay", "vfat", "fusex", "", "NFS"}) {
    EXPECT_FALSE(Dateisysteme::FremderTyp(typ)) << typ;
  }
}

// With no mounts both lookups are empty, so even /proc with its usual device is not foreign.
TEST(Dateisysteme, LeeresMountinfoKenntNichtsFremdes) {
  const auto d = Dateisysteme::Aus("");
  EXPECT_FALSE(d.Fremd("/proc", g(0, 21)));
  EXPECT_FALSE(d.Fremd("/", g(0, 0)));
}

class DateisystemBaum : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva_dateisystem_XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    wurzel_ = muster;
  }
  void TearDown() override { fs::remove_all(wurzel_); }
  std::string wurzel_;
};

TEST_F(DateisystemBaum, LiesNimmtDieWurzelDazu) {
  fs::create_directories(wurzel_ + "/proc/self");
  std::ofstream(wurzel_ + "/proc/self/mountinfo") << kMountinfo;
  // Mount points are joined with the fixture root, so only the prefixed "/mnt/nfs" matches by
  // path, while device 0:40 is foreign under any path.
  const auto d = Dateisysteme::Lies(wurzel_);
  EXPECT_TRUE(d.Fremd(wurzel_ + "/mnt/nfs", g(8, 1)));
  EXPECT_FALSE(d.Fremd("/mnt/nfs", g(8, 1)));
  EXPECT_TRUE(d.Fremd(wurzel_ + "/irgendwo", g(0, 40)));
}

TEST_F(DateisystemBaum, OhneMountinfoIstNichtsFremd) {
  // No mountinfo exists below the fixture root, so the read fails and Aus sees empty text.
  const auto d = Dateisysteme::Lies(wurzel_);
  EXPECT_FALSE(d.Fremd(wurzel_ + "/mnt/nfs", g(0, 40)));
}

// The running system: /proc is a kernel view, a fresh temporary folder is not.
TEST_F(DateisystemBaum, LaufendesSystem) {
  const auto d = Dateisysteme::Lies();
  struct stat st {};
  ASSERT_EQ(::stat("/proc", &st), 0);
  EXPECT_TRUE(d.Fremd("/proc", st.st_dev));
  // /proc/self is no mount point, so only the device of /proc makes it foreign.
  EXPECT_TRUE(d.Fremd("/proc/self", st.st_dev));
  ASSERT_EQ(::stat(wurzel_.c_str(), &st), 0);
  // Expects the fresh folder under /tmp to lie on a local file system.
  EXPECT_FALSE(d.Fremd(wurzel_, st.st_dev));
}

}  // namespace
}  // namespace norva::scanner
