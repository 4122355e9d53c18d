/*
 * Tests the agent's life cycle against a temporary data directory. On first start it must create
 * its files with fixed modes and fresh tokens. Damaged state, cache and event files must be
 * tolerated, while a damaged config or an unsafe directory must stop the start. Policy settings
 * must map onto engine options. When `Lauf` stops, every task must end before the cache closes,
 * and overdue tasks must be reported. Concurrent findings must be capped at `kMaxFunde`, and the
 * state file must stay whole under SIGKILL. Helper tasks are plugged in through `Teile::Aufgaben`
 * and signal through atomics that the test threads poll.
 */
#include "agent/dienst/agent.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/basis/json.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/dienst/log.h"
#include "agent/dienst/teile_inert.h"
#include "agent/konfig/schutz.h"

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

// Returns the permission bits, including setuid, setgid and sticky (07777). If stat fails it
// returns 0, so a missing file fails every mode comparison.
mode_t modus(const std::string& pfad) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Accepts only the base64url alphabet; an empty string passes. The tests expect 43 such
// characters, which is the unpadded length for 32 bytes: 256 bits / 6, rounded up.
bool urlSicher(const std::string& t) {
  for (char c : t) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// Each finding gets a distinct path from `i`, so tests can tell which ones survived. All other
// fields are fixed.
Fund fund(int i) {
  Fund f;
  f.Zeit = std::chrono::system_clock::now();
  f.Pfad = "/home/a/f" + std::to_string(i);
  f.SHA256 = std::string(64, '0');
  f.Erkennung.Name = "Test.Datei";
  f.Erkennung.Engine = "hash";
  f.Erkennung.Schwere = "hoch";
  f.Erkennung.Sicherheit = "sicher";
  f.Aktion = "gemeldet";
  f.Quelle = "scan";
  return f;
}

TEST(ArbeiterZahlTest, HalbeProzessorenInDenGrenzen) {
  struct Fall {
    unsigned prozessoren;
    int normal, schonend;
  };
  // Expected: half the processors, at least 1, capped at 4 normally and 2 in gentle mode. For
  // example, 6 gives 3 and 2, 16 gives 4 and 2, and a count of 0 gives 1.
  for (const Fall& f : {Fall{1, 1, 1}, Fall{2, 1, 1}, Fall{4, 2, 2}, Fall{6, 3, 2}, Fall{8, 4, 2}, Fall{16, 4, 2},
                        Fall{0, 1, 1}}) {
    EXPECT_EQ(ArbeiterZahl(f.prozessoren, false), f.normal) << f.prozessoren;
    EXPECT_EQ(ArbeiterZahl(f.prozessoren, true), f.schonend) << f.prozessoren;
  }
}

TEST(AgentTest, ErsterStartLegtAllesAn) {
  TestDaten t;
  std::string lokal1, admin1;
  {
    auto a = Agent::Neu(TestTeile(t));
    ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
    // The data directory must be traversable but not listable by others. `lokal.token` is readable
    // by all, while `admin.token` and the config are owner-only.
    EXPECT_EQ(modus(t.daten()), 0711u);
    EXPECT_EQ(modus(t.in("konfig.json")), 0600u);
    EXPECT_EQ(modus(t.in("lokal.token")), 0644u);
    EXPECT_EQ(modus(t.in("admin.token")), 0600u);
    EXPECT_EQ(modus(t.in("quarantaene")), 0700u);
    lokal1 = (*a)->LokalToken();
    admin1 = (*a)->AdminToken();
    EXPECT_EQ(LiesGanz(t.in("lokal.token")), lokal1);
    EXPECT_EQ(LiesGanz(t.in("admin.token")), admin1);
    // No state file before the first change or the stop.
    EXPECT_FALSE(std::filesystem::exists(t.in("zustand.json")));
    EXPECT_FALSE((*a)->zustand().LetzterScan.has_value());
  }
  // Only after the agent is destroyed do state and events exist, so the stop writes them.
  EXPECT_TRUE(std::filesystem::exists(t.in("zustand.json")));
  EXPECT_TRUE(std::filesystem::exists(t.in("ereignisse.json")));

  auto b = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(b.ok());
  // Each token is 43 URL-safe characters. A second start makes new ones that differ from the first
  // start's and from each other.
  for (const std::string& tok : {lokal1, admin1, (*b)->LokalToken(), (*b)->AdminToken()}) {
    EXPECT_EQ(tok.size(), 43u);
    EXPECT_TRUE(urlSicher(tok)) << tok;
  }
  EXPECT_NE((*b)->LokalToken(), lokal1);
  EXPECT_NE((*b)->AdminToken(), admin1);
  EXPECT_NE((*b)->LokalToken(), (*b)->AdminToken());
}

TEST(AgentTest, BeschaedigteDateienHaltenDenStartNichtAuf) {
  TestDaten t;
  // This must succeed before files are planted in the data directory ahead of the agent's start.
  ASSERT_TRUE(konfig::Absichern());
  SchreibeGanz(t.in("zustand.json"), "{\"funde\": [ kaputt");
  // 8192 bytes of `x` is not an SQLite file. The check below wants the `SQLite format 3` header at
  // offset 0, as SQLite database files carry.
  SchreibeGanz(t.in("cache.db"), std::string(8192, 'x'));
  SchreibeGanz(t.in("ereignisse.json"), "nicht json");
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
  EXPECT_TRUE((*a)->zustand().Funde.empty());
  EXPECT_FALSE((*a)->zustand().LetzterScan.has_value());
  // The damaged cache was replaced by a working one.
  EXPECT_EQ(LiesGanz(t.in("cache.db")).rfind("SQLite format 3", 0), 0u);
}

TEST(AgentTest, BeschaedigteKonfigurationVerhindertDenStart) {
  TestDaten t;
  ASSERT_TRUE(konfig::Absichern());
  SchreibeGanz(t.in("konfig.json"), "{ kaputt");
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_FALSE(a.ok());
  // Unlike damaged state, cache or events, a broken config is fatal. Its message starts with
  // `Konfiguration: `.
  EXPECT_EQ(a.fehler().Meldung().rfind("Konfiguration: ", 0), 0u) << a.fehler().Meldung();
}

TEST(AgentTest, UnsicheresDatenverzeichnisVerhindertDenStart) {
  TestDaten t;
  // The directory is made world-writable and owned by another uid. Changing the owner needs
  // privilege, so this test runs with it.
  ASSERT_EQ(::mkdir(t.daten().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(t.daten().c_str(), 0777), 0);
  ASSERT_EQ(::chown(t.daten().c_str(), 12345, 12345), 0);
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.fehler().Meldung().rfind("Datenverzeichnis: ", 0), 0u) << a.fehler().Meldung();
}

TEST(AgentTest, LetzterScanGehtAnDenScanner) {
  TestDaten t;
  ASSERT_TRUE(konfig::Absichern());
  // `ende` is stored as RFC 3339 text and `dauer_ms` in milliseconds. A null `funde` must load as
  // an empty list.
  SchreibeGanz(t.in("zustand.json"),
               R"({"letzter_scan": {"id": "s1", "art": "voll", "ende": "2025-03-14T08:26:53Z",
                   "dateien": 12345, "bedrohungen": 2, "dauer_ms": 1500}, "funde": null})");
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(a.ok());
  auto l = (*a)->scanner().Letzter();
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->ID, "s1");
  EXPECT_EQ(l->Art, "voll");
  EXPECT_EQ(l->Dateien, 12345);
  EXPECT_EQ(l->Bedrohungen, 2);
  EXPECT_EQ(l->Dauer, 1500ms);
  EXPECT_EQ(basis::Rfc3339Utc(l->Ende), "2025-03-14T08:26:53Z");
  EXPECT_EQ((*a)->zustand().LetzterScan->DauerMS, 1500);
  // Reported unchanged as the last scan.
  EXPECT_EQ(*letzterScanAus(l), *(*a)->zustand().LetzterScan);

  // An end that does not parse gives the zero time.
  a->reset();  // writes its state at the stop
  // The first agent has already written its state on release, so the `s2` file must be written
  // after that or it would be overwritten.
  SchreibeGanz(t.in("zustand.json"), R"({"letzter_scan": {"id": "s2", "ende": "gestern"}})");
  auto b = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)->scanner().Letzter()->ID, "s2");
  // The unparsable `gestern` gives the zero time point instead of failing the start.
  EXPECT_EQ((*b)->scanner().Letzter()->Ende, basis::Zeitpunkt{});
}

