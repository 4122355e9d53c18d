#include "agent/engine/cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace norva::engine {

const basis::Fehler ErrCacheDefekt = basis::Fehler::Neu("Cache-Datei defekt oder nicht zu öffnen");
const basis::Fehler ErrCacheBelegt = basis::Fehler::Neu("Cache-Datei von einer anderen Verbindung belegt");

namespace {

using Schluessel = basis::Digest;
using Wert = std::array<uint8_t, kCacheWertLaenge>;

struct SchluesselHash {
  size_t operator()(const Schluessel& k) const {
    size_t h;
    std::memcpy(&h, k.data(), sizeof h);  // the key is a digest already
    return h;
  }
};

using Offen = std::unordered_map<Schluessel, Wert, SchluesselHash>;

void schreibeLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t liesLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

Wert baueWert(int64_t groesse, int64_t mtime, uint64_t kennung, bool cloud, const basis::Digest& sha256) {
  Wert w{};
  schreibeLE64(w.data(), static_cast<uint64_t>(groesse));
  schreibeLE64(w.data() + 8, static_cast<uint64_t>(mtime));
  schreibeLE64(w.data() + 16, kennung);
  w[24] = cloud ? 1 : 0;
  std::memcpy(w.data() + 25, sha256.data(), sha256.size());
  return w;
}

// The answer for a stored value: found only when the value is whole and
// size, time and fingerprint all agree.
CacheTreffer pruefeWert(const uint8_t* w, size_t n, int64_t groesse, int64_t mtime, uint64_t kennung) {
  CacheTreffer t;
  if (w == nullptr || n != kCacheWertLaenge) return t;
  if (static_cast<int64_t>(liesLE64(w)) != groesse || static_cast<int64_t>(liesLE64(w + 8)) != mtime ||
      liesLE64(w + 16) != kennung) {
    return t;
  }
  t.gefunden = true;
  t.cloud = w[24] == 1;
  std::memcpy(t.sha256.data(), w + 25, t.sha256.size());
  return t;
}

struct StmtLoescher {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtLoescher>;

// Resets a statement (and drops its bindings) when the scope ends, so bound
// buffers on the stack never outlive their use.
class Zuruecksetzen {
 public:
  explicit Zuruecksetzen(sqlite3_stmt* s) : s_(s) {}
  ~Zuruecksetzen() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Zuruecksetzen(const Zuruecksetzen&) = delete;
  Zuruecksetzen& operator=(const Zuruecksetzen&) = delete;

 private:
  sqlite3_stmt* s_;
};

// The connection to the file with its prepared statements.
class Verbindung {
 public:
  ~Verbindung() {
    lies.reset();
    schreib.reset();
    loesch.reset();
    beginn.reset();
    ende.reset();
    zurueck.reset();
    if (db) sqlite3_close_v2(db);
  }

