/*
 * Tests the result cache through its public calls, and checks its database file directly with
 * sqlite. Each test gets a fresh temporary folder, and the fixture opens the cache on a clock
 * driven by sekunden_, so the test decides when time passes. Entries given to Merke first wait in
 * a pending set, which Hole consults before the stored rows. The tests expect pending entries to
 * reach the file on the first Merke after opening, after more than 30 seconds, at kCacheStapel
 * pending entries, and on Schreiben, Schliessen or destruction. The last group runs the engine
 * over a real file and checks when its answer comes from the cache.
 */
#include "agent/engine/cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "agent/basis/kontext.h"
#include "agent/engine/engine.h"

namespace norva::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Cache rows are keyed by this digest of the path string exactly as given. speichereRoh relies on
// this so that Hole finds the rows it plants.
basis::Digest digestVon(const std::string& s) { return basis::Sha256(s); }

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string vorlage = (fs::temp_directory_path() / "norva-cache-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX inside the string's own buffer. A failure stops SetUp before any
    // path is set.
    ASSERT_NE(::mkdtemp(vorlage.data()), nullptr);
    dir_ = vorlage;
    pfad_ = (dir_ / "cache.db").string();
  }
  // remove_all also takes any side files sqlite created next to cache.db.
  void TearDown() override { fs::remove_all(dir_); }

  // A cache on a clock that moves only when the test says so.
  std::shared_ptr<Cache> oeffne() {
    // The clock reports sekunden_ whole seconds on steady_clock. Nothing moves it except the
    // test's own += steps.
    auto c = OeffneCache(pfad_, [this] { return steady_clock::time_point(seconds(sekunden_.load())); });
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.fehler().Meldung());
    // A failed open yields nullptr, so a following ASSERT_TRUE(c) ends the test instead of
    // dereferencing an empty result.
    return c.ok() ? *c : nullptr;
  }

  // Entries in the file, counted through a connection of its own. The open
  // cache holds the file's lock, so this one reads without locking.
  int gespeichert() {
    sqlite3* db = nullptr;
    int n = -1;
    // immutable=1 makes sqlite read without taking locks, which is why the count works while the
    // cache holds the file. The result stays -1 if the open or the query fails.
    const std::string uri = "file:" + pfad_ + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ergebnisse", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW) {
        n = sqlite3_column_int(s, 0);
      }
      sqlite3_finalize(s);
    }
    // sqlite may allocate a handle even when the open fails, so it is closed on every path.
    sqlite3_close(db);
    return n;
  }

  // Stores a raw value under the key of `pfad`, bypassing the (closed) cache.
  void speichereRoh(const std::string& pfad, const std::string& wert) {
    sqlite3* db = nullptr;
    // There is no create flag, so the file must already exist. The tests call this only after the
    // cache has made and closed it.
    ASSERT_EQ(sqlite3_open_v2(pfad_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // The two positional values assume the table's columns are key, then value.
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO ergebnisse VALUES (?1, ?2)", -1, &s, nullptr),
              SQLITE_OK);
    const basis::Digest k = digestVon(pfad);
    // SQLITE_STATIC is enough because k and wert live until after sqlite3_step.
    sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, wert.data(), static_cast<int>(wert.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
  }

  fs::path dir_;
  std::string pfad_;
  // The fake time in seconds, atomic because the clock lambda reads it.
  std::atomic<int64_t> sekunden_{1000};
};

const basis::Digest kInhalt = digestVon("inhalt");

TEST_F(CacheTest, TrifftNurBeiGleicherGroesseZeitUndKennung) {
  // The same checks run twice: once while /a is still pending, and once after a reopen, when it
  // comes from the file.
  for (bool gespeichert : {false, true}) {
    SCOPED_TRACE(gespeichert ? "gespeichert" : "offen");
    fs::remove(pfad_);
    auto c = oeffne();
    ASSERT_TRUE(c);
    // /vorher uses up the immediate first write, which leaves /a pending in the first pass.
    c->Merke("/vorher", 1, 1, 1, false, kInhalt);  // the first entry is written at once
    c->Merke("/a", 10, 20, 30, true, kInhalt);
    if (gespeichert) {
      ASSERT_TRUE(c->Schliessen().ok());
      c = oeffne();
    }
    // The arguments after the path are size, modification time and identifier. All three must
    // match for a hit.
    CacheTreffer t = c->Hole("/a", 10, 20, 30);
    EXPECT_TRUE(t.gefunden);
    EXPECT_TRUE(t.cloud);
    EXPECT_EQ(t.sha256, kInhalt);

    EXPECT_FALSE(c->Hole("/a", 11, 20, 30).gefunden) << "neue Grösse";
    EXPECT_FALSE(c->Hole("/a", 10, 21, 30).gefunden) << "berührte Datei";
    EXPECT_FALSE(c->Hole("/a", 10, 20, 31).gefunden) << "neue Kennung";
    EXPECT_FALSE(c->Hole("/b", 10, 20, 30).gefunden) << "anderer Pfad";
    // Two spellings of one file are two entries.
    EXPECT_FALSE(c->Hole("//a", 10, 20, 30).gefunden);
    EXPECT_FALSE(c->Hole("/./a", 10, 20, 30).gefunden);
  }
}

TEST_F(CacheTest, ZweiSchreibweisenZweiEintraege) {
  auto c = oeffne();
  const basis::Digest anders = digestVon("anders");
  // Paths are not normalised, so the two spellings produce two rows with different digests and
  // cloud flags.
  c->Merke("/tmp/x", 5, 5, 5, false, kInhalt);
  c->Merke("/tmp//x", 5, 5, 5, true, anders);
  ASSERT_TRUE(c->Schreiben().ok());
  EXPECT_EQ(gespeichert(), 2);
  EXPECT_EQ(c->Hole("/tmp/x", 5, 5, 5).sha256, kInhalt);
  EXPECT_EQ(c->Hole("/tmp//x", 5, 5, 5).sha256, anders);
}

TEST_F(CacheTest, NeueKennungPrueftAllesNeu) {
  auto c = oeffne();
  // Each path is stored with identifier 111, so asking with 222 must miss for every one of the
  // ten.
  for (int i = 0; i < 10; ++i) c->Merke("/d/" + std::to_string(i), i + 1, 7, 111, false, kInhalt);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(c->Hole("/d/" + std::to_string(i), i + 1, 7, 111).gefunden);
    EXPECT_FALSE(c->Hole("/d/" + std::to_string(i), i + 1, 7, 222).gefunden);
  }
}

