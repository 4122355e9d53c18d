/*
 * Tests `ZipArchiv` and `LiesZipMitglied` against archive images built in memory by `BaueZip`,
 * plus one archive written by libzip. Each test opens a `SpeicherLeser` over the image, walks the
 * whole directory with `alle`, and reads members through `liesGanz` in 7-byte pieces, so the
 * streaming, inflate and CRC paths are exercised across many small calls. Damaged archives are
 * made by patching single bytes at fixed ZIP header offsets after building. The last test walks a
 * budget through each `ZipMitgliedStatus`.
 */
#include "agent/engine/formate/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <vector>

#include "agent/engine/formate/archiv_testbau.h"
#include "agent/engine/formate/mitglied.h"

namespace norva::engine::formate {
namespace {

using namespace testhilfe;

// Records a non-fatal failure with the reader's message and returns nullptr, so each caller
// follows it with ASSERT_TRUE.
std::unique_ptr<ZipArchiv> oeffne(const SpeicherLeser& l) {
  auto za = ZipArchiv::Oeffne(l, static_cast<int64_t>(l.daten().size()));
  EXPECT_TRUE(za.ok()) << (za.ok() ? "" : za.fehler().Meldung());
  return za.ok() ? std::move(*za) : nullptr;
}

// Every directory record; an error ends the list.
std::vector<ZipEintrag> alle(ZipArchiv& za, bool* fehler = nullptr) {
  std::vector<ZipEintrag> v;
  for (;;) {
    auto e = za.Naechster();
    if (!e.ok()) {
      if (fehler) *fehler = true;
      // A second call after an error must fail again, which checks that the reader stays at the
      // error instead of skipping the broken record.
      EXPECT_FALSE(za.Naechster().ok());  // stays at the error
      return v;
    }
    if (!e->has_value()) return v;
    v.push_back(**e);
  }
}

// Any open or read error turns the whole result into "<fehler>" and drops bytes already read, so a
// CRC mismatch reported after complete data still shows as "<fehler>".
std::string liesGanz(const ZipArchiv& za, const ZipEintrag& e) {
  auto s = za.OeffneEintrag(e);
  if (!s.ok()) return "<fehler>";
  std::string d;
  char p[7];  // small reads on purpose
  for (;;) {
    auto k = (*s)->Lies(p, sizeof p);
    if (!k.ok()) return "<fehler>";
    if (*k == 0) return d;
    d.append(p, *k);
  }
}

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
  // Directory order follows this list: e[0] is the folder and e[5] the encrypted entry, the
  // indices used below.
  const std::string bild = BaueZip({ordner, gespeichert, deflate, deskr, z64, verschl});
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);
  ASSERT_EQ(za->Anzahl(), 6u);
  const std::vector<ZipEintrag> e = alle(*za);
  ASSERT_EQ(e.size(), 6u);

  EXPECT_TRUE(e[0].ordner);
  EXPECT_EQ(e[2].name, "o/d.txt");
  EXPECT_EQ(e[2].groesse, 5000u);
  // The declared compressed size must equal the raw deflate stream that `BaueZip` stored.
  EXPECT_EQ(e[2].komprimiert, Deflate(std::string(5000, 'd')).size());
  EXPECT_EQ(e[2].methode, 8);
  EXPECT_FALSE(e[2].ordner);
  EXPECT_FALSE(e[2].verschluesselt);
  EXPECT_TRUE(e[5].verschluesselt);
  EXPECT_FALSE(za->OeffneEintrag(e[5]).ok());

  EXPECT_EQ(liesGanz(*za, e[1]), "gespeichert");
  EXPECT_EQ(liesGanz(*za, e[2]), std::string(5000, 'd'));
  // Members 3 and 4 check that a data descriptor and ZIP64 fields do not change what the stream
  // delivers.
  EXPECT_EQ(liesGanz(*za, e[3]), "mit Deskriptor");
  EXPECT_EQ(liesGanz(*za, e[4]), "zip64");
}

