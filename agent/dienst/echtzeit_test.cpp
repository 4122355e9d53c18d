// Real-time protection through the agent: real inotify, the real engine
// with the built-in set, a watched folder of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <thread>

#include <gtest/gtest.h>

#include "agent/dienst/agent.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/konfig/schutz.h"

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Sets KOVRA_ECHTZEIT_ORTE for the test's life.
struct Orte {
  // Overwrite flag 1 replaces any value left by an earlier test; the destructor unsets it so the
  // next test starts without it.
  explicit Orte(const std::string& wert) { ::setenv("KOVRA_ECHTZEIT_ORTE", wert.c_str(), 1); }
  ~Orte() { ::unsetenv("KOVRA_ECHTZEIT_ORTE"); }
};

TEST(EchtzeitOrteTest, ReihenfolgeUndTiefen) {
  TestDaten t;
  Teile teile = TestTeile(t);
  const std::string w = teile.SystemWurzel;
  std::filesystem::create_directories(w + "/etc");
  SchreibeGanz(w + "/etc/passwd",
               "root:x:0:0:root:/root:/bin/bash\nanna:x:1000:1000::/home/anna:/bin/bash\n"
               "dienst:x:100:100::/var/lib/x:/usr/sbin/nologin\n");
  for (const char* d : {"/root", "/home/anna/Downloads", "/home/anna/Desktop", "/home/anna/Documents", "/tmp",
                        "/var/tmp", "/etc/xdg/autostart"}) {
    std::filesystem::create_directories(w + d);
  }
  const std::string z1 = t.wurzel() + "/zusatz/eins", z2 = t.wurzel() + "/zusatz/zwei";
  // The value mixes ':' and ';' separators and ends with an empty entry. The expected list holds
  // each path once with depth 3 and nothing for the empty entry, and the agent creates both
  // folders (checked below).
  Orte o(z1 + ":;" + z2 + ";");
  auto a = Agent::Neu(teile);
  ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
  std::vector<std::string> l;
  for (const echtzeit::Ort& ort : (*a)->echtzeitOrte()) {
    // Paths under the system root are shown relative to it, so the list compares across runs; the
    // extra locations stay absolute.
    l.push_back((ort.Pfad.rfind(w, 0) == 0 ? ort.Pfad.substr(w.size()) : ort.Pfad) + " " +
                std::to_string(ort.Tiefe));
  }
  // Repeats such as Documents, Desktop, /tmp and /var/tmp are expected as they stand: each source
  // keeps its own entries in this order and nothing is merged.
  const std::vector<std::string> erwartet = {
      "/root 1",
      "/home/anna/Downloads 3", "/home/anna/Desktop 3", "/home/anna/Documents 3",   // watched folders
      "/home/anna/Documents 3", "/home/anna/Desktop 3",                               // document folders
      "/home/anna 1",
      "/tmp 2", "/var/tmp 2",
      "/etc/xdg/autostart 2", "/tmp 2", "/var/tmp 2",
      z1 + " 3", z2 + " 3",
  };
  EXPECT_EQ(l, erwartet);
  EXPECT_TRUE(std::filesystem::is_directory(z1));
  EXPECT_TRUE(std::filesystem::is_directory(z2));
}

class EchtzeitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ort_ = t_.wurzel() + "/beobachtet";
    // Each fixture test watches only ort_, which need not exist yet; the agent is started later by
    // starte.
    orte_ = std::make_unique<Orte>(ort_);
  }
  void TearDown() override {
    // Only a started agent has a Lauf thread; cancelling ctx_ is what lets Lauf return, so join
    // does not hang.
    if (lauf_.joinable()) {
      ctx_.Abbrechen();
      lauf_.join();
    }
  }
  void starte(Teile teile) {
    auto a = Agent::Neu(std::move(teile));
    ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
    a_ = std::move(a).wert();
    lauf_ = std::thread([this] { (void)a_->Lauf(ctx_); });
    // Polls up to 500 × 10 ms = 5 s for the watcher to be up, so files written afterwards are
    // seen.
    for (int i = 0; i < 500 && !a_->echtLaeuft(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(a_->echtLaeuft());
  }
  // Waits until `pruefe` holds, at most 20 s.
  bool warte(const std::function<bool()>& pruefe) {
    for (int i = 0; i < 2000; ++i) {
      if (pruefe()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<ereignisse::Ereignis> ereignisse(const std::string& art) {
    std::vector<ereignisse::Ereignis> l;
    // The tests read events several times and expect the same ones each time, so Naechste does not
    // consume what it returns.
    for (auto& e : a_->ereignisse().Naechste(1000)) {
      if (e.Art == art) l.push_back(e);
    }
    return l;
  }

  TestDaten t_;
  std::string ort_;
  std::unique_ptr<Orte> orte_;
  std::unique_ptr<Agent> a_;
  basis::Kontext ctx_ = basis::Kontext::Hintergrund().Kind();
  std::thread lauf_;
};

TEST_F(EchtzeitTest, NeueDateiWirdVerschobenAufgezeichnetUndGemeldet) {
  starte(TestTeile(t_));
  std::filesystem::create_directories(ort_ + "/Downloads");
  // The decoy name gets the same detected content; the checks below show it is skipped rather than
  // moved.
  SchreibeGanz(ort_ + "/Downloads/" + std::string(ransomware::kKoederName), kEicar);
  SchreibeGanz(ort_ + "/test.com", kEicar);
  // Placed under Downloads so its source comes out as download rather than echtzeit.
  SchreibeGanz(ort_ + "/Downloads/geladen.com", kEicar + " ");
  ASSERT_TRUE(warte([&] { return ereignisse("bedrohung").size() >= 2; }));
  EXPECT_FALSE(std::filesystem::exists(ort_ + "/test.com"));
  EXPECT_FALSE(std::filesystem::exists(ort_ + "/Downloads/geladen.com"));
  std::map<std::string, std::string> quelle;
  for (const auto& e : ereignisse("bedrohung")) {
    quelle[e.Daten.at("pfad")] = e.Daten.at("quelle");
    EXPECT_EQ(e.Daten.count("scan_id"), 0u);
    EXPECT_EQ(e.Daten.at("aktion"), "quarantaene");
  }
  EXPECT_EQ(quelle[ort_ + "/test.com"], "echtzeit");
  EXPECT_EQ(quelle[ort_ + "/Downloads/geladen.com"], "download");
  EXPECT_EQ(ereignisse("quarantaene").size(), 2u);
  // The notification follows the events.
  ASSERT_TRUE(warte([&] { return a_->Meldungen().Letzte(10).size() >= 2; }));
  const auto m = a_->Meldungen().Letzte(10);
  EXPECT_EQ(m[0].Titel.De, "Bedrohung entfernt");
  // The decoy was never checked: still there, no finding.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(std::filesystem::exists(ort_ + "/Downloads/" + std::string(ransomware::kKoederName)));
  EXPECT_EQ(ereignisse("bedrohung").size(), 2u);
  const Zustand z = a_->zustand();
  // Zustand holds one entry per handled finding, two here.
  ASSERT_EQ(z.Funde.size(), 2u);
}

TEST_F(EchtzeitTest, WaechterFolgtDenModulen) {
  TestDaten& t = t_;
  ASSERT_TRUE(konfig::Absichern());
  SchreibeGanz(t.in("konfig.json"),
               R"({"richtlinie": {"auto_quarantaene": "sicher", "echtzeit": false, "ransomware": true}})");
  starte(TestTeile(t));
  // Ransomware protection alone keeps the watcher running; stable files are
  // not checked then.
  SchreibeGanz(ort_ + "/test.com", kEicar);
  // Three seconds for a check that must not happen; the file is still there afterwards.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(std::filesystem::exists(ort_ + "/test.com"));
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Richtlinie.Ransomware = false; }));
  // wendeAn applies the changed policy at once. With both modules off the watcher stops; switching
  // real time back on restarts it, and no problem is recorded.
  a_->wendeAn("richtlinie");
  EXPECT_FALSE(a_->echtLaeuft());
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Richtlinie.Echtzeit = true; }));
  a_->wendeAn("richtlinie");
  EXPECT_TRUE(a_->echtLaeuft());
  EXPECT_TRUE(a_->probleme().empty());
}

