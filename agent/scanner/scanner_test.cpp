/*
 * Tests for the progress formula and for whole scan jobs run against temporary directories.
 * `TestPruefer` decides outcomes by file-name prefix, can hold every check until the context ends,
 * and records paths, thread ids, nice values, cloud batches and cache writes. `TestMelder` records
 * the reports and lets a test wait for `ScanEnde`, optionally running a callback from inside it.
 * The fixture points every kind of root into a fresh directory under /tmp and creates its scanners
 * with sparing off.
 */
#include "agent/scanner/scanner.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "agent/scanner/dateisystem.h"

namespace norva::scanner {
namespace {

using namespace std::chrono_literals;

// An engine double: detects files whose name begins with "boese", marks
// files whose name begins with "wolke" as cloud candidates (the cloud then
// judges those ending in "x" malicious), can hold every check until
// released, and records what it was asked.
class TestPruefer final : public Pruefer {
 public:
  engine::Ergebnis PruefeDatei(const basis::Kontext& ctx, const std::string& pfad) override {
    {
      std::unique_lock l(mu);
      // `begonnen` is counted before the hold, so `warteBegonnen` sees workers that are blocked in
      // the check.
      ++begonnen;
      cv.notify_all();
      // The end of the context wakes nobody: look at it every few ms.
      while (halten && !ctx.Beendet()) cv.wait_for(l, 5ms);
      geprueft.push_back(pfad);
      // Records the nice value of the checking thread itself, which shows whether the workers ran
      // in background mode.
      nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
      faeden.insert(std::this_thread::get_id());
    }
    if (langsam) std::this_thread::sleep_for(2ms);
    engine::Ergebnis r;
    r.Pfad = pfad;
    r.SHA256 = std::string(64, 'a');
    const std::string name = std::filesystem::path(pfad).filename();
    // `rfind(x, 0) == 0` is a prefix test on the file name.
    if (name.rfind("boese", 0) == 0) r.Erkennung_ = engine::Erkennung{"Test.Boese", "hash", "hoch", "sicher", {}};
    if (name.rfind("wolke", 0) == 0) r.CloudKandidat = true;
    if (name.rfind("gesperrt", 0) == 0) {
      r.Fehler = basis::Fehler::Neu("kein Zugriff");
      r.Uebersprungen = "kein_zugriff";
    }
    return r;
  }
  void CloudPruefen(const basis::Kontext&, const std::vector<engine::Ergebnis*>& l) override {
    std::lock_guard g(mu);
    cloudFragen.push_back(l.size());
    for (engine::Ergebnis* r : l) {
      cloudPfade.insert(r->Pfad);
      // Only candidates whose path ends in "x" become cloud detections.
      if (r->Pfad.back() == 'x') r->Erkennung_ = engine::Erkennung{"Cloud.Reputation", "cloud", "hoch", "sicher", {}};
    }
  }
  bool Ausgenommen(const std::string& pfad) override { return ausgenommen.count(pfad) > 0; }
  void CacheSchreiben() override {
    std::lock_guard g(mu);
    ++cacheGeschrieben;
  }
  void lass() {
    std::lock_guard g(mu);
    halten = false;
    cv.notify_all();
  }
  // Blocks until at least `n` checks have begun.
  void warteBegonnen(int n) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return begonnen >= n; });
  }

  std::mutex mu;
  std::condition_variable cv;
  bool halten = false;
  bool langsam = false;
  int begonnen = 0;
  std::vector<std::string> geprueft;
  std::vector<size_t> cloudFragen;
  std::set<std::string> cloudPfade;
  std::set<std::string> ausgenommen;
  int cacheGeschrieben = 0;
  int nice = 0;
  std::set<std::thread::id> faeden;
};