TEST(Zip, DatenVorDemArchiv) {
  // A self-extracting file: a program in front shifts every offset.
  const std::string bild = std::string(3000, 'M') + BaueZip({{"a.txt", "vorne"}, {"b.txt", "hinten", 0}});
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);
  const std::vector<ZipEintrag> e = alle(*za);
  ASSERT_EQ(e.size(), 2u);
  // The 3000 bytes in front shift every real position, so both reads succeed only if the reader
  // adds the leading bytes it found to the stored offsets.
  EXPECT_EQ(liesGanz(*za, e[0]), "vorne");
  EXPECT_EQ(liesGanz(*za, e[1]), "hinten");
}

TEST(Zip, FehlerBeimLesen) {
  // CRC-32 mismatch: the bytes come first, then the error.
  std::string bild = BaueZip({{"a", "abcdef", 0}});
  // 30 is the fixed local header length and 1 the length of the name "a", so this replaces the
  // first stored byte while both CRC fields still describe "abcdef".
  bild[30 + 1] = 'X';
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);
  const std::vector<ZipEintrag> e = alle(*za);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(liesGanz(*za, e[0]), "<fehler>");
  auto s = za->OeffneEintrag(e[0]);
  ASSERT_TRUE(s.ok());
  archivBudget b;
  MitgliedDaten m = liesMitgliedGenau(**s, b);
  // `liesMitgliedGenau` is expected to deliver the changed bytes with status Ok, while `liesGanz`
  // above sees the stream's error.
  EXPECT_EQ(m.status, Gelesen::Ok);
  EXPECT_EQ(m.daten, "Xbcdef");

  // A deflated member, inflated in one call and handed over whole: the
  // same bytes and the same charge as when streamed; with a wrong CRC-32
  // in both headers the stream reports it after the bytes, as above.
  for (bool falsch : {false, true}) {
    std::string z = BaueZip({{"c.txt", std::string(70000, 'c') + "ende"}});
    if (falsch) {
      // Offset 14 of the local header and 16 of the directory record hold the CRC-32; flipping one
      // bit in both keeps the headers consistent with each other but not with the data.
      z[14] ^= 1;                                                // local header
      z[static_cast<size_t>(z.find("PK\x01\x02")) + 16] ^= 1;  // directory
    }
    SpeicherLeser l3(z);
    auto za3 = oeffne(l3);
    ASSERT_TRUE(za3);
    const std::vector<ZipEintrag> e3 = alle(*za3);
    ASSERT_EQ(e3.size(), 1u);
    auto s3 = za3->OeffneEintrag(e3[0]);
    ASSERT_TRUE(s3.ok());
    archivBudget b3;
    const int64_t vorher = b3.restBytes;
    // Passing the declared size lets the whole 70004 bytes be inflated in one call; the
    // expectations require identical bytes and charge with a right or a wrong CRC.
    MitgliedDaten m3 = liesMitgliedGenau(**s3, b3, e3[0].groesse);
    EXPECT_EQ(m3.status, Gelesen::Ok) << falsch;
    EXPECT_EQ(m3.daten, std::string(70000, 'c') + "ende") << falsch;
    EXPECT_EQ(vorher - b3.restBytes, 70004) << falsch;
    // The same member read as a stream ends in the error when the CRC is wrong.
    EXPECT_EQ(liesGanz(*za3, e3[0]), falsch ? "<fehler>" : std::string(70000, 'c') + "ende");
  }

  // Methods other than stored and deflate are not unpacked.
  ZipTeil bzip2{"b", "x", 0};
  const std::string bild2 = [&] {
    std::string z = BaueZip({bzip2});
    // Offset 8 of the local header and 10 of the directory record hold the compression method; 12
    // is the ZIP method number for bzip2.
    z[8] = 12;                                               // local header
    z[static_cast<size_t>(z.find("PK\x01\x02")) + 10] = 12;  // directory
    return z;
  }();
  SpeicherLeser l2(bild2);
  auto za2 = oeffne(l2);
  ASSERT_TRUE(za2);
  const std::vector<ZipEintrag> e2 = alle(*za2);
  ASSERT_EQ(e2.size(), 1u);
  EXPECT_EQ(e2[0].methode, 12);
  EXPECT_FALSE(za2->OeffneEintrag(e2[0]).ok());

  // A broken record in the middle of the directory: the records before it count.
  std::string bild3 = BaueZip({{"eins", "1"}, {"zwei", "2"}, {"drei", "3"}});
  // Searching again from four bytes past the first directory signature finds the second record;
  // overwriting its signature breaks that record only.
  const size_t zweiter = bild3.find("PK\x01\x02", bild3.find("PK\x01\x02") + 4);
  bild3[zweiter] = 'Q';
  SpeicherLeser l3(bild3);
  auto za3 = oeffne(l3);
  ASSERT_TRUE(za3);
  bool fehler = false;
  const std::vector<ZipEintrag> e3 = alle(*za3, &fehler);
  EXPECT_TRUE(fehler);
  ASSERT_EQ(e3.size(), 1u);
  EXPECT_EQ(e3[0].name, "eins");
}

