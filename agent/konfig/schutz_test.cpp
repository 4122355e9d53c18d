/*
 * Tests, run as root, that Absichern and the two writers give the data directory and its files the
 * expected modes and owner, and that the result holds against an unprivileged user. Each test gets
 * a fresh temporary base that others may pass through. SetUp points the data-directory variable at
 * a folder inside that base which does not exist yet, and it forces German texts, so Pfad,
 * AdminTokenPfad and LokalTokenPfad resolve there. The helpers modus and eigentuemer read with
 * lstat, so links are never followed. alsNobody runs checks in a forked child that has dropped to
 * the nobody user, and the child reports each failed check as a bit of its exit code.
 */
#include "agent/konfig/schutz.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "agent/basis/datei.h"
#include "agent/konfig/konfig.h"

namespace norva::konfig {
namespace {

namespace fs = std::filesystem;
using basis::Status;

// Permission bits of the path itself, including setuid, setgid and sticky; 0 when lstat fails,
// which matches no mode the tests expect.
mode_t modus(const std::string& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Owner of the path itself; (uid_t)-1 on failure, so it never equals geteuid.
uid_t eigentuemer(const std::string& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

// Runs `f` in a child process under the unprivileged user "nobody" and
// returns its result (the child's exit code), or -1 if that failed.
int alsNobody(const std::function<int()>& f) {
  struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return -1;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  pid_t kind = ::fork();
  if (kind < 0) return -1;
  if (kind == 0) {
    // Supplementary groups are cleared first and the group is set before the user, because once
    // setresuid has run the child may no longer change groups. Exit code 100 cannot be formed from
    // the bits 1 to 16 the callers use, so a failed drop is told apart from a failed check.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(100);
    }
    ::_exit(f());
  }
  int status = 0;
  // A child killed by a signal counts as failure, like a failed wait; otherwise the low eight bits
  // of f's result come back.
  if (::waitpid(kind, &status, 0) != kind || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class SchutzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changing owners and switching to nobody need root; without it every test is skipped before
    // anything is created.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to test the rights of other users";
    char muster[] = "/tmp/norva_schutz_XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    basis_ = muster;
    // Others may pass through the test folder, as through /var/lib.
    ASSERT_EQ(::chmod(basis_.c_str(), 0755), 0);
    // Neither the data folder nor its var/lib parents exist yet, so the code under test must
    // create them.
    daten_ = basis_ + "/var/lib/norva-security";
    ::setenv("KOVRA_DATEN", daten_.c_str(), 1);
    ::setenv("KOVRA_SPRACHE", "de", 1);
  }
  void TearDown() override {
    ::unsetenv("KOVRA_DATEN");
    // basis_ stays empty when SetUp skipped or mkdtemp failed, so nothing is removed then.
    if (!basis_.empty()) fs::remove_all(basis_);
  }

  std::string basis_;
  std::string daten_;
};

TEST_F(SchutzTest, AbsichernLegtVerzeichnisAnUndVerengtVorhandenes) {
  ASSERT_TRUE(Absichern());
  // 0711 lets other users pass through to a file whose name they know, but not list the folder.
  EXPECT_EQ(modus(daten_), 0711u);
  EXPECT_EQ(eigentuemer(daten_), ::geteuid());
  // Parents created on the way are expected to end up at 0755 and are not narrowed like the data
  // folder.
  EXPECT_EQ(modus(basis_ + "/var/lib"), 0755u);

  // Files left from before with looser rights: only "lokal.token" at the
  // top stays readable; links are left alone.
  fs::create_directories(daten_ + "/signaturen/v1");
  std::ofstream(daten_ + "/signaturen/v1/regeln.json") << "{}";
  std::ofstream(daten_ + "/zustand.json") << "{}";
  std::ofstream(daten_ + "/lokal.token") << "t";
  std::ofstream(daten_ + "/signaturen/lokal.token") << "t";
  std::ofstream(basis_ + "/draussen") << "x";
  // A link from inside the data folder to a file outside it; the target's 0644 must survive.
  fs::create_symlink(basis_ + "/draussen", daten_ + "/link");
  for (auto p : {"/signaturen", "/signaturen/v1"}) fs::permissions(daten_ + p, fs::perms(0755));
  for (auto p : {"/signaturen/v1/regeln.json", "/zustand.json", "/lokal.token",
                 "/signaturen/lokal.token"}) {
    fs::permissions(daten_ + p, fs::perms(0664));
  }
  fs::permissions(basis_ + "/draussen", fs::perms(0644));
  ::chmod(daten_.c_str(), 0751);

  // A second call on an existing tree must narrow folders to 0700 and files to 0600, restore 0711
  // on the data folder, and leave the link target alone.
  ASSERT_TRUE(Absichern());
  EXPECT_EQ(modus(daten_), 0711u);
  EXPECT_EQ(modus(daten_ + "/signaturen"), 0700u);
  EXPECT_EQ(modus(daten_ + "/signaturen/v1"), 0700u);
  EXPECT_EQ(modus(daten_ + "/signaturen/v1/regeln.json"), 0600u);
  EXPECT_EQ(modus(daten_ + "/zustand.json"), 0600u);
  EXPECT_EQ(modus(daten_ + "/signaturen/lokal.token"), 0600u);
  // Only the top-level lokal.token is exempt; the same name one level down was narrowed to 0600.
  EXPECT_EQ(modus(daten_ + "/lokal.token"), 0664u);
  EXPECT_EQ(modus(basis_ + "/draussen"), 0644u);
}

TEST_F(SchutzTest, DateienBekommenIhreRechte) {
  ASSERT_TRUE(Absichern());
  // With umask 0, every mode checked below comes from the writers themselves and not from the
  // process mask; the old mask is restored before the checks.
  const ::mode_t alt = ::umask(0);
  ASSERT_TRUE(SchreibeGeschuetzt(AdminTokenPfad(), "admin"));
  // The quarantine folders do not exist yet; the checks below expect them to be created with 0700.
  ASSERT_TRUE(SchreibeGeschuetzt(daten_ + "/quarantaene/ab/eintrag.json", "{}"));
  ASSERT_TRUE(SchreibeLesbar(LokalTokenPfad(), "lokal"));
  ::umask(alt);
  EXPECT_EQ(modus(AdminTokenPfad()), 0600u);
  EXPECT_EQ(modus(daten_ + "/quarantaene"), 0700u);
  EXPECT_EQ(modus(daten_ + "/quarantaene/ab"), 0700u);
  EXPECT_EQ(modus(daten_ + "/quarantaene/ab/eintrag.json"), 0600u);
  // 0644 so other users can read the local token.
  EXPECT_EQ(modus(LokalTokenPfad()), 0644u);
  EXPECT_EQ(LokalTokenPfad(), daten_ + "/lokal.token");
  EXPECT_EQ(AdminTokenPfad(), daten_ + "/admin.token");
  EXPECT_EQ(Pfad(), daten_ + "/konfig.json");

  // Replacing a file that someone made readable gives it the right mode again.
  ::chmod(AdminTokenPfad().c_str(), 0666);
  // Rewriting must reset the mode, so a loosened 0666 ends as 0600, and the new content replaces
  // the old.
  ASSERT_TRUE(SchreibeGeschuetzt(AdminTokenPfad(), "admin2"));
  EXPECT_EQ(modus(AdminTokenPfad()), 0600u);
  EXPECT_EQ(*basis::LiesDatei(AdminTokenPfad()), "admin2");
}

TEST_F(SchutzTest, ErsterStartOhneDatenverzeichnis) {
  // Writing before Absichern still gives the data directory its mode.
  auto k = Konfig::Laden(Pfad());
  // Loading a missing configuration is expected to write it, creating the data folder with 0711
  // and the file with 0600 although Absichern has not run.
  ASSERT_TRUE(k) << k.fehler().Meldung();
  EXPECT_EQ(modus(daten_), 0711u);
  EXPECT_EQ(modus(Pfad()), 0600u);
  ASSERT_TRUE(Absichern());
  // A later Absichern keeps the file at 0600.
  EXPECT_EQ(modus(Pfad()), 0600u);
}

TEST_F(SchutzTest, AndereBenutzerSehenNurDasLokaleToken) {
  ASSERT_TRUE(Absichern());
  auto k = Konfig::Laden(Pfad());
  ASSERT_TRUE(k);
  ASSERT_TRUE(SchreibeLesbar(LokalTokenPfad(), "lokal-token"));
  ASSERT_TRUE(SchreibeGeschuetzt(AdminTokenPfad(), "admin-token"));
  ASSERT_TRUE(SchreibeGeschuetzt(daten_ + "/quarantaene/x.json", "{}"));

  const std::string daten = daten_;
  int r = alsNobody([&]() -> int {
    int fehler = 0;
    // The directory cannot be listed ...
    DIR* d = ::opendir(daten.c_str());
    // Bit 1: listing must fail with EACCES exactly; success or any other error is a failure.
    if (d != nullptr || errno != EACCES) fehler |= 1;
    if (d != nullptr) ::closedir(d);
    // ... but the local token can be read by name,
    auto t = basis::LiesDatei(daten + "/lokal.token");
    // Bit 2: the token is read by its full name through the 0711 folder.
    if (!t || *t != "lokal-token") fehler |= 2;
    // the protected files cannot,
    for (auto name : {"/konfig.json", "/admin.token"}) {
      int fd = ::open((daten + name).c_str(), O_RDONLY);
      // Bit 4: konfig.json and admin.token must refuse reading with EACCES.
      if (fd >= 0 || errno != EACCES) fehler |= 4;
      if (fd >= 0) ::close(fd);
    }
    int fd = ::open((daten + "/quarantaene/x.json").c_str(), O_RDONLY);
    // Bit 8: the 0700 quarantine folder blocks a file inside it even when its name is known.
    if (fd >= 0 || errno != EACCES) fehler |= 8;
    if (fd >= 0) ::close(fd);
    // and nothing can be added.
    fd = ::open((daten + "/eigenes").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Bit 16: creating a file in the 0711 folder must fail with EACCES; thanks to O_EXCL, a file
    // already there gives EEXIST and also counts as failure.
    if (fd >= 0 || errno != EACCES) fehler |= 16;
    if (fd >= 0) ::close(fd);
    return fehler;
  });
  // r is -1 or 100 when the child could not run or could not drop to nobody, which fails this
  // check as well.
  EXPECT_EQ(r, 0) << "Bits: 1 Liste, 2 lokal.token, 4 geschützte Datei, 8 Unterordner, 16 anlegen";
}

TEST_F(SchutzTest, UnsichereVerzeichnisseWerdenAbgelehnt) {
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Each case makes the data path unsafe in one way and names a piece of the message expected for
  // it.
  struct Fall {
    const char* name;
    std::function<void(const std::string&)> anlegen;
    const char* text;
  } faelle[] = {
      {"Link",
       [&](const std::string& p) {
         fs::create_directories(basis_ + "/echt");
         ::chmod((basis_ + "/echt").c_str(), 0755);
         // The data path becomes a link to a real 0755 folder, whose mode is checked after the
         // call.
         fs::create_directory_symlink(basis_ + "/echt", p);
       },
       "symbolischer Link"},
      {"fremder Eigentuemer",
       [&](const std::string& p) {
         fs::create_directories(p);
         ::chmod(p.c_str(), 0700);
         // Owned by nobody, even though the mode itself is strict.
         ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
       },
       "gehört Benutzer"},
      {"fuer alle beschreibbar",
       [](const std::string& p) {
         fs::create_directories(p);
         ::chmod(p.c_str(), 0777);
       },
       "beschreibbar"},
      {"fuer Gruppe beschreibbar",
       [](const std::string& p) {
         fs::create_directories(p);
         ::chmod(p.c_str(), 0770);
       },
       "beschreibbar"},
      {"Datei", [](const std::string& p) { std::ofstream(p) << "x"; }, "kein Verzeichnis"},
  };
  // Each round starts from an empty var/lib and removes the link target left by the previous
  // round.
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fs::remove_all(basis_ + "/echt");
    fs::remove_all(basis_ + "/var");
    fs::create_directories(basis_ + "/var/lib");
    f.anlegen(daten_);
    // Mode before the call; a refused path must be left exactly as it was.
    const mode_t vorher = modus(daten_);
    Status s = Absichern();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.fehler().Ist(ErrUnsicheresVerzeichnis));
    // The message must name both the refused path and the reason; the texts are German because
    // SetUp forced the language.
    EXPECT_NE(s.fehler().Meldung().find(daten_), std::string::npos) << s.fehler().Meldung();
    EXPECT_NE(s.fehler().Meldung().find(f.text), std::string::npos) << s.fehler().Meldung();
    EXPECT_EQ(modus(daten_), vorher);
    // Nothing was changed through the link.
    if (fs::exists(basis_ + "/echt")) {
      EXPECT_EQ(modus(basis_ + "/echt"), 0755u);
    }
  }
}

TEST_F(SchutzTest, OhneRootGiltDerEigeneBenutzer) {
  // The agent's own user must own the directory: under "nobody" root's
  // directory is refused, a directory of its own is accepted.
  ASSERT_TRUE(Absichern());
  // A folder owned by nobody, so the child can create its own data folder inside it; the 0755 base
  // lets it pass through.
  fs::create_directories(basis_ + "/nobody");
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::chown((basis_ + "/nobody").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string eigen = basis_ + "/nobody/daten";
  int r = alsNobody([&]() -> int {
    int fehler = 0;
    // With no argument, Absichern uses root's data folder, which must be refused for a caller that
    // is not its owner.
    Status s = Absichern();
    if (s || !s.fehler().Ist(ErrUnsicheresVerzeichnis)) fehler |= 1;
    // Given its own path, Absichern must create it owned by the caller with 0711.
    if (!Absichern(eigen)) fehler |= 2;
    struct stat st{};
    if (::lstat(eigen.c_str(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0711) {
      fehler |= 4;
    }
    return fehler;
  });
  EXPECT_EQ(r, 0) << "Bits: 1 fremdes akzeptiert, 2 eigenes abgelehnt, 4 Rechte";
}

}  // namespace
}  // namespace norva::konfig