TEST_F(CacheTest, OffenerEintragVerdecktGespeicherten) {
  auto c = oeffne();
  c->Merke("/a", 10, 20, 30, false, kInhalt);  // written at once
  ASSERT_EQ(gespeichert(), 1);
  // The newer pending entry hides the stored one completely. A lookup with the old numbers misses
  // instead of falling through to the file.
  c->Merke("/a", 99, 20, 30, false, kInhalt);  // pending, newer
  EXPECT_FALSE(c->Hole("/a", 10, 20, 30).gefunden);
  EXPECT_TRUE(c->Hole("/a", 99, 20, 30).gefunden);
}

TEST_F(CacheTest, VergissOffenUndGespeichert) {
  auto c = oeffne();
  c->Merke("/gespeichert", 1, 1, 1, false, kInhalt);
  c->Merke("/offen", 1, 1, 1, false, kInhalt);
  ASSERT_EQ(gespeichert(), 1);
  // Vergiss drops the pending entry and the stored row alike. The stored row only disappears from
  // the file once Schliessen writes.
  c->Vergiss("/offen");
  c->Vergiss("/gespeichert");
  EXPECT_FALSE(c->Hole("/offen", 1, 1, 1).gefunden);
  EXPECT_FALSE(c->Hole("/gespeichert", 1, 1, 1).gefunden);
  ASSERT_TRUE(c->Schliessen().ok());
  EXPECT_EQ(gespeichert(), 0);
  c = oeffne();
  EXPECT_FALSE(c->Hole("/offen", 1, 1, 1).gefunden);
  EXPECT_FALSE(c->Hole("/gespeichert", 1, 1, 1).gefunden);
}

