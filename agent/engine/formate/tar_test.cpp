/*
 * Tests the tar reader against archive images built by BaueTar. liesAlle drives the reader the way
 * a caller would: it calls Naechster for the next header, opens that entry's bytes with Daten, and
 * reads them before moving on. It collects entries and data until a clean end or the first error.
 * The tests cover three name sources (a ustar prefix, a GNU long-name entry and a pax path),
 * several ways to write the size field, a table of ends and failures, and a member whose data is
 * cut short.
 */
#include "agent/engine/formate/tar.h"

#include <gtest/gtest.h>

#include "agent/engine/formate/archiv_testbau.h"

namespace norva::engine::formate {
namespace {

using namespace testhilfe;

// What liesAlle collected; eintraege and daten stay index-aligned because both get one push per
// entry.
struct Gelesen_ {
  std::vector<TarEintrag> eintraege;
  std::vector<std::string> daten;
  bool fehler = false;
};

// Reads every entry of `bild`, which is the whole content. A failed Naechster sets fehler and
// returns the entries read so far, so a test can check both how many entries came before the
// failure and that there was one.
Gelesen_ liesAlle(const std::string& bild) {
  SpeicherLeser l(bild);
  TarLeser t(l, static_cast<int64_t>(bild.size()));
  Gelesen_ g;
  // The cap of 100 rounds catches a reader that never reports its end; no test image has that many
  // entries.
  for (int i = 0; i < 100; i++) {
    auto e = t.Naechster();
    if (!e.ok()) {
      g.fehler = true;
      // After an error the reader must keep failing, not resume at some later header.
      EXPECT_FALSE(t.Naechster().ok());  // stays at the error
      return g;
    }
    // An ok result without a value is the clean end of the archive.
    if (!e->has_value()) return g;
    auto s = t.Daten(**e);
    // The buffer is the declared size, capped at 1 << 20 = 1,048,576 bytes, so an entry declaring
    // a huge size allocates no more than that.
    std::string d(static_cast<size_t>(std::min<int64_t>((*e)->groesse, 1 << 20)), '\0');
    auto k = s->Lies(d.data(), d.size());
    // A failed read counts as empty data; only a failed Naechster sets fehler.
    d.resize(k.ok() ? *k : 0);
    g.eintraege.push_back(**e);
    g.daten.push_back(d);
  }
  ADD_FAILURE() << "kein Ende";
  return g;
}

// Eight entries, one per name source and type. The last two expectations show that an entry of
// type '\0' counts as regular unless its name ends in '/'.
TEST(Tar, NamenUndTypen) {
  TarTeil prefix{"datei", "p"};
  prefix.prefix = "vorne/dran";
  TarTeil lang{std::string(120, 'l'), "l"};
  lang.gnuLangName = true;
  TarTeil pax{"kurz", "x"};
  pax.pax["path"] = "pax/" + std::string(300, 'x');
  pax.pax["linkpath"] = "woanders";
  // A fractional mtime record sits next to the others and must not make the read fail.
  pax.pax["mtime"] = "1.5";
  TarTeil link{"link", "", '2', "ziel"};
  TarTeil ordner{"ordner/", "", '5'};
  TarTeil alt{"alt", "v7", '\0'};
  TarTeil altOrdner{"altordner/", "", '\0'};
  const Gelesen_ g =
      liesAlle(BaueTar({{"a.txt", "inhalt a"}, prefix, lang, pax, link, ordner, alt, altOrdner}));
  ASSERT_FALSE(g.fehler);
  ASSERT_EQ(g.eintraege.size(), 8u);
  EXPECT_EQ(g.eintraege[0].name, "a.txt");
  EXPECT_EQ(g.daten[0], "inhalt a");
  EXPECT_TRUE(g.eintraege[0].Regulaer());
  EXPECT_EQ(g.eintraege[1].name, "vorne/dran/datei");
  EXPECT_EQ(g.eintraege[2].name, std::string(120, 'l'));
  EXPECT_EQ(g.daten[2], "l");
  EXPECT_EQ(g.eintraege[3].name, "pax/" + std::string(300, 'x'));
  EXPECT_EQ(g.eintraege[3].linkName, "woanders");
  EXPECT_EQ(g.eintraege[4].typ, '2');
  EXPECT_EQ(g.eintraege[4].linkName, "ziel");
  EXPECT_FALSE(g.eintraege[4].Regulaer());
  EXPECT_FALSE(g.eintraege[5].Regulaer());
  EXPECT_TRUE(g.eintraege[6].Regulaer());
  EXPECT_FALSE(g.eintraege[7].Regulaer());
}

TEST(Tar, GroessenFelder) {
  // pax "size" overrides the header, base-256 sizes, octal with spaces.
  TarTeil pax{"p", std::string(700, 'p')};
  pax.pax["size"] = "700";
  // The header's size field says zero while the pax record says 700; entry 0 reads 700 bytes, so
  // the pax value is the one used.
  pax.groesseFeld = std::string("00000000000\0", 12);
  TarTeil binaer{"b", "binaer"};
  binaer.groesseFeld = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x06", 12);
  TarTeil leer{"s", "oktal"};
  // Octal 5 framed by leading spaces and a trailing space and NULs; the five bytes of "oktal" must
  // come back whole.
  leer.groesseFeld = std::string("     5 \0\0\0\0\0", 12);
  const Gelesen_ g = liesAlle(BaueTar({pax, binaer, leer, {"danach", "d"}}));
  ASSERT_FALSE(g.fehler);
  ASSERT_EQ(g.eintraege.size(), 4u);
  EXPECT_EQ(g.eintraege[0].groesse, 700);
  EXPECT_EQ(g.daten[0], std::string(700, 'p'));
  EXPECT_EQ(g.daten[1], "binaer");
  EXPECT_EQ(g.daten[2], "oktal");
  EXPECT_EQ(g.daten[3], "d");
}

// Each case gives an image, how many entries come before the stop, and whether the stop is an
// error.
TEST(Tar, EndeUndFehler) {
  const std::string zwei = BaueTar({{"a", "1"}, {"b", "2"}}, false);
  std::string pruefsumme = zwei;
  // One changed byte in the first header breaks its checksum, so not even the first entry is
  // returned.
  pruefsumme[0] = 'X';
  TarTeil unsinn{"a", "1"};
  unsinn.groesseFeld = std::string("0000000009x\0", 12);
  const std::string zahl = BaueTar({unsinn});
  TarTeil negativ{"n", "1"};
  negativ.groesseFeld = std::string(12, '\xff');
  TarTeil riesig{"r", "1"};
  riesig.groesseFeld = std::string("\x80\x7f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12);
  TarTeil maximal{"m", "1"};
  maximal.groesseFeld = std::string("\x80\0\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 12);
  TarTeil paxKaputt{"k", "1"};
  paxKaputt.pax["path"] = "x";
  std::string paxBild = BaueTar({paxKaputt});
  // Byte 512 is the first data byte of the pax entry, just past its 512-byte header, where the
  // record's length digits start.
  paxBild[512] = 'x';  // record length not a number
  // The header declares 2u << 20 = 2 MiB of pax data but only 4096 bytes follow; the declared size
  // alone must trip the 1 MiB limit.
  std::string paxZuGross = TarKopf("pax", 2u << 20, 'x') + std::string(4096, '\0');

  struct Fall {
    const char* was;
    std::string bild;
    size_t eintraege;
    bool fehler;
  };
  const std::vector<Fall> faelle = {
      {"leer", "", 0, false},
      {"Ende an einer Blockgrenze ohne Nullblöcke", zwei, 2, false},
      {"Nullblock", BaueTar({{"a", "1"}}), 1, false},
      {"abgeschnittener Kopf", zwei.substr(0, 1024 + 100), 1, true},
      {"Prüfsumme", pruefsumme, 0, true},
      {"Größenfeld mit Unsinn", zahl, 0, true},
      {"negative Größe", BaueTar({negativ}), 0, true},
      {"Größe läuft über", BaueTar({riesig}), 0, true},
      {"Offset läuft über", BaueTar({maximal}), 0, true},
      {"kaputter pax-Satz", paxBild, 0, true},
      {"pax-Daten über 1 MiB", paxZuGross, 0, true},
      {"pax ohne Eintrag", TarKopf("pax", paxSatz("path", "x").size(), 'x') + tarDaten(paxSatz("path", "x")),
       0, true},
  };
  // SCOPED_TRACE adds the case name to every failure inside the loop.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    const Gelesen_ g = liesAlle(f.bild);
    EXPECT_EQ(g.eintraege.size(), f.eintraege);
    EXPECT_EQ(g.fehler, f.fehler);
  }
}

TEST(Tar, AbgeschnitteneDatenGebenDieVorhandenenBytes) {
  // The member declares 2000 bytes, but the image stops 1500 bytes into its data, just past the
  // 512-byte header.
  const std::string bild = BaueTar({{"a", std::string(2000, 'a')}}).substr(0, 512 + 1500);
  SpeicherLeser l(bild);
  TarLeser t(l, static_cast<int64_t>(bild.size()));
  auto e = t.Naechster();
  ASSERT_TRUE(e.ok() && e->has_value());
  auto s = t.Daten(**e);
  archivBudget b;
  // Asked for exactly 2000 bytes, the read still reports Ok with the 1500 bytes there; the
  // shortage shows up only as the error of the next Naechster.
  MitgliedDaten m = liesMitgliedGenau(*s, b, 2000);
  EXPECT_EQ(m.status, Gelesen::Ok);
  EXPECT_EQ(m.daten, std::string(1500, 'a'));
  EXPECT_FALSE(t.Naechster().ok());
}

}  // namespace
}  // namespace norva::engine::formate
