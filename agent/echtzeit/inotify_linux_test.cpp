/*
 * Tests the inotify record parser on byte buffers laid out the way the kernel writes them. It
 * covers the mapping of each change kind to its bits, events about a watched folder itself and
 * queue overflow, names kept as raw bytes, and truncated, oversized or hostile records. kopf
 * writes a bare header claiming any name length; satz appends a NUL-padded name after it.
 */
#include "agent/echtzeit/inotify_linux.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <string>

namespace norva::echtzeit {
namespace {

// A record header claiming a name of `laenge` bytes.
std::string kopf(int wd, uint32_t maske, uint32_t laenge) {
  struct inotify_event k {};
  k.wd = wd;
  k.mask = maske;
  k.len = laenge;
  // The header struct's bytes in host order, just as the parser copies them back out.
  return std::string(reinterpret_cast<const char*>(&k), sizeof k);
}

// One record as the kernel writes it; the name is padded with NULs to
// `laenge` (by default to a multiple of 16 past its terminator).
std::string satz(int wd, uint32_t maske, const std::string& name, uint32_t laenge = 0) {
  // "neu.txt" has 7 bytes, 8 with its NUL, so it is padded to 16. An empty name keeps length 0,
  // which gives a bare header.
  if (laenge == 0 && !name.empty()) laenge = static_cast<uint32_t>((name.size() + 1 + 15) / 16 * 16);
  std::string n = name;
  n.resize(laenge, '\0');
  return kopf(wd, maske, laenge) + n;
}

TEST(ZerlegeInotifyTest, ArtenUndNamen) {
  const std::string b = satz(1, IN_CREATE, "neu.txt") + satz(1, IN_MODIFY, "neu.txt") +
                        satz(1, IN_CLOSE_WRITE, "neu.txt") + satz(2, IN_DELETE, "weg") +
                        satz(2, IN_MOVED_FROM, "alt") + satz(2, IN_MOVED_TO, "neu") +
                        satz(3, IN_ATTRIB, "a") + satz(3, IN_CREATE | IN_ISDIR, "ordner");
  std::vector<Meldung> m;
  ASSERT_TRUE(ZerlegeInotify(b, m));
  ASSERT_EQ(m.size(), 8u);
  // One expected bit per record, in order: IN_MODIFY and IN_CLOSE_WRITE both give kGeschrieben,
  // and IN_MOVED_TO gives kErstellt.
  const uint32_t ops[] = {kErstellt,  kGeschrieben, kGeschrieben, kEntfernt,
                          kUmbenannt, kErstellt,    kAttribute,   kErstellt};
  for (size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].Op, ops[i]) << i;
    EXPECT_FALSE(m[i].Weg);
  }
  EXPECT_EQ(m[0].Name, "neu.txt");
  EXPECT_EQ(m[3].Kennung, 2);
  EXPECT_TRUE(m[7].Ordner);
  EXPECT_FALSE(m[0].Ordner);
}

TEST(ZerlegeInotifyTest, SelbstUndUeberlauf) {
  const std::string b = satz(4, IN_MOVE_SELF, "") + satz(5, IN_DELETE_SELF, "") + satz(5, IN_IGNORED, "") +
                        satz(6, IN_UNMOUNT, "") + satz(-1, IN_Q_OVERFLOW, "") +
                        satz(7, IN_ATTRIB | IN_ISDIR, "");
  std::vector<Meldung> m;
  ASSERT_TRUE(ZerlegeInotify(b, m));
  // IN_IGNORED gives watch 5 a second Weg event. The -1 watch of the overflow record does not
  // matter, since Ueberlauf is checked first.
  ASSERT_EQ(m.size(), 5u);  // the nameless attribute event of the folder itself is left out
  EXPECT_TRUE(m[0].Weg);
  EXPECT_EQ(m[0].Kennung, 4);
  EXPECT_TRUE(m[1].Weg);
  EXPECT_TRUE(m[2].Weg);
  EXPECT_TRUE(m[3].Weg);
  EXPECT_TRUE(m[4].Ueberlauf);
}

TEST(ZerlegeInotifyTest, NamenSindBytes) {
  // A newline, a bar and invalid UTF-8 all pass through unchanged.
  const std::string name = "a\nb|\xff\xfe.exe";
  std::vector<Meldung> m;
  ASSERT_TRUE(ZerlegeInotify(satz(1, IN_CLOSE_WRITE, name), m));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Name, name);
}

TEST(ZerlegeInotifyTest, KaputteSaetze) {
  // Worked limits: a 10-byte buffer is shorter than the 16-byte header; 30 bytes hold only 14 of
  // 32 claimed; 17 bytes after a good record end inside the second header; 0xFFFFFFF0 exceeds the
  // 32 bytes left; a length of exactly 4 with no NUL still yields "abcd"; IN_OPEN and IN_ACCESS
  // map to no bit and are skipped without failing.
  struct Fall {
    const char* was;
    std::string bytes;
    bool ganz;
    size_t meldungen;
  } faelle[] = {
      {"leer", "", true, 0},
      {"halber Kopf", satz(1, IN_CREATE, "a").substr(0, 10), false, 0},
      {"Name länger als gelesen", satz(1, IN_CREATE, "a", 32).substr(0, 30), false, 0},
      {"guter Satz, dann abgeschnitten", satz(1, IN_CREATE, "a") + satz(1, IN_CREATE, "b").substr(0, 17),
       false, 1},
      {"riesige Länge", kopf(1, IN_CREATE, 0xFFFFFFF0u) + std::string(32, 'a'), false, 0},
      {"Schrägstrich im Namen", satz(1, IN_CREATE, "../x") + satz(1, IN_CREATE, "ok"), true, 1},
      {"Punkt und Punktpunkt", satz(1, IN_CREATE, ".") + satz(1, IN_CREATE, ".."), true, 0},
      {"Name ohne NUL", satz(1, IN_CREATE, "abcd", 4), true, 1},
      {"unbekannte Art", satz(1, IN_OPEN, "a") + satz(1, IN_ACCESS, "b"), true, 0},
  };
  for (const Fall& f : faelle) {
    std::vector<Meldung> m;
    EXPECT_EQ(ZerlegeInotify(f.bytes, m), f.ganz) << f.was;
    EXPECT_EQ(m.size(), f.meldungen) << f.was;
  }
}

TEST(OpAusMaskeTest, Bits) {
  EXPECT_EQ(OpAusMaske(IN_CREATE | IN_MODIFY), kErstellt | kGeschrieben);
  EXPECT_EQ(OpAusMaske(IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE), 0u);
  // IN_ISDIR adds no change bit; it only sets Ordner.
  EXPECT_EQ(OpAusMaske(IN_MOVED_TO | IN_ISDIR), kErstellt);
}

}  // namespace
}  // namespace norva::echtzeit
