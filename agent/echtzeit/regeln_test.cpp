#include "agent/echtzeit/regeln.h"

#include <gtest/gtest.h>

namespace norva::echtzeit {
namespace {

TEST(UebergangenTest, Tabelle) {
  struct Fall {
    const char* name;
    bool oben;
    int tiefe;
    bool erwartet;
  } faelle[] = {
      // Below a location: the table and every dot folder.
      {"node_modules", false, 2, true},
      {".git", false, 2, true},
      {".irgendwas", false, 0, true},
      {"AppData", false, 3, true},
      {"go", false, 1, true},
      {"Go", false, 1, false},             // exact case
      {"node_modules2", false, 1, false},  // exact name
      {"Projekte", false, 2, false},
      {".local/share/Trash", false, 2, true},
      // In a location: the table only, and only with a depth over 1.
      {"AppData", true, 1, false},
      {"AppData", true, 2, true},
      {"node_modules", true, 3, true},
      {".cache", true, 1, false},
      {".cache", true, 3, true},       // also in the table
      {".versteckt", true, 3, false},  // dot folders are watched in a location
      {"Dokumente", true, 3, false},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(Uebergangen(f.name, f.oben, f.tiefe), f.erwartet)
        << f.name << " oben=" << f.oben << " tiefe=" << f.tiefe;
  }
}

TEST(IstUnfertigTest, Endungen) {
  struct Fall {
    const char* pfad;
    bool erwartet;
  } faelle[] = {
      {"/h/Downloads/setup.exe.crdownload", true},
      {"/h/Downloads/setup.exe.CRDOWNLOAD", true},
      {"/h/a.part", true},
      {"/h/a.Partial", true},
      {"/h/a.download", true},
      {"/h/a.opdownload", true},
      {"/h/a.!ut", true},
      {"/h/a.aria2", true},
      {"/h/setup.exe", false},
      {"/h/a.partx", false},
      {"/h/part", false},
      {".part", true},
      {"", false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(IstUnfertig(f.pfad), f.erwartet) << f.pfad;
}

TEST(DarunterTest, Trenner) {
  EXPECT_EQ(Darunter("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(Darunter("/", "c"), "/c");
  EXPECT_EQ(Darunter("/a", ""), "/a/");
  EXPECT_EQ(Darunter("/a", "x\ny|\xff"), "/a/x\ny|\xff");
}

}  // namespace
}  // namespace norva::echtzeit
