/*
 * Table-driven tests for the state view texts, each comparing complete output strings against JSON
 * built from literals. The expected texts are the German halves of the W pairs, and the cases feed
 * missing members, wrong types and non-object roots to show that each one only drops or empties
 * output.
 */
#include "agent/helfer/ansicht.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace norva::helfer {
namespace {

using basis::Json;

class Ansicht : public ::testing::Test {
 protected:
  // Runs before every test, so each expectation can use the German wording.
  void SetUp() override { ::setenv("KOVRA_SPRACHE", "de", 1); }
};

Json j(const char* text) { return Json::parse(text); }

TEST_F(Ansicht, Natuerlich) {
  struct Fall {
    const char* json;
    const char* erwartet;
  } faelle[] = {
      {R"("text")", "text"}, {"true", "true"},     {"146", "146"},         {"2.5", "2.5"},
      {"1234567", "1.234567e+06"}, {"null", "<nil>"}, {"[1,\"a\"]", "[1,\"a\"]"}, {"-0.5", "-0.5"},
  };
  // The cases cover each branch of Natuerlich: a text as it is, a boolean, whole and fractional
  // numbers, the switch to exponent form at 1234567, null, and a list kept compact.
  for (const Fall& f : faelle) {
    Json w = j(f.json);
    EXPECT_EQ(Natuerlich(&w), f.erwartet) << f.json;
  }
  // A null pointer prints like a JSON null.
  EXPECT_EQ(Natuerlich(nullptr), "<nil>");
}

TEST_F(Ansicht, StatusText) {
  struct Fall {
    const char* was;
    const char* ansicht;
    const char* erwartet;
  } faelle[] = {
      {"complete",
       R"({"version":"1.2.0","gesamt":"geschuetzt","verbunden":true,"konto":{"name":"Firma"},
           "module":{"echtzeit":{"an":true},"web_schutz":{"an":false},"ransomware":{"an":true},"autostart":{}},
           "status":{"signaturen":{"version":"2026.01.05","regeln":146},
                     "probleme":[{"code":"a","text":"Echtzeitschutz aus"},"kein Objekt",{"code":"b"}]}})",
       "Norva Security 1.2.0 – ✓ Geschützt\n"
       "Konto:       Firma\n"
       "  echtzeit     an\n"
       "  web_schutz   aus\n"
       "  ransomware   an\n"
       "  autostart    aus\n"
       "Signaturen:  2026.01.05 (146 Regeln)\n"
       "  ! Echtzeitschutz aus\n"
       "  ! <nil>\n"},
      {"empty object", "{}", "Norva Security  – \nKonto:       nicht verbunden\n"},
      {"not an object", "[1,2]", "Norva Security  – \nKonto:       nicht verbunden\n"},
      {"wrong types everywhere",
       R"({"version":7,"gesamt":["x"],"verbunden":"true","konto":"Firma","module":[],
           "status":{"signaturen":"neu","probleme":{"text":"x"}}})",
       "Norva Security  – \nKonto:       nicht verbunden\n"},
      {"connected, account without name", R"({"gesamt":"gefaehrdet","verbunden":true,"konto":{"name":5}})",
       "Norva Security  – ✕ Handlungsbedarf\nKonto:       \n"},
      {"modules of the wrong type",
       R"({"gesamt":"eingeschraenkt","module":{"echtzeit":true,"web_schutz":{"an":"ja"}}})",
       "Norva Security  – ! Eingeschränkt\nKonto:       nicht verbunden\n"
       "  echtzeit     aus\n  web_schutz   aus\n  ransomware   aus\n  autostart    aus\n"},
      {"signatures without members", R"({"gesamt":"anders","status":{"signaturen":{"regeln":1234567}}})",
       "Norva Security  – \nKonto:       nicht verbunden\nSignaturen:  <nil> (1.234567e+06 Regeln)\n"},
  };
  // In the "complete" case the string entry among the problems is skipped and the entry without
  // text prints "<nil>"; the `was` label names the failing case.
  for (const Fall& f : faelle) EXPECT_EQ(StatusText(j(f.ansicht)), f.erwartet) << f.was;
}

TEST_F(Ansicht, ScanZeilen) {
  // A progress of 0.4567 becomes " 45.7" and the count 1200 prints in natural form.
  auto laufend = Laufend(j(R"({"status":{"scan":{"fortschritt":0.4567,"dateien":1200,"aktuell":"/a/b"}}})"));
  ASSERT_TRUE(laufend);
  EXPECT_EQ(ZwischenZeile(*laufend), "\r 45.7 %  1200 Dateien   ");
  EXPECT_EQ(laufend->aktuell, "/a/b");

  // A text progress falls back to 0.0, and the missing file count prints "<nil>".
  auto ohneWerte = Laufend(j(R"({"status":{"scan":{"fortschritt":"viel"}}})"));
  ASSERT_TRUE(ohneWerte);
  EXPECT_EQ(ZwischenZeile(*ohneWerte), "\r  0.0 %  <nil> Dateien   ");

  // Each of these lacks an object at "status"."scan", a string root included, so no scan is
  // reported.
  for (const char* kein : {R"({})", R"({"status":null})", R"({"status":{"scan":null}})", R"({"status":{"scan":[1]}})",
                           R"("status")"}) {
    EXPECT_FALSE(Laufend(j(kein))) << kein;
  }

  EXPECT_EQ(FertigZeile(j(R"({"status":{"letzter_scan":{"dateien":3,"bedrohungen":1}}})")),
            "\rFertig: 3 Dateien, 1 Bedrohungen\n");
  // A status without "letzter_scan" still gives a complete line with "<nil>" counts.
  EXPECT_EQ(FertigZeile(j(R"({"status":{}})")), "\rFertig: <nil> Dateien, <nil> Bedrohungen\n");
}

}  // namespace
}  // namespace norva::helfer
