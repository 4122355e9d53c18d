/*
 * Tests SchreibeAtomar and LiesDatei together. It covers replacing content (including empty and 1
 * MiB data), permission bits under different umasks, refusing to follow links planted at the
 * ".neu" path, replacing a stale ".neu", concurrent writers, and the error cases for missing
 * folders, size limits, FIFOs and folders. The helpers read a file's content and its permission
 * bits, and report whether a path exists without following a final link.
 */
#include "agent/basis/datei.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

namespace norva::basis {
namespace {

class DateiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva_datei_XXXXXX";
    ASSERT_NE(mkdtemp(muster), nullptr);
    ordner_ = muster;
    ziel_ = ordner_ + "/ziel.json";
  }
  void TearDown() override { std::filesystem::remove_all(ordner_); }

  std::string inhalt(const std::string& pfad) {
    auto r = LiesDatei(pfad);
    // On failure the test is marked failed, but the helper still returns an empty string so the
    // caller's own comparison reports as well.
    EXPECT_TRUE(r.ok()) << r.fehler().Meldung();
    return r.ok() ? *r : "";
  }
  mode_t modus(const std::string& pfad) {
    struct stat st {};
    // lstat inspects a link itself, so a link left at the path is reported as the link and not as
    // its target.
    EXPECT_EQ(::lstat(pfad.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  bool gibt(const std::string& pfad) {
    struct stat st {};
    return ::lstat(pfad.c_str(), &st) == 0;
  }

  std::string ordner_, ziel_;
};

TEST_F(DateiTest, ErsetztInhaltUndLaesstKeineNeuDatei) {
  ASSERT_TRUE(SchreibeAtomar(ziel_, "eins").ok());
  EXPECT_EQ(inhalt(ziel_), "eins");
  ASSERT_TRUE(SchreibeAtomar(ziel_, "").ok());
  EXPECT_EQ(inhalt(ziel_), "");
  ASSERT_TRUE(SchreibeAtomar(ziel_, std::string(1 << 20, 'z')).ok());
  EXPECT_EQ(inhalt(ziel_), std::string(1 << 20, 'z'));
  EXPECT_FALSE(gibt(ziel_ + ".neu"));
}

TEST_F(DateiTest, Rechte) {
  // umask returns the previous mask, which is restored at the end so later tests see the usual
  // umask.
  mode_t alt = ::umask(022);
  ASSERT_TRUE(SchreibeAtomar(ziel_, "x").ok());
  // With no mode given the default 0600 applies, and umask 022 leaves it unchanged.
  EXPECT_EQ(modus(ziel_), 0600u);
  ASSERT_TRUE(SchreibeAtomar(ziel_, "x", 0644).ok());
  EXPECT_EQ(modus(ziel_), 0644u);
  // The umask does not narrow an explicit mode.
  ::umask(077);
  ASSERT_TRUE(SchreibeAtomar(ziel_, "x", 0640).ok());
  EXPECT_EQ(modus(ziel_), 0640u);
  ::umask(alt);
}

TEST_F(DateiTest, FolgtKeinemLinkAufNeu) {
  const std::string fremd = ordner_ + "/fremd";
  ASSERT_TRUE(SchreibeAtomar(fremd, "unberuehrt", 0644).ok());
  ASSERT_EQ(::symlink(fremd.c_str(), (ziel_ + ".neu").c_str()), 0);
  ASSERT_TRUE(SchreibeAtomar(ziel_, "neu").ok());
  EXPECT_EQ(inhalt(fremd), "unberuehrt");
  EXPECT_EQ(inhalt(ziel_), "neu");
  struct stat st {};
  ASSERT_EQ(::lstat(ziel_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(gibt(ziel_ + ".neu"));

  // A dangling link is no way out either.
  ASSERT_EQ(::symlink((ordner_ + "/gibt-es-nicht").c_str(), (ziel_ + ".neu").c_str()), 0);
  ASSERT_TRUE(SchreibeAtomar(ziel_, "wieder").ok());
  // Had the write followed the dangling link, it would have created gibt-es-nicht.
  EXPECT_FALSE(gibt(ordner_ + "/gibt-es-nicht"));
  EXPECT_EQ(inhalt(ziel_), "wieder");
}

TEST_F(DateiTest, AlteNeuDateiWirdErsetzt) {
  ASSERT_TRUE(SchreibeAtomar(ziel_ + ".neu", "halb geschrieben", 0666).ok());
  ASSERT_TRUE(SchreibeAtomar(ziel_, "ganz").ok());
  EXPECT_EQ(inhalt(ziel_), "ganz");
  // The target gets the default 0600 and not the stale file's 0666, so it was created anew rather
  // than reusing the leftover.
  EXPECT_EQ(modus(ziel_), 0600u);
  EXPECT_FALSE(gibt(ziel_ + ".neu"));
}

TEST_F(DateiTest, VieleSchreiberEinZiel) {
  constexpr int kThreads = 8, kRunden = 10;
  std::set<std::string> geschrieben;
  // Each (thread, round) pair gives a distinct length 10000 + t*100 + r with r below 100, e.g. t=2
  // and r=5 give 10205 'c's, so the set holds 80 distinct texts.
  auto text = [](int t, int r) { return std::string(10000 + t * 100 + r, static_cast<char>('a' + t)); };
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRunden; ++r) geschrieben.insert(text(t, r));
  }
  std::atomic<int> fehler{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int r = 0; r < kRunden; ++r) {
        if (!SchreibeAtomar(ziel_, text(t, r)).ok()) ++fehler;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(fehler, 0);
  // The final content must equal exactly one complete written text; a mixed or truncated content
  // would not be in the set.
  EXPECT_EQ(geschrieben.count(inhalt(ziel_)), 1u);
  EXPECT_FALSE(gibt(ziel_ + ".neu"));
}

TEST_F(DateiTest, FehlerFaelle) {
  // The parent folder does not exist, and the error must still be recognisable as
  // ErrNichtVorhanden through its wrapped cause.
  Status s = SchreibeAtomar(ordner_ + "/fehlt/ziel", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler().Ist(ErrNichtVorhanden));

  auto r = LiesDatei(ordner_ + "/fehlt");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.fehler().Ist(ErrNichtVorhanden));

  ASSERT_TRUE(SchreibeAtomar(ziel_, std::string(100, 'x')).ok());
  // The size limit is inclusive: 100 bytes pass with hoechstens 100 and fail with 99.
  EXPECT_FALSE(LiesDatei(ziel_, 99).ok());
  EXPECT_TRUE(LiesDatei(ziel_, 100).ok());

  // A FIFO is refused instead of blocking.
  const std::string fifo = ordner_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(LiesDatei(fifo).ok());
  // A folder is refused as well.
  EXPECT_FALSE(LiesDatei(ordner_).ok());
}

}  // namespace
}  // namespace norva::basis
