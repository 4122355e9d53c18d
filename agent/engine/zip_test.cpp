/*
 * Checks the ZIP reader against archives built in memory with BaueZip and read through
 * SpeicherLeser. It covers entry metadata and declared sizes, a size carried only in the ZIP64
 * extra field, an archive written by libzip itself, and malformed images. It also steps
 * LiesZipMitglied through its order of checks while watching the member and byte budgets fall.
 */
#include "agent/engine/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "agent/engine/archiv.h"
#include "agent/engine/archiv_test.h"

namespace norva::engine {
namespace {

using namespace testhilfe;

// Records a failure and returns null, so each caller stops with ASSERT_TRUE.
std::unique_ptr<ZipArchiv> oeffne(const SpeicherLeser& l) {
  auto za = ZipArchiv::Oeffne(l, static_cast<int64_t>(l.daten().size()));
  EXPECT_TRUE(za.ok()) << (za.ok() ? "" : za.fehler().Meldung());
  return za.ok() ? std::move(*za) : nullptr;
}

// Reads until Lies returns 0. Any error gives the marker "<fehler>", which no expected content
// equals.
std::string liesGanz(const ZipArchiv& za, uint64_t i) {
  auto s = za.OeffneEintrag(i);
  if (!s.ok()) return "<fehler>";
  std::string d;
  // Seven-byte reads force many calls per member: the 5,000-byte entry takes 714 full reads plus a
  // final read of 2 bytes.
  char p[7];  // small reads on purpose
  for (;;) {
    auto k = (*s)->Lies(p, sizeof p);
    if (!k.ok()) return "<fehler>";
    if (*k == 0) return d;
    d.append(p, *k);
  }
}

// The six entries are a folder, a stored entry, a deflated entry, one with a data descriptor, a
// ZIP64 entry and an encrypted entry, in that order.
TEST(Zip, EintraegeMitDeklariertenGroessen) {
  ZipTeil ordner{"o/", ""};
  ordner.methode = 0;
  ZipTeil gespeichert{"o/s.txt", "gespeichert", 0};
  ZipTeil deflate{"o/d.txt", std::string(5000, 'd'), 8};
  ZipTeil deskr{"desk", "mit Deskriptor", 8};
  deskr.deskriptor = true;
  ZipTeil z64{"z64", "zip64", 8};
  z64.zip64 = true;
  ZipTeil verschl{"geheim", "geheim", 0};
  verschl.verschluesselt = true;
  const std::string bild = BaueZip({ordner, gespeichert, deflate, deskr, z64, verschl});
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);
  ASSERT_EQ(za->Anzahl(), 6u);

  auto e = za->Eintrag(0);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->ordner);
  e = za->Eintrag(2);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->name, "o/d.txt");
  EXPECT_EQ(e->groesse, 5000u);
  EXPECT_EQ(e->komprimiert, Deflate(std::string(5000, 'd')).size());
  EXPECT_EQ(e->methode, 8);
  EXPECT_FALSE(e->ordner);
  EXPECT_FALSE(e->verschluesselt);
  e = za->Eintrag(5);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->verschluesselt);
  // The encrypted entry is listed but cannot be opened. Index 6 is one past the last entry, so it
  // fails.
  EXPECT_FALSE(za->OeffneEintrag(5).ok());
  EXPECT_FALSE(za->Eintrag(6).ok());

  EXPECT_EQ(liesGanz(*za, 1), "gespeichert");
  EXPECT_EQ(liesGanz(*za, 2), std::string(5000, 'd'));
  EXPECT_EQ(liesGanz(*za, 3), "mit Deskriptor");
  EXPECT_EQ(liesGanz(*za, 4), "zip64");
}

TEST(Zip, Zip64GroesseAusDemZusatzfeld) {
  ZipTeil t{"gross", "x"};
  t.zip64 = true;
  // 6 GiB (6,442,450,944) does not fit in the 32-bit size fields, so only the ZIP64 extra field
  // can carry the declared size that is checked.
  t.groesseDekl = 6ull << 30;
  t.kompDekl = 1;
  const std::string bild = BaueZip({t});
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);
  auto e = za->Eintrag(0);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->groesse, 6ull << 30);
}