TEST(AgentTest, OptionenAusDerRichtlinie) {
  TestDaten t;
  ASSERT_TRUE(konfig::Absichern());
  // A limit of 0 MB comes out as 1048576 bytes. Hashes from the policy and from the top-level
  // `ausnahme_hashes` are merged and lowercased. `EigeneOrte` must list the data directory first.
  SchreibeGanz(t.in("konfig.json"), R"({"richtlinie": {"auto_quarantaene": "sicher", "max_dateigroesse_mb": 0,
      "clamav": "aus", "archive": true, "pua": false, "cloud": true,
      "ausnahmen": {"hashes": ["ABCDEF"], "pfade": ["/opt/x"], "endungen": [".iso"]}},
      "ausnahme_hashes": ["0A0B"]})");
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
  (*a)->wendeAn("start");
  auto so = (*a)->engine().aktuell();
  EXPECT_EQ(so->opt.MaxGroesse, 1048576);
  EXPECT_FALSE(so->opt.ClamAV);
  // With `clamav` off, no clam scanner is created.
  EXPECT_EQ(so->clam, nullptr);
  EXPECT_TRUE(so->opt.Archive);
  EXPECT_FALSE(so->opt.PUA);
  EXPECT_TRUE(so->opt.Cloud);
  EXPECT_EQ(so->opt.AusnahmeHashes, (std::set<std::string>{"abcdef", "0a0b"}));
  EXPECT_EQ(so->opt.AusnahmePfade, std::vector<std::string>{"/opt/x"});
  EXPECT_EQ(so->opt.AusnahmeEndungen, std::vector<std::string>{".iso"});
  ASSERT_EQ(so->opt.EigeneOrte.size(), 2u);
  EXPECT_EQ(so->opt.EigeneOrte[0], t.daten());
}

