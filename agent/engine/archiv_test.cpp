/*
 * Tests pruefeArchiv against in-memory ZIP, gzip and tar archives built by the test helpers. A
 * fixture wraps each archive in a SpeicherLeser and keeps one archivBudget, a context and a test
 * snapshot. Table-driven cases put the test payload into each container variant and expect a hash
 * detection with the member path, or none for entries that must not be checked. Further tests pin
 * the depth limit, cancellation, bombs by declared size and ratio, the byte and member budgets,
 * truncated and corrupted input, and nesting through type recognition, ending with a PruefeDatei
 * call on a real file. Because the budget is shared, tests that call pruefe more than once reset
 * it in between.
 */
#include "agent/engine/archiv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "agent/engine/formate/archiv_testbau.h"
#include "agent/engine/satz_testbau.h"

namespace norva::engine {

using formate::ArchivArt;

using formate::archivBudget;
using formate::ErkenneTyp;
using formate::SpeicherLeser;

namespace {

using namespace formate::testhilfe;
using namespace testhilfe;

// One mebibyte, 1048576 bytes.
constexpr int64_t MiB = 1 << 20;

class ArchivTest : public ::testing::Test {
 protected:
  // pruefeArchiv on `inhalt` named `name`, with the budget of the fixture.
  ArchivFund pruefe(const std::string& inhalt, ArchivArt art, const std::string& name = "a", int tiefe = 0) {
    // The reader lives only for this call, which is enough because the returned ArchivFund holds
    // its own detection and path.
    SpeicherLeser leser(inhalt);
    quelle q;
    q.name = name;
    // pfad mimics a disk path; the reported member path never includes it.
    q.pfad = "/daten/" + name;
    q.ra = &leser;
    q.groesse = static_cast<int64_t>(inhalt.size());
    // The fixture's budget is always passed, so its counters after the call show what the archive
    // consumed.
    return pruefeArchiv(ctx, *so, q, art, tiefe, budget);
  }

  // Checks every field that bombenErkennung sets, and that a bomb names no member path.
  static void erwarteBombe(const ArchivFund& f, const std::string& grund) {
    ASSERT_TRUE(f.erkennung);
    EXPECT_EQ(f.erkennung->Name, "Archivbombe");
    EXPECT_EQ(f.erkennung->Engine, "heuristik");
    EXPECT_EQ(f.erkennung->Schwere, "niedrig");
    EXPECT_EQ(f.erkennung->Sicherheit, "verdacht");
    EXPECT_EQ(f.erkennung->Details.at("gruende"), basis::Json::array({grund}));
    EXPECT_EQ(f.pfad, "");
  }