// Ransomware protection through the running agent: a user's documents
// folder gets its decoy, and a burst of encrypted-looking files written by
// another process becomes one suspicion naming that process.
TEST_F(EchtzeitTest, RansomwareVerdachtMitProzess) {
  ASSERT_TRUE(konfig::Absichern());
  SchreibeGanz(t_.in("konfig.json"),
               R"({"richtlinie": {"auto_quarantaene": "sicher", "echtzeit": false, "ransomware": true}})");
  Teile teile = TestTeile(t_);
  const std::string w = teile.SystemWurzel;
  std::filesystem::create_directories(w + "/etc");
  SchreibeGanz(w + "/etc/passwd", "anna:x:1000:1000::/home/anna:/bin/bash\n");
  const std::string dok = w + "/home/anna/Documents";
  std::filesystem::create_directories(dok);
  // Takes the standard ransomware part, which TestTeile does not set.
  auto rw = StandardTeile().Ransomware;
  teile.Ransomware = rw;
  starte(std::move(teile));
  const std::string koeder = dok + "/" + std::string(ransomware::kKoederName);
  // The decoy appears in the Documents folder of the one passwd user once the module has set up.
  ASSERT_TRUE(warte([&] { return std::filesystem::exists(koeder); }));

  // The burst comes from a child that keeps the folder open until it is ended.
  std::vector<std::string> inhalte;
  // A fixed seed gives the same 25 random 4096-byte bodies on every run. They are made before the
  // fork, so the child only writes.
  std::mt19937 g(27);
  for (int i = 0; i < 25; ++i) {
    std::string s(4096, '\0');
    for (char& c : s) c = static_cast<char>(g() & 0xFF);
    inhalte.push_back(std::move(s));
  }
  const pid_t kind = ::fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    // The child writes through openat on a directory descriptor it keeps open, then pauses until
    // killed so it is still alive while the agent looks for the process.
    const int ordner = ::open(dok.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 25; ++i) {
      const std::string name = "brief" + std::to_string(i) + ".docx";
      const int f = ::openat(ordner, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f >= 0 && ::write(f, inhalte[i].data(), inhalte[i].size()) > 0) ::close(f);
    }
    for (;;) ::pause();
  }
  // The result is kept and asserted only after the child is killed and reaped, so a failed wait
  // does not leave it running.
  const bool gemeldet = warte([&] { return !ereignisse("ransomware_verdacht").empty(); });
  ::kill(kind, SIGKILL);
  ::waitpid(kind, nullptr, 0);
  ASSERT_TRUE(gemeldet);
  const auto v = ereignisse("ransomware_verdacht");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Daten.at("grund"), "massenaenderung");
  EXPECT_EQ(v[0].Daten.at("anzahl"), 25);
  // Twenty paths are listed for a count of 25, so the event caps its path list.
  EXPECT_EQ(v[0].Daten.at("pfade").size(), 20u);
  ASSERT_EQ(v[0].Daten.count("prozess"), 1u);
  EXPECT_EQ(v[0].Daten.at("prozess").at("pid"), kind);
  // The child is a fork of this test binary, so it carries the test program's name.
  EXPECT_EQ(v[0].Daten.at("prozess").at("name"), "norva_dienst_test");
  // The notification follows the event.
  ASSERT_TRUE(warte([&] { return !a_->Meldungen().Letzte(1).empty(); }));
  const auto m = a_->Meldungen().Letzte(1);
  EXPECT_EQ(m[0].Titel.De, "Ransomware-Verdacht");
  EXPECT_TRUE(m[0].Text.De.ends_with(" Verdächtiger Prozess: norva_dienst_test"));

  // Switching the module off takes the decoy and its list away.
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Richtlinie.Ransomware = false; }));
  a_->wendeAn("richtlinie");
  // Switching the module off removes both the decoy and koeder.json in the data directory.
  EXPECT_FALSE(std::filesystem::exists(koeder));
  EXPECT_FALSE(std::filesystem::exists(t_.in("koeder.json")));
}

TEST_F(EchtzeitTest, OrdnergrenzeWirdAlsProblemGemeldet) {
  for (int i = 0; i < 5; ++i) std::filesystem::create_directories(ort_ + "/o" + std::to_string(i));
  Teile teile = TestTeile(t_);
  // Five subfolders against a limit of three make the watcher reach its folder limit.
  teile.Echtzeit.maxOrdner = 3;
  starte(std::move(teile));
  // The application sets the problem after the watcher runs.
  EXPECT_TRUE(warte([&] { return a_->probleme().count("echtzeit_grenze") == 1; }));
}

}  // namespace
}  // namespace norva::dienst