TEST_F(CacheTest, BeschaedigterWertIstKeinTreffer) {
  auto c = oeffne();
  c->Merke("/ganz", 10, 20, 30, false, kInhalt);
  ASSERT_TRUE(c->Schliessen().ok());

  // Stored values one byte short or long, or empty: the lookup misses.
  std::string wert(57, '\0');
  wert[0] = 10;
  wert[8] = 20;
  wert[16] = 30;
  speichereRoh("/kurz", wert.substr(0, 56));
  speichereRoh("/lang", wert + "x");
  speichereRoh("/leer", "");
  speichereRoh("/richtig", wert);

  c = oeffne();
  EXPECT_TRUE(c->Hole("/ganz", 10, 20, 30).gefunden);
  EXPECT_FALSE(c->Hole("/kurz", 10, 20, 30).gefunden);
  EXPECT_FALSE(c->Hole("/lang", 10, 20, 30).gefunden);
  EXPECT_FALSE(c->Hole("/leer", 10, 20, 30).gefunden);
  EXPECT_TRUE(c->Hole("/richtig", 10, 20, 30).gefunden);
}

TEST_F(CacheTest, BleibtUeberSchliessenUndOeffnen) {
  {
    auto c = oeffne();
    c->Merke("/a", 1, 2, 3, true, kInhalt);
    c->Merke("/b", 4, 5, 6, false, kInhalt);  // pending until closing
    ASSERT_TRUE(c->Schliessen().ok());
    // A second Schliessen also succeeds.
    EXPECT_TRUE(c->Schliessen().ok());
    // Closed: misses, remembers nothing, does not fail.
    EXPECT_FALSE(c->Hole("/a", 1, 2, 3).gefunden);
    c->Merke("/c", 1, 1, 1, false, kInhalt);
    // On a closed cache Vergiss must not touch the file, because the next block still finds /a.
    c->Vergiss("/a");
    EXPECT_TRUE(c->Schreiben().ok());
  }
  {
    auto c = oeffne();
    EXPECT_TRUE(c->Hole("/a", 1, 2, 3).gefunden);
    EXPECT_TRUE(c->Hole("/a", 1, 2, 3).cloud);
    EXPECT_TRUE(c->Hole("/b", 4, 5, 6).gefunden);
    EXPECT_FALSE(c->Hole("/c", 1, 1, 1).gefunden);
    c->Merke("/d", 7, 8, 9, false, kInhalt);
    c->Merke("/e", 7, 8, 9, false, kInhalt);
    // Dropped without Schliessen: the destructor writes and closes.
  }
  auto c = oeffne();
  EXPECT_TRUE(c->Hole("/e", 7, 8, 9).gefunden);
  // Four rows: /a, /b, /d and /e. /c was given to the closed cache and never stored.
  EXPECT_EQ(gespeichert(), 4);
}

TEST_F(CacheTest, SchreibtNachZweitausendOderDreissigSekunden) {
  auto c = oeffne();
  c->Merke("/erster", 1, 1, 1, false, kInhalt);
  EXPECT_EQ(gespeichert(), 1) << "der erste Eintrag nach dem Öffnen wird sofort geschrieben";
  c->Merke("/zweiter", 1, 1, 1, false, kInhalt);
  // The first write happened at 1000. At 1030 exactly 30 seconds have passed, which is not yet
  // enough.
  sekunden_ += 30;
  c->Merke("/dritter", 1, 1, 1, false, kInhalt);
  EXPECT_EQ(gespeichert(), 1) << "nach genau 30 Sekunden noch nicht";
  sekunden_ += 1;
  // At 1031 more than 30 seconds have passed, so /zweiter, /dritter and /vierter are written
  // together, giving 4 rows.
  c->Merke("/vierter", 1, 1, 1, false, kInhalt);
  EXPECT_EQ(gespeichert(), 4);

  // The clock stays at 1031, so only the pending count can trigger the next write. kCacheStapel-1
  // entries are not enough; the next one flushes all kCacheStapel.
  for (size_t i = 0; i < kCacheStapel - 1; ++i) c->Merke("/s/" + std::to_string(i), 1, 1, 1, false, kInhalt);
  EXPECT_EQ(gespeichert(), 4);
  c->Merke("/s/letzter", 1, 1, 1, false, kInhalt);
  EXPECT_EQ(gespeichert(), 4 + static_cast<int>(kCacheStapel));
}

