/*
 * Exercises Konfig and the JSON mapping of Daten against a real file in a fresh temporary folder
 * for each test. The tests cover the first start, round trips in field order, omitted and null
 * values, replacement by the default policy, refusal of damaged files without quoting secrets, the
 * module switch rules, the copy semantics of Lesen, concurrent changes, a failing save and a stray
 * temporary file. Several tests reload the store to check what reached the disk rather than what
 * is held in memory.
 */
#include "agent/konfig/konfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "agent/basis/datei.h"
#include "agent/basis/json.h"
#include "agent/basis/krypto.h"

namespace norva::konfig {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using basis::Status;

class KonfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KOVRA_SPRACHE", "de", 1);
    char muster[] = "/tmp/norva_konfig_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so muster then holds the name of the created folder.
    ASSERT_NE(::mkdtemp(muster), nullptr);
    ordner_ = muster;
    pfad_ = ordner_ + "/konfig.json";
  }
  void TearDown() override { fs::remove_all(ordner_); }

  std::string lies() const {
    auto r = basis::LiesDatei(pfad_);
    return r ? *r : std::string();
  }
  void schreibe(const std::string& inhalt) const { std::ofstream(pfad_) << inhalt; }
  // Keys in the Json object's iteration order; the field-order checks rely on that being the order
  // in which they were written.
  static std::vector<std::string> schluessel(const basis::Json& j) {
    std::vector<std::string> r;
    for (auto it = j.begin(); it != j.end(); ++it) r.push_back(it.key());
    return r;
  }

  std::string ordner_;
  std::string pfad_;
};