  sqlite3* db = nullptr;
  Stmt lies, schreib, loesch, beginn, ende, zurueck;
};

basis::Fehler sqlFehler(sqlite3* db, const std::string& was) {
  return basis::Fehler::Neu("Cache: " + was + ": " + (db ? sqlite3_errmsg(db) : "kein Speicher"));
}

bool belegt(sqlite3* db) {
  const int c = db ? (sqlite3_errcode(db) & 0xff) : SQLITE_OK;
  return c == SQLITE_BUSY || c == SQLITE_LOCKED;
}

// An error while opening: ErrCacheBelegt when another connection holds the
// file, else ErrCacheDefekt.
basis::Fehler oeffnenFehler(const std::string& pfad, sqlite3* db, const std::string& meldung) {
  return basis::Fehler::Umhuellt("Cache " + pfad + ": " + meldung, belegt(db) ? ErrCacheBelegt : ErrCacheDefekt);
}

bool fuehreAus(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool bereite(Verbindung& v, const char* sql, Stmt& ziel) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(v.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return false;
  }
  ziel.reset(s);
  return true;
}

// Opens the file (created beforehand with mode 0600), takes it for this
// connection alone, creates the table in one write transaction and prepares
// the statements.
basis::Resultat<std::unique_ptr<Verbindung>> verbinde(const std::string& pfad) {
  auto v = std::make_unique<Verbindung>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(pfad.c_str(), &v->db, flags, nullptr) != SQLITE_OK) {
    return oeffnenFehler(pfad, v->db, v->db ? sqlite3_errmsg(v->db) : "kein Speicher");
  }
  sqlite3_extended_result_codes(v->db, 1);
  sqlite3_busy_timeout(v->db, 2000);
  // Exclusive: the lock taken by the first transaction is kept until the
  // file is closed, so lookups need no file locking and keep their pages.
  const char* const einstellungen[] = {
      "PRAGMA locking_mode=EXCLUSIVE",
      "PRAGMA synchronous=OFF",
      "PRAGMA cache_size=-8192",
  };
  for (const char* sql : einstellungen) {
    if (!fuehreAus(v->db, sql)) return oeffnenFehler(pfad, v->db, sqlite3_errmsg(v->db));
  }
  if (!fuehreAus(v->db,
                 "BEGIN IMMEDIATE;"
                 "CREATE TABLE IF NOT EXISTS ergebnisse ("
                 "schluessel BLOB PRIMARY KEY NOT NULL, wert BLOB NOT NULL) WITHOUT ROWID;"
                 "COMMIT")) {
    basis::Fehler f = oeffnenFehler(pfad, v->db, sqlite3_errmsg(v->db));
    (void)fuehreAus(v->db, "ROLLBACK");
    return f;
  }
  if (!bereite(*v, "SELECT wert FROM ergebnisse WHERE schluessel = ?1", v->lies) ||
      !bereite(*v, "INSERT OR REPLACE INTO ergebnisse (schluessel, wert) VALUES (?1, ?2)", v->schreib) ||
      !bereite(*v, "DELETE FROM ergebnisse WHERE schluessel = ?1", v->loesch) ||
      !bereite(*v, "BEGIN IMMEDIATE", v->beginn) || !bereite(*v, "COMMIT", v->ende) ||
      !bereite(*v, "ROLLBACK", v->zurueck)) {
    return oeffnenFehler(pfad, v->db, sqlite3_errmsg(v->db));
  }
  return v;
}

bool schritt(sqlite3_stmt* s, int erwartet) {
  Zuruecksetzen z(s);
  return sqlite3_step(s) == erwartet;
}

// Flushes a file's data to the disk.
void syncDatei(const std::string& pfad) {
  int fd = ::open(pfad.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

class SqliteCache final : public Cache {
 public:
  SqliteCache(std::string pfad, std::unique_ptr<Verbindung> v, CacheUhr uhr)
      : pfad_(std::move(pfad)), v_(std::move(v)), uhr_(std::move(uhr)) {}

  ~SqliteCache() override { (void)Schliessen(); }

  CacheTreffer Hole(const std::string& pfad, int64_t groesse, int64_t mtime, uint64_t kennung) override {
    const Schluessel k = basis::Sha256(pfad);
    {
      std::lock_guard l(mu_);
      auto it = offen_.find(k);
      if (it != offen_.end()) return pruefeWert(it->second.data(), it->second.size(), groesse, mtime, kennung);
    }
    // An entry taken by a running write is found once that write committed:
    // the write holds speicherMu_ until then.
    std::lock_guard s(speicherMu_);
    if (!v_) return {};
    sqlite3_stmt* st = v_->lies.get();
    Zuruecksetzen zr(st);
    sqlite3_bind_blob(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) return {};  // absent, or a failed read: a miss
    const void* w = sqlite3_column_blob(st, 0);
    const int n = sqlite3_column_bytes(st, 0);
    return pruefeWert(static_cast<const uint8_t*>(w), n < 0 ? 0 : static_cast<size_t>(n), groesse, mtime,
                      kennung);
  }

  void Merke(const std::string& pfad, int64_t groesse, int64_t mtime, uint64_t kennung, bool cloud,
             const basis::Digest& sha256) override {
    if (geschlossen_.load(std::memory_order_acquire)) return;
    const Schluessel k = basis::Sha256(pfad);
    const Wert w = baueWert(groesse, mtime, kennung, cloud, sha256);
    bool faellig;
    {
      std::lock_guard l(mu_);
      offen_.insert_or_assign(k, w);
      faellig = offen_.size() >= kCacheStapel || !letzte_ || jetzt() - *letzte_ > kCacheIntervall;
    }
    // A checking thread does not queue behind a write that is running: the
    // entries stay pending and the next Merke tries again.
    if (faellig) (void)schreibe(false);
  }

  void Vergiss(const std::string& pfad) override {
    const Schluessel k = basis::Sha256(pfad);
    // Under speicherMu_ no write is between taking its entries and its
    // commit, so none can put this entry back after the delete.
    std::lock_guard s(speicherMu_);
    {
      std::lock_guard l(mu_);
      offen_.erase(k);
    }
    if (!v_) return;
    sqlite3_stmt* st = v_->loesch.get();
    Zuruecksetzen zr(st);
    sqlite3_bind_blob(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    (void)sqlite3_step(st);  // a failed delete leaves an entry that goes stale
  }

  basis::Status Schreiben() override { return schreibe(true); }

  basis::Status Schliessen() override {
    std::lock_guard w(schreibMu_);
    std::lock_guard s(speicherMu_);
    if (!v_) return basis::Status::Ok();
    geschlossen_.store(true, std::memory_order_release);
    basis::Status st = schreibeOffene();
    v_.reset();
    syncDatei(pfad_);
    return st;
  }

 private:
  std::chrono::steady_clock::time_point jetzt() const {
    return uhr_ ? uhr_() : std::chrono::steady_clock::now();
  }

  // Without `warten` nothing happens while another write is running.
  basis::Status schreibe(bool warten) {
    std::unique_lock w(schreibMu_, std::defer_lock);
    if (warten) {
      w.lock();
    } else if (!w.try_lock()) {
      return basis::Status::Ok();
    }
    std::lock_guard s(speicherMu_);
    if (!v_) return basis::Status::Ok();
    return schreibeOffene();
  }

  // Takes the pending entries and writes them in one transaction. Caller
  // holds schreibMu_ and speicherMu_.
  basis::Status schreibeOffene() {
    Offen genommen;
    {
      std::lock_guard l(mu_);
      genommen.swap(offen_);
      letzte_ = jetzt();
    }
    if (genommen.empty()) return basis::Status::Ok();
    Verbindung& v = *v_;
    if (!schritt(v.beginn.get(), SQLITE_DONE)) return sqlFehler(v.db, "Schreibtransaktion beginnen");
    for (const auto& [k, w] : genommen) {
      sqlite3_stmt* st = v.schreib.get();
      Zuruecksetzen zr(st);
      sqlite3_bind_blob(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 2, w.data(), static_cast<int>(w.size()), SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        basis::Fehler f = sqlFehler(v.db, "schreiben");
        (void)schritt(v.zurueck.get(), SQLITE_DONE);
        return f;
      }
    }
    if (!schritt(v.ende.get(), SQLITE_DONE)) {
      basis::Fehler f = sqlFehler(v.db, "Schreibtransaktion abschliessen");
      (void)schritt(v.zurueck.get(), SQLITE_DONE);
      return f;
    }
    return basis::Status::Ok();
  }

  const std::string pfad_;

  // One write at a time; a write triggered by Merke only tries it.
  std::mutex schreibMu_;

  // The connection (absent once closed); held for every statement and for a
  // whole write transaction.
  std::mutex speicherMu_;
  std::unique_ptr<Verbindung> v_;
  std::atomic<bool> geschlossen_{false};

  // Guards offen_ and letzte_ only; never held during a statement.
  std::mutex mu_;
  Offen offen_;
  std::optional<std::chrono::steady_clock::time_point> letzte_;

  const CacheUhr uhr_;
};

// Creates the file with mode 0600 if it is missing; SQLite gives its
// journal the mode of the file.
basis::Status legeAn(const std::string& pfad) {
  int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return basis::Status::Ok();
  }
  if (errno == EEXIST) return basis::Status::Ok();
  return basis::SystemFehler("anlegen " + pfad, errno);
}

}  // namespace

basis::Resultat<std::shared_ptr<Cache>> OeffneCache(const std::string& pfad, CacheUhr uhr) {
  if (pfad.empty()) return basis::Fehler::Umhuellt("Cache: leerer Pfad", ErrCacheDefekt);
  if (auto s = legeAn(pfad); !s) return basis::Fehler::Umhuellt("Cache: " + s.fehler().Meldung(), ErrCacheDefekt);
  auto v = verbinde(pfad);
  if (!v.ok()) return v.fehler();
  return std::shared_ptr<Cache>(std::make_shared<SqliteCache>(pfad, std::move(v).wert(), std::move(uhr)));
}

basis::Resultat<std::shared_ptr<Cache>> ErneuereCache(const std::string& pfad, CacheUhr uhr) {
  for (const char* endung : {"", "-wal", "-shm", "-journal"}) {
    const std::string p = pfad + endung;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      return basis::Fehler::Umhuellt("Cache: " + basis::SystemFehler("löschen " + p, errno).Meldung(),
                                     ErrCacheDefekt);
    }
  }
  return OeffneCache(pfad, std::move(uhr));
}

basis::Resultat<std::shared_ptr<Cache>> OeffneCacheOderNeu(const std::string& pfad, CacheUhr uhr) {
  auto c = OeffneCache(pfad, uhr);
  if (c.ok() || !c.fehler().Ist(ErrCacheDefekt)) return c;
  return ErneuereCache(pfad, std::move(uhr));
}

}  // namespace norva::engine