// A task that counts its starts and waits for the end of the run.
class ZaehlAufgabe final : public Aufgabe {
 public:
  // `laeuft` rises on entry and falls after the run ends, so 8 means all eight registrations are
  // running and 0 means all have returned.
  void Lauf(const basis::Kontext& ctx) override {
    laeuft++;
    (void)ctx.WarteEnde();
    laeuft--;
  }
  std::atomic<int> laeuft{0};
};

TEST(AgentTest, LaufGibtDenFehlerAusBeendenZurueck) {
  TestDaten t;
  Teile teile = TestTeile(t);
  auto z = std::make_shared<ZaehlAufgabe>();
  // One object is registered under eight names, so the counter sees each start.
  for (int i = 0; i < 8; ++i) teile.Aufgaben.emplace_back("aufgabe" + std::to_string(i), z);
  auto a = Agent::Neu(teile);
  ASSERT_TRUE(a.ok());
  Agent& agent = **a;
  std::thread stopper([&] {
    while (z->laeuft.load() < 8) std::this_thread::sleep_for(1ms);
    // `Lauf` returns the first error handed to `Beende`, as asserted below.
    agent.Beende(ErrNeustart);
    agent.Beende(basis::Fehler::Neu("später"));  // never blocks, dropped
  });
  basis::Status s = agent.Lauf(basis::Kontext::Hintergrund());
  stopper.join();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler() == ErrNeustart);
  EXPECT_EQ(z->laeuft.load(), 0) << "every task ended before Lauf returned";
  // `Haengt` stays false because every task returned in time.
  EXPECT_FALSE(agent.Haengt());
  // The agent stopped: no new work is taken on.
  basis::Status neu = agent.StarteAufgabe("befehl", [] {});
  ASSERT_FALSE(neu.ok());
  EXPECT_TRUE(neu.fehler().Ist(ErrAgentStoppt));
}

TEST(AgentTest, LaufEndetOhneFehlerMitDemKontext) {
  TestDaten t;
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(a.ok());
  // The child context is cancelled from another thread after 50 ms. Ending this way gives an ok
  // status, unlike `Beende` with an error.
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Abbrechen();
  });
  EXPECT_TRUE((*a)->Lauf(ctx).ok());
  stopper.join();
}

