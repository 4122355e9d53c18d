// Scan jobs through the agent, with its own data directory.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "agent/dienst/agent.h"
#include "agent/dienst/dienst_testbau.h"

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

// The content written to `unter/test.com`. The first test expects exactly one threat among three
// files, and this is the file it expects to see quarantined.
const std::string kTestDatei = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Waits until the agent has recorded the end of a scan.
std::optional<LetzterScan> warteLetzterScan(Agent& a, const std::string& id) {
  // Polls up to 3000 times at 10 ms, about 30 s. It matches the recorded last scan's ID against
  // the ID from `ScanStarten`, so an older last scan already in state does not end the wait.
  // Returns `nullopt` on timeout, which callers assert against.
  for (int i = 0; i < 3000; ++i) {
    auto z = a.zustand();
    if (z.LetzterScan && z.LetzterScan->ID == id) return z.LetzterScan;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(AgentScanTest, OrdnerscanLegtDenFundInDenZustand) {
  TestDaten t;
  const std::string baum = t.wurzel() + "/baum";
  std::filesystem::create_directories(baum + "/unter");
  // The file sits one level down, so the walk must descend into subdirectories. The two harmless
  // files bring the file count to 3 while threats stay at 1.
  SchreibeGanz(baum + "/unter/test.com", kTestDatei);
  SchreibeGanz(baum + "/a.txt", "harmlos\n");
  SchreibeGanz(baum + "/b.txt", "auch harmlos\n");
  auto a = Agent::Neu(TestTeile(t));
  ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
  (*a)->wendeAn("start");
  auto id = (*a)->ScanStarten("benutzer", {baum});
  ASSERT_TRUE(id.ok()) << id.fehler().Meldung();
  auto l = warteLetzterScan(**a, *id);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->Art, "benutzer");
  EXPECT_EQ(l->Dateien, 3);
  EXPECT_EQ(l->Bedrohungen, 1);
  // The end time must be UTC text ending in `Z`.
  EXPECT_EQ(l->Ende.back(), 'Z');
  // Waits up to 10 s on the scanner before its own record of the last job is read.
  EXPECT_TRUE((*a)->scanner().WarteLeer(10s));
  EXPECT_EQ((*a)->scanner().Letzter()->Pfade, std::vector<std::string>{baum});

  // Reads the state file from disk rather than the in-memory state, so this checks that the
  // finding was persisted.
  const Zustand z = ZustandAusText(LiesGanz(t.in("zustand.json")));
  ASSERT_EQ(z.Funde.size(), 1u);
  EXPECT_EQ(z.Funde[0].Pfad, baum + "/unter/test.com");
  EXPECT_EQ(z.Funde[0].Aktion, "quarantaene");
  // 36 characters fits the hyphenated UUID text form. The 64 below fits SHA-256 in hex.
  EXPECT_EQ(z.Funde[0].QuarantaeneID.size(), 36u);
  EXPECT_EQ(z.Funde[0].Quelle, "scan");
  EXPECT_EQ(z.Funde[0].SHA256.size(), 64u);
  EXPECT_FALSE(z.Funde[0].Erkennung.Name.empty());
  ASSERT_TRUE(z.LetzterScan.has_value());
  EXPECT_EQ(z.LetzterScan->ID, *id);
  // Quarantine removed the file from its original place.
  EXPECT_FALSE(std::filesystem::exists(baum + "/unter/test.com"));
  ASSERT_EQ((*a)->quarantaene().Liste().size(), 1u);
  // The scan's start and end are events, the finding an urgent one.
  std::vector<std::string> arten;
  for (const auto& e : (*a)->ereignisse().Naechste(100)) arten.push_back(e.Art);
  // The expected order is start, then quarantine, then the finding, then end. The quarantine event
  // comes before the `bedrohung` event for the same file.
  EXPECT_EQ(arten, (std::vector<std::string>{"scan_start", "quarantaene", "bedrohung", "scan_ende"}));
}

// Holds every check until the job is cancelled, then, after a pause,
// still asks the real engine about one file, as a slow worker would.
class HaltenderPruefer final : public scanner::Pruefer {
 public:
  // `spaet_` is a different file from the one being scanned. Its verdict is looked up in the cache
  // after the agent is gone.
  explicit HaltenderPruefer(std::string spaet) : spaet_(std::move(spaet)) {}
  // Counts its start so the test knows the job is in flight, then spins until the job's context
  // ends. After a 200 ms pause it asks the engine about `spaet_` with a background context that is
  // never cancelled. The scanned path is ignored.
  engine::Ergebnis PruefeDatei(const basis::Kontext& ctx, const std::string& pfad) override {
    ++begonnen;
    while (!ctx.Beendet()) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(200ms);
    engine::Ergebnis r = engine->PruefeDatei(basis::Kontext::Hintergrund(), spaet_);
    fertig = true;
    (void)pfad;
    return r;
  }
  void CloudPruefen(const basis::Kontext&, const std::vector<engine::Ergebnis*>&) override {}
  bool Ausgenommen(const std::string&) override { return false; }
  void CacheSchreiben() override {}

  std::atomic<int> begonnen{0};
  std::atomic<bool> fertig{false};
  // Set by the test after the agent is built, because the engine lives inside the agent. It must
  // be set before the first check arrives.
  engine::Engine* engine = nullptr;

 private:
  std::string spaet_;
};

TEST(AgentScanTest, FehlerDesStartsUndStopWaehrendEinesScans) {
  TestDaten t;
  const std::string baum = t.wurzel() + "/baum";
  std::filesystem::create_directories(baum);
  SchreibeGanz(baum + "/eins.txt", "eins\n");
  const std::string spaet = t.wurzel() + "/spaet.txt";
  SchreibeGanz(spaet, "spät geprüft\n");
  auto p = std::make_shared<HaltenderPruefer>(spaet);
  Teile teile = TestTeile(t);
  teile.Pruefer = p;
  uint64_t kennung = 0;
  {
    auto a = Agent::Neu(teile);
    ASSERT_TRUE(a.ok());
    Agent& agent = **a;
    p->engine = &agent.engine();
    agent.wendeAn("start");
    // The engine's `kennung` is read while the agent lives. It is part of the cache lookup key
    // used after the agent is destroyed.
    kennung = agent.engine().aktuell()->kennung;

    struct Fall {
      std::string art;
      std::vector<std::string> pfade;
      const basis::Fehler* fehler;
    };
    // Three invalid starts: a user scan without paths, an unknown kind with paths, and an empty
    // kind. Each must fail with its listed error and leave no job behind, which the null
    // `ScanStatus` check confirms.
    for (const Fall& f : {Fall{"benutzer", {}, &ErrPfadeFehlen}, Fall{"pua", {baum}, &ErrUnbekannteScanart},
                          Fall{"", {}, &ErrUnbekannteScanart}}) {
      auto r = agent.ScanStarten(f.art, f.pfade);
      ASSERT_FALSE(r.ok()) << f.art;
      EXPECT_TRUE(r.fehler().Ist(*f.fehler)) << r.fehler().Meldung();
    }
    EXPECT_TRUE(agent.ScanStatus().is_null());
    auto id = agent.ScanStarten("benutzer", {baum});
    ASSERT_TRUE(id.ok());
    while (p->begonnen.load() == 0) std::this_thread::sleep_for(1ms);
    auto zweiter = agent.ScanStarten("voll", {});
    ASSERT_FALSE(zweiter.ok());
    EXPECT_TRUE(zweiter.fehler().Ist(scanner::ErrScanLaeuft));
    const basis::Json s = agent.ScanStatus();
    ASSERT_TRUE(s.is_object()) << s.dump();
    EXPECT_EQ(s["id"], *id);
    EXPECT_EQ(s["art"], "benutzer");
    EXPECT_EQ(s["aktuell"], baum + "/eins.txt");
    EXPECT_TRUE(s["fortschritt"].is_number());
    // The start time text must be longer than the 19 characters of date plus seconds, so a zone or
    // fraction follows.
    EXPECT_EQ(s["gestartet"].get<std::string>().size() > 19, true);

    // An already-cancelled child context makes `Lauf` stop at once. It must still wait for the
    // held job, whose late check finishes about 200 ms after cancellation.
    basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
    ctx.Abbrechen();
    EXPECT_TRUE(agent.Lauf(ctx).ok());
    EXPECT_TRUE(p->fertig.load()) << "Lauf returned before the job ended";
    EXPECT_FALSE(agent.Haengt());
    ASSERT_TRUE(agent.zustand().LetzterScan.has_value());
    EXPECT_EQ(agent.zustand().LetzterScan->ID, *id);
    // Once `Lauf` has returned, a start is refused with `ErrAgentStoppt` rather than
    // `ErrScanLaeuft`.
    auto nachStop = agent.ScanStarten("schnell", {});
    ASSERT_FALSE(nachStop.ok());
    EXPECT_TRUE(nachStop.fehler().Ist(ErrAgentStoppt));
  }
  // The late check's clean verdict reached the cache before it closed.
  auto c = engine::OeffneCache(t.in("cache.db"));
  ASSERT_TRUE(c.ok());
  struct stat st {};
  ASSERT_EQ(::stat(spaet.c_str(), &st), 0);
  auto nanos = [](const struct timespec& z) { return int64_t{z.tv_sec} * 1000000000 + z.tv_nsec; };
  // The cache key is path, size, the later of mtime and ctime in nanoseconds, and the engine's
  // `kennung`. For example, mtime 5 s with ctime 5.5 s gives 5500000000.
  EXPECT_TRUE((*c)->Hole(spaet, st.st_size, std::max(nanos(st.st_mtim), nanos(st.st_ctim)), kennung).gefunden);
}

}  // namespace
}  // namespace norva::dienst
