/*
 * Tests the path helpers that intake and restore rely on: splitting an absolute path into folder
 * and name, numbering names with " (n)", joining, walking folders while refusing links, opening a
 * source only if it is still the file whose status was taken, and deleting files protected by
 * chattr flags. Each case builds its own tree in a fresh TempOrdner. Several cases chown to
 * kNutzer or plant links owned by another user, which needs root.
 */
#include "agent/quarantaene/ort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "agent/quarantaene/quarantaene.h"
#include "agent/quarantaene/quarantaene_testbau.h"

namespace norva::quarantaene {
namespace {

using testbau::da;
using testbau::kNutzer;
using testbau::TempOrdner;
using testbau::verknuepfe;

TEST(OrtTest, TeilePfad) {
  struct Fall {
    std::string pfad, ordner, name;
  };
  // Only the single slash before the name is dropped from the folder, so "//x//a" keeps "//x/". A
  // name directly below the root gets "/" as its folder.
  const Fall gut[] = {
      {"/a.exe", "/", "a.exe"},
      {"/x/y/a", "/x/y", "a"},
      {"//x//a", "//x/", "a"},
  };
  for (const auto& f : gut) {
    auto t = TeilePfad(f.pfad);
    ASSERT_TRUE(t) << f.pfad;
    EXPECT_EQ(t->Ordner, f.ordner);
    EXPECT_EQ(t->Name, f.name);
  }
  // The last string is built with an explicit length of 7 so that its NUL byte stays inside; a
  // path holding NUL counts as not absolute, like an empty or relative one.
  for (const std::string& p : {std::string(), std::string("a.exe"), std::string("x/a"), std::string("/x/a\0/b", 7)}) {
    EXPECT_TRUE(TeilePfad(p).fehler().Ist(ErrPfadNichtAbsolut)) << p;
  }
  // A trailing slash, "." or ".." leaves no file name, so these are refused as not naming a
  // regular file rather than as bad paths.
  for (std::string p : {"/", "/x/", "/x/.", "/x/.."}) {
    EXPECT_TRUE(TeilePfad(p).fehler().Ist(ErrKeineRegulaereDatei)) << p;
  }
}

TEST(OrtTest, Kandidat) {
  // " (n)" goes before the last dot, and n = 0 leaves the name unchanged. "a.tar.gz" with 2 gives
  // "a.tar (2).gz", a name without a dot gets the suffix at the end, and a leading dot counts as
  // the extension, so ".profil" with 1 gives " (1).profil".
  EXPECT_EQ(Kandidat("a.exe", 0), "a.exe");
  EXPECT_EQ(Kandidat("a.exe", 1), "a (1).exe");
  EXPECT_EQ(Kandidat("a.tar.gz", 2), "a.tar (2).gz");
  EXPECT_EQ(Kandidat("liesmich", 3), "liesmich (3)");
  EXPECT_EQ(Kandidat(".profil", 1), " (1).profil");
  EXPECT_EQ(Verbinde("/", "a"), "/a");
  EXPECT_EQ(Verbinde("/x", "a"), "/x/a");
}

// Which links the walk follows. `t` holds "echt/" (the real folder) and
// "nutzer/" (a folder of a user); every case plants "weg" somewhere.
TEST(OrtTest, VerknuepfungenAufDemWeg) {
  struct Fall {
    const char* name;
    const char* link;  // where the link is put, below t
    const char* ziel;  // its target ("@" = t)
    uid_t besitzer;
    const char* oeffnen;  // folder opened, below t
    bool folgt;
  };
  // A root link in a root folder is followed, relative or absolute. A user's link is refused, and
  // so is a root link inside a folder the user owns. The last case shows that a root link's target
  // is walked as well: it passes through "nutzer/innen", the user's link, and is refused.
  const Fall faelle[] = {
      {"Link des Nutzers", "weg", "@/echt", kNutzer, "weg", false},
      {"Link von root in root-Ordner", "weg", "@/echt", 0, "weg", true},
      {"relativer Link von root", "weg", "echt", 0, "weg/../echt", true},
      {"Link von root im Ordner des Nutzers", "nutzer/weg", "@/echt", 0, "nutzer/weg", false},
      {"Link des Nutzers mitten im Ziel eines root-Links", "weg", "@/nutzer/innen", 0, "weg", false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    TempOrdner t;
    ASSERT_EQ(::mkdir((t / "echt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "nutzer").c_str(), 0755), 0);
    ASSERT_EQ(::chown((t / "nutzer").c_str(), kNutzer, kNutzer), 0);
    // Every case gets "nutzer/innen", a user-owned link back to "echt"; only the last case walks
    // through it.
    ASSERT_TRUE(verknuepfe(t / "echt", t / "nutzer/innen", kNutzer));
    std::string ziel = f.ziel;
    // "@" stands for the temp folder and becomes an absolute target. A target without "@", such as
    // "echt", stays relative to the link's own folder.
    if (ziel[0] == '@') ziel = t.pfad() + ziel.substr(1);
    ASSERT_TRUE(verknuepfe(ziel, t / f.link, f.besitzer));

    // false: missing folders are not created, so only existing links are walked.
    auto fd = OeffneOrdner(t / f.oeffnen, false);
    if (!f.folgt) {
      ASSERT_FALSE(fd);
      EXPECT_TRUE(fd.fehler().Ist(ErrVerknuepfung)) << fd.fehler().Meldung();
      continue;
    }
    ASSERT_TRUE(fd) << fd.fehler().Meldung();
    // Comparing inode numbers proves that the descriptor is the real "echt" folder and not merely
    // some folder that opened.
    struct stat a {}, b {};
    ASSERT_EQ(::fstat(fd->get(), &a), 0);
    ASSERT_EQ(::stat((t / "echt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
  }
}

TEST(OrtTest, KreisVonLinksEndet) {
  TempOrdner t;
  // Two root links pointing at each other: the walk must stop with an error instead of looping.
  ASSERT_TRUE(verknuepfe(t / "b", t / "a", 0));
  ASSERT_TRUE(verknuepfe(t / "a", t / "b", 0));
  EXPECT_FALSE(OeffneOrdner(t / "a", false));
}

// The parent is owned by kNutzer with group kNutzer + 1, so the test can check that both ids are
// copied to each folder created below it.
TEST(OrtTest, AnlegenGibtNeueOrdnerDemBesitzerDesElternordners) {
  TempOrdner t;
  ASSERT_EQ(::mkdir((t / "nutzer").c_str(), 0700), 0);
  ASSERT_EQ(::chown((t / "nutzer").c_str(), kNutzer, kNutzer + 1), 0);
  // A restrictive umask is set around the call, so the 0755 checked below shows that new folders
  // get that mode whatever the umask.
  const mode_t alt = ::umask(077);
  auto fd = OeffneOrdner(t / "nutzer/x/y", true);
  ::umask(alt);
  ASSERT_TRUE(fd) << fd.fehler().Meldung();
  for (const char* p : {"nutzer/x", "nutzer/x/y"}) {
    struct stat st {};
    ASSERT_EQ(::stat((t / p).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNutzer) << p;
    EXPECT_EQ(st.st_gid, kNutzer + 1) << p;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  // A missing folder with creation off fails, but not as a link refusal, and nothing is created.
  EXPECT_FALSE(OeffneOrdner(t / "fehlt", false).fehler().Ist(ErrVerknuepfung));
  EXPECT_FALSE(da(t / "fehlt"));
}

// What was checked is what is opened: a pipe or another file swapped in
// after the status query is refused before it is read.
TEST(OrtTest, QuelleMussDieGepruefteDateiSein) {
  TempOrdner t;
  // One descriptor for the temp folder serves every case; the status and the open both go by name
  // relative to it, as in intake.
  basis::Fd ordner(::open(t.pfad().c_str(), O_RDONLY | O_DIRECTORY));
  struct Fall {
    const char* name;
    void (*tausche)(const TempOrdner&);
    bool geht;
    const basis::Fehler* fehler;  // the kind of a refusal, where it has one
  };
  // The link case only checks that the swap is refused; the kind of error is left open.
  const Fall faelle[] = {
      {"unverändert", [](const TempOrdner&) {}, true, nullptr},
      {"Pipe", [](const TempOrdner& o) { ASSERT_EQ(::unlink((o / "f").c_str()), 0);
                                          ASSERT_EQ(::mkfifo((o / "f").c_str(), 0644), 0); },
       false, &ErrKeineRegulaereDatei},
      {"andere Datei", [](const TempOrdner& o) { ASSERT_TRUE(testbau::schreibe(o / "g", "neu"));
                                                  ASSERT_EQ(::rename((o / "g").c_str(), (o / "f").c_str()), 0); },
       false, &ErrAusgetauscht},
      {"Link", [](const TempOrdner& o) { ASSERT_EQ(::unlink((o / "f").c_str()), 0);
                                          ASSERT_TRUE(verknuepfe("/etc/hostname", o / "f", 0)); },
       false, nullptr},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    ::unlink((t / "f").c_str());
    ASSERT_TRUE(testbau::schreibe(t / "f", "alt"));
    struct stat vorher {}, st {};
    // The status is taken without following links and before the swap, as intake takes it before
    // opening.
    ASSERT_EQ(::fstatat(ordner.get(), "f", &vorher, AT_SYMLINK_NOFOLLOW), 0);
    f.tausche(t);
    auto fd = OeffneQuelle(ordner.get(), "f", vorher, st);
    ASSERT_EQ(fd.ok(), f.geht);
    if (f.fehler != nullptr) {
      EXPECT_TRUE(fd.fehler().Ist(*f.fehler)) << fd.fehler().Meldung();
    }
  }
}

TEST(OrtTest, EntferneLoeschtAuchGeschuetzteDateien) {
  // Each flag gets its own temp folder and a 0444 file. If the flag cannot be set, the whole test
  // is skipped.
  for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    TempOrdner t;
    ASSERT_TRUE(testbau::schreibe(t / "f", "x", 0444));
    if (!TempOrdner::setzeFlags(t / "f", flag, 0)) GTEST_SKIP() << "file system without chattr flags";
    // A plain unlink must fail first; otherwise the case would not show that entferne gets past
    // the flag.
    ASSERT_NE(::unlink((t / "f").c_str()), 0);
    basis::Fd ordner(::open(t.pfad().c_str(), O_RDONLY | O_DIRECTORY));
    basis::Status s = entferne(ordner.get(), "f");
    EXPECT_TRUE(s) << s.fehler().Meldung();
    EXPECT_FALSE(da(t / "f"));
  }
}

// When the folder is what refuses, the file keeps its protection.
TEST(OrtTest, EntferneSetztFlagsZurueckWennEsNichtGeht) {
  // Both the file and its folder are immutable, so removing the name fails even once the file's
  // own flag is out of the way. The test checks ErrKeinZugriff, that the file remains, and that it
  // still carries FS_IMMUTABLE_FL.
  TempOrdner t;
  ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
  ASSERT_TRUE(testbau::schreibe(t / "d/f", "x"));
  if (!TempOrdner::setzeFlags(t / "d/f", FS_IMMUTABLE_FL, 0) || !TempOrdner::setzeFlags(t / "d", FS_IMMUTABLE_FL, 0)) {
    GTEST_SKIP() << "file system without chattr flags";
  }
  basis::Fd ordner(::open((t / "d").c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(entferne(ordner.get(), "f").fehler().Ist(basis::ErrKeinZugriff));
  EXPECT_TRUE(da(t / "d/f"));
  basis::Fd f(::open((t / "d/f").c_str(), O_RDONLY));
  int flags = 0;
  ASSERT_EQ(::ioctl(f.get(), FS_IOC_GETFLAGS, &flags), 0);
  EXPECT_TRUE(flags & FS_IMMUTABLE_FL);
}

}  // namespace
}  // namespace norva::quarantaene
