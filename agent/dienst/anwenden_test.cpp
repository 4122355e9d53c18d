// Policy application: modules started and stopped, their events, the module
// switch of the interface and the problems it keeps.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "agent/dienst/agent.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/dienst/log.h"
#include "agent/konfig/schutz.h"
#include "agent/signaturen/paket.h"

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

// Records what the agent asks of the ransomware watcher.
class RansomwareProtokoll final : public RansomwareWaechter {
 public:
  // Each call is stored as a short text, and the test takes mu before reading aufrufe.
  void Aenderung(const std::string&, bool, bool, bool) override {}
  void Start(const std::vector<std::string>& ordner) override {
    std::lock_guard l(mu);
    aufrufe.push_back("start " + std::to_string(ordner.size()));
  }
  void Stop(bool koeder) override {
    std::lock_guard l(mu);
    aufrufe.push_back(koeder ? "stop koeder" : "stop");
  }
  void KoederEntfernen() override {
    std::lock_guard l(mu);
    aufrufe.push_back("koeder entfernen");
  }
  void Melden(std::function<void(const Verdacht&)>) override {}
  std::mutex mu;
  std::vector<std::string> aufrufe;
};

class AnwendenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(konfig::Absichern());
    // Points the watcher at one extra folder under the test root through the environment. TearDown
    // removes the variable so later tests do not inherit it.
    ort_ = t_.wurzel() + "/beobachtet";
    ::setenv("KOVRA_ECHTZEIT_ORTE", ort_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KOVRA_ECHTZEIT_ORTE"); }
  // Writes the configuration before the agent is built, swaps in the recording ransomware watcher
  // and runs the start application.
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
    // Each schutz event becomes "art modul grund"; all other events are skipped.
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

// Real-time, web and ransomware protection on, and users allowed to switch modules off.
constexpr const char* kAlles =
    R"({"richtlinie": {"auto_quarantaene": "sicher", "echtzeit": true, "web_schutz": true, "ransomware": true,
        "autostart": true, "nutzer_darf_ausschalten": true}})";

TEST_F(AnwendenTest, ModulSchaltenMitEreignissen) {
  starte(kAlles, TestTeile(t_));
  EXPECT_TRUE(modulEreignisse().empty()) << "the first application records nothing";
  EXPECT_TRUE(a_->echtLaeuft());
  // Ransomware goes off first and the watcher keeps running for echtzeit. Then echtzeit off stops
  // it, and ransomware on alone starts it again.
  ASSERT_TRUE(a_->ModulSchalten("ransomware", false));
  ASSERT_TRUE(a_->ModulSchalten("echtzeit", false));
  EXPECT_FALSE(a_->echtLaeuft()) << "neither module needs the watcher";
  ASSERT_TRUE(a_->ModulSchalten("ransomware", true));
  EXPECT_TRUE(a_->echtLaeuft()) << "ransomware protection alone keeps it";
  EXPECT_EQ(modulEreignisse(), (std::vector<std::string>{"schutz_aus ransomware nutzer", "schutz_aus echtzeit nutzer",
                                                         "schutz_an ransomware nutzer"}));
  {
    std::lock_guard l(rw_->mu);
    // A start at the first application, a stop with true when switched off, and a start again when
    // switched on. 0 is the number of document folders found under the test root.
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
  // "pua" is not a module. "echtzeit" is off in the policy, so even switching it on is refused.
  for (const Fall& f : {Fall{"pua", false, &ErrUnbekanntesModul}, Fall{"echtzeit", true, &ErrRichtlinieAus}}) {
    basis::Status s = a_->ModulSchalten(f.modul, f.an);
    ASSERT_FALSE(s.ok()) << f.modul;
    EXPECT_TRUE(s.fehler().Ist(*f.fehler)) << s.fehler().Meldung();
  }
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Richtlinie.NutzerDarfAusschalten = false; }));
  // With switching disallowed, both directions are refused.
  for (bool an : {false, true}) {
    basis::Status s = a_->ModulSchalten("ransomware", an);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.fehler().Ist(ErrNichtErlaubt));
  }
  // Every refusal returns before wendeAn, so no event appears.
  EXPECT_TRUE(modulEreignisse().empty());
}

TEST_F(AnwendenTest, FehlgeschlagenesSpeichernWirdGemeldet) {
  starte(kAlles, TestTeile(t_));
  // The configuration file cannot be replaced any more.
  std::filesystem::remove(t_.in("konfig.json"));
  // A non-empty directory now stands where the file was, so saving fails.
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
  // The watcher factory always fails and counts its calls.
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
  // Two applications ran, "start" in starte and "richtlinie" here, and each tried once.
  EXPECT_EQ(versuche.load(), 2) << "every application tries again";
  const auto s = a_->schutz();
  EXPECT_FALSE(s.at("echtzeit"));
  EXPECT_FALSE(s.at("ransomware"));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0].find("Echtzeit: inotify nicht verfügbar"), std::string::npos) << log[0];
  EXPECT_TRUE(modulEreignisse().empty()) << "the policy's intent did not change";
}