class TestMelder final : public Melder {
 public:
  void Fund(const std::string& id, const engine::Ergebnis& r) override {
    std::lock_guard l(mu);
    funde.push_back(r.Pfad);
    EXPECT_EQ(id, startID);
  }
  void ScanEnde(const Ergebnis& e) override {
    std::function<void()> d;
    {
      std::lock_guard l(mu);
      ende = e;
      // The callback is copied under the lock and called outside it. It may call `Starte`, whose
      // `ScanStart` takes the same mutex.
      d = danach;
    }
    cv.notify_all();
    if (d) d();
  }
  void ScanStart(const Auftrag& a, const std::string& id, const std::vector<std::string>& w) override {
    std::lock_guard l(mu);
    auftrag = a;
    startID = id;
    wurzeln = w;
  }
  Ergebnis warteEnde() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return ende.has_value(); });
    return *ende;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> funde;
  std::optional<Ergebnis> ende;
  std::optional<Auftrag> auftrag;
  std::string startID;
  std::vector<std::string> wurzeln;
  std::function<void()> danach;
};

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the Xs in place, giving each test its own directory.
    char muster[] = "/tmp/norva-scanner-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    w_ = muster;
    // Every kind of root, including the full-scan exclusion, lies inside that directory.
    u_.festeLaufwerke = [this] { return std::vector<std::string>{w_ + "/voll"}; };
    u_.vollscanAusnahmen = [this] { return std::vector<std::string>{w_ + "/voll/proc"}; };
    u_.schnellOrte = [this](const std::function<std::vector<std::string>()>& zusatz) {
      std::vector<std::string> l{w_ + "/schnell"};
      if (zusatz) {
        for (auto& p : zusatz()) l.push_back(p);
      }
      return l;
    };
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(w_, ec);
  }
  std::string datei(const std::string& rel) {
    const std::string p = w_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  std::unique_ptr<Scanner> neu() {
    auto s = std::make_unique<Scanner>(e_, &m_, u_);
    // Sparing is off, so tests avoid the pauses. The defaults test builds its scanner directly
    // instead.
    s->Schonend = [] { return false; };
    return s;
  }

  std::string w_;
  std::shared_ptr<TestPruefer> e_ = std::make_shared<TestPruefer>();
  TestMelder m_;
  Umfeld u_;
};

TEST(FortschrittTest, Regel) {
  struct Fall {
    int64_t geprueft, gezaehlt;
    bool fertig;
    double erwartet;
  };
  for (const Fall& f : {Fall{0, 0, false, 0}, Fall{5, 0, true, 0}, Fall{500, 1000, false, 0.25},
                        Fall{1000, 1000, false, 0.5}, Fall{2000, 1000, false, 0.5}, Fall{500, 1000, true, 0.5},
                        Fall{1000, 1000, true, 0.999}, Fall{1200, 1000, true, 0.999}}) {
    EXPECT_DOUBLE_EQ(Fortschritt(f.geprueft, f.gezaehlt, f.fertig), f.erwartet) << f.geprueft << "/" << f.gezaehlt;
  }
}

TEST_F(ScannerTest, WurzelnDerDreiArten) {
  datei("a/f");
  auto s = neu();
  s->ZusatzSchnell = [this] { return std::vector<std::string>{w_ + "/extra"}; };
  EXPECT_EQ(s->wurzeln({"voll", {}, "", ""}), std::vector<std::string>{w_ + "/voll"});
  // "//a/./" is cleaned to "/a", the missing path is dropped, and "/a/../a/f" becomes "/a/f".
  EXPECT_EQ(s->wurzeln({"benutzer", {w_ + "//a/./", w_ + "/fehlt", w_ + "/a/../a/f"}, "", ""}),
            (std::vector<std::string>{w_ + "/a", w_ + "/a/f"}));
  const std::vector<std::string> schnell{w_ + "/schnell", w_ + "/extra"};
  EXPECT_EQ(s->wurzeln({"schnell", {}, "", ""}), schnell);
  // An unknown kind is treated as a quick scan, and its paths are ignored.
  EXPECT_EQ(s->wurzeln({"irgendwas", {w_ + "/a"}, "", ""}), schnell);
}

TEST_F(ScannerTest, OrdnerscanMeldetZaehltUndEndet) {
  datei("w/boese1");
  datei("w/gut");
  datei("w/sub/boese2");
  datei("w/gesperrt");
  auto s = neu();
  // Four files: two begin with "boese" and one with "gesperrt", so 4 files, 2 threats and 1
  // unreadable file.
  auto id = s->Starte({"benutzer", {w_ + "/w/"}, "lokal", "befehl-7"});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->size(), 36u);
  const Ergebnis e = m_.warteEnde();
  EXPECT_EQ(e.ID, *id);
  EXPECT_EQ(e.Art, "benutzer");
  EXPECT_EQ(e.Pfade, std::vector<std::string>{w_ + "/w"});
  EXPECT_EQ(e.Dateien, 4);
  EXPECT_EQ(e.Bedrohungen, 2);
  EXPECT_EQ(e.FehlerDateien, 1);
  EXPECT_FALSE(e.Abgebrochen);
  EXPECT_EQ(e.BefehlID, "befehl-7");
  EXPECT_EQ(m_.wurzeln, e.Pfade);
  EXPECT_EQ(m_.auftrag->Ausloeser, "lokal");
  std::sort(m_.funde.begin(), m_.funde.end());
  EXPECT_EQ(m_.funde, (std::vector<std::string>{w_ + "/w/boese1", w_ + "/w/sub/boese2"}));
  // The job thread may still be returning from `ScanEnde`, so the test waits for it before
  // checking the idle state.
  EXPECT_TRUE(s->WarteLeer(5s));
  EXPECT_FALSE(s->Stand().has_value());
  ASSERT_TRUE(s->Letzter().has_value());
  EXPECT_EQ(s->Letzter()->ID, *id);
  EXPECT_EQ(e_->cacheGeschrieben, 1);
  EXPECT_FALSE(s->Abbrechen()) << "nothing runs any more";
}

