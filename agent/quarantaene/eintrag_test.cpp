/*
 * Tests the description's round trip, byte-exact storage of a non-UTF-8 path, refusal of wrong
 * types and ranges, defaults for missing keys, and the UTF-8 check.
 */
#include "agent/quarantaene/eintrag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva::quarantaene {
namespace {

using ::testing::ElementsAre;

Eintrag beispiel() {
  Eintrag e;
  e.ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  e.Pfad = "/home/anna/Downloads/rechnung.exe";
  // 64 digits, the length of a SHA-256 in hexadecimal.
  e.SHA256 = std::string(64, 'a');
  e.Groesse = 1234;
  e.Modus = 0644;
  e.UID = 1000;
  e.GID = 100;
  e.Erkennung.Name = "Test.Datei";
  e.Erkennung.Engine = "hash";
  e.Erkennung.Schwere = "hoch";
  e.Erkennung.Sicherheit = "sicher";
  // A half second and a +01:00 offset check that the time survives with its fractions.
  e.Zeit = *basis::ParseRfc3339("2026-12-15T14:03:07.5+01:00");
  return e;
}

std::vector<std::string> schluessel(const basis::Json& j) {
  std::vector<std::string> r;
  for (auto it = j.begin(); it != j.end(); ++it) r.push_back(it.key());
  return r;
}

TEST(EintragTest, HinUndZurueck) {
  const Eintrag e = beispiel();
  const basis::Json j = e.AlsJson();
  // A UTF-8 path must not produce "pfad_roh".
  EXPECT_THAT(schluessel(j),
              ElementsAre("id", "pfad", "sha256", "groesse", "modus", "uid", "gid", "erkennung", "zeit"));
  // Goes through JSON text and back, not just the in-memory object.
  auto z = Eintrag::AusJson(*basis::ParseJson(basis::JsonText(j)));
  ASSERT_TRUE(z) << z.fehler().Meldung();
  EXPECT_EQ(z->ID, e.ID);
  EXPECT_EQ(z->Pfad, e.Pfad);
  EXPECT_EQ(z->PfadRoh, "");
  EXPECT_EQ(z->Groesse, 1234);
  EXPECT_EQ(z->Modus, 0644u);
  EXPECT_EQ(z->UID, 1000);
  EXPECT_EQ(z->GID, 100);
  EXPECT_EQ(z->Erkennung.Name, "Test.Datei");
  EXPECT_EQ(z->Zeit, e.Zeit);
}

// A path with bytes that are not UTF-8 is shown with U+FFFD and kept
// exactly in "pfad_roh".
TEST(EintragTest, PfadOhneUtf8BleibtByteGenau) {
  Eintrag e = beispiel();
  e.Pfad = "/tmp/b\xff\xfe.exe";
  // Both fields hold the raw bytes, as they would for a path read from disk.
  e.PfadRoh = e.Pfad;
  const std::string text = basis::JsonText(e.AlsJson());
  auto j = basis::ParseJson(text);
  ASSERT_TRUE(j);
  EXPECT_THAT(schluessel(*j), ElementsAre("id", "pfad", "pfad_roh", "sha256", "groesse", "modus", "uid", "gid",
                                          "erkennung", "zeit"));
  // After writing and parsing, each of the two bad bytes reads as U+FFFD (EF BF BD).
  EXPECT_EQ((*j)["pfad"], "/tmp/b\xef\xbf\xbd\xef\xbf\xbd.exe");
  auto z = Eintrag::AusJson(*j);
  ASSERT_TRUE(z);
  // The restore target is the exact bytes decoded from "pfad_roh".
  EXPECT_EQ(z->Ziel(), "/tmp/b\xff\xfe.exe");
}

TEST(EintragTest, FalscheWerteWerdenAbgelehnt) {
  // Each case breaks exactly one rule: wrong type, a value out of range for its field, bad Base64,
  // or a year outside 1900 to 2200.
  const char* faelle[] = {
      R"([])",
      R"({"id": 5})",
      R"({"pfad": ["x"]})",
      R"({"pfad_roh": "kein base64!"})",
      R"({"groesse": "12"})",
      R"({"groesse": 1.5})",
      R"({"groesse": 18446744073709551615})",
      R"({"modus": -1})",
      R"({"modus": 4294967296})",
      R"({"uid": true})",
      R"({"erkennung": "hash"})",
      R"({"zeit": "gestern"})",
      R"({"zeit": "4053-01-01T00:00:00Z"})",  // past what 64-bit nanoseconds hold
      R"({"zeit": "1066-10-14T09:00:00Z"})",
  };
  for (const char* f : faelle) {
    auto j = basis::ParseJson(f);
    // Every case must be valid JSON, so any failure comes from `AusJson`.
    ASSERT_TRUE(j) << f;
    EXPECT_FALSE(Eintrag::AusJson(*j)) << f;
  }
}

TEST(EintragTest, FehlendeSchluesselBehaltenIhrenStandard) {
  // Unknown keys are ignored.
  auto z = Eintrag::AusJson(*basis::ParseJson(R"({"stray": 1})"));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->ID, "");
  // -1 is the default for "not recorded".
  EXPECT_EQ(z->UID, -1);
}

TEST(EintragTest, Utf8) {
  // Mixes 2-, 3- and 4-byte sequences.
  EXPECT_TRUE(GueltigesUtf8("grün €𝄞"));
  EXPECT_FALSE(GueltigesUtf8("\xff"));
  EXPECT_FALSE(GueltigesUtf8("\xc3"));          // cut
  EXPECT_FALSE(GueltigesUtf8("\xc0\xaf"));      // overlong '/'
  EXPECT_FALSE(GueltigesUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(GueltigesUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

}  // namespace
}  // namespace norva::quarantaene
