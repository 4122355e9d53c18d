#include "agent/engine/formate/makro.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/engine/formate/archiv_testbau.h"
#include "agent/engine/formate/dokument_testbau.h"
#include "agent/engine/formate/mitglied.h"
#include "agent/engine/formate/ole.h"
#include "agent/engine/formate/ovba.h"
#include "agent/engine/formate/rtf.h"

namespace norva::engine::formate {
namespace {

using testbau::ModulStrom;
using testbau::OleDokument;
using testbau::RtfMit;
using testbau::Utf16;
using testbau::VbaModul;

const std::string kQuelle = "Sub Workbook_Open()\r\n  Shell \"calc\"\r\nEnd Sub\r\n";

TEST(OvbaEntpacke, Grenzfaelle) {
  EXPECT_FALSE(ovbaEntpacke("", 100).ok);
  EXPECT_FALSE(ovbaEntpacke(std::string("\x02\x00\xB0" "abc", 6), 100).ok);
  EXPECT_FALSE(ovbaEntpacke(std::string("\x01\x00", 2), 100).ok);
  // One raw chunk gives its 4,096 bytes.
  const std::string roh(4096, 'r');
  const auto r = ovbaEntpacke(std::string("\x01\xFF\x3F", 3) + roh + "rest", 1 << 20);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.daten, roh);
  EXPECT_EQ(r.verbraucht, 3u + 4096u);
  // Empty chunks give nothing, but their input is counted as walked.
  const auto leer = ovbaEntpacke(std::string("\x01\x00\xB0\x00\x00\xB0\x00\x00\xB0\x00xx", 12), 100);
  EXPECT_FALSE(leer.ok);
  EXPECT_EQ(leer.verbraucht, 10u);
  // Wrong signature bits in the chunk header end it.
  EXPECT_FALSE(ovbaEntpacke(std::string("\x01\x05\x80\x00" "abcdefgh", 12), 100).ok);
}

TEST(OvbaEntpacke, KopierTokens) {
  // The worked example of the published format.
  const unsigned char k[] = {0x01, 0x2F, 0xB0, 0x00, 0x23, 0x61, 0x61, 0x61, 0x62, 0x63, 0x64, 0x65, 0x82,
                             0x66, 0x00, 0x70, 0x61, 0x67, 0x68, 0x69, 0x6A, 0x01, 0x38, 0x08, 0x61, 0x6B,
                             0x6C, 0x00, 0x30, 0x6D, 0x6E, 0x6F, 0x70, 0x06, 0x71, 0x02, 0x70, 0x04, 0x10,
                             0x72, 0x73, 0x74, 0x75, 0x76, 0x10, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x3C};
  const auto r = ovbaEntpacke(std::string(reinterpret_cast<const char*>(k), sizeof k), 1 << 20);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.daten, "#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa");
  // A copy token reaching before the chunk's start ends the decompression
  // with what came before it.
  const auto f = ovbaEntpacke(std::string("\x01\x04\xB0\x02" "a\xFF\xFF", 7), 100);
  EXPECT_EQ(f.daten, "a");
}

TEST(OvbaEntpacke, GrenzeEndetNachDemChunk) {
  const std::string text(10000, 'x');
  const std::string c = VbaModul(text);
  EXPECT_EQ(ovbaEntpacke(c, 1 << 20).daten, text);
  EXPECT_EQ(ovbaEntpacke(c, 1).daten.size(), 3600u);
  EXPECT_EQ(ovbaEntpacke(c, 3601).daten.size(), 7200u);
}

TEST(OleStroeme, LiestVerstreuteKetten) {
  const std::string a(1500, 'a'), b(1300, 'b');
  for (bool verstreut : {false, true}) {
    const auto s = OleStroeme(OleDokument({{"A", a}, {"B", b}}, verstreut), 1 << 20);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "A");
    EXPECT_EQ(s[0].daten, a);
    EXPECT_EQ(s[1].daten, b);
  }
  EXPECT_EQ(OleStroeme(OleDokument({{"A", a}}), 100)[0].daten.size(), 100u);
  EXPECT_TRUE(OleStroeme("kein Dokument", 100).empty());
}

TEST(OleStroeme, SchleifeInDerKetteEndet) {
  std::string d = OleDokument({{"A", std::string(1500, 'a')}});
  // FAT entry of the stream's first sector (sector 2) points to itself.
  testbau::setze32(d, 512 + 2 * 4, 2);
  const auto s = OleStroeme(d, 1 << 20);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_LE(s[0].daten.size(), 1500u);
}