  basis::Kontext ctx = basis::Kontext::Hintergrund();
  std::shared_ptr<satzOpt> so = TestSnapshot();
  // A fresh archivBudget starts, as the assertions below show, at 2000 members and 268435456 bytes
  // (256 MiB), with erschoepft false.
  archivBudget budget;
};

// --- The payload in each container -------------------------------------------

struct Fall {
  const char* beschreibung;
  ArchivArt art;
  std::string name;
  std::string inhalt;
  std::string pfad;  // expected archive path; empty: no detection
};

std::vector<Fall> faelle() {
  std::vector<Fall> f;
  const std::string d = kTestDatei;
  // The last argument of ZipMit is the ZIP method: 0 stores and 8 deflates, as the row names say.
  f.push_back({"zip gespeichert", ArchivArt::Zip, "a.zip", ZipMit("eicar.com", d, 0), "eicar.com"});
  f.push_back({"zip deflate", ArchivArt::Zip, "a.zip", ZipMit("eicar.com", d, 8), "eicar.com"});
  {
    // A data descriptor moves the member's sizes behind its data; the folder parts of the name
    // stay in the reported path.
    ZipTeil t{"tief/ordner/eicar.com", d};
    t.deskriptor = true;
    f.push_back({"zip mit Datendeskriptor", ArchivArt::Zip, "a.zip", BaueZip({t}), "tief/ordner/eicar.com"});
  }
  {
    ZipTeil t{"eicar.com", d};
    t.zip64 = true;
    f.push_back({"zip64", ArchivArt::Zip, "a.zip", BaueZip({t}), "eicar.com"});
  }
  {
    ZipTeil t{"eicar.com", d};
    t.zip64 = true;
    t.deskriptor = true;
    f.push_back({"zip64 mit Datendeskriptor", ArchivArt::Zip, "a.zip", BaueZip({t}), "eicar.com"});
  }
  {
    ZipTeil vorher{"harmlos.txt", "hallo"};
    // A stored, empty folder entry sits between the two files; it yields no data and is passed
    // over.
    ZipTeil ordner{"ordner/", ""};
    ordner.methode = 0;
    ZipTeil t{"ordner/eicar.com", d};
    f.push_back(
        {"zip drittes Mitglied", ArchivArt::Zip, "a.zip", BaueZip({vorher, ordner, t}), "ordner/eicar.com"});
  }
  f.push_back({"zip Name mit ../ ist nur eine Bezeichnung", ArchivArt::Zip, "a.zip",
               ZipMit("../../etc/eicar.com", d), "../../etc/eicar.com"});
  f.push_back({"zip absoluter Name", ArchivArt::Zip, "a.zip", ZipMit("/tmp/eicar.com", d), "/tmp/eicar.com"});
  // The gzip member name comes from the archive name: "eicar.com.gz" becomes "eicar.com", and a
  // name without ".gz" stays as it is.
  f.push_back({"gzip", ArchivArt::Gzip, "eicar.com.gz", Gzip(d), "eicar.com"});
  f.push_back({"gzip ohne Endung", ArchivArt::Gzip, "eicar", Gzip(d), "eicar"});
  f.push_back({"tar", ArchivArt::Tar, "a.tar", BaueTar({{"eicar.com", d}}), "eicar.com"});
  {
    TarTeil t{"eicar.com", d};
    t.prefix = "ein/prefix";
    f.push_back({"tar ustar prefix", ArchivArt::Tar, "a.tar", BaueTar({t}), "ein/prefix/eicar.com"});
  }
  {
    // 150 characters do not fit the 100-byte ustar name field, so the builder emits a GNU
    // long-name entry that applies to the following header.
    TarTeil t{std::string(150, 'n') + "/eicar.com", d};
    t.gnuLangName = true;
    f.push_back(
        {"tar GNU-Langname", ArchivArt::Tar, "a.tar", BaueTar({t}), std::string(150, 'n') + "/eicar.com"});
  }
  {
    TarTeil t{"kurz", d};
    // A pax "path" record overrides the header name "kurz", and its 200 characters exceed even
    // name plus prefix.
    t.pax["path"] = std::string(200, 'p') + "/eicar.com";
    f.push_back(
        {"tar pax-Pfad", ArchivArt::Tar, "a.tar", BaueTar({t}), std::string(200, 'p') + "/eicar.com"});
  }
  {
    // Type flags: '5' is a folder and '2' a symbolic link, while NUL is the old form of a regular
    // file and must still be read.
    TarTeil ordner{"ordner/", "", '5'};
    TarTeil link{"link", "", '2', "eicar.com"};
    TarTeil alt{"alt.com", d, '\0'};
    f.push_back(
        {"tar alter Typ NUL ist regulär", ArchivArt::Tar, "a.tar", BaueTar({ordner, link, alt}), "alt.com"});
  }
  {
    // Entries that are not regular files are never checked, whatever their data.
    TarTeil link{"link", d, '2', "ziel"};
    TarTeil hart{"hart", d, '1', "ziel"};
    TarTeil ordner{"ordner/", d, '5'};
    TarTeil fifo{"fifo", d, '6'};
    TarTeil harmlos{"harmlos", "hallo"};
    f.push_back({"tar Link, Ordner, FIFO nicht geprüft", ArchivArt::Tar, "a.tar",
                 BaueTar({link, hart, ordner, fifo, harmlos}), ""});
  }
  {
    ZipTeil t{"eicar.com", d};
    t.verschluesselt = true;
    t.methode = 0;
    f.push_back({"zip verschlüsselt nie geprüft", ArchivArt::Zip, "a.zip", BaueZip({t}), ""});
  }
  {
    ZipTeil link{"link", "eicar.com"};
    // The upper 16 bits hold the Unix mode; 0120000 marks a symbolic link, so its content, the
    // link target, is not checked.
    link.externAttr = 0120777u << 16;
    f.push_back({"zip symbolischer Link als Inhalt", ArchivArt::Zip, "a.zip", BaueZip({link}), ""});
  }
  // The kind argument decides; a ZIP body under Anderes or Keins is never opened.
  f.push_back({"andere Art wird nicht geöffnet", ArchivArt::Anderes, "a.7z", ZipMit("eicar.com", d), ""});
  f.push_back({"keine Art", ArchivArt::Keins, "a", ZipMit("eicar.com", d), ""});
  return f;
}

TEST_F(ArchivTest, TestdateiInJedemBehaelter) {
  for (const Fall& f : faelle()) {
    SCOPED_TRACE(f.beschreibung);
    // Each row starts with a fresh budget, so earlier rows cannot exhaust it.
    budget = archivBudget{};
    ArchivFund r = pruefe(f.inhalt, f.art, f.name);
    if (f.pfad.empty()) {
      EXPECT_FALSE(r.erkennung);
      continue;
    }
    ASSERT_TRUE(r.erkennung);
    EXPECT_EQ(r.erkennung->Name, kTestName);
    EXPECT_EQ(r.erkennung->Engine, "hash");
    EXPECT_EQ(r.pfad, f.pfad);
  }
}

TEST_F(ArchivTest, ZaehltMitgliederUndBytes) {
  ZipTeil ordner{"o/", ""};
  ordner.methode = 0;
  ZipTeil verschl{"o/geheim", "xyz"};
  verschl.verschluesselt = true;
  verschl.methode = 0;
  ArchivFund r = pruefe(BaueZip({ordner, verschl, {"o/a", "12345"}, {"o/b", "123"}}), ArchivArt::Zip);
  EXPECT_FALSE(r.erkennung);
  EXPECT_EQ(budget.restMitglieder, 1998);  // folders and encrypted entries do not count
  // Only the two members that were read are charged: 5 + 3 = 8 bytes.
  EXPECT_EQ(budget.restBytes, 268435456 - 8);
  EXPECT_FALSE(budget.erschoepft);
}

TEST_F(ArchivTest, TiefeGrenze) {
  const std::string zip = ZipMit("eicar.com", kTestDatei);
  // Depth 2 is the deepest archive that is opened, and its member is checked at depth 3.
  EXPECT_TRUE(pruefe(zip, ArchivArt::Zip, "a.zip", 2).erkennung);   // member at depth 3 is checked
  EXPECT_FALSE(pruefe(zip, ArchivArt::Zip, "a.zip", 3).erkennung);  // an archive at depth 3 is not opened
  EXPECT_FALSE(pruefe(Gzip(kTestDatei), ArchivArt::Gzip, "a.gz", 3).erkennung);
  EXPECT_FALSE(pruefe(BaueTar({{"e", kTestDatei}}), ArchivArt::Tar, "a.tar", 3).erkennung);
}

TEST_F(ArchivTest, AbgebrochenerKontextEndetZwischenMitgliedern) {
  ctx = basis::Kontext::Hintergrund().Kind();
  // The context is cancelled before the call, so the loops return before fetching any entry and no
  // member is charged.
  ctx.Abbrechen();
  EXPECT_FALSE(pruefe(ZipMit("eicar.com", kTestDatei), ArchivArt::Zip).erkennung);
  EXPECT_FALSE(pruefe(BaueTar({{"e", kTestDatei}}), ArchivArt::Tar).erkennung);
  EXPECT_EQ(budget.restMitglieder, 2000);
}

// --- Bombs and budgets ---------------------------------------------------------

TEST_F(ArchivTest, ZipBombeNachDeklarierterGroesse) {
  ZipTeil t{"gross.bin", std::string(1000, '\0')};
  // 2 GiB declared from 1000 stored bytes is flagged from the header alone, and the test-file
  // member after it is never reached.
  t.groesseDekl = 2147483648ull;  // 2 GiB
  ZipTeil danach{"eicar.com", kTestDatei};
  erwarteBombe(pruefe(BaueZip({t, danach}), ArchivArt::Zip), "Kompressionsverhältnis gross.bin");
  EXPECT_EQ(budget.restBytes, 268435456);  // nothing unpacked
  // Only the bomb member itself was counted: 2000 − 1 = 1999.
  EXPECT_EQ(budget.restMitglieder, 1999);
}

TEST_F(ArchivTest, Zip64BombeNachDeklarierterGroesse) {
  ZipTeil t{"riesig.bin", std::string(1000, 'a')};
  t.zip64 = true;
  t.groesseDekl = 5ull << 30;
  erwarteBombe(pruefe(BaueZip({t}), ArchivArt::Zip), "Kompressionsverhältnis riesig.bin");
}

TEST_F(ArchivTest, ZipBombeNachVerhaeltnis) {
  // 60 MiB of zeros deflate to about 60 KiB: ratio about 1000.
  ZipTeil t{"null.bin", std::string(60 * MiB, '\0')};
  erwarteBombe(pruefe(BaueZip({t}), ArchivArt::Zip), "Kompressionsverhältnis null.bin");
  // The ratio test comes before unpacking, so no byte is charged.
  EXPECT_EQ(budget.restBytes, 268435456);
}

TEST_F(ArchivTest, ZipGrossesMitgliedOhneVerhaeltnisWirdUebersprungen) {
  // Declared 40 MiB from 20 MiB: no bomb, but too large to read.
  ZipTeil t{"gross.bin", std::string()};
  t.methode = 0;
  t.roh = std::string(20 * MiB, 'x');
  // 40 MiB from 20 MiB is a ratio of 2, not a bomb, but it is over the 32 MiB member limit. The
  // member is skipped and the next one is still read, so 2 members are counted and 3 bytes
  // charged.
  t.groesseDekl = 40 * MiB;
  ZipTeil danach{"harmlos", "abc"};
  ArchivFund r = pruefe(BaueZip({t, danach}), ArchivArt::Zip);
  EXPECT_FALSE(r.erkennung);
  EXPECT_EQ(budget.restMitglieder, 1998);
  EXPECT_EQ(budget.restBytes, 268435456 - 3);
}

TEST_F(ArchivTest, MitgliedUeber32MiBWirdNichtGeprueft) {
  // Exactly one byte over 32 MiB, beginning with the test file.
  std::string gross = kTestDatei + std::string(32 * MiB + 1 - kTestDatei.size(), ' ');
  // Declared honestly, in ZIP and tar: skipped before reading.
  EXPECT_FALSE(pruefe(ZipMit("gross.com", gross), ArchivArt::Zip).erkennung);
  EXPECT_FALSE(pruefe(BaueTar({{"gross.com", gross}}), ArchivArt::Tar).erkennung);
  // Declared as small, but the data run on: reading stops after 32 MiB + 1.
  ZipTeil luege{"luege.com", gross};
  luege.groesseDekl = kTestDatei.size();
  EXPECT_FALSE(pruefe(BaueZip({luege}), ArchivArt::Zip).erkennung);
  // None of the three oversized reads above was charged to the byte budget.
  EXPECT_EQ(budget.restBytes, 268435456);
  // Exactly 32 MiB is still read.
  std::string genau = kTestDatei + std::string(32 * MiB - kTestDatei.size(), ' ');
  budget = archivBudget{};
  // The trailing spaces change the content, so no detection is expected; what counts is that the
  // full 32 MiB were charged.
  EXPECT_FALSE(pruefe(ZipMit("genau.com", genau, 0), ArchivArt::Zip).erkennung);
  EXPECT_EQ(budget.restBytes, 268435456 - 32 * MiB);
}

TEST_F(ArchivTest, NeunMitgliederVon30MiBErschoepfenDasBudget) {
  std::vector<ZipTeil> teile;
  // Nine members of 30 MiB make 270 MiB against the 256 MiB budget: eight fit (240 MiB), and the
  // ninth, needing 30 MiB with 16 MiB left, runs it out.
  for (int i = 0; i < 9; i++) teile.push_back({"teil" + std::to_string(i), std::string(30 * MiB, 'a' + i)});
  erwarteBombe(pruefe(BaueZip(teile), ArchivArt::Zip), "entpackte Gesamtgröße über der Grenze");
  EXPECT_TRUE(budget.erschoepft);
  EXPECT_EQ(budget.grund, "entpackte Gesamtgröße über der Grenze");
  EXPECT_EQ(budget.restMitglieder, 1991);
}

TEST_F(ArchivTest, ByteBudgetInJedemBehaelter) {
  const std::string neun(9, 'x');
  const std::vector<std::pair<ArchivArt, std::string>> faelle = {
      {ArchivArt::Zip, BaueZip({{"a", "1234"}, {"b", neun}})},
      {ArchivArt::Tar, BaueTar({{"a", "1234"}, {"b", neun}})},
      {ArchivArt::Gzip, Gzip("1234" + neun)},
  };
  for (const auto& [art, inhalt] : faelle) {
    SCOPED_TRACE(static_cast<int>(art));
    budget = archivBudget{};
    // 10 bytes cannot hold 4 + 9 = 13; in gzip the same 13 bytes form a single member.
    budget.restBytes = 10;
    erwarteBombe(pruefe(inhalt, art, "a.gz"), "entpackte Gesamtgröße über der Grenze");
    EXPECT_TRUE(budget.erschoepft);
  }
}

TEST_F(ArchivTest, ZweitausendUndEinMitglied) {
  // Five folder entries, which are not counted, come before 2001 stored members, and testAn puts
  // the test file at that position.
  auto baue = [](size_t testAn) {
    std::vector<ZipTeil> teile;
    for (int i = 0; i < 5; i++) {
      ZipTeil o{"ordner" + std::to_string(i) + "/", ""};
      o.methode = 0;
      teile.push_back(o);
    }
    for (size_t i = 1; i <= 2001; i++) {
      ZipTeil t{"m" + std::to_string(i), i == testAn ? kTestDatei : "harmlos " + std::to_string(i)};
      t.methode = 0;
      teile.push_back(t);
    }
    return BaueZip(teile);
  };
  ArchivFund r = pruefe(baue(2001), ArchivArt::Zip);
  EXPECT_FALSE(r.erkennung);  // the 2,001st member is not checked
  EXPECT_LT(budget.restMitglieder, 0);

  budget = archivBudget{};
  // At position 2000 the test file is the last member the 2000-member budget allows.
  r = pruefe(baue(2000), ArchivArt::Zip);
  ASSERT_TRUE(r.erkennung);
  EXPECT_EQ(r.pfad, "m2000");

  // The same limit for tar.
  std::vector<TarTeil> tar;
  // Tar has no folders here and hits the same limit at its 2001st member.
  for (size_t i = 1; i <= 2001; i++) tar.push_back({"m" + std::to_string(i), i == 2001 ? kTestDatei : "h"});
  budget = archivBudget{};
  EXPECT_FALSE(pruefe(BaueTar(tar), ArchivArt::Tar).erkennung);
}

TEST_F(ArchivTest, BudgetGiltUeberAlleAufrufe) {
  // The budget is shared by all levels: a member budget used up elsewhere ends this archive.
  budget.restMitglieder = 0;
  // With no members left, the first member drives the count below zero and ends the scan quietly.
  EXPECT_FALSE(pruefe(ZipMit("eicar.com", kTestDatei), ArchivArt::Zip).erkennung);
}

TEST_F(ArchivTest, GzipVerhaeltnis) {
  // More than 32 MiB from about 33 KiB: a bomb.
  erwarteBombe(pruefe(Gzip(std::string(33 * MiB, '\0')), ArchivArt::Gzip, "null.gz"), "gzip-Verhältnis");
  EXPECT_EQ(budget.restBytes, 268435456);
  // 40 MiB from about 10 MiB: not checked, no detection.
  std::string gemischt = kTestDatei + Zufall(10 * MiB) + std::string(30 * MiB, '\0');
  budget = archivBudget{};
  // With about 10 MiB of compressed input, (32 MiB + 1) / size is about 3, below 200, so the
  // member is skipped after being counted once.
  EXPECT_FALSE(pruefe(Gzip(gemischt, 1), ArchivArt::Gzip, "gemischt.gz").erkennung);
  EXPECT_EQ(budget.restBytes, 268435456);
  EXPECT_EQ(budget.restMitglieder, 1999);
}

// --- Broken archives -------------------------------------------------------------

TEST_F(ArchivTest, KaputteUndAbgeschnitteneArchive) {
  // A stored member with both zip64 fields and a data descriptor.
  ZipTeil z64{"eicar.com", kTestDatei, 0};
  z64.zip64 = true;
  z64.deskriptor = true;
  const std::vector<std::pair<ArchivArt, std::string>> archive = {
      {ArchivArt::Zip, BaueZip({{"a", "hallo"}, {"eicar.com", kTestDatei}})},
      {ArchivArt::Zip, BaueZip({z64})},
      {ArchivArt::Gzip, Gzip(kTestDatei + "und mehr")},
      {ArchivArt::Tar, BaueTar({{"a", "hallo"}, {"eicar.com", kTestDatei}})},
  };
  for (const auto& [art, ganz] : archive) {
    SCOPED_TRACE(static_cast<int>(art));
    // Every prefix, and every single changed byte: no crash, no read out of range.
    for (size_t n = 0; n < ganz.size(); n++) {
      budget = archivBudget{};
      (void)pruefe(ganz.substr(0, n), art, "a.gz");
    }
    for (size_t i = 0; i < ganz.size(); i++) {
      std::string kaputt = ganz;
      // XOR with 0x5a flips four bits of each byte in turn.
      kaputt[i] = static_cast<char>(kaputt[i] ^ 0x5a);
      budget = archivBudget{};
      (void)pruefe(kaputt, art, "a.gz");
    }
  }
  EXPECT_FALSE(pruefe("", ArchivArt::Zip).erkennung);
  // Just the four signature bytes of a ZIP end-of-central-directory record, far too short to hold
  // the record.
  EXPECT_FALSE(pruefe("PK\x05\x06", ArchivArt::Zip).erkennung);
  EXPECT_FALSE(pruefe("kein gzip", ArchivArt::Gzip).erkennung);
  // One tar block of text that is not a valid header.
  EXPECT_FALSE(pruefe(std::string(512, 'x'), ArchivArt::Tar).erkennung);
}

TEST_F(ArchivTest, GzipOhneSchlussPrueftDieGelesenenBytes) {
  // A truncated trailer is a read error after the bytes: they are still checked.
  std::string gz = Gzip(kTestDatei);
  // Drops the 8-byte gzip trailer, which holds the CRC32 and the uncompressed size.
  gz.resize(gz.size() - 8);
  ArchivFund r = pruefe(gz, ArchivArt::Gzip, "eicar.com.gz");
  ASSERT_TRUE(r.erkennung);
  EXPECT_EQ(r.pfad, "eicar.com");
}

TEST_F(ArchivTest, KaputtesZipMitgliedWirdUebergangen) {
  ZipTeil kaputt{"kaputt", "egal"};
  kaputt.roh = std::string("\xff\xff\xff\xff", 4);  // not deflate
  ZipTeil danach{"eicar.com", kTestDatei};
  // The broken member is passed over and the next one is still checked.
  ArchivFund r = pruefe(BaueZip({kaputt, danach}), ArchivArt::Zip);
  ASSERT_TRUE(r.erkennung);
  EXPECT_EQ(r.pfad, "eicar.com");
}

// --- Nesting through the facade ---------------------------------------------------
//
// These need the file-type recognition to report ZIP, gzip and tar heads.

bool zipWirdErkannt() { return ErkenneTyp(ZipMit("a", "b"), "a.zip").archiv == ArchivArt::Zip; }

TEST_F(ArchivTest, DreiEbenenVerschachtelt) {
  // Nesting relies on ErkenneTyp reporting the inner ZIP, so the test is skipped until it does.
  if (!zipWirdErkannt()) GTEST_SKIP() << "Typerkennung meldet ZIP noch nicht";
  const std::string a = ZipMit("eicar.com", kTestDatei);
  const std::string b = ZipMit("a.zip", a);
  const std::string c = ZipMit("b.zip", b);
  ArchivFund r = pruefe(c, ArchivArt::Zip, "c.zip");
  ASSERT_TRUE(r.erkennung);
  // The paths of all levels are joined with "/".
  EXPECT_EQ(r.pfad, "b.zip/a.zip/eicar.com");
  EXPECT_EQ(r.erkennung->Name, kTestName);
}

TEST_F(ArchivTest, VierteEbeneWirdNichtGeoeffnet) {
  if (!zipWirdErkannt()) GTEST_SKIP() << "Typerkennung meldet ZIP noch nicht";
  // d.zip > c.zip > b.zip > a.zip (depth 3, checked as a file) > eicar.com
  const std::string a = ZipMit("eicar.com", kTestDatei);
  const std::string b = ZipMit("a.zip", a);
  const std::string c = ZipMit("b.zip", b);
  const std::string d = ZipMit("c.zip", c);
  // a.zip sits at depth 3 and is checked only as a file, so its payload stays unseen.
  EXPECT_FALSE(pruefe(d, ArchivArt::Zip, "d.zip").erkennung);
  // An archive beside the payload at depth 3 is checked as a file only.
  const std::string a2 = BaueZip({{"innen.zip", ZipMit("eicar.com", kTestDatei)}, {"eicar.com", kTestDatei}});
  budget = archivBudget{};
  // Here the payload is a direct member of the depth-2 archive and is found after innen.zip, which
  // is checked only as a file.
  ArchivFund r = pruefe(ZipMit("c.zip", ZipMit("b.zip", a2)), ArchivArt::Zip, "d.zip");
  ASSERT_TRUE(r.erkennung);
  EXPECT_EQ(r.pfad, "c.zip/b.zip/eicar.com");
}

TEST_F(ArchivTest, TarGz) {
  const std::string tar = BaueTar({{"ordner/eicar.com", kTestDatei}});
  if (ErkenneTyp(tar, "a.tar").archiv != ArchivArt::Tar) GTEST_SKIP() << "Typerkennung meldet tar noch nicht";
  ArchivFund r = pruefe(Gzip(tar), ArchivArt::Gzip, "a.tgz");
  ASSERT_TRUE(r.erkennung);
  // The gzip member of "a.tgz" is expected to be named "a.tar", with the tar member path appended
  // to it.
  EXPECT_EQ(r.pfad, "a.tar/ordner/eicar.com");
}

TEST(ArchivDatei, PruefeDateiMeldetArchivPfad) {
  if (!zipWirdErkannt()) GTEST_SKIP() << "Typerkennung meldet ZIP noch nicht";
  char vorlage[] = "/tmp/norva_archiv_XXXXXX";
  // mkdtemp replaces XXXXXX, creates the directory and returns null on failure.
  ASSERT_NE(::mkdtemp(vorlage), nullptr);
  const std::filesystem::path ordner(vorlage);
  const std::string pfad = (ordner / "c.zip").string();
  {
    std::ofstream f(pfad, std::ios::binary);
    f << ZipMit("b.zip", ZipMit("a.zip", ZipMit("eicar.com", kTestDatei)));
  }
  auto engine = Engine::Neu(nullptr);
  engine->SetzeSatz(TestSnapshot()->satz);
  Ergebnis r = engine->PruefeDatei(basis::Kontext::Hintergrund(), pfad);
  // The directory is removed before the assertions, so a failing assertion does not leave it
  // behind.
  std::filesystem::remove_all(ordner);
  ASSERT_TRUE(r.Erkennung_);
  EXPECT_EQ(r.archivPfad, "b.zip/a.zip/eicar.com");
  EXPECT_EQ(r.Erkennung_->Details.at("archiv_pfad"), "b.zip/a.zip/eicar.com");
  // The hash in the details belongs to the innermost member, not to c.zip.
  EXPECT_EQ(r.Erkennung_->Details.at("sha256"), basis::Sha256Hex(kTestDatei));
}

}  // namespace
}  // namespace norva::engine