// Deflated members are unpacked in one call up to 8 MiB and streamed above;
// a member that unpacks to more than declared, or whose data are cut, gives
// what the stream gives.
TEST(Zip, DeflateGanzUndGestreamt) {
  std::string gross;
  // Multiplying by 7919 modulo 100003 varies the lines so the text does not shrink to a trivial
  // stream; looping until 9 MiB puts it above the 8 MiB one-call limit, so it takes the streamed
  // path.
  for (uint64_t i = 0; gross.size() < (9u << 20); ++i) gross += "Zeile " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string klein = "klein und " + std::string(5000, 'k');
  // "luegt" declares 100 bytes fewer than it holds.
  ZipTeil luegt{"luegt", klein};
  luegt.groesseDekl = klein.size() - 100;
  const std::string bild = BaueZip({{"klein", klein}, {"gross", gross}, luegt, {"leer", ""}});
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);
  const std::vector<ZipEintrag> e = alle(*za);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[2].groesse, klein.size() - 100);
  EXPECT_EQ(liesGanz(*za, e[0]), klein);
  EXPECT_EQ(liesGanz(*za, e[1]), gross);
  // The member unpacks 100 bytes past its declared size, and the full content is still expected.
  EXPECT_EQ(liesGanz(*za, e[2]), klein);
  EXPECT_EQ(liesGanz(*za, e[3]), "");

  // Cut deflate data: the bytes that could be unpacked, then the error.
  ZipTeil abgeschnitten{"a", klein};
  // The raw data are only the first 20 bytes of the deflate stream while the declared sizes remain
  // those of `klein`.
  abgeschnitten.roh = Deflate(klein).substr(0, 20);
  const std::string bildK = BaueZip({abgeschnitten});
  SpeicherLeser lk(bildK);
  auto zk = oeffne(lk);
  ASSERT_TRUE(zk);
  const std::vector<ZipEintrag> ek = alle(*zk);
  ASSERT_EQ(ek.size(), 1u);
  EXPECT_EQ(liesGanz(*zk, ek[0]), "<fehler>");
}

TEST(Zip, Zip64GroesseAusDemZusatzfeld) {
  ZipTeil t{"gross", "x"};
  t.zip64 = true;
  // 6 GiB does not fit the 32-bit size fields, so the expected value can only come from the ZIP64
  // extra field.
  t.groesseDekl = 6ull << 30;
  t.kompDekl = 1;
  const std::string bild = BaueZip({t});
  SpeicherLeser l(bild);
  auto za = oeffne(l);
  ASSERT_TRUE(za);
  const std::vector<ZipEintrag> e = alle(*za);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].groesse, 6ull << 30);
  EXPECT_EQ(e[0].komprimiert, 1u);
}

TEST(Zip, VonLibzipGeschriebenesArchiv) {
  // An archive from a second writer, with its own choices of fields.
  zip_error_t fehler;
  zip_error_init(&fehler);
  zip_source_t* puffer = zip_source_buffer_create(nullptr, 0, 0, &fehler);
  ASSERT_NE(puffer, nullptr);
  // Keeping an extra reference lets the buffer source outlive `zip_close`, which would otherwise
  // free it; it is reopened below to copy out the finished archive bytes.
  zip_source_keep(puffer);
  zip_t* za = zip_open_from_source(puffer, ZIP_TRUNCATE, &fehler);
  ASSERT_NE(za, nullptr);
  const std::string inhalt = "aus libzip " + std::string(3000, 'l');
  // With freep 0 libzip does not take ownership of `inhalt`, which must stay alive until
  // `zip_close` writes the archive.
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
  const std::vector<ZipEintrag> e = alle(*archiv);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].name, "unter/datei.txt");
  EXPECT_EQ(liesGanz(*archiv, e[0]), inhalt);
  EXPECT_TRUE(e[1].ordner);
}