TEST(RtfObjekte, DekodiertObjdata) {
  const auto o = RtfObjekte(RtfMit("\x01\x02xyz"), 1 << 20);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0], "\x01\x02xyz");
  EXPECT_TRUE(RtfObjekte("kein rtf \\objdata 4142", 100).empty());
  EXPECT_EQ(RtfObjekte("{\\rtf1{\\objdata 414}}", 100), (std::vector<std::string>{"A"}));
  EXPECT_EQ(RtfObjekte(RtfMit(std::string(100, 'q')), 10)[0].size(), 10u);
}

TEST(MakroText, Ole2Dokument) {
  const std::string doc = OleDokument({{"_VBA_PROJECT", std::string(8, '\0')}, {"Modul1", ModulStrom(kQuelle)}}, true);
  const MakroText m = makroText(doc);
  EXPECT_TRUE(m.vba);
  EXPECT_EQ(m.text, "Attribute VB_Name = \"Modul1\"\r\n" + kQuelle + "\n");
}

TEST(MakroText, RohesSuchenOhneStruktur) {
  // A bare VBA project stream: the module is found by its marker.
  const MakroText m = makroText("xx" + Utf16("VBA") + "dir" + ModulStrom(kQuelle) + ModulStrom("Sub B()\r\n"));
  EXPECT_TRUE(m.vba);
  EXPECT_NE(m.text.find(kQuelle), std::string::npos);
  EXPECT_NE(m.text.find("Sub B()"), std::string::npos);
  // The name alone sets the flag.
  EXPECT_TRUE(makroText(Utf16("_VBA_PROJECT").substr(0, 23)).vba);
  EXPECT_FALSE(makroText("Attribute ohne Container").vba);
}

TEST(MakroText, RtfMitEingebettetemDokument) {
  const std::string doc = OleDokument({{"_VBA_PROJECT", std::string(8, '\0')}, {"Modul1", ModulStrom(kQuelle)}});
  const MakroText m = makroText(RtfMit(std::string("\x01\x05\0\0\x02\0\0\0", 8) + doc));
  EXPECT_TRUE(m.vba);
  EXPECT_NE(m.text.find(kQuelle), std::string::npos);
}

TEST(MakroText, TextHoechstensVierMiB) {
  std::string strom;
  for (int i = 0; i < 2000; ++i) strom += ModulStrom(std::string(3000, 'x'));
  const MakroText m = makroText(strom);
  EXPECT_GE(m.text.size(), static_cast<size_t>(kMakroGrenze));
  EXPECT_LE(m.text.size(), static_cast<size_t>(kMakroGrenze) + 4200);
}

// A module container whose walk runs through every later one: each marker
// chunk gives "Attribut", `leer` chunks of one flag byte follow it that
// give nothing, and the last of them carries the next marker's 0x01.
std::string verketteteMarken(int marken, int leer) {
  std::string b;
  for (int i = 0; i < marken; ++i) {
    b += i == 0 ? std::string("\x01", 1) : std::string();
    b += std::string("\x08\xB0\0Attribut", 11);
    for (int j = 0; j < leer; ++j) b += std::string("\x00\xB0", 2) + (j + 1 == leer ? '\x01' : '\0');
  }
  return b;
}

TEST(MakroText, MarkenImGelaufenenContainerZaehlenNichtNochmal) {
  // Searching on just after each marker walked the rest of the input once
  // per marker; the search now goes on after the walked input.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Attribut";
  EXPECT_EQ(makroText(verketteteMarken(300, 200)).text, text + "\n");
}

TEST(MakroText, GelaufeneEingabeIstBegrenzt) {
  // Containers of one marker chunk and 1 MiB of empty chunks each, apart:
  // the output is tiny, the walked input is what ends the search.
  std::string b;
  const int einheiten = 80;
  for (int i = 0; i < einheiten; ++i) {
    b += std::string("\x01\x08\xB0\0Attribut", 12);
    for (int j = 0; j < 349525; ++j) b += std::string("\x00\xB0\x00", 3);
    b += "xxx";  // an invalid chunk header ends each container
  }
  const MakroText m = makroText(b);
  const size_t gefunden = m.text.size() / 9;
  EXPECT_GE(gefunden, static_cast<size_t>(kMakroEingabeGrenze / (1 << 20)) - 1);
  EXPECT_LT(gefunden, static_cast<size_t>(einheiten));
  // Below the budget all of them are found, as before.
  EXPECT_EQ(makroText(b.substr(0, 10 * (b.size() / einheiten))).text.size(), 10u * 9u);
}