// A task that, once the run ends, still checks a new file with the engine
// after a pause, as a slow scan worker would.
class SpaeterPruefer final : public Aufgabe {
 public:
  // Takes a pointer to the agent pointer because the task must be in `Teile` before `Agent::Neu`
  // returns the agent. The test fills the pointer in afterwards.
  SpaeterPruefer(Agent** agent, std::string datei) : agent_(agent), datei_(std::move(datei)) {}
  void Lauf(const basis::Kontext& ctx) override {
    (void)ctx.WarteEnde();
    std::this_thread::sleep_for(300ms);
    // Uses a background context because the run's context has already ended.
    ergebnis = (*agent_)->engine().PruefeDatei(basis::Kontext::Hintergrund(), datei_);
    fertig = true;
  }
  std::atomic<bool> fertig{false};
  engine::Ergebnis ergebnis;

 private:
  Agent** agent_;
  std::string datei_;
};

TEST(AgentTest, StopWartetAufAufgabenBevorDerCacheSchliesst) {
  TestDaten t;
  const std::string datei = t.wurzel() + "/sauber.txt";
  SchreibeGanz(datei, "nur Text, nichts Verdächtiges\n");
  Agent* zeiger = nullptr;
  Teile teile = TestTeile(t);
  auto p = std::make_shared<SpaeterPruefer>(&zeiger, datei);
  teile.Aufgaben.emplace_back("pruefer", p);
  uint64_t kennung = 0;
  {
    auto a = Agent::Neu(teile);
    ASSERT_TRUE(a.ok());
    zeiger = a->get();
    basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
    // The context is cancelled before `Lauf`, so stopping begins at once. `Lauf` must still wait
    // out the task's 300 ms pause and its check.
    ctx.Abbrechen();
    EXPECT_TRUE((*a)->Lauf(ctx).ok());
    EXPECT_TRUE(p->fertig.load()) << "Lauf returned before the task ended";
    // The plain text file yields no detection.
    EXPECT_FALSE(p->ergebnis.Erkennung_.has_value());
    kennung = (*a)->engine().aktuell()->kennung;
  }
  // The clean verdict of the late check reached the cache before it closed.
  auto c = engine::OeffneCache(t.in("cache.db"));
  ASSERT_TRUE(c.ok()) << c.fehler().Meldung();
  struct stat st {};
  ASSERT_EQ(::stat(datei.c_str(), &st), 0);
  auto nanos = [](const struct timespec& z) { return int64_t{z.tv_sec} * 1000000000 + z.tv_nsec; };
  // Builds the same key as the cache expects: the later of mtime and ctime, in nanoseconds.
  const int64_t zeit = std::max(nanos(st.st_mtim), nanos(st.st_ctim));
  EXPECT_TRUE((*c)->Hole(datei, st.st_size, zeit, kennung).gefunden);
}

// A task that ignores the end of the run for a while.
class Bummler final : public Aufgabe {
 public:
  // Returns only after the test sets `los`, so it outlasts the 100 ms stop budget.
  void Lauf(const basis::Kontext& ctx) override {
    (void)ctx.WarteEnde();
    while (!los) std::this_thread::sleep_for(1ms);
  }
  std::atomic<bool> los{false};
};

TEST(AgentTest, AufgabenUeberDemBudgetWerdenGemeldet) {
  TestDaten t;
  Teile teile = TestTeile(t);
  auto b = std::make_shared<Bummler>();
  teile.Aufgaben.emplace_back("bummler", b);
  teile.StopBudget = 100ms;
  auto a = Agent::Neu(teile);
  ASSERT_TRUE(a.ok());
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  ctx.Abbrechen();
  std::vector<std::string> log;
  // Captures log lines during the stop. Exactly one line, naming the overdue task, is expected.
  SetzeLogMithoerer([&](const std::string& z) { log.push_back(z); });
  EXPECT_TRUE((*a)->Lauf(ctx).ok());
  SetzeLogMithoerer(nullptr);
  // `Haengt` reports the task that ran past its budget.
  EXPECT_TRUE((*a)->Haengt());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("laufen noch: bummler"), std::string::npos) << log[0];
  // State and events are written all the same.
  EXPECT_TRUE(std::filesystem::exists(t.in("zustand.json")));
  EXPECT_TRUE(std::filesystem::exists(t.in("ereignisse.json")));
  b->los = true;  // lets the destructor join it
}