TEST(Zip, VonLibzipGeschriebenesArchiv) {
  // An archive from a second writer, with its own choices of fields.
  zip_error_t fehler;
  zip_error_init(&fehler);
  zip_source_t* puffer = zip_source_buffer_create(nullptr, 0, 0, &fehler);
  ASSERT_NE(puffer, nullptr);
  // zip_source_keep adds a reference so the buffer survives zip_close, whose written bytes are
  // then read back by seeking to the end for the length.
  zip_source_keep(puffer);
  zip_t* za = zip_open_from_source(puffer, ZIP_TRUNCATE, &fehler);
  ASSERT_NE(za, nullptr);
  const std::string inhalt = "aus libzip " + std::string(3000, 'l');
  zip_source_t* s = zip_source_buffer(za, inhalt.data(), inhalt.size(), 0);
  ASSERT_GE(zip_file_add(za, "unter/datei.txt", s, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_GE(zip_dir_add(za, "leer", 0), 0);
  ASSERT_EQ(zip_close(za), 0);
  ASSERT_EQ(zip_source_open(puffer), 0);
  ASSERT_EQ(zip_source_seek(puffer, 0, SEEK_END), 0);
  const zip_int64_t n = zip_source_tell(puffer);
  ASSERT_EQ(zip_source_seek(puffer, 0, SEEK_SET), 0);
  std::string bild(static_cast<size_t>(n), '\0');
  ASSERT_EQ(zip_source_read(puffer, bild.data(), bild.size()), n);
  zip_source_close(puffer);
  zip_source_free(puffer);
  zip_error_fini(&fehler);

  SpeicherLeser l(bild);
  auto archiv = oeffne(l);
  ASSERT_TRUE(archiv);
  ASSERT_EQ(archiv->Anzahl(), 2u);
  EXPECT_EQ(archiv->Eintrag(0)->name, "unter/datei.txt");
  EXPECT_EQ(liesGanz(*archiv, 0), inhalt);
  // The entry libzip stores for the directory "leer" ends in "/", so it is reported as a folder.
  EXPECT_TRUE(archiv->Eintrag(1)->ordner);
}

TEST(Zip, UngueltigeArchive) {
  // A bare local header signature, 100 bytes with no signature, and an archive cut after 30 bytes
  // all lack a usable central directory.
  for (const std::string& bild : {std::string("PK\x03\x04"), std::string(100, 'x'),
                                  BaueZip({{"a", "b"}}).substr(0, 30)}) {
    SpeicherLeser l(bild);
    EXPECT_FALSE(ZipArchiv::Oeffne(l, static_cast<int64_t>(bild.size())).ok()) << bild.size();
  }
  // An empty content is an archive without entries.
  SpeicherLeser leer("");
  auto za = ZipArchiv::Oeffne(leer, 0);
  ASSERT_TRUE(za.ok());
  EXPECT_EQ((*za)->Anzahl(), 0u);
}

// The reusable member read, as the archive scan and the macro extraction use it.
TEST(Zip, LiesZipMitgliedUnterBudget) {
  ZipTeil ordner{"o/", ""};
  ordner.methode = 0;
  ZipTeil verschl{"geheim", "x", 0};
  verschl.verschluesselt = true;
  ZipTeil normal{"word/vbaProject.bin", "VBA-Daten"};
  ZipTeil gross{"gross", ""};
  gross.methode = 0;
  gross.roh = std::string(1000, 'g');
  // 33 MiB declared is over the 32 MiB member limit, but the ratio of about 2 is no bomb, so the
  // entry is only skipped.
  gross.groesseDekl = 33ull << 20;
  gross.kompDekl = 16ull << 20;
  ZipTeil bombe{"bombe", ""};
  bombe.methode = 0;
  bombe.roh = std::string(1000, 'b');
  bombe.groesseDekl = 51ull << 20;
  bombe.kompDekl = 1000;
  ZipTeil grenzwertig{"grenzwertig", ""};  // 50 MiB exactly: not above the threshold
  grenzwertig.methode = 0;
  grenzwertig.roh = std::string(1000, 'c');
  grenzwertig.groesseDekl = 50ull << 20;
  grenzwertig.kompDekl = 1000;
  const std::string bild = BaueZip({ordner, verschl, normal, gross, bombe, grenzwertig});
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);

  archivBudget b;
  // The folder and the encrypted entry cost nothing: restMitglieder keeps its starting value of
  // 2,000.
  EXPECT_EQ(LiesZipMitglied(*za, 0, b).status, ZipMitgliedStatus::Uebersprungen);
  EXPECT_EQ(LiesZipMitglied(*za, 1, b).status, ZipMitgliedStatus::Uebersprungen);
  EXPECT_EQ(b.restMitglieder, 2000);
  ZipMitglied m = LiesZipMitglied(*za, 2, b);
  EXPECT_EQ(m.status, ZipMitgliedStatus::Gelesen);
  EXPECT_EQ(m.daten, "VBA-Daten");
  EXPECT_EQ(b.restMitglieder, 1999);
  // 268,435,456 bytes (256 MiB) is the starting byte budget, and the 9 bytes of "VBA-Daten" are
  // charged.
  EXPECT_EQ(b.restBytes, 268435456 - 9);
  // The oversized entry takes a member from the budget but no bytes.
  EXPECT_EQ(LiesZipMitglied(*za, 3, b).status, ZipMitgliedStatus::Uebersprungen);
  m = LiesZipMitglied(*za, 4, b);
  EXPECT_EQ(m.status, ZipMitgliedStatus::Bombe);
  EXPECT_EQ(m.grund, "Kompressionsverhältnis bombe");
  EXPECT_EQ(LiesZipMitglied(*za, 5, b).status, ZipMitgliedStatus::Uebersprungen);
  // The skipped, bomb and boundary entries read no data, so the byte budget still shows only the 9
  // bytes.
  EXPECT_EQ(b.restBytes, 268435456 - 9);

  // With only 3 bytes left, reading the 9-byte member exhausts the budget and returns no data.
  b.restBytes = 3;
  m = LiesZipMitglied(*za, 2, b);
  EXPECT_EQ(m.status, ZipMitgliedStatus::BudgetErschoepft);
  EXPECT_EQ(m.grund, "entpackte Gesamtgröße über der Grenze");
  EXPECT_TRUE(m.daten.empty());

  // From 0 the decrement gives -1, so the member check stops the read before any size check.
  b.restMitglieder = 0;
  EXPECT_EQ(LiesZipMitglied(*za, 2, b).status, ZipMitgliedStatus::KeinBudget);
}

}  // namespace
}  // namespace norva::engine