// `zip` (one member, no comment) with its central directory record listed
// `mal` times, every copy pointing at the same local member.
std::string mehrfachGelistet(const std::string& zip, int mal) {
  const size_t eocd = zip.size() - 22;
  auto le32an = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(zip[i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(zip[i + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(zip[i + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(zip[i + 3])) << 24;
  };
  const size_t cdGroesse = le32an(eocd + 12);
  const size_t cdAnfang = le32an(eocd + 16);
  const std::string satz = zip.substr(cdAnfang, cdGroesse);
  std::string z = zip.substr(0, cdAnfang);
  for (int i = 0; i < mal; ++i) z += satz;
  std::string ende = zip.substr(eocd);
  ende[8] = ende[10] = static_cast<char>(mal);
  const uint32_t neu = static_cast<uint32_t>(cdGroesse * static_cast<size_t>(mal));
  for (int i = 0; i < 4; ++i) ende[12 + i] = static_cast<char>((neu >> (8 * i)) & 0xff);
  return z + ende;
}

MakroText ausZip(const std::string& zip, archivBudget& budget);

TEST(OoxmlMakro, EinMitgliedUnterMehrerenNamenWirdEinmalGelesen) {
  const std::string projekt = std::string(8, '\0') + ModulStrom(kQuelle);
  const std::string zip = testhilfe::BaueZip({{"xl/vbaProject.bin", projekt}});
  archivBudget einmal;
  const MakroText eins = ausZip(zip, einmal);
  archivBudget siebenmal;
  const MakroText sieben = ausZip(mehrfachGelistet(zip, 7), siebenmal);
  EXPECT_TRUE(sieben.vba);
  EXPECT_EQ(sieben.text, eins.text);
  EXPECT_EQ(siebenmal.restBytes, einmal.restBytes);
  EXPECT_EQ(siebenmal.restMitglieder, einmal.restMitglieder);
}

MakroText ausZip(const std::string& zip, archivBudget& budget) {
  SpeicherLeser ra(zip);
  return ooxmlMakro(ra, static_cast<int64_t>(zip.size()), budget);
}

TEST(OoxmlMakro, Faelle) {
  const std::string projekt = std::string(8, '\0') + ModulStrom(kQuelle);
  archivBudget budget;
  // An .xlsm with xl/vbaProject.bin.
  MakroText m = ausZip(testhilfe::BaueZip({{"[Content_Types].xml", "<Types/>"}, {"xl/vbaProject.bin", projekt}}),
                       budget);
  EXPECT_TRUE(m.vba);
  EXPECT_NE(m.text.find(kQuelle), std::string::npos);
  EXPECT_EQ(budget.restMitglieder, 1999);  // only the .bin member is charged
  // The flag even when nothing decompresses.
  m = ausZip(testhilfe::BaueZip({{"xl/VBAProject.BIN", "kaputt"}}), budget);
  EXPECT_TRUE(m.vba);
  EXPECT_TRUE(m.text.empty());
  // A .docx without .bin members.
  m = ausZip(testhilfe::BaueZip({{"word/document.xml", "<w:document/>"}}), budget);
  EXPECT_FALSE(m.vba);
  EXPECT_TRUE(m.text.empty());
  // Not a ZIP.
  EXPECT_FALSE(ausZip("kein zip", budget).vba);
}

TEST(OoxmlMakro, BudgetUndBombe) {
  const std::string projekt = std::string(8, '\0') + ModulStrom(kQuelle);
  std::vector<testhilfe::ZipTeil> viele;
  for (int i = 0; i < 50; ++i) viele.push_back({"x/" + std::to_string(i) + ".bin", "nichts"});
  viele.push_back({"xl/vbaProject.bin", projekt});
  archivBudget budget;
  budget.restMitglieder = 10;
  MakroText m = ausZip(testhilfe::BaueZip(viele), budget);
  EXPECT_FALSE(m.vba);  // the budget ran out before the project
  EXPECT_LT(budget.restMitglieder, 0);

  // A member declaring an absurd ratio is refused, and ends the extraction.
  testhilfe::ZipTeil bombe{"a.bin", std::string(1000, 'a')};
  bombe.groesseDekl = 900ull << 20;
  archivBudget b2;
  m = ausZip(testhilfe::BaueZip({bombe, {"xl/vbaProject.bin", projekt}}), b2);
  EXPECT_FALSE(m.vba);

  // Bytes are charged.
  archivBudget b3;
  ausZip(testhilfe::BaueZip({{"xl/vbaProject.bin", projekt}}), b3);
  EXPECT_EQ(b3.restBytes, 268435456 - static_cast<int64_t>(projekt.size()));
}

}  // namespace
}  // namespace norva::engine::formate