TEST_F(CacheTest, DateiNurFuerDenBesitzer) {
  // A zero umask hides nothing, so the mode must come from the cache itself. The old umask is
  // restored at once.
  const mode_t alt = ::umask(0);
  auto c = oeffne();
  ::umask(alt);
  ASSERT_TRUE(c);
  c->Merke("/a", 1, 1, 1, false, kInhalt);
  ASSERT_TRUE(c->Schreiben().ok());
  int geprueft = 0;
  // Every file in the folder, including any sqlite side file, must be exactly 0600.
  for (const auto& e : fs::directory_iterator(dir_)) {
    struct stat st{};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
    ++geprueft;
  }
  EXPECT_GE(geprueft, 1);
}

TEST_F(CacheTest, UnbrauchbareDateiWirdErkanntUndErneuert) {
  // 8192 bytes of 'x' are not a database. OeffneCache must refuse them, and OeffneCacheOderNeu
  // must replace them.
  std::ofstream(pfad_) << std::string(8192, 'x');
  auto c = OeffneCache(pfad_);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.fehler().Ist(ErrCacheDefekt)) << c.fehler().Meldung();

  auto neu = OeffneCacheOderNeu(pfad_);
  ASSERT_TRUE(neu.ok()) << neu.fehler().Meldung();
  (*neu)->Merke("/a", 1, 1, 1, false, kInhalt);
  EXPECT_TRUE((*neu)->Hole("/a", 1, 1, 1).gefunden);
  ASSERT_TRUE((*neu)->Schliessen().ok());
  EXPECT_EQ(gespeichert(), 1);

  // A folder in the file's place cannot be opened, nor deleted by unlink.
  const std::string ordner = (dir_ / "ordner").string();
  fs::create_directory(ordner);
  // A folder at the path is reported as damaged and is left in place.
  auto o = OeffneCacheOderNeu(ordner);
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.fehler().Ist(ErrCacheDefekt));
  // A missing parent folder is not created, so opening fails.
  EXPECT_FALSE(OeffneCache((dir_ / "fehlt" / "cache.db").string()).ok());
}

// A cache that is open elsewhere is busy, not damaged: it is not deleted.
TEST_F(CacheTest, BelegteDateiWirdNichtGeloescht) {
  auto c = oeffne();
  c->Merke("/a", 1, 1, 1, false, kInhalt);
  // A second open while the first cache holds the file reports busy, not damaged. The first cache
  // keeps working, and its rows survive.
  auto zweiter = OeffneCacheOderNeu(pfad_);
  ASSERT_FALSE(zweiter.ok());
  EXPECT_TRUE(zweiter.fehler().Ist(ErrCacheBelegt)) << zweiter.fehler().Meldung();
  EXPECT_FALSE(zweiter.fehler().Ist(ErrCacheDefekt));
  EXPECT_TRUE(c->Hole("/a", 1, 1, 1).gefunden);
  c->Merke("/b", 1, 1, 1, false, kInhalt);
  ASSERT_TRUE(c->Schliessen().ok());
  EXPECT_EQ(gespeichert(), 2);
  EXPECT_TRUE(OeffneCache(pfad_).ok());
}

TEST_F(CacheTest, FremdeTabelleIstDefekt) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(pfad_.c_str(), &db), SQLITE_OK);
  // A table with the right name but the wrong columns counts as damaged, and ErneuereCache
  // rebuilds the file.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE ergebnisse (x INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto c = OeffneCache(pfad_);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.fehler().Ist(ErrCacheDefekt));
  EXPECT_TRUE(ErneuereCache(pfad_).ok());
}