TEST_F(KonfigTest, ErsterStartLegtDateiMitSchluesselSalzUndStandardRichtlinieAn) {
  auto k = Konfig::Laden(pfad_);
  ASSERT_TRUE(k) << k.fehler().Meldung();
  auto j = basis::ParseJson(lies());
  ASSERT_TRUE(j);
  // Empty optional keys are left out; "server" is always there.
  EXPECT_THAT(schluessel(*j),
              ElementsAre("server", "quarantaene_schluessel", "maschinen_salz", "richtlinie"));
  EXPECT_EQ((*j)["server"], "");
  const std::string q = (*j)["quarantaene_schluessel"];
  // 32 random bytes in padded standard Base64: 11 groups of 4 characters = 44.
  EXPECT_EQ(q.size(), 44u);
  EXPECT_EQ((*k)->QuarantaeneSchluessel().size(), 32u);
  EXPECT_EQ(basis::Base64((*k)->QuarantaeneSchluessel()), q);
  const std::string salz = (*j)["maschinen_salz"];
  // URL-safe without padding: 32 × 8 = 256 bits / 6 = 42.67, rounded up to 43 characters, all from
  // the URL-safe alphabet.
  EXPECT_EQ(salz.size(), 43u);
  EXPECT_EQ(salz.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  EXPECT_THAT(schluessel((*j)["richtlinie"]),
              ElementsAre("version", "name", "echtzeit", "web_schutz", "ransomware", "autostart",
                          "pua", "archive", "cloud", "auto_quarantaene", "max_dateigroesse_mb",
                          "cpu_schonend", "clamav", "geplante_scans", "ausnahmen",
                          "lokale_meldungen", "auto_update", "nutzer_darf_ausschalten"));
  EXPECT_EQ((*j)["richtlinie"]["geplante_scans"],
            basis::Json::parse(R"([{"art":"schnell","tage":[1,2,3,4,5,6,7],"uhrzeit":"12:30"},
                                   {"art":"voll","tage":[7],"uhrzeit":"03:00"}])"));
  // Empty exclusion lists are written as null, not as [].
  EXPECT_EQ((*j)["richtlinie"]["ausnahmen"],
            basis::Json::parse(R"({"pfade":null,"hashes":null,"endungen":null})"));
  EXPECT_EQ((*k)->Lesen().Richtlinie, StandardRichtlinie());
  // Two-space indentation.
  EXPECT_THAT(lies(), HasSubstr("{\n  \"server\": \"\",\n  \"quarantaene_schluessel\""));

  // The next start keeps key and salt and does not rewrite the file.
  const std::string vorher = lies();
  auto k2 = Konfig::Laden(pfad_);
  ASSERT_TRUE(k2);
  EXPECT_EQ((*k2)->Lesen(), (*k)->Lesen());
  // Key, salt and policy were all present, so the second Laden did not save and the text is
  // byte-identical.
  EXPECT_EQ(lies(), vorher);
}

// Fills every field of Daten, so no optional key is left out when writing.
Daten vollerDatensatz() {
  Daten d;
  d.Server = "https://verwaltung.example";
  d.Name = "buero-pc";
  d.GeraetID = "g-1";
  d.GeraetSchluessel = "geheim";
  d.KontoName = "Muster GmbH";
  d.Konto = Konto{"Muster GmbH", "Business", "https://dash.example/k/1"};
  d.Entfernt = true;
  d.TaktS = 90;
  d.QuarantaeneSchl = basis::Base64(std::string(32, 'q'));
  d.MaschinenSalz = "salz";
  d.Richtlinie = StandardRichtlinie();
  d.Richtlinie.Version = 7;
  // Aggregate initialisation in field order: Pfade, Hashes, Endungen.
  d.Richtlinie.Ausnahmen = {{"/srv/x"}, {"ab"}, {".iso", ".vmdk"}};
  // Inserted with web_schutz first, yet std::map sorts its keys, so the key-order check below
  // expects echtzeit first.
  d.LokalAus = {{"web_schutz", true}, {"echtzeit", false}};
  d.AusnahmeHashes = {"aa", "bb"};
  return d;
}

TEST_F(KonfigTest, RundreiseInFeldreihenfolge) {
  const Daten d = vollerDatensatz();
  const auto j = ZuJson(d);
  EXPECT_THAT(schluessel(j),
              ElementsAre("server", "name", "geraet_id", "geraet_schluessel", "konto_name", "konto",
                          "entfernt", "takt_s", "quarantaene_schluessel", "maschinen_salz",
                          "richtlinie", "lokal_aus", "ausnahme_hashes"));
  EXPECT_THAT(schluessel(j.at("konto")), ElementsAre("name", "tarif", "dashboard"));
  EXPECT_THAT(schluessel(j.at("lokal_aus")), ElementsAre("echtzeit", "web_schutz"));
  EXPECT_THAT(schluessel(j.at("richtlinie").at("geplante_scans").at(0)),
              ElementsAre("art", "tage", "uhrzeit"));

  schreibe(basis::JsonText(j));
  auto k = Konfig::Laden(pfad_);
  ASSERT_TRUE(k) << k.fehler().Meldung();
  EXPECT_EQ((*k)->Lesen(), d);
  EXPECT_EQ(lies(), basis::JsonText(j));  // nothing was missing: not rewritten
}

TEST_F(KonfigTest, LeereWerteFallenWeg) {
  Daten d;
  d.Richtlinie = StandardRichtlinie();
  d.Richtlinie.GeplanteScans.clear();
  d.LokalAus.clear();
  const auto j = ZuJson(d);
  // Name, ids, salt, lokal_aus and the other empty optional keys fall away; quarantaene_schluessel
  // stays although it is empty.
  EXPECT_THAT(schluessel(j), ElementsAre("server", "quarantaene_schluessel", "richtlinie"));
  // An emptied scan list becomes null inside the policy.
  EXPECT_TRUE(j["richtlinie"]["geplante_scans"].is_null());
}

TEST_F(KonfigTest, UnbekannteSchluesselUndNullWerdenGelesen) {
  // Contains unknown keys at both levels and null for the lists, the optional account and an
  // exclusion sub-list, all of which must load.
  schreibe(R"({
    "server": "https://s.example", "zukunft": {"x": [1, 2]}, "takt_s": 30,
    "quarantaene_schluessel": "cXFxcXFxcXFxcXFxcXFxcXFxcXFxcXFxcXFxcXFxcXE=", "maschinen_salz": "s",
    "ausnahme_hashes": null, "lokal_aus": null, "konto": null,
    "richtlinie": {"auto_quarantaene": "alle", "neu_im_server": true, "geplante_scans": null,
                   "ausnahmen": {"pfade": null, "endungen": [".iso"]}}
  })");
  auto k = Konfig::Laden(pfad_);
  ASSERT_TRUE(k) << k.fehler().Meldung();
  const Daten d = (*k)->Lesen();
  EXPECT_EQ(d.Server, "https://s.example");
  EXPECT_EQ(d.TaktS, 30);
  EXPECT_FALSE(d.Konto.has_value());
  EXPECT_TRUE(d.AusnahmeHashes.empty());
  EXPECT_EQ(d.Richtlinie.AutoQuarantaene, "alle");
  EXPECT_THAT(d.Richtlinie.Ausnahmen.Endungen, ElementsAre(".iso"));
  // A stored policy is taken as it is: missing keys stay false or 0.
  EXPECT_EQ(d.Richtlinie.MaxDateigroesseMB, 0);
  EXPECT_FALSE(d.Richtlinie.Echtzeit);
  EXPECT_TRUE(d.Richtlinie.GeplanteScans.empty());
}

