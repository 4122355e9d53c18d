/*
 * Checks that `AlsJson` writes keys in field order and omits empty or absent parts, and that the
 * decoders keep fields of the right type while ignoring the rest.
 */
#include "agent/protokoll/status.h"

#include <gtest/gtest.h>

namespace norva::protokoll {
namespace {

// A status with no optional parts and empty strings must still give all 11 fixed keys.
TEST(StatusTest, FeldfolgeUndAusgelasseneSchluessel) {
  Status s;
  s.AgentVersion = "1.0.0";
  s.Schutz = {{"echtzeit", true}, {"web_schutz", false}};
  // Aggregate order is Version, Stand, Hashes, Regeln, Domains; the empty Stand must not produce
  // "stand".
  s.Signaturen = {"2025.1", "", 10, 2, 3};
  s.Engines = {{"eigen", "1.0.0"}};
  const basis::Json j = AlsJson(s);
  std::vector<std::string> schluessel;
  // Keys are collected in iteration order, which must match the order of assignment.
  for (auto it = j.begin(); it != j.end(); ++it) schluessel.push_back(it.key());
  EXPECT_EQ(schluessel, (std::vector<std::string>{"agent_version", "os_version", "os_name", "hostname", "laufzeit_s",
                                                  "schutz", "signaturen", "engines", "quarantaene",
                                                  "richtlinie_version", "probleme"}));
  EXPECT_TRUE(j["probleme"].is_array());
  EXPECT_TRUE(j["probleme"].empty());
  EXPECT_FALSE(j["signaturen"].contains("stand"));
  EXPECT_EQ(j["schutz"]["web_schutz"], false);
}

TEST(StatusTest, MitAllenTeilen) {
  Status s;
  // An empty `Aktuell` must leave "aktuell" out of "scan".
  s.Scan = ScanStatus{"s-1", "voll", 0.5, 12, "", "2025-03-14T08:00:00Z"};
  s.LetzterScan = LetzterScan{"s-0", "schnell", "2025-03-13T08:00:00Z", 100, 1, 2500};
  s.Sicherheitscheck = Sicherheitscheck{"2025-03-14T07:00:00Z", 80, {{"firewall", "ok", "Firewall", "", "Tun"}}};
  // Index 1 holding "b_code" shows the vector order is kept.
  s.Probleme = {{"a_code", "A"}, {"b_code", "B"}};
  s.Signaturen.Stand = "2025-03-01T00:00:00Z";
  const basis::Json j = AlsJson(s);
  std::vector<std::string> schluessel;
  for (auto it = j.begin(); it != j.end(); ++it) schluessel.push_back(it.key());
  EXPECT_EQ(schluessel, (std::vector<std::string>{"agent_version", "os_version", "os_name", "hostname", "laufzeit_s",
                                                  "schutz", "signaturen", "engines", "scan", "letzter_scan",
                                                  "quarantaene", "richtlinie_version", "sicherheitscheck",
                                                  "probleme"}));
  EXPECT_FALSE(j["scan"].contains("aktuell"));
  EXPECT_EQ(j["scan"]["gestartet"], "2025-03-14T08:00:00Z");
  EXPECT_EQ(j["letzter_scan"]["dauer_ms"], 2500);
  EXPECT_EQ(j["signaturen"]["stand"], "2025-03-01T00:00:00Z");
  const basis::Json& p = j["sicherheitscheck"]["pruefungen"][0];
  EXPECT_FALSE(p.contains("details"));
  EXPECT_EQ(p["empfehlung"], "Tun");
  EXPECT_EQ(j["probleme"][1]["code"], "b_code");
}

TEST(StatusTest, DecoderNehmenWasPasst) {
  auto l = LetzterScanAusJson(basis::Json::parse(
      R"({"id": 5, "art": "voll", "dateien": 18446744073709551615, "bedrohungen": -1, "dauer_ms": 7})"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->ID, "");
  EXPECT_EQ(l->Art, "voll");
  EXPECT_EQ(l->Dateien, 0);
  EXPECT_EQ(l->Bedrohungen, -1);
  EXPECT_EQ(l->DauerMS, 7);
  EXPECT_FALSE(LetzterScanAusJson(basis::Json::array()));
  auto c = SicherheitscheckAusJson(basis::Json::parse(R"({"punkte": 5, "pruefungen": [1, {"id": "x"}]})"));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Pruefungen.size(), 1u);
  EXPECT_EQ(c->Pruefungen[0].ID, "x");
  // A string is not an object, so there is no result.
  EXPECT_FALSE(SicherheitscheckAusJson(basis::Json("text")));
}

}  // namespace
}  // namespace norva::protokoll