TEST_F(ScannerTest, EineDateiUndNurFehlendePfade) {
  datei("d/eins");
  {
    auto s = neu();
    ASSERT_TRUE(s->Starte({"benutzer", {w_ + "/d/./eins"}, "", ""}).ok());
    const Ergebnis e = m_.warteEnde();
    EXPECT_EQ(e.Dateien, 1);
    EXPECT_EQ(e.Pfade, std::vector<std::string>{w_ + "/d/eins"});
  }
  // The old result is cleared so that `warteEnde` waits for the second job.
  m_.ende.reset();
  auto s = neu();
  ASSERT_TRUE(s->Starte({"benutzer", {w_ + "/nichts", w_ + "/auch/nicht"}, "", ""}).ok());
  const Ergebnis e = m_.warteEnde();
  // With every path missing, the job still starts, reports empty roots and ends normally.
  EXPECT_TRUE(m_.wurzeln.empty());
  EXPECT_EQ(e.Dateien, 0);
  EXPECT_FALSE(e.Abgebrochen);
}

TEST_F(ScannerTest, ZweiterStartLaeuftAufUndAbbruch) {
  for (int i = 0; i < 200; ++i) datei("voll/f" + std::to_string(1000 + i));
  // Both workers block on their first file, so the job is certain to be running during the checks
  // below.
  e_->halten = true;
  auto s = neu();
  s->Arbeiter = [] { return 2; };
  auto id = s->Starte({"voll", {}, "", ""});
  ASSERT_TRUE(id.ok());
  e_->warteBegonnen(2);
  auto zweiter = s->Starte({"schnell", {}, "", ""});
  ASSERT_FALSE(zweiter.ok());
  EXPECT_TRUE(zweiter.fehler().Ist(ErrScanLaeuft));
  auto stand = s->Stand();
  ASSERT_TRUE(stand.has_value());
  EXPECT_EQ(stand->ID, *id);
  EXPECT_EQ(stand->Art, "voll");
  // No check has returned yet, so no file is counted and progress is under one half.
  EXPECT_EQ(stand->Dateien, 0);
  EXPECT_LT(stand->Fortschritt, 0.5);
  EXPECT_EQ(stand->Aktuell.rfind(w_ + "/voll/f", 0), 0u) << stand->Aktuell;
  // Held checks notice the cancel within about 5 ms and return.
  EXPECT_TRUE(s->Abbrechen());
  const Ergebnis e = m_.warteEnde();
  EXPECT_TRUE(e.Abgebrochen);
  EXPECT_EQ(e.Dateien, static_cast<int64_t>(e_->geprueft.size()));
  // Cancelled workers skip the waiting paths without starting a check.
  EXPECT_LE(e_->begonnen, 2) << "no worker starts another file after the cancel";
  EXPECT_TRUE(e_->cloudFragen.empty());
  EXPECT_EQ(e_->cacheGeschrieben, 1);
}

TEST_F(ScannerTest, AbbruchWaehrendViele) {
  for (int i = 0; i < 300; ++i) datei("schnell/f" + std::to_string(1000 + i));
  e_->halten = true;
  auto s = neu();
  ASSERT_TRUE(s->Starte({"schnell", {}, "", ""}).ok());
  // Without an `Arbeiter` supplier two workers run, so exactly two checks begin and none after the
  // cancel.
  e_->warteBegonnen(2);
  {
    auto stand = s->Stand();
    ASSERT_TRUE(stand.has_value());
    EXPECT_EQ(stand->Aktuell.rfind(w_ + "/schnell/f", 0), 0u) << stand->Aktuell;
  }
  EXPECT_TRUE(s->Abbrechen());
  const Ergebnis e = m_.warteEnde();
  EXPECT_TRUE(e.Abgebrochen);
  EXPECT_LE(e.Dateien, 2);
  EXPECT_EQ(e_->begonnen, 2);
  EXPECT_TRUE(e_->cloudFragen.empty());
  EXPECT_EQ(e_->cacheGeschrieben, 1);
}

