/*
 * Tests the state codec: a full round trip that checks indentation, key order and that re-encoding
 * reproduces the text, the exact output of an empty state, partial decoding of damaged files, the
 * cap on findings and invalid UTF-8 in paths. The helper fund builds findings whose time and path
 * depend on their index, so their order after decoding can be checked.
 */
#include "agent/dienst/zustand.h"

#include <gtest/gtest.h>

namespace norva::dienst {
namespace {

Fund fund(int i) {
  Fund f;
  // The fraction and the +01:00 offset check that both survive encoding and parsing. Adding i
  // seconds makes fund(2) newer than fund(1).
  f.Zeit = basis::ParseRfc3339("2025-03-14T09:26:53.589793+01:00").value() + std::chrono::seconds(i);
  f.Pfad = "/home/a/datei" + std::to_string(i);
  f.SHA256 = std::string(64, 'a');
  f.Erkennung.Name = "Test.Datei";
  f.Erkennung.Engine = "hash";
  f.Erkennung.Schwere = "hoch";
  f.Erkennung.Sicherheit = "sicher";
  f.Aktion = "quarantaene";
  f.Quelle = "scan";
  f.QuarantaeneID = "0f3c2b1a-0000-4000-8000-000000000000";
  return f;
}

TEST(ZustandTest, HinUndZurueck) {
  Zustand z;
  z.LetzterScan = LetzterScan{"id-1", "voll", "2025-03-14T08:26:53Z", 12345, 2, 1500};
  z.Geplant["voll|1|03:00"] = basis::ParseRfc3339("2025-03-10T03:00:00+01:00").value();
  // Newest first, the order the state keeps.
  z.Funde = {fund(2), fund(1)};
  // The second finding becomes a reported one: with no ID its "quarantaene_id" key is left out,
  // and a details entry is added to its detection.
  z.Funde[1].QuarantaeneID.clear();
  z.Funde[1].Aktion = "gemeldet";
  z.Funde[1].Erkennung.Details["grund"] = "x";
  z.LetzterCheck = Sicherheitscheck{"2025-03-14T08:00:00Z", 80, {{"firewall", "ok", "Firewall", "", ""}}};
  z.UpdateAngeboten = "1.2.0";

  const std::string text = ZustandText(z);
  // One space per level, keys in field order.
  EXPECT_EQ(text.rfind("{\n \"letzter_scan\": {\n  \"id\": \"id-1\",", 0), 0u) << text;
  EXPECT_LT(text.find("\"letzter_scan\""), text.find("\"geplant\""));
  EXPECT_LT(text.find("\"geplant\""), text.find("\"funde\""));
  EXPECT_LT(text.find("\"funde\""), text.find("\"letzter_check\""));
  EXPECT_LT(text.find("\"letzter_check\""), text.find("\"update_angeboten\""));
  EXPECT_EQ(text.find("\"details\": \"\""), std::string::npos) << "empty texts of a check are left out";
  // The first and last occurrence coincide only if the key appears at most once, here for Funde[0]
  // alone.
  EXPECT_EQ(text.find("\"quarantaene_id\""), text.rfind("\"quarantaene_id\"")) << "only the moved finding";

  const Zustand z2 = ZustandAusText(text);
  ASSERT_TRUE(z2.LetzterScan.has_value());
  EXPECT_EQ(*z2.LetzterScan, *z.LetzterScan);
  EXPECT_EQ(z2.Geplant, z.Geplant);
  ASSERT_EQ(z2.Funde.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(z2.Funde[i].Zeit, z.Funde[i].Zeit);
    EXPECT_EQ(z2.Funde[i].Pfad, z.Funde[i].Pfad);
    EXPECT_EQ(z2.Funde[i].Aktion, z.Funde[i].Aktion);
    EXPECT_EQ(z2.Funde[i].QuarantaeneID, z.Funde[i].QuarantaeneID);
    EXPECT_EQ(z2.Funde[i].Erkennung.AlsJson(), z.Funde[i].Erkennung.AlsJson());
  }
  EXPECT_EQ(z2.LetzterCheck, z.LetzterCheck);
  EXPECT_EQ(z2.UpdateAngeboten, "1.2.0");
  // Byte-identical re-encoding catches any field lost or reordered while decoding.
  EXPECT_EQ(ZustandText(z2), text);
}

TEST(ZustandTest, LeererZustandSchreibtFundeAlsNull) {
  const std::string text = ZustandText(Zustand{});
  // An empty state writes no scan, check or update keys, but it always writes "geplant" and writes
  // "funde" as null.
  EXPECT_EQ(text, "{\n \"geplant\": {},\n \"funde\": null\n}");
  const Zustand z = ZustandAusText(text);
  EXPECT_FALSE(z.LetzterScan.has_value());
  EXPECT_TRUE(z.Funde.empty());
}

TEST(ZustandTest, BeschaedigtesNimmtWasGeht) {
  struct Fall {
    const char* name;
    std::string text;
    bool scan;
    size_t funde;
  };
  const Fall faelle[] = {
      {"kein JSON", "{\"funde\": [", false, 0},
      {"leer", "", false, 0},
      {"Liste statt Objekt", "[1,2]", false, 0},
      {"unbekannte Schlüssel", R"({"neu": 1, "letzter_scan": {"id": "a", "dauer_ms": 5}})", true, 0},
      {"falsche Typen", R"({"letzter_scan": 3, "geplant": [], "funde": {"a": 1}, "letzter_check": "x"})", false, 0},
      {"Fund ohne Erkennung oder Pfad",
       R"({"funde": [{"pfad": "/a"}, {"erkennung": {"name": "x"}}, {"pfad": "/b", "erkennung": {"name": "y"}}]})",
       false, 1},
      {"Zahl zu groß", R"({"letzter_scan": {"dateien": 18446744073709551615}})", true, 0},
  };
  // Each case gives the text, whether a scan record should survive, and how many findings should.
  // Only the third record of the path-and-detection case has both fields.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const Zustand z = ZustandAusText(f.text);
    EXPECT_EQ(z.LetzterScan.has_value(), f.scan);
    EXPECT_EQ(z.Funde.size(), f.funde);
    if (z.LetzterScan) {
      // Even the case with the 2^64-1 count keeps its scan record, and Dateien stays 0.
      EXPECT_EQ(z.LetzterScan->Dateien, 0);
    }
  }
}

TEST(ZustandTest, HoechstensHundertFundeGelesen) {
  Zustand z;
  for (int i = 0; i < 150; ++i) z.Funde.push_back(fund(i));
  const Zustand z2 = ZustandAusText(ZustandText(z));
  ASSERT_EQ(z2.Funde.size(), kMaxFunde);
  // Decoding stops after the first 100 entries in file order, so datei0 stays in front.
  EXPECT_EQ(z2.Funde.front().Pfad, "/home/a/datei0");
}

TEST(ZustandTest, UngueltigesUtf8ImPfadBrichtNichts) {
  Zustand z;
  z.Funde.push_back(fund(0));
  // The bytes 0xFF and 0xFE never occur in valid UTF-8.
  z.Funde[0].Pfad = "/home/a/\xff\xfe.exe";
  const std::string text = ZustandText(z);
  // EF BF BD is the UTF-8 encoding of U+FFFD.
  EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos);
  // The replaced path is still non-empty, so the finding decodes again.
  EXPECT_EQ(ZustandAusText(text).Funde.size(), 1u);
}

}  // namespace
}  // namespace norva::dienst