TEST_F(KonfigTest, RichtlinieOhneAutoQuarantaeneWirdDurchStandardErsetztUndGespeichert) {
  // Three ways to lack a usable auto_quarantaene: key missing, empty text, policy null; each one
  // triggers replacement and a save.
  for (const char* richtlinie : {R"({"name": "Alt", "max_dateigroesse_mb": 5})",
                                 R"({"name": "Alt", "auto_quarantaene": ""})", "null"}) {
    SCOPED_TRACE(richtlinie);
    schreibe(std::string(R"({"server": "", "quarantaene_schluessel": "cXE=", "maschinen_salz": "s",
                             "richtlinie": )") +
             richtlinie + "}");
    auto k = Konfig::Laden(pfad_);
    ASSERT_TRUE(k) << k.fehler().Meldung();
    EXPECT_EQ((*k)->Lesen().Richtlinie, StandardRichtlinie());
    auto j = basis::ParseJson(lies());
    ASSERT_TRUE(j);
    // The replacement reached the disk, not just memory.
    EXPECT_EQ((*j)["richtlinie"]["auto_quarantaene"], "sicher");
    EXPECT_EQ((*j)["quarantaene_schluessel"], "cXE=");  // a present key is never replaced
  }
}

TEST_F(KonfigTest, BeschaedigteDateiGibtKlarenFehlerUndBleibtStehen) {
  // Cut-off text, wrong value types at top level, in the policy, in a scan day and in a local
  // switch, a top-level array and an empty file; each holds a marker that must not appear in the
  // message.
  const char* faelle[] = {
      R"({"server": "x", "geraet_schluessel": "GEHEIM-123)",  // cut off
      R"({"server": "x", "geraet_schluessel": "GEHEIM-123", "takt_s": "dreissig"})",
      R"({"geraet_schluessel": "GEHEIM-123", "richtlinie": {"echtzeit": "ja"}})",
      R"({"geraet_schluessel": "GEHEIM-123", "richtlinie": {"geplante_scans": [{"tage": [1.5]}]}})",
      R"({"geraet_schluessel": "GEHEIM-123", "lokal_aus": {"echtzeit": 1}})",
      R"(["GEHEIM-123"])",
      "",
  };
  for (const char* inhalt : faelle) {
    SCOPED_TRACE(inhalt);
    schreibe(inhalt);
    auto k = Konfig::Laden(pfad_);
    ASSERT_FALSE(k);
    const std::string m = k.fehler().Meldung();
    EXPECT_THAT(m, HasSubstr(pfad_));
    EXPECT_THAT(m, HasSubstr("beschädigt"));
    EXPECT_THAT(m, Not(HasSubstr("GEHEIM")));
    // A refused file is left byte for byte and no temporary file is created.
    EXPECT_EQ(lies(), inhalt);
    EXPECT_FALSE(fs::exists(pfad_ + ".neu"));
  }
}

// Each row gives the module, the policy flag for all four modules, whether users may switch off,
// the optional local switch and the expected ModulAktiv result.
TEST_F(KonfigTest, ModulAktivUndVerbunden) {
  struct Fall {
    const char* modul;
    bool politik;
    bool nutzerDarf;
    std::optional<bool> lokalAus;
    bool erwartet;
  } faelle[] = {
      {"echtzeit", true, true, std::nullopt, true},
      {"echtzeit", true, true, true, false},
      {"echtzeit", true, true, false, true},
      {"echtzeit", true, false, true, true},  // local switch ignored but kept
      {"echtzeit", false, true, std::nullopt, false},
      {"web_schutz", true, true, true, false},
      {"ransomware", false, false, std::nullopt, false},
      {"autostart", true, true, std::nullopt, true},
      {"pua", true, true, std::nullopt, false},
      {"", true, true, std::nullopt, false},
  };
  for (const auto& f : faelle) {
    Daten d;
    d.Richtlinie = StandardRichtlinie();
    d.Richtlinie.Echtzeit = d.Richtlinie.WebSchutz = d.Richtlinie.Ransomware =
        d.Richtlinie.Autostart = f.politik;
    d.Richtlinie.NutzerDarfAusschalten = f.nutzerDarf;
    // No LokalAus entry is made when lokalAus is nullopt, so the absent case stays distinct from
    // false.
    if (f.lokalAus) d.LokalAus[f.modul] = *f.lokalAus;
    EXPECT_EQ(d.ModulAktiv(f.modul), f.erwartet) << f.modul << " " << f.politik << f.nutzerDarf;
  }
  // Modul answers false for "pua" although the default policy enables PUA; "pua" is not among
  // kModule.
  EXPECT_FALSE(StandardRichtlinie().Modul("pua"));

  Daten d;
  EXPECT_FALSE(d.Verbunden());
  d.GeraetSchluessel = "k";
  EXPECT_TRUE(d.Verbunden());
  d.Entfernt = true;
  EXPECT_FALSE(d.Verbunden());
}

