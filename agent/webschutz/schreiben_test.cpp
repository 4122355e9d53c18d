/*
 * Tests Schreibe against a hosts file in a fresh TempOrdner per test: adding and removing the
 * block byte for byte, no rewrite when nothing changes, a backup written once, kept permission
 * bits, stale or linked temporary files, and paths that are not regular files. Fehlschlag passes
 * every call to the real SystemDateiaufrufe but fails one chosen step. FehlschlagendeSchritte runs
 * each step through it and sorts the outcome into three kinds: file untouched, new content, or
 * changed with an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "agent/webschutz/webschutz.h"
#include "agent/webschutz/webschutz_testbau.h"

namespace norva::webschutz {
namespace {

using testbau::existiert;
using testbau::lies;
using testbau::TempOrdner;

// Tab, CR LF, a comment, a blank line and no final line break: appending the block must add
// exactly one "\n", and every other byte must survive.
const std::string kAlt =
    "127.0.0.1\tlocalhost\r\n"
    "# eigene Einträge\n"
    "\n"
    "10.0.0.5 nas.lan   # Kommentar\n"
    "::1 ip6-localhost";  // no final line break

// SetUp writes kAlt into hosts_ before each test; temp_ is the name of Schreibe's temporary route,
// and sicherung_ lies in a "daten" folder that does not exist yet.
class SchreibeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testbau::schreibe(hosts_, kAlt)); }

  // On a failed stat the check fails and a zeroed struct comes back, so callers' comparisons still
  // run.
  struct stat status(const std::string& pfad) {
    struct stat st {};
    EXPECT_EQ(::stat(pfad.c_str(), &st), 0) << pfad;
    return st;
  }

  // Declared before the paths, so it is constructed first; the members below build their paths
  // from it.
  TempOrdner ordner_;
  const std::string hosts_ = ordner_ / "hosts";
  const std::string temp_ = ordner_ / "hosts.kovra-neu";
  const std::string sicherung_ = ordner_ / "daten/hosts.sicherung";
};

// kAlt ends without a line break, so "\n" goes before the block; removing the block leaves that
// "\n" in place (hence kAlt + "\n" below).
TEST_F(SchreibeTest, BlockRein_DraussenBytegenau_UndWiederRaus) {
  auto r = Schreibe(hosts_, "", {"a.example", "b.example"});
  EXPECT_TRUE(r.geaendert);
  EXPECT_FALSE(r.fehler) << r.fehler->Meldung();
  EXPECT_EQ(lies(hosts_), kAlt + "\n" +
                              "# >>> Norva Security (automatisch verwaltet, bitte nicht bearbeiten)\n"
                              "0.0.0.0 a.example\n"
                              "0.0.0.0 b.example\n"
                              "# <<< Norva Security\n");
  EXPECT_FALSE(existiert(temp_));

  r = Schreibe(hosts_, "", {});
  EXPECT_TRUE(r.geaendert);
  EXPECT_FALSE(r.fehler);
  EXPECT_EQ(lies(hosts_), kAlt + "\n");
}

TEST_F(SchreibeTest, GleicheListeZweimalSchreibtNichtsNeu) {
  const std::vector<std::string> d = {"a.example", "b.example"};
  auto r = Schreibe(hosts_, "", d);
  ASSERT_TRUE(r.geaendert);
  // Taken after the first write, so the second call can be compared against it.
  const struct stat vorher = status(hosts_);

  r = Schreibe(hosts_, "", d);
  EXPECT_FALSE(r.geaendert);
  EXPECT_FALSE(r.fehler);
  const struct stat nachher = status(hosts_);
  // Same inode and modification time: the second call neither renamed nor wrote.
  EXPECT_EQ(nachher.st_ino, vorher.st_ino);  // not replaced
  EXPECT_EQ(nachher.st_mtim.tv_sec, vorher.st_mtim.tv_sec);
  EXPECT_EQ(nachher.st_mtim.tv_nsec, vorher.st_mtim.tv_nsec);
}

// No block and an empty list: NeuerInhalt returns the same bytes, so nothing is written.
TEST_F(SchreibeTest, EntfernenOhneBlockLaesstDieDateiInRuhe) {
  const struct stat vorher = status(hosts_);
  auto r = Schreibe(hosts_, "", {});
  EXPECT_FALSE(r.geaendert);
  EXPECT_FALSE(r.fehler);
  EXPECT_EQ(lies(hosts_), kAlt);
  EXPECT_EQ(status(hosts_).st_ino, vorher.st_ino);
}

// OhneBlock splits after each "\n", so CR LF marker and domain lines are dropped whole, and
// "b\r\n" stays.
TEST_F(SchreibeTest, CrLfBlockWirdEntfernt) {
  const std::string mitBlock = "a\r\n" + Block({"x.example"}, "\r\n") + "b\r\n";
  ASSERT_TRUE(testbau::schreibe(hosts_, mitBlock));
  auto r = Schreibe(hosts_, "", {});
  EXPECT_TRUE(r.geaendert);
  EXPECT_EQ(lies(hosts_), "a\r\nb\r\n");
}

// Everything after the unclosed start marker is dropped, "b\n" included; "a\n" already ends in
// "\n", so no line end is added before the new block.
TEST_F(SchreibeTest, StartOhneEndeVerwirftDenRest) {
  ASSERT_TRUE(testbau::schreibe(hosts_, "a\n" + std::string(kStartZeile) + "\n0.0.0.0 x.example\nb\n"));
  auto r = Schreibe(hosts_, "", {"y.example"});
  EXPECT_TRUE(r.geaendert);
  EXPECT_EQ(lies(hosts_), "a\n" + Block({"y.example"}, "\n"));
}

// The backup holds the content without the old block, as the first call sees it.
TEST_F(SchreibeTest, SicherungEinmalUndNieUeberschrieben) {
  const std::string mitBlock = kAlt + "\n" + Block({"alt.example"}, "\r\n");
  ASSERT_TRUE(testbau::schreibe(hosts_, mitBlock));

  auto r = Schreibe(hosts_, sicherung_, {"a.example"});
  ASSERT_TRUE(r.geaendert);
  // As the hosts file was, without any managed block; the folder is created.
  EXPECT_EQ(lies(sicherung_), kAlt + "\n");

  // These calls find the backup in place and leave it as it is.
  r = Schreibe(hosts_, sicherung_, {"b.example"});
  ASSERT_TRUE(r.geaendert);
  r = Schreibe(hosts_, sicherung_, {});
  ASSERT_TRUE(r.geaendert);
  EXPECT_EQ(lies(sicherung_), kAlt + "\n");
}

// A backup that differs from the hosts file is still never replaced.
TEST_F(SchreibeTest, VorhandeneSicherungBleibt) {
  ASSERT_EQ(::mkdir((ordner_ / "daten").c_str(), 0700), 0);
  ASSERT_TRUE(testbau::schreibe(sicherung_, "frühere Sicherung\n"));
  auto r = Schreibe(hosts_, sicherung_, {"a.example"});
  ASSERT_TRUE(r.geaendert);
  EXPECT_EQ(lies(sicherung_), "frühere Sicherung\n");
}

// Nothing changed, so Schreibe returns at step 2 and never reaches the backup.
TEST_F(SchreibeTest, KeineSicherungWennNichtsGeaendert) {
  auto r = Schreibe(hosts_, sicherung_, {});
  EXPECT_FALSE(r.geaendert);
  EXPECT_FALSE(existiert(sicherung_));
}

// Umask 077 would clear the group and other bits of a newly created file; the checks still require
// 0640 kept and 0644 for a new file.
TEST_F(SchreibeTest, RechteDerHostsDateiBleiben) {
  // A narrow umask must not narrow the bits the file gets.
  auto schreibeMitUmask = [](const std::string& pfad) {
    // umask returns the previous mask, which is restored right away so later tests run unchanged.
    const mode_t maske = ::umask(077);
    auto r = Schreibe(pfad, "", {"a.example"});
    ::umask(maske);
    return r;
  };
  ASSERT_EQ(::chmod(hosts_.c_str(), 0640), 0);
  auto r = schreibeMitUmask(hosts_);
  EXPECT_TRUE(r.geaendert);
  EXPECT_EQ(status(hosts_).st_mode & 07777, 0640u);

  // A new hosts file gets 0644.
  const std::string neu = ordner_ / "neu/hosts";
  // No hosts file here: missing counts as empty, so the content is just the block, with no line
  // end before it.
  ASSERT_EQ(::mkdir((ordner_ / "neu").c_str(), 0755), 0);
  r = schreibeMitUmask(neu);
  EXPECT_TRUE(r.geaendert);
  EXPECT_EQ(status(neu).st_mode & 07777, 0644u);
  EXPECT_EQ(lies(neu), Block({"a.example"}, "\n"));
}

// Empty old content and an empty list give empty new content: nothing is written and the file is
// not created.
TEST_F(SchreibeTest, FehlendeDateiMitLeererListeBleibtFehlend) {
  const std::string fehlt = ordner_ / "fehlt";
  auto r = Schreibe(fehlt, "", {});
  EXPECT_FALSE(r.geaendert);
  EXPECT_FALSE(r.fehler);
  EXPECT_FALSE(existiert(fehlt));
}

// First a leftover regular temporary file, then a symlink in its place. Neither may be written
// through, and the "opfer" file must stay untouched.
TEST_F(SchreibeTest, AlteTempDateiWirdErsetztUndKeinLinkVerfolgt) {
  // A stale temporary file, and one that is a link to a file elsewhere.
  ASSERT_TRUE(testbau::schreibe(temp_, "Rest eines Absturzes"));
  auto r = Schreibe(hosts_, "", {"a.example"});
  EXPECT_TRUE(r.geaendert);
  EXPECT_FALSE(r.fehler);
  EXPECT_FALSE(existiert(temp_));

  const std::string opfer = ordner_ / "opfer";
  ASSERT_TRUE(testbau::schreibe(opfer, "unberührt"));
  ASSERT_EQ(::symlink(opfer.c_str(), temp_.c_str()), 0);
  r = Schreibe(hosts_, "", {"b.example"});
  EXPECT_TRUE(r.geaendert);
  EXPECT_EQ(lies(opfer), "unberührt");
  // The a.example block of the first call is replaced, not added to.
  EXPECT_EQ(lies(hosts_), kAlt + "\n" + Block({"b.example"}, "\n"));
}

TEST_F(SchreibeTest, OrdnerOderFifoAlsHostsIstEinLesefehler) {
  auto r = Schreibe(ordner_.pfad(), "", {"a.example"});
  EXPECT_FALSE(r.geaendert);
  ASSERT_TRUE(r.fehler);
  EXPECT_TRUE(r.fehler->Ist(ErrKeineRegulaereDatei)) << r.fehler->Meldung();

  const std::string fifo = ordner_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO opened for reading without O_NONBLOCK would wait for a writer, so Schreibe runs on its
  // own thread with a 10 s limit.
  auto laeuft = std::async(std::launch::async, [&] { return Schreibe(fifo, "", {"a.example"}); });
  if (laeuft.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening the write end lets a blocked reader's open return, so the future's wait on leaving
    // the test does not hang.
    basis::Fd schreiber(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    FAIL() << "Schreibe wartet auf einen Schreiber des FIFO";
  }
  r = laeuft.get();
  EXPECT_FALSE(r.geaendert);
  ASSERT_TRUE(r.fehler);
  EXPECT_TRUE(r.fehler->Ist(ErrKeineRegulaereDatei)) << r.fehler->Meldung();
  // Reading fails before the temporary route, so no temporary file appears.
  EXPECT_FALSE(existiert(fifo + ".kovra-neu"));
}

// The real calls, with one step made to fail.
enum class Schritt {
  // Order matters: every step from kUmbenennen on makes the rename fail with EBUSY (see
  // Fehlschlag::Umbenennen), so the direct steps are reached only after that.
  kTempAnlegen,
  kTempSchreiben,  // half the bytes, then "no space left"
  kTempSichern,
  kTempSchliessen,
  kUmbenennen,       // EBUSY, as over a bind-mounted file; the direct write works
  kDirektOeffnen,    // after EBUSY
  kDirektSchreiben,  // after EBUSY: half the bytes, then "no space left"
  kDirektKuerzen,    // after EBUSY
  kDirektSichern,    // after EBUSY
};

// Remembers the descriptor from LegeAn as the temporary file and the one from OeffneZumSchreiben
// as the direct file, so writes, cuts and flushes can be told apart. gescheitert_ lets the direct
// route fail only once, so writing back the old bytes works unless zurueckScheitert_ is set.
class Fehlschlag : public SystemDateiaufrufe {
 public:
  Fehlschlag(Schritt s, bool zurueckScheitert) : schritt_(s), zurueckScheitert_(zurueckScheitert) {}

  basis::Resultat<basis::Fd> LegeAn(const std::string& pfad, uint32_t modus) override {
    if (schritt_ == Schritt::kTempAnlegen) return basis::SystemFehler("anlegen " + pfad, ENOSPC);
    auto fd = SystemDateiaufrufe::LegeAn(pfad, modus);
    if (fd) temp_ = fd->get();
    return fd;
  }
  basis::Resultat<basis::Fd> OeffneZumSchreiben(const std::string& pfad, uint32_t modus) override {
    if (schritt_ == Schritt::kDirektOeffnen) return basis::SystemFehler("öffnen " + pfad, EACCES);
    auto fd = SystemDateiaufrufe::OeffneZumSchreiben(pfad, modus);
    if (fd) direkt_ = fd->get();
    return fd;
  }
  basis::Resultat<size_t> SchreibeAn(int fd, std::string_view daten, uint64_t an) override {
    // After the first direct failure, every later direct write fails too, so the old bytes cannot
    // be written back.
    if (fd == direkt_ && gescheitert_ && zurueckScheitert_) return basis::SystemFehler("schreiben", EIO);
    const bool ziel = (fd == temp_ && schritt_ == Schritt::kTempSchreiben) ||
                      (fd == direkt_ && schritt_ == Schritt::kDirektSchreiben && !gescheitert_);
    if (ziel) {
      // Only a first write at offset 0 of more than one byte is cut in half: of 4000 bytes, 2000
      // are written, and the follow-up call at offset 2000 fails with ENOSPC, leaving the old
      // bytes half overwritten.
      if (an == 0 && daten.size() > 1)
        return SystemDateiaufrufe::SchreibeAn(fd, daten.substr(0, daten.size() / 2), an);
      // Only a direct failure counts as the one allowed failure; a temporary file failure leaves
      // gescheitert_ false.
      gescheitert_ = fd == direkt_;
      return basis::SystemFehler("schreiben", ENOSPC);
    }
    return SystemDateiaufrufe::SchreibeAn(fd, daten, an);
  }
  basis::Status Kuerze(int fd, uint64_t laenge) override {
    // After the first failure the cut goes through, so the write-back can cut the file to the old
    // length.
    if (fd == direkt_ && schritt_ == Schritt::kDirektKuerzen && !gescheitert_) {
      gescheitert_ = true;
      return basis::SystemFehler("kürzen", EIO);
    }
    return SystemDateiaufrufe::Kuerze(fd, laenge);
  }
  basis::Status Sichere(int fd) override {
    if (fd == temp_ && schritt_ == Schritt::kTempSichern) return basis::SystemFehler("sichern", EIO);
    if (fd == direkt_ && schritt_ == Schritt::kDirektSichern && !gescheitert_) {
      gescheitert_ = true;
      return basis::SystemFehler("sichern", EIO);
    }
    return SystemDateiaufrufe::Sichere(fd);
  }
  basis::Status Schliesse(basis::Fd fd) override {
    const int f = fd.get();
    basis::Status s = SystemDateiaufrufe::Schliesse(std::move(fd));
    // The descriptor is really closed before kTempSchliessen reports its error, and both fields
    // are reset because a later open may reuse the same number.
    if (f == temp_) {
      temp_ = -1;
      if (schritt_ == Schritt::kTempSchliessen) return basis::SystemFehler("schließen", EIO);
    }
    if (f == direkt_) direkt_ = -1;
    return s;
  }
  basis::Status Umbenennen(const std::string& von, const std::string& nach) override {
    // Every step from kUmbenennen on fails the rename, so the direct route is taken.
    if (schritt_ >= Schritt::kUmbenennen) return basis::SystemFehler("umbenennen " + von, EBUSY);
    return SystemDateiaufrufe::Umbenennen(von, nach);
  }

 private:
  Schritt schritt_;
  bool zurueckScheitert_;
  int temp_ = -1;
  int direkt_ = -1;
  bool gescheitert_ = false;  // the direct write has failed once
};

TEST_F(SchreibeTest, FehlschlagendeSchritte) {
  // An old block sits before the last line, so the new content differs
  // from the old right after the first lines and is longer: a half-done
  // direct write has overwritten old bytes that must come back.
  const std::string alt = kAlt + "\n" + Block({"alt.example"}, "\n") + "10.0.0.9 drucker.lan\n";
  std::vector<std::string> domains;
  for (int i = 0; i < 200; ++i) domains.push_back("d" + std::to_string(i) + ".example");
  const std::string neu = NeuerInhalt(alt, domains, "\n");
  // New content that differs within the old length means a half-done direct write really destroys
  // old bytes.
  ASSERT_NE(neu.substr(0, alt.size()), alt);

  enum Ergebnis { kUnberuehrt, kNeu, kZerstoert };
  struct Fall {
    const char* name;
    Schritt schritt;
    bool zurueckScheitert;
    Ergebnis erwartet;
    bool geaendert;
    bool fehler;
  } faelle[] = {
      {"Temp anlegen scheitert", Schritt::kTempAnlegen, false, kUnberuehrt, false, true},
      {"Temp schreiben scheitert", Schritt::kTempSchreiben, false, kUnberuehrt, false, true},
      {"Temp sichern scheitert", Schritt::kTempSichern, false, kUnberuehrt, false, true},
      {"Temp schließen scheitert", Schritt::kTempSchliessen, false, kUnberuehrt, false, true},
      {"Umbenennen EBUSY: direkt geschrieben", Schritt::kUmbenennen, false, kNeu, true, false},
      {"direkt öffnen scheitert", Schritt::kDirektOeffnen, false, kUnberuehrt, false, true},
      {"direkt halb geschrieben: alte Bytes zurück", Schritt::kDirektSchreiben, false, kUnberuehrt, false,
       true},
      {"direkt kürzen scheitert: alte Bytes zurück", Schritt::kDirektKuerzen, false, kUnberuehrt, false,
       true},
      {"direkt sichern scheitert: alte Bytes zurück", Schritt::kDirektSichern, false, kUnberuehrt, false,
       true},
      {"Zurückschreiben scheitert auch: geändert", Schritt::kDirektSchreiben, true, kZerstoert, true, true},
  };
  // Each case starts again from alt.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(testbau::schreibe(hosts_, alt));
    const ino_t inode = status(hosts_).st_ino;
    // A new Fehlschlag for each case, since it keeps descriptors and gescheitert_ between calls.
    Fehlschlag io(f.schritt, f.zurueckScheitert);
    auto r = Schreibe(hosts_, "", domains, io);
    EXPECT_EQ(r.geaendert, f.geaendert);
    EXPECT_EQ(r.fehler.has_value(), f.fehler) << (r.fehler ? r.fehler->Meldung() : "");
    const auto jetzt = lies(hosts_);
    ASSERT_TRUE(jetzt);
    switch (f.erwartet) {
      case kUnberuehrt:
        EXPECT_EQ(*jetzt, alt);
        break;
      case kNeu:
        EXPECT_EQ(*jetzt, neu);
        break;
      case kZerstoert:
        EXPECT_NE(*jetzt, alt);
        break;
    }
    // Written in place or not at all: still the same file.
    if (f.schritt >= Schritt::kUmbenennen) {
      // From kUmbenennen on, the file is never renamed over, so its inode must stay.
      EXPECT_EQ(status(hosts_).st_ino, inode);
    }
    // The temporary file is removed in every case, whether the route succeeded or failed.
    EXPECT_FALSE(existiert(temp_));
  }
}

// The rename always fails here, so the shorter content goes in place; without the cut to the new
// length, the old block's tail would stay after the new end.
TEST_F(SchreibeTest, DirektesSchreibenKuerztAufDieNeueLaenge) {
  // Removing the block over a file that cannot be renamed over: the file
  // gets shorter, and no old byte stays behind its new end.
  const std::string mitBlock = kAlt + "\n" + Block({"a.example", "b.example"}, "\n");
  ASSERT_TRUE(testbau::schreibe(hosts_, mitBlock));
  Fehlschlag io(Schritt::kUmbenennen, false);
  auto r = Schreibe(hosts_, "", {}, io);
  EXPECT_TRUE(r.geaendert);
  EXPECT_FALSE(r.fehler);
  EXPECT_EQ(lies(hosts_), kAlt + "\n");
}

}  // namespace
}  // namespace norva::webschutz
