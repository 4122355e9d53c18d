// Policy application: modules started and stopped, their events, the module
// switch of the interface and the problems it keeps.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "agent/dienst/agent.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/dienst/log.h"
#include "agent/konfig/schutz.h"

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

// Records what the agent asks of the ransomware watcher.
class RansomwareProtokoll final : public RansomwareWaechter {
 public:
  void Aenderung(const std::string&, bool, bool, bool) override {}
  void Start(const std::vector<std::string>& ordner) override {
    std::lock_guard l(mu);
    aufrufe.push_back("start " + std::to_string(ordner.size()));
  }
  void Stop(bool koeder) override {
    std::lock_guard l(mu);
    aufrufe.push_back(koeder ? "stop koeder" : "stop");
  }
  std::mutex mu;
  std::vector<std::string> aufrufe;
};

class AnwendenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(konfig::Absichern());
    ort_ = t_.wurzel() + "/beobachtet";
    ::setenv("KOVRA_ECHTZEIT_ORTE", ort_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KOVRA_ECHTZEIT_ORTE"); }
  void starte(const std::string& richtlinie, Teile teile) {
    SchreibeGanz(t_.in("konfig.json"), richtlinie);
    teile.Ransomware = rw_;
    auto a = Agent::Neu(std::move(teile));
    ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
    a_ = std::move(a).wert();
    a_->wendeAn("start");
  }
  std::vector<std::string> modulEreignisse() {
    std::vector<std::string> l;
    for (const auto& e : a_->ereignisse().Naechste(1000)) {
      if (e.Art == "schutz_an" || e.Art == "schutz_aus") {
        l.push_back(e.Art + " " + e.Daten.at("modul").get<std::string>() + " " + e.Daten.at("grund").get<std::string>());
      }
    }
    return l;
  }

  TestDaten t_;
  std::string ort_;
  std::shared_ptr<RansomwareProtokoll> rw_ = std::make_shared<RansomwareProtokoll>();
  std::unique_ptr<Agent> a_;
};

constexpr const char* kAlles =
    R"({"richtlinie": {"auto_quarantaene": "sicher", "echtzeit": true, "web_schutz": true, "ransomware": true,
        "autostart": true, "nutzer_darf_ausschalten": true}})";

TEST_F(AnwendenTest, ModulSchaltenMitEreignissen) {
  starte(kAlles, TestTeile(t_));
  EXPECT_TRUE(modulEreignisse().empty()) << "the first application records nothing";
  EXPECT_TRUE(a_->echtLaeuft());
  ASSERT_TRUE(a_->ModulSchalten("ransomware", false));
  ASSERT_TRUE(a_->ModulSchalten("echtzeit", false));
  EXPECT_FALSE(a_->echtLaeuft()) << "neither module needs the watcher";
  ASSERT_TRUE(a_->ModulSchalten("ransomware", true));
  EXPECT_TRUE(a_->echtLaeuft()) << "ransomware protection alone keeps it";
  EXPECT_EQ(modulEreignisse(), (std::vector<std::string>{"schutz_aus ransomware nutzer", "schutz_aus echtzeit nutzer",
                                                         "schutz_an ransomware nutzer"}));
  {
    std::lock_guard l(rw_->mu);
    EXPECT_EQ(rw_->aufrufe, (std::vector<std::string>{"start 0", "stop koeder", "start 0"}));
  }
  const auto s = a_->schutz();
  EXPECT_FALSE(s.at("echtzeit"));
  EXPECT_TRUE(s.at("ransomware"));
  EXPECT_TRUE(s.at("web_schutz"));
  // The switch was saved.
  EXPECT_EQ(a_->konfig().Lesen().LokalAus, (std::map<std::string, bool>{{"echtzeit", true}}));
}

TEST_F(AnwendenTest, FehlerDesModulschalters) {
  starte(R"({"richtlinie": {"auto_quarantaene": "sicher", "echtzeit": false, "ransomware": true,
             "nutzer_darf_ausschalten": true}})",
         TestTeile(t_));
  struct Fall {
    const char* modul;
    bool an;
    const basis::Fehler* fehler;
  };
  for (const Fall& f : {Fall{"pua", false, &ErrUnbekanntesModul}, Fall{"echtzeit", true, &ErrRichtlinieAus}}) {
    basis::Status s = a_->ModulSchalten(f.modul, f.an);
    ASSERT_FALSE(s.ok()) << f.modul;
    EXPECT_TRUE(s.fehler().Ist(*f.fehler)) << s.fehler().Meldung();
  }
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Richtlinie.NutzerDarfAusschalten = false; }));
  for (bool an : {false, true}) {
    basis::Status s = a_->ModulSchalten("ransomware", an);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.fehler().Ist(ErrNichtErlaubt));
  }
  EXPECT_TRUE(modulEreignisse().empty());
}

TEST_F(AnwendenTest, FehlgeschlagenesSpeichernWirdGemeldet) {
  starte(kAlles, TestTeile(t_));
  // The configuration file cannot be replaced any more.
  std::filesystem::remove(t_.in("konfig.json"));
  std::filesystem::create_directories(t_.in("konfig.json") + "/voll");
  basis::Status s = a_->ModulSchalten("web_schutz", false);
  ASSERT_FALSE(s.ok());
  // In effect for this run all the same.
  EXPECT_FALSE(a_->schutz().at("web_schutz"));
  EXPECT_EQ(modulEreignisse(), std::vector<std::string>{"schutz_aus web_schutz nutzer"});
}

// A notification facility that cannot be created.
TEST_F(AnwendenTest, EchtzeitStartFehlerWirdNichtAlsLaufendGezeigt) {
  Teile teile = TestTeile(t_);
  std::atomic<int> versuche{0};
  teile.Echtzeit.beobachter = [&]() -> basis::Resultat<std::unique_ptr<echtzeit::Beobachter>> {
    ++versuche;
    return basis::Fehler::Neu("inotify nicht verfügbar");
  };
  std::vector<std::string> log;
  std::mutex logMu;
  SetzeLogMithoerer([&](const std::string& z) {
    std::lock_guard l(logMu);
    log.push_back(z);
  });
  starte(kAlles, std::move(teile));
  a_->wendeAn("richtlinie");
  SetzeLogMithoerer(nullptr);
  EXPECT_FALSE(a_->echtLaeuft());
  EXPECT_EQ(versuche.load(), 2) << "every application tries again";
  const auto s = a_->schutz();
  EXPECT_FALSE(s.at("echtzeit"));
  EXPECT_FALSE(s.at("ransomware"));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("Echtzeit: inotify nicht verfügbar"), std::string::npos) << log[0];
  EXPECT_TRUE(modulEreignisse().empty()) << "the policy's intent did not change";
}

TEST_F(AnwendenTest, GeraetEntferntAlsProblem) {
  starte(R"({"richtlinie": {"auto_quarantaene": "sicher"}, "entfernt": true})", TestTeile(t_));
  auto p = a_->probleme();
  ASSERT_EQ(p.count("geraet_entfernt"), 1u);
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Entfernt = false; }));
  a_->wendeAn("anmeldung");
  EXPECT_EQ(a_->probleme().count("geraet_entfernt"), 0u);
}

}  // namespace
}  // namespace norva::dienst