// Damaged pages inside a valid file: opening may succeed, but nothing that
// follows may crash; lookups miss or answer what was stored.
TEST_F(CacheTest, BeschaedigteSeitenStuerzenNicht) {
  {
    auto c = oeffne();
    // 5000 rows make the file span more than three 4096-byte pages.
    for (int i = 0; i < 5000; ++i) c->Merke("/p/" + std::to_string(i), i, i, 1, false, kInhalt);
    ASSERT_TRUE(c->Schliessen().ok());
  }
  const auto groesse = fs::file_size(pfad_);
  ASSERT_GT(groesse, 3 * 4096u);
  {
    std::fstream f(pfad_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 + 100);
    // A fixed fill byte overwrites the file from offset 4196 up to 3996 bytes before its end. This
    // leaves the start of the first page and the tail intact.
    const std::string muell(static_cast<size_t>(groesse) - 8192, '\xa5');
    f.write(muell.data(), static_cast<std::streamsize>(muell.size()));
  }
  auto c = OeffneCache(pfad_);
  // If the damage is caught while opening, damaged is the only acceptable error.
  if (!c.ok()) {
    EXPECT_TRUE(c.fehler().Ist(ErrCacheDefekt));
    return;
  }
  // Every seventh entry is looked up. A hit must carry the digest that was stored.
  for (int i = 0; i < 5000; i += 7) {
    CacheTreffer t = (*c)->Hole("/p/" + std::to_string(i), i, i, 1);
    if (t.gefunden) {
      EXPECT_EQ(t.sha256, kInhalt);
    }
  }
  // Writing, forgetting and closing on the damaged file only have to avoid crashing, so the result
  // of Schliessen is ignored.
  for (int i = 0; i < 3000; ++i) (*c)->Merke("/q/" + std::to_string(i), i, i, 1, false, kInhalt);
  (*c)->Vergiss("/p/3");
  (void)(*c)->Schliessen();
}

TEST_F(CacheTest, VieleThreadsZugleich) {
  // The real clock: writes come from the 2,000 limit and from Schreiben.
  auto r = OeffneCache(pfad_);
  ASSERT_TRUE(r.ok());
  std::shared_ptr<Cache> c = *r;
  // 8 threads each handle 1500 paths. Each path gets size i and time t, so the paths never overlap
  // and the file must end with 12000 rows.
  constexpr int kThreads = 8;
  constexpr int kJe = 1500;
  std::atomic<int> falsch{0};
  std::atomic<bool> fertig{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJe; ++i) {
        const std::string p = "/t" + std::to_string(t) + "/" + std::to_string(i);
        const basis::Digest d = digestVon(p);
        c->Merke(p, i, t, 42, i % 2 == 0, d);
        CacheTreffer h = c->Hole(p, i, t, 42);
        // A thread must always read back its own entry at once, whether it is still pending or
        // already written, with the same digest and cloud flag.
        if (!h.gefunden || h.sha256 != d || h.cloud != (i % 2 == 0)) ++falsch;
        // Someone else's entry: absent, or exactly what was remembered.
        const std::string q = "/t" + std::to_string((t + 1) % kThreads) + "/" + std::to_string(i);
        CacheTreffer o = c->Hole(q, i, (t + 1) % kThreads, 42);
        if (o.gefunden && o.sha256 != digestVon(q)) ++falsch;
      }
    });
  }
  // This thread keeps forcing writes and forgetting an absent path while the others work, to mix
  // flushes into their calls.
  std::thread nebenher([&] {
    while (!fertig) {
      (void)c->Schreiben();
      c->Vergiss("/gibt/es/nicht");
      std::this_thread::yield();
    }
  });
  for (auto& th : threads) th.join();
  fertig = true;
  nebenher.join();
  EXPECT_EQ(falsch.load(), 0);
  ASSERT_TRUE(c->Schliessen().ok());
  EXPECT_EQ(gespeichert(), kThreads * kJe);
}

// ---- The cache behind the engine ---------------------------------------------

class EngineCacheTest : public CacheTest {
 protected:
  // The engine runs over the fixture's cache, and each test starts with brief.txt holding a known
  // text.
  void SetUp() override {
    CacheTest::SetUp();
    cache_ = oeffne();
    engine_ = Engine::Neu(cache_);
    datei_ = (dir_ / "brief.txt").string();
    schreibe("Sehr geehrte Damen und Herren");
  }

  void schreibe(const std::string& inhalt) {
    std::ofstream f(datei_, std::ios::binary | std::ios::trunc);
    f << inhalt;
  }

  struct stat status() {
    struct stat st{};
    EXPECT_EQ(::stat(datei_.c_str(), &st), 0);
    return st;
  }

  void setzeMtime(const struct timespec& t) {
    // UTIME_OMIT keeps the access time, so only the modification time changes.
    const struct timespec zeiten[2] = {{0, UTIME_OMIT}, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, datei_.c_str(), zeiten, 0), 0);
  }

  Ergebnis pruefe() { return engine_->PruefeDatei(basis::Kontext::Hintergrund(), datei_); }

  std::shared_ptr<Cache> cache_;
  std::unique_ptr<Engine> engine_;
  std::string datei_;
};

