/*
 * Tests SchreibeAtomar in a fresh temporary folder per test, which is removed afterwards. It
 * covers a leftover ".neu" file, a symlink planted at the ".neu" path, and eight threads writing
 * one target under four different spellings.
 */
#include "agent/basis/datei.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace norva::basis {
namespace {

namespace fs = std::filesystem;

class DateiSchreiberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so muster holds the created folder's path afterwards;
    // the template must be a writable array, not a string literal.
    char muster[] = "/tmp/norva_datei_XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    ordner_ = muster;
  }
  void TearDown() override { fs::remove_all(ordner_); }
  std::string ordner_;
};

TEST_F(DateiSchreiberTest, SchreibtMitModusUndErsetztReste) {
  const std::string ziel = ordner_ + "/a.json";
  // This stands in for a crash leftover: the write must replace it rather than fail on the
  // exclusive create.
  std::ofstream(ziel + ".neu") << "Rest eines Absturzes";
  ASSERT_TRUE(SchreibeAtomar(ziel, "eins", 0640));
  EXPECT_EQ(*LiesDatei(ziel), "eins");
  struct stat st{};
  ASSERT_EQ(::stat(ziel.c_str(), &st), 0);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(ziel + ".neu"));
}

TEST_F(DateiSchreiberTest, KeinLinkAlsNeuDatei) {
  const std::string ziel = ordner_ + "/a.json";
  std::ofstream(ordner_ + "/fremd") << "fremd";
  // If the write followed this link it would overwrite fremd; the next checks require fremd
  // unchanged and the target holding the new text.
  fs::create_symlink(ordner_ + "/fremd", ziel + ".neu");
  ASSERT_TRUE(SchreibeAtomar(ziel, "eigen"));
  EXPECT_EQ(*LiesDatei(ordner_ + "/fremd"), "fremd");
  EXPECT_EQ(*LiesDatei(ziel), "eigen");
}

// Writers that name one target in different spellings must still be
// serialised: they share one ".neu" file.
TEST_F(DateiSchreiberTest, GleichzeitigeSchreiberEinesZielsUnterVerschiedenenNamen) {
  fs::create_directories(ordner_ + "/sub");
  fs::create_directory_symlink(ordner_ + "/sub", ordner_ + "/verweis");
  // All four spellings resolve to the same file: the plain path, a doubled slash, a "." segment,
  // and the directory symlink.
  const std::vector<std::string> namen{ordner_ + "/sub/z", ordner_ + "/sub//z",
                                       ordner_ + "/./sub/z", ordner_ + "/verweis/z"};
  std::atomic<int> fehler{0};
  {
    std::vector<std::jthread> faeden;
    for (size_t t = 0; t < 8; ++t) {
      // Thread t writes 20000 + t*1000 copies of 'a'+t, e.g. thread 3 writes 23000 'd's, so the
      // length and the letter identify the writer.
      faeden.emplace_back([&, t] {
        // Every content is one repeated character, so a mix shows.
        const std::string inhalt(20000 + t * 1000, static_cast<char>('a' + t));
        for (int i = 0; i < 15; ++i) {
          if (!SchreibeAtomar(namen[t % namen.size()], inhalt)) ++fehler;
        }
      });
    }
  }
  // The jthreads join when the inner block ends, so fehler is final here.
  EXPECT_EQ(fehler, 0);
  auto r = LiesDatei(ordner_ + "/sub/z");
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->empty());
  const char c = r->front();
  // The length must match the writer named by the first character, e.g. 'c' requires 22000 bytes;
  // a truncated or mixed content fails here or at the next check.
  EXPECT_EQ(r->size(), 20000u + static_cast<size_t>(c - 'a') * 1000);
  EXPECT_EQ(r->find_first_not_of(c), std::string::npos);
  EXPECT_FALSE(fs::exists(ordner_ + "/sub/z.neu"));
}

}  // namespace
}  // namespace norva::basis