TEST_F(AnwendenTest, GeraetEntferntAlsProblem) {
  // The removed flag alone raises the problem. Clearing it and applying again removes the problem.
  starte(R"({"richtlinie": {"auto_quarantaene": "sicher"}, "entfernt": true})", TestTeile(t_));
  auto p = a_->probleme();
  ASSERT_EQ(p.count("geraet_entfernt"), 1u);
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Entfernt = false; }));
  a_->wendeAn("anmeldung");
  EXPECT_EQ(a_->probleme().count("geraet_entfernt"), 0u);
}

// A signed version with a block list, made with the test key.
void versionMitDomains(const TestDaten& t, const std::string& domains) {
  // Builds a signed signature version with the given domain list and an empty hash list in the
  // test's signature folder.
  const std::string quelle = t.wurzel() + "/quelle";
  std::filesystem::create_directories(quelle);
  SchreibeGanz(quelle + "/domains.txt", domains);
  SchreibeGanz(quelle + "/hashes.txt", "");
  auto pem = basis::LiesDatei(std::string(NORVA_TESTDATEN) + "/schluessel/test_ed25519.pem");
  ASSERT_TRUE(pem.ok());
  signaturen::VersionAuftrag a;
  a.quelle = quelle;
  a.signaturDir = t.in("signaturen");
  a.version = "2026.12.16";
  a.erstellt = "heute";
  a.privatPem = *pem;
  a.aktuell = true;
  ASSERT_TRUE(signaturen::BaueVersion(a));
}

TEST_F(AnwendenTest, WebschutzFolgtDemModul) {
  const std::string hosts = t_.wurzel() + "/hosts";
  const std::string vorher = "127.0.0.1 localhost\n::1 localhost\n";
  SchreibeGanz(hosts, vorher);
  versionMitDomains(t_, "boese.example\nnoch-boeser.example\n");
  starte(kAlles, TestTeile(t_));
  std::string mit = LiesGanz(hosts);
  // The block follows the original content, and the backup holds the original unchanged.
  EXPECT_EQ(mit.rfind(vorher, 0), 0u) << mit;
  EXPECT_NE(mit.find("0.0.0.0 boese.example"), std::string::npos) << mit;
  EXPECT_EQ(LiesGanz(t_.in("hosts.sicherung")), vorher);
  EXPECT_TRUE(a_->probleme().empty());

  // The same list again rewrites nothing.
  struct stat st1 {}, st2 {};
  ASSERT_EQ(::stat(hosts.c_str(), &st1), 0);
  a_->webschutzSchreiben();
  ASSERT_EQ(::stat(hosts.c_str(), &st2), 0);
  // An unchanged inode shows the file was not replaced when the list stayed the same.
  EXPECT_EQ(st1.st_ino, st2.st_ino);

  ASSERT_TRUE(a_->ModulSchalten("web_schutz", false));
  // Switching web protection off restores the content without the block.
  EXPECT_EQ(LiesGanz(hosts), vorher);
  EXPECT_EQ(modulEreignisse(), std::vector<std::string>{"schutz_aus web_schutz nutzer"});
  // No block lands while web protection is off.
  a_->webschutzSchreiben();
  EXPECT_EQ(LiesGanz(hosts), vorher);

  // The rest changed meanwhile: the block comes after it, the backup stays.
  const std::string geaendert = vorher + "10.0.0.1 drucker\n";
  SchreibeGanz(hosts, geaendert);
  ASSERT_TRUE(a_->ModulSchalten("web_schutz", true));
  mit = LiesGanz(hosts);
  // Switching on again keeps the edited content first and leaves the older backup untouched.
  EXPECT_EQ(mit.rfind(geaendert, 0), 0u) << mit;
  EXPECT_NE(mit.find("0.0.0.0 noch-boeser.example"), std::string::npos);
  EXPECT_EQ(LiesGanz(t_.in("hosts.sicherung")), vorher);
  a_.reset();

  // A start with web protection off removes the block an earlier run left.
  starte(R"({"richtlinie": {"auto_quarantaene": "sicher", "web_schutz": false}})", TestTeile(t_));
  // The module had not run before, so only the start case in wendeAn removed the block.
  EXPECT_EQ(LiesGanz(hosts), geaendert);
}

TEST_F(AnwendenTest, UnbeschreibbareHostsDateiIstEinProblem) {
  const std::string hosts = t_.wurzel() + "/hosts";
  // A folder at the hosts path makes writing fail, and the problem text starts with the prefix of
  // either language.
  std::filesystem::create_directories(hosts);  // a folder where the file should be
  versionMitDomains(t_, "boese.example\n");
  starte(kAlles, TestTeile(t_));
  auto p = a_->probleme();
  ASSERT_EQ(p.count("hosts_schreibfehler"), 1u);
  EXPECT_EQ(p["hosts_schreibfehler"].rfind("Web-Schutz: hosts-Datei nicht beschreibbar: ", 0) == 0 ||
                p["hosts_schreibfehler"].rfind("Web protection: hosts file not writable: ", 0) == 0,
            true)
      << p["hosts_schreibfehler"];
}

}  // namespace
}  // namespace norva::dienst