// The first check reads the file and finds nothing. The second must answer from the cache with the
// same digest and time.
TEST_F(EngineCacheTest, UnveraenderteDateiAusDemCache) {
  Ergebnis erst = pruefe();
  ASSERT_EQ(erst.Uebersprungen, "");
  ASSERT_FALSE(erst.Erkennung_);
  EXPECT_FALSE(erst.AusCache);
  Ergebnis zweit = pruefe();
  EXPECT_TRUE(zweit.AusCache);
  EXPECT_EQ(zweit.SHA256, erst.SHA256);
  EXPECT_EQ(zweit.Mtime, erst.Mtime);

  // New options that enter the fingerprint: checked again, then cached again.
  Optionen o;
  o.MaxGroesse = 1000;
  engine_->SetzeOptionen(o);
  EXPECT_FALSE(pruefe().AusCache);
  EXPECT_TRUE(pruefe().AusCache);
}

TEST_F(EngineCacheTest, BeruehrteDateiWirdNeuGeprueft) {
  ASSERT_FALSE(pruefe().AusCache);
  ASSERT_TRUE(pruefe().AusCache);
  // Moving the modification time 5 seconds forward must force a fresh read, after which the new
  // state is cached.
  struct timespec t = status().st_mtim;
  t.tv_sec += 5;
  setzeMtime(t);
  EXPECT_FALSE(pruefe().AusCache);
  EXPECT_TRUE(pruefe().AusCache);
}

// The owner changes the content and sets the modification time back; the
// change time still moves, so the file is read again.
TEST_F(EngineCacheTest, ZurueckgesetzteMtimeWirdErkannt) {
  Ergebnis erst = pruefe();
  ASSERT_TRUE(pruefe().AusCache);
  const struct stat vorher = status();
  // The loop rewrites the file and restores its mtime until the change time visibly differs,
  // retrying up to 1000 times 2 ms apart. This covers coarse filesystem timestamps.
  for (int versuch = 0; versuch < 1000; ++versuch) {
    schreibe("Sehr geehrte Damen und HERREN");  // same size
    setzeMtime(vorher.st_mtim);
    const struct stat nachher = status();
    if (nachher.st_ctim.tv_sec != vorher.st_ctim.tv_sec || nachher.st_ctim.tv_nsec != vorher.st_ctim.tv_nsec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the clock has not ticked yet
  }
  ASSERT_EQ(status().st_size, vorher.st_size);
  Ergebnis r = pruefe();
  EXPECT_FALSE(r.AusCache);
  // The file is read again: the mtime is the old one, but the digest is that of the new text.
  EXPECT_EQ(r.Mtime, erst.Mtime);
  EXPECT_NE(r.SHA256, erst.SHA256);
  EXPECT_EQ(r.SHA256, basis::Sha256Hex("Sehr geehrte Damen und HERREN"));
}

// A file excluded by its digest is not remembered as clean: once the
// exclusion is withdrawn it is read again.
TEST_F(EngineCacheTest, DigestAusnahmeWirdNichtGemerkt) {
  Optionen o;
  o.AusnahmeHashes = {basis::Sha256Hex("Sehr geehrte Damen und Herren")};
  engine_->SetzeOptionen(o);
  // Both checks report the exclusion, so the second one is not served as a clean cached result
  // either.
  EXPECT_EQ(pruefe().Uebersprungen, "ausnahme");
  EXPECT_EQ(pruefe().Uebersprungen, "ausnahme");
  engine_->SetzeOptionen(Optionen{});
  Ergebnis r = pruefe();
  EXPECT_FALSE(r.AusCache);
  EXPECT_EQ(r.Uebersprungen, "");
}

TEST_F(EngineCacheTest, CacheBleibtNachSchliessen) {
  ASSERT_FALSE(pruefe().AusCache);
  // The entry must survive the engine closing and both handles being dropped, and a newly opened
  // cache must still hold it.
  engine_->Schliessen();
  engine_.reset();
  cache_.reset();
  engine_ = Engine::Neu(oeffne());
  EXPECT_TRUE(pruefe().AusCache);
}

}  // namespace
}  // namespace norva::engine
