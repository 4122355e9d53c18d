#include "agent/scanner/gehe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace norva::scanner {
namespace {

class GeheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva-gehe-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    w_ = muster;
  }
  // rm walks from open folders too, so it also removes the deep tree.
  void TearDown() override { (void)!std::system(("rm -rf '" + w_ + "'").c_str()); }
  std::string datei(const std::string& rel, const std::string& inhalt = "x") {
    const std::string p = w_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << inhalt;
    return p;
  }
  std::vector<std::string> alle(const std::vector<std::string>& wurzeln, const GehRegeln& r = {}) {
    std::vector<std::string> l;
    Gehe(basis::Kontext::Hintergrund(), wurzeln, r, [&](const std::string& p) {
      l.push_back(p.substr(w_.size()));
      return true;
    });
    return l;
  }
  std::string w_;
};

TEST_F(GeheTest, TiefeZuerstInBytereihenfolge) {
  datei("b/z");
  datei("b/a/1");
  datei("a");
  datei("B");
  datei("c\nd");                 // a line feed in a name passes unchanged
  datei(std::string("\xff") + "x");  // so does invalid UTF-8
  EXPECT_EQ(alle({w_}), (std::vector<std::string>{"/B", "/a", "/b/a/1", "/b/z", "/c\nd", "/\xffx"}));
  // A root that is a file is visited itself; missing roots are passed over.
  EXPECT_EQ(alle({w_ + "/a", w_ + "/fehlt", w_ + "/b/a"}), (std::vector<std::string>{"/a", "/b/a/1"}));
}

TEST_F(GeheTest, LinksUndSonderdateienNicht) {
  datei("innen/f");
  datei("aussen/geheim");
  ASSERT_EQ(::symlink((w_ + "/aussen").c_str(), (w_ + "/innen/ordnerlink").c_str()), 0);
  ASSERT_EQ(::symlink((w_ + "/aussen/geheim").c_str(), (w_ + "/innen/dateilink").c_str()), 0);
  ASSERT_EQ(::mkfifo((w_ + "/innen/fifo").c_str(), 0600), 0);
  EXPECT_EQ(alle({w_ + "/innen"}), std::vector<std::string>{"/innen/f"});
  // A root that is itself a link yields nothing.
  EXPECT_TRUE(alle({w_ + "/innen/ordnerlink"}).empty());
}

TEST_F(GeheTest, OrdnerDerWaehrendDesGehensZumLinkWird) {
  datei("w/a/f1");
  datei("w/b/f2");
  datei("ziel/fremd");
  std::vector<std::string> l;
  Gehe(basis::Kontext::Hintergrund(), {w_ + "/w"}, {}, [&](const std::string& p) {
    l.push_back(p.substr(w_.size()));
    if (p == w_ + "/w/a/f1") {
      // "b" is swapped for a link after its parent was listed.
      std::filesystem::remove_all(w_ + "/w/b");
      EXPECT_EQ(::symlink((w_ + "/ziel").c_str(), (w_ + "/w/b").c_str()), 0);
    }
    return true;
  });
  EXPECT_EQ(l, std::vector<std::string>{"/w/a/f1"});
}

TEST_F(GeheTest, AusnahmenUndFremdeDateisysteme) {
  datei("w/aus/f");
  datei("w/netz/f");
  datei("w/gut/f");
  datei("w/oben");
  GehRegeln r;
  // The root itself is never tested.
  r.ausgeschlossen = [&](const std::string& p) { return p == w_ + "/w/aus" || p == w_ + "/w"; };
  r.fremderOrt = [&](const std::string& p) { return p == w_ + "/w/netz"; };
  EXPECT_EQ(alle({w_ + "/w"}, r), (std::vector<std::string>{"/w/gut/f", "/w/oben"}));
  // A device on a foreign file system: no folder on it below the root is
  // entered, files directly in the root are still checked.
  struct stat st {};
  ASSERT_EQ(::stat((w_ + "/w").c_str(), &st), 0);
  GehRegeln g;
  g.fremdesGeraet = [&](dev_t d) { return d == st.st_dev; };
  EXPECT_EQ(alle({w_ + "/w"}, g), std::vector<std::string>{"/w/oben"});
}

TEST_F(GeheTest, AbbruchUndStopp) {
  for (int i = 0; i < 10; ++i) datei("w/f" + std::to_string(i));
  int n = 0;
  Gehe(basis::Kontext::Hintergrund(), {w_ + "/w", w_ + "/w"}, {}, [&](const std::string&) { return ++n < 3; });
  EXPECT_EQ(n, 3);
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  n = 0;
  Gehe(ctx, {w_ + "/w"}, {}, [&](const std::string&) {
    if (++n == 4) ctx.Abbrechen();
    return true;
  });
  EXPECT_EQ(n, 4);
}

TEST_F(GeheTest, TieferBaumOhneStapelUeberlauf) {
  // 3,000 levels: deeper than PATH_MAX allows to name at once, so the tree
  // is built level by level from open folders.
  const int tiefe = 3000;
  int fd = ::open(w_.c_str(), O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < tiefe; ++i) {
    ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0);
    int neu = ::openat(fd, "dd", O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(neu, 0);
    fd = neu;
  }
  int f = ::openat(fd, "tief", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(f, 0);
  ::close(f);
  ::close(fd);
  size_t n = 0, laenge = 0;
  Gehe(basis::Kontext::Hintergrund(), {w_}, {}, [&](const std::string& p) {
    ++n;
    laenge = p.size();
    return true;
  });
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(laenge, w_.size() + 3u * tiefe + 5u);
}

}  // namespace
}  // namespace norva::scanner