TEST(AgentTest, FuenfzigGleichzeitigeFundeLandenAlle) {
  TestDaten t;
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(a.ok());
  std::vector<std::thread> th;
  // Fifty threads each record one finding. The file is read right after the joins, so every
  // recording must already be on disk.
  for (int i = 0; i < 50; ++i) th.emplace_back([&, i] { (*a)->fundEintragen(fund(i)); });
  for (auto& x : th) x.join();
  const Zustand z = ZustandAusText(LiesGanz(t.in("zustand.json")));
  ASSERT_EQ(z.Funde.size(), 50u);
  std::set<std::string> pfade;
  for (const Fund& f : z.Funde) pfade.insert(f.Pfad);
  EXPECT_EQ(pfade.size(), 50u);
  // The state file is owner-only.
  EXPECT_EQ(modus(t.in("zustand.json")), 0600u);

  // The 101st finding drops the oldest: one of the 50 concurrent ones, in
  // whatever order their threads ran; every later one stays.
  for (int i = 50; i < 101; ++i) (*a)->fundEintragen(fund(i));
  const Zustand z2 = ZustandAusText(LiesGanz(t.in("zustand.json")));
  // 101 findings with the oldest dropped must leave `kMaxFunde`. The checks below count 49 + 51,
  // so that cap is 100, stored newest first.
  ASSERT_EQ(z2.Funde.size(), kMaxFunde);
  EXPECT_EQ(z2.Funde.front().Pfad, "/home/a/f100");
  std::set<std::string> danach;
  for (const Fund& f : z2.Funde) danach.insert(f.Pfad);
  int gleichzeitigeGeblieben = 0;
  for (int i = 0; i < 101; ++i) {
    const bool da = danach.count("/home/a/f" + std::to_string(i)) == 1;
    if (i < 50) {
      gleichzeitigeGeblieben += da ? 1 : 0;
    } else {
      EXPECT_TRUE(da) << i;
    }
  }
  EXPECT_EQ(gleichzeitigeGeblieben, 49);
  // The oldest remaining finding is the second-to-last of the first snapshot, because its last
  // entry was the one dropped.
  EXPECT_EQ(z2.Funde.back().Pfad, z.Funde.at(z.Funde.size() - 2).Pfad);
}

TEST(AgentTest, ProblemeSetzenUndLoeschen) {
  TestDaten t;
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(a.ok());
  (*a)->setzeProblem("geraet_entfernt", "Gerät wurde aus dem Konto entfernt.");
  (*a)->setzeProblem("echtzeit_grenze", "Grenze");
  (*a)->setzeProblem("echtzeit_grenze", "");
  // Setting an empty text removes that problem, so only `geraet_entfernt` remains.
  EXPECT_EQ((*a)->probleme(), (std::map<std::string, std::string>{{"geraet_entfernt", "Gerät wurde aus dem Konto entfernt."}}));
}

// Killed at random points while it records findings, a child leaves a state
// file that always decodes: the old content or the new, never a mix.
TEST(AgentTest, AbgeschossenWaehrendZustandGeschriebenWird) {
  TestDaten t;
  { ASSERT_TRUE(Agent::Neu(TestTeile(t)).ok()); }
  // A fixed seed makes the kill delays repeatable; each round waits 20 to 99 ms.
  std::mt19937 zufall(20261215);
  for (int runde = 0; runde < 15; ++runde) {
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    // The child records findings without end until it is killed. If it cannot start it exits with
    // 2, which the parent's signal check then rejects.
    if (kind == 0) {
      auto a = Agent::Neu(TestTeile(t));
      if (!a) ::_exit(2);
      for (int i = 0;; ++i) (*a)->fundEintragen(fund(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + zufall() % 80));
    ::kill(kind, SIGKILL);
    int s = 0;
    ASSERT_EQ(::waitpid(kind, &s, 0), kind);
    ASSERT_TRUE(WIFSIGNALED(s)) << "the child ended by itself: " << s;
    const std::string text = LiesGanz(t.in("zustand.json"));
    if (text.empty()) continue;  // killed before the first write of the run
    auto j = basis::ParseJson(text);
    // The whole file must parse as JSON; a torn write would fail here.
    ASSERT_TRUE(j.ok()) << "round " << runde << ": " << text.substr(0, 200);
    EXPECT_TRUE(j->is_object());
  }
}

}  // namespace
}  // namespace norva::dienst