TEST_F(KonfigTest, LesenGibtUnabhaengigeKopien) {
  auto k = Konfig::Laden(pfad_);
  ASSERT_TRUE(k);
  // Changes to the copy, including to nested containers, must not reach the store.
  Daten kopie = (*k)->Lesen();
  kopie.LokalAus["echtzeit"] = true;
  kopie.Richtlinie.GeplanteScans.clear();
  kopie.AusnahmeHashes.push_back("x");
  const Daten d = (*k)->Lesen();
  EXPECT_TRUE(d.LokalAus.empty());
  EXPECT_EQ(d.Richtlinie.GeplanteScans.size(), 2u);
  EXPECT_TRUE(d.AusnahmeHashes.empty());
}

// 10 threads × 15 changes = 150 appended hashes and 150 increments of TaktS; losing any change to
// a race would leave fewer.
TEST_F(KonfigTest, GleichzeitigesAendernBehaeltJedeAenderung) {
  auto k = Konfig::Laden(pfad_);
  ASSERT_TRUE(k);
  constexpr int kFaeden = 10, kJe = 15;
  std::vector<std::jthread> faeden;
  std::atomic<int> fehler{0};
  for (int t = 0; t < kFaeden; ++t) {
    faeden.emplace_back([&, t] {
      for (int i = 0; i < kJe; ++i) {
        Status s = (*k)->Aendern([&](Daten& d) {
          d.AusnahmeHashes.push_back(std::to_string(t) + "-" + std::to_string(i));
          d.TaktS += 1;
        });
        if (!s) ++fehler;
        (void)(*k)->Lesen();
      }
    });
  }
  // Destroying the jthreads joins them, so every change has finished before the checks.
  faeden.clear();
  EXPECT_EQ(fehler, 0);
  EXPECT_EQ((*k)->Lesen().AusnahmeHashes.size(), size_t{kFaeden * kJe});
  // Reloading shows that the last saved file contains all 150 changes, not just the memory.
  auto neu = Konfig::Laden(pfad_);
  ASSERT_TRUE(neu);
  const Daten d = (*neu)->Lesen();
  EXPECT_EQ(d.TaktS, kFaeden * kJe);
  std::set<std::string> alle(d.AusnahmeHashes.begin(), d.AusnahmeHashes.end());
  EXPECT_EQ(alle.size(), size_t{kFaeden * kJe});
  EXPECT_FALSE(fs::exists(pfad_ + ".neu"));
}

TEST_F(KonfigTest, SpeicherfehlerWirdGemeldetAenderungBleibtImSpeicher) {
  auto k = Konfig::Laden(pfad_);
  ASSERT_TRUE(k);
  // The target turns into a non-empty folder: the rename must fail.
  fs::remove(pfad_);
  fs::create_directories(pfad_ + "/belegt");
  // Aendern must report the failure, yet keep the new server in memory and remove its temporary
  // file.
  Status s = (*k)->Aendern([](Daten& d) { d.Server = "https://neu.example"; });
  EXPECT_FALSE(s);
  EXPECT_EQ((*k)->Lesen().Server, "https://neu.example");
  EXPECT_FALSE(fs::exists(pfad_ + ".neu"));
}

TEST_F(KonfigTest, AbsturzVorDemUmbenennenLaesstDieAlteKonfiguration) {
  auto k = Konfig::Laden(pfad_);
  ASSERT_TRUE(k);
  const Daten alt = (*k)->Lesen();
  // Simulates a write interrupted after creating the temporary file; Laden must ignore it and load
  // the old record.
  std::ofstream(pfad_ + ".neu") << R"({"server": "halb geschrieb)";
  auto k2 = Konfig::Laden(pfad_);
  ASSERT_TRUE(k2) << k2.fehler().Meldung();
  EXPECT_EQ((*k2)->Lesen(), alt);
  // A later save must still succeed despite the stale .neu file and leave none behind.
  ASSERT_TRUE((*k2)->Aendern([](Daten& d) { d.Name = "pc"; }));
  EXPECT_FALSE(fs::exists(pfad_ + ".neu"));
  auto k3 = Konfig::Laden(pfad_);
  ASSERT_TRUE(k3);
  EXPECT_EQ((*k3)->Lesen().Name, "pc");
}

TEST_F(KonfigTest, ErsterStartOhneSchreibbarenOrtIstEinFehler) {
  // The folder of the file is a file: nothing can be created there.
  std::ofstream(ordner_ + "/datei") << "x";
  // The first-start save cannot create the file beneath a regular file, and Laden passes that
  // error on instead of returning a store.
  auto k = Konfig::Laden(ordner_ + "/datei/konfig.json");
  EXPECT_FALSE(k);
}

}  // namespace
}  // namespace norva::konfig