TEST_F(ScannerTest, AusnahmenUnterDemGewaehltenOrdner) {
  datei("w/a/f");
  datei("w/aus/f");
  datei("voll/proc/f");
  datei("voll/ok/f");
  // The chosen folder and a folder below it are excluded by policy.
  e_->ausgenommen = {w_ + "/w", w_ + "/w/aus"};
  struct Fall {
    Auftrag a;
    std::set<std::string> erwartet;
  };
  const Fall faelle[] = {
      // The chosen folder itself is scanned even though it is excluded.
      {{"benutzer", {w_ + "/w"}, "", ""}, {w_ + "/w/a/f"}},
      // Full-scan exclusions hold in a full scan only.
      {{"voll", {}, "", ""}, {w_ + "/voll/ok/f"}},
      {{"benutzer", {w_ + "/voll"}, "", ""}, {w_ + "/voll/ok/f", w_ + "/voll/proc/f"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.a.Art);
    e_->geprueft.clear();
    m_.ende.reset();
    auto s = neu();
    ASSERT_TRUE(s->Starte(f.a).ok());
    (void)m_.warteEnde();
    EXPECT_EQ(std::set<std::string>(e_->geprueft.begin(), e_->geprueft.end()), f.erwartet);
  }
}

TEST_F(ScannerTest, FremdeDateisystemeWerdenNichtBetreten) {
  datei("w/netz/f");
  datei("w/sshfs/f");
  datei("w/lokal/f");
  // Mounts in kernel mountinfo form: an nfs4 file system and a fuse.sshfs file system under the
  // chosen folder, next to the local root.
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / " + w_ + "/w/netz rw - nfs4 server:/x rw\n"
      "41 22 0:51 / " + w_ + "/w/sshfs rw - fuse.sshfs a@b: rw\n";
  u_.fremd = [mountinfo] {
    auto d = std::make_shared<const Dateisysteme>(Dateisysteme::Aus(mountinfo));
    return [d](const std::string& p, dev_t g) { return d->Fremd(p, g); };
  };
  auto s = neu();
  ASSERT_TRUE(s->Starte({"benutzer", {w_ + "/w"}, "", ""}).ok());
  (void)m_.warteEnde();
  // Only the file outside both foreign mounts is checked.
  EXPECT_EQ(e_->geprueft, std::vector<std::string>{w_ + "/w/lokal/f"});
}

TEST_F(ScannerTest, WolkeInStapelnUndAmEnde) {
  // 250 candidates. Those with i = 0, 50, 100, 150 and 200 end in "x", which gives 5 cloud
  // detections.
  for (int i = 0; i < 250; ++i) datei("w/wolke" + std::to_string(1000 + i) + (i % 50 == 0 ? "x" : ""));
  datei("w/normal");
  auto s = neu();
  s->Arbeiter = [] { return 3; };
  ASSERT_TRUE(s->Starte({"benutzer", {w_ + "/w"}, "", ""}).ok());
  const Ergebnis e = m_.warteEnde();
  // Two full batches during the job plus one for the rest at the end.
  ASSERT_EQ(e_->cloudFragen.size(), 3u);
  EXPECT_GE(e_->cloudFragen[0], 100u);
  EXPECT_GE(e_->cloudFragen[1], 100u);
  EXPECT_EQ(e_->cloudFragen[0] + e_->cloudFragen[1] + e_->cloudFragen[2], 250u);
  EXPECT_EQ(e_->cloudPfade.size(), 250u) << "each candidate is asked once";
  EXPECT_EQ(e.Bedrohungen, 5);
  EXPECT_EQ(m_.funde.size(), 5u);
}

// No suppliers are set, so the defaults apply: two workers running at nice 19, while the calling
// thread's priority stays untouched.
TEST_F(ScannerTest, OhneLieferantenZweiArbeiterImHintergrundmodus) {
  for (int i = 0; i < 40; ++i) datei("w/f" + std::to_string(i));
  e_->langsam = true;
  auto s = std::make_unique<Scanner>(e_, &m_, u_);
  const int vorher = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  ASSERT_TRUE(s->Starte({"benutzer", {w_ + "/w"}, "", ""}).ok());
  (void)m_.warteEnde();
  // The slow checks give both workers time to take files, so both thread ids appear.
  EXPECT_EQ(e_->faeden.size(), 2u);
  EXPECT_EQ(e_->nice, 19);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), vorher);
}

// The first `ScanEnde` starts a second job from the job thread. `zweiter` counts the `ScanEnde`
// calls, and the test waits for the second one for up to 500 × 10 ms.
TEST_F(ScannerTest, StarteAusScanEnde) {
  datei("w/f");
  auto s = neu();
  std::atomic<int> zweiter{0};
  m_.danach = [&] {
    if (zweiter++ == 0) {
      auto id = s->Starte({"benutzer", {w_ + "/w"}, "", ""});
      EXPECT_TRUE(id.ok());
    }
  };
  ASSERT_TRUE(s->Starte({"benutzer", {w_ + "/w"}, "", ""}).ok());
  for (int i = 0; i < 500 && zweiter.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(zweiter.load(), 2);
  // Both job threads, including the one started from within `ScanEnde`, must end and be joined.
  EXPECT_TRUE(s->WarteLeer(5s));
}

}  // namespace
}  // namespace norva::scanner