TEST(Zip, UngueltigeArchive) {
  // Empty content, a lone local header signature, 100 bytes of noise, and only the 30 fixed bytes
  // of a local header: none holds an end record, so each must fail.
  for (const std::string& bild : {std::string(), std::string("PK\x03\x04"), std::string(100, 'x'),
                                  BaueZip({{"a", "b"}}).substr(0, 30)}) {
    SpeicherLeser l(bild);
    EXPECT_FALSE(ZipArchiv::Oeffne(l, static_cast<int64_t>(bild.size())).ok()) << bild.size();
  }
  // A directory said to lie beyond the content.
  std::string bild = BaueZip({{"a", "b"}});
  bild[bild.size() - 3] = '\x7f';  // high byte of the directory offset
  SpeicherLeser l(bild);
  EXPECT_FALSE(ZipArchiv::Oeffne(l, static_cast<int64_t>(bild.size())).ok());
  // An archive without entries.
  const std::string leer = BaueZip({});
  SpeicherLeser ll(leer);
  auto za = ZipArchiv::Oeffne(ll, static_cast<int64_t>(leer.size()));
  ASSERT_TRUE(za.ok());
  EXPECT_EQ((*za)->Anzahl(), 0u);
  EXPECT_TRUE(alle(**za).empty());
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
  // Declared 33 MiB from 16 MiB is a ratio near 2, so it is no Bombe, yet above 32 MiB it is
  // skipped unread.
  gross.groesseDekl = 33ull << 20;
  gross.kompDekl = 16ull << 20;
  ZipTeil bombe{"bombe", ""};
  bombe.methode = 0;
  bombe.roh = std::string(1000, 'b');
  // 51 MiB declared from 1000 bytes is a ratio of about 53,000, above 200 with the size over 50
  // MiB, so this is a Bombe.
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

  const std::vector<ZipEintrag> e = alle(*za);
  ASSERT_EQ(e.size(), 6u);
  archivBudget b;
  EXPECT_EQ(LiesZipMitglied(*za, e[0], b).status, ZipMitgliedStatus::Uebersprungen);
  EXPECT_EQ(LiesZipMitglied(*za, e[1], b).status, ZipMitgliedStatus::Uebersprungen);
  // The folder and the encrypted entry were skipped without taking a member from the 2000 the
  // budget starts with.
  EXPECT_EQ(b.restMitglieder, 2000);
  ZipMitglied m = LiesZipMitglied(*za, e[2], b);
  EXPECT_EQ(m.status, ZipMitgliedStatus::Gelesen);
  EXPECT_EQ(m.daten, "VBA-Daten");
  EXPECT_EQ(b.restMitglieder, 1999);
  // The budget starts at 268435456 bytes (256 MiB) and is charged the 9 bytes of "VBA-Daten".
  EXPECT_EQ(b.restBytes, 268435456 - 9);
  EXPECT_EQ(LiesZipMitglied(*za, e[3], b).status, ZipMitgliedStatus::Uebersprungen);
  m = LiesZipMitglied(*za, e[4], b);
  EXPECT_EQ(m.status, ZipMitgliedStatus::Bombe);
  EXPECT_EQ(m.grund, "Kompressionsverhältnis bombe");
  EXPECT_EQ(LiesZipMitglied(*za, e[5], b).status, ZipMitgliedStatus::Uebersprungen);
  // Entries 3 to 5 were skipped or reported without reading, so no bytes were charged.
  EXPECT_EQ(b.restBytes, 268435456 - 9);

  // Three bytes left cannot cover the 9-byte member, so it is refused and no data are returned.
  b.restBytes = 3;
  m = LiesZipMitglied(*za, e[2], b);
  EXPECT_EQ(m.status, ZipMitgliedStatus::BudgetErschoepft);
  EXPECT_EQ(m.grund, "entpackte Gesamtgröße über der Grenze");
  EXPECT_TRUE(m.daten.empty());

  // With no member left, the check for members comes before any reading and yields KeinBudget.
  b.restMitglieder = 0;
  EXPECT_EQ(LiesZipMitglied(*za, e[2], b).status, ZipMitgliedStatus::KeinBudget);
}

}  // namespace
}  // namespace norva::engine::formate
