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
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norva::engine {

const basis::Fehler ErrCacheDefekt = basis::Fehler::Neu("Cache-Datei defekt oder nicht zu öffnen");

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

// Read connections kept for reuse; more are closed after use.
constexpr size_t kLeserVorrat = 16;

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

// One connection to the file with its prepared statements. Used by one
// thread at a time.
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

basis::Fehler defekt(const std::string& pfad, const basis::Fehler& ursache) {
  return basis::Fehler::Umhuellt("Cache " + pfad + ": " + ursache.Meldung(), ErrCacheDefekt);
}

basis::Status fuehreAus(sqlite3* db, const char* sql) {
  char* meldung = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &meldung) != SQLITE_OK) {
    std::string m = meldung ? meldung : sqlite3_errmsg(db);
    sqlite3_free(meldung);
    return basis::Fehler::Neu("Cache: " + std::string(sql) + ": " + m);
  }
  return basis::Status::Ok();
}

basis::Status bereite(Verbindung& v, const char* sql, Stmt& ziel) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(v.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return sqlFehler(v.db, sql);
  }
  ziel.reset(s);
  return basis::Status::Ok();
}

// Opens one connection. The writer creates the file (mode 0600), switches
// the journal to WAL and creates the table in one write transaction; readers
// only prepare their lookup.
basis::Resultat<std::unique_ptr<Verbindung>> verbinde(const std::string& pfad, bool schreiber) {
  auto v = std::make_unique<Verbindung>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (schreiber ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(pfad.c_str(), &v->db, flags, nullptr) != SQLITE_OK) return sqlFehler(v->db, "öffnen");
  sqlite3_busy_timeout(v->db, 2000);
  sqlite3_extended_result_codes(v->db, 1);
  if (auto s = fuehreAus(v->db, "PRAGMA synchronous=OFF"); !s) return s.fehler();
  if (schreiber) {
    if (auto s = fuehreAus(v->db, "PRAGMA journal_mode=WAL"); !s) return s.fehler();
    if (auto s = fuehreAus(v->db,
                           "BEGIN IMMEDIATE;"
                           "CREATE TABLE IF NOT EXISTS ergebnisse ("
                           "schluessel BLOB PRIMARY KEY NOT NULL, wert BLOB NOT NULL) WITHOUT ROWID;"
                           "COMMIT");
        !s) {
      (void)fuehreAus(v->db, "ROLLBACK");
      return s.fehler();
    }
    if (auto s = bereite(*v, "INSERT OR REPLACE INTO ergebnisse (schluessel, wert) VALUES (?1, ?2)", v->schreib);
        !s) {
      return s.fehler();
    }
    if (auto s = bereite(*v, "DELETE FROM ergebnisse WHERE schluessel = ?1", v->loesch); !s) return s.fehler();
    if (auto s = bereite(*v, "BEGIN IMMEDIATE", v->beginn); !s) return s.fehler();
    if (auto s = bereite(*v, "COMMIT", v->ende); !s) return s.fehler();
    if (auto s = bereite(*v, "ROLLBACK", v->zurueck); !s) return s.fehler();
  }
  if (auto s = bereite(*v, "SELECT wert FROM ergebnisse WHERE schluessel = ?1", v->lies); !s) return s.fehler();
  return v;
}

bool schritt(sqlite3_stmt* s, int erwartet) {
  Zuruecksetzen z(s);
  return sqlite3_step(s) == erwartet;
}

class SqliteCache final : public Cache {
 public:
  SqliteCache(std::string pfad, std::unique_ptr<Verbindung> schreiber, CacheUhr uhr)
      : pfad_(std::move(pfad)), schreiber_(std::move(schreiber)), uhr_(std::move(uhr)) {}

  ~SqliteCache() override { (void)Schliessen(); }

  CacheTreffer Hole(const std::string& pfad, int64_t groesse, int64_t mtime, uint64_t kennung) override {
    const Schluessel k = basis::Sha256(pfad);
    {
      std::lock_guard l(mu_);
      auto it = offen_.find(k);
      if (it != offen_.end()) return pruefeWert(it->second.data(), it->second.size(), groesse, mtime, kennung);
      // Taken by a write that has not committed yet: still answered here.
      if (schreibend_) {
        auto w = schreibend_->find(k);
        if (w != schreibend_->end()) {
          return pruefeWert(w->second.data(), w->second.size(), groesse, mtime, kennung);
        }
      }
    }
    std::optional<Wert> gelesen = liesGespeichert(k);
    if (!gelesen) return {};
    return pruefeWert(gelesen->data(), gelesen->size(), groesse, mtime, kennung);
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
    // A checking thread does not wait behind a write that is running: the
    // entries stay pending and the next Merke tries again.
    if (faellig) (void)schreibe(false);
  }

  void Vergiss(const std::string& pfad) override {
    const Schluessel k = basis::Sha256(pfad);
    std::shared_lock z(zustandMu_);
    // Holding the write lock keeps a batch that already took this entry from
    // writing it back after the delete.
    std::unique_lock s(schreibMu_, std::defer_lock);
    if (!geschlossen_) s.lock();
    {
      std::lock_guard l(mu_);
      offen_.erase(k);
    }
    if (geschlossen_) return;
    sqlite3_stmt* st = schreiber_->loesch.get();
    Zuruecksetzen zr(st);
    sqlite3_bind_blob(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
    (void)sqlite3_step(st);  // a failed delete leaves an entry that goes stale
  }

  basis::Status Schreiben() override { return schreibe(true); }

  basis::Status Schliessen() override {
    std::unique_lock z(zustandMu_);
    if (geschlossen_) return basis::Status::Ok();
    Offen genommen;
    {
      std::lock_guard l(mu_);
      genommen.swap(offen_);
      letzte_ = jetzt();
    }
    basis::Status st = schreibeStapel(genommen);
    {
      std::lock_guard p(leserMu_);
      leser_.clear();
    }
    // Flush on the way out: sync the log, copy it into the file and sync that.
    (void)fuehreAus(schreiber_->db, "PRAGMA synchronous=FULL");
    if (auto s = fuehreAus(schreiber_->db, "PRAGMA wal_checkpoint(TRUNCATE)"); !s && st) st = s;
    schreiber_.reset();
    geschlossen_.store(true, std::memory_order_release);
    return st;
  }

 private:
  std::chrono::steady_clock::time_point jetzt() const {
    return uhr_ ? uhr_() : std::chrono::steady_clock::now();
  }

  // Takes the pending entries and writes them in one transaction. Without
  // `warten` nothing happens while another write is running.
  basis::Status schreibe(bool warten) {
    std::shared_lock z(zustandMu_);
    if (geschlossen_) return basis::Status::Ok();
    std::unique_lock s(schreibMu_, std::defer_lock);
    if (warten) {
      s.lock();
    } else if (!s.try_lock()) {
      return basis::Status::Ok();
    }
    auto genommen = std::make_shared<Offen>();
    {
      std::lock_guard l(mu_);
      genommen->swap(offen_);
      letzte_ = jetzt();
      if (!genommen->empty()) schreibend_ = genommen;
    }
    basis::Status st = schreibeStapel(*genommen);
    {
      std::lock_guard l(mu_);
      schreibend_.reset();
    }
    return st;
  }

  // Caller holds schreibMu_ or zustandMu_ exclusively.
  basis::Status schreibeStapel(const Offen& eintraege) {
    if (eintraege.empty()) return basis::Status::Ok();
    Verbindung& v = *schreiber_;
    if (!schritt(v.beginn.get(), SQLITE_DONE)) return sqlFehler(v.db, "Schreibtransaktion beginnen");
    for (const auto& [k, w] : eintraege) {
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

  std::optional<Wert> liesGespeichert(const Schluessel& k) {
    std::shared_lock z(zustandMu_);
    if (geschlossen_) return std::nullopt;
    std::unique_ptr<Verbindung> v = nimmLeser();
    if (!v) return std::nullopt;
    std::optional<Wert> w;
    {
      sqlite3_stmt* st = v->lies.get();
      Zuruecksetzen zr(st);
      sqlite3_bind_blob(st, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      if (sqlite3_step(st) == SQLITE_ROW) {
        const void* p = sqlite3_column_blob(st, 0);
        const int n = sqlite3_column_bytes(st, 0);
        if (p != nullptr && n == static_cast<int>(kCacheWertLaenge)) {
          w.emplace();
          std::memcpy(w->data(), p, kCacheWertLaenge);
        }
      }
    }
    gibLeser(std::move(v));
    return w;
  }

  // Caller holds zustandMu_ shared.
  std::unique_ptr<Verbindung> nimmLeser() {
    {
      std::lock_guard p(leserMu_);
      if (!leser_.empty()) {
        auto v = std::move(leser_.back());
        leser_.pop_back();
        return v;
      }
    }
    auto v = verbinde(pfad_, false);
    if (!v.ok()) return nullptr;
    return std::move(v).wert();
  }

  void gibLeser(std::unique_ptr<Verbindung> v) {
    std::lock_guard p(leserMu_);
    if (leser_.size() < kLeserVorrat) leser_.push_back(std::move(v));
  }

  const std::string pfad_;

  // Lifecycle: shared by every store access, exclusive while closing.
  std::shared_mutex zustandMu_;
  std::atomic<bool> geschlossen_{false};

  // The single writer connection; one write transaction at a time.
  std::mutex schreibMu_;
  std::unique_ptr<Verbindung> schreiber_;

  std::mutex leserMu_;
  std::vector<std::unique_ptr<Verbindung>> leser_;

  // Guards offen_, letzte_ and schreibend_ only; never held during a
  // transaction.
  std::mutex mu_;
  Offen offen_;
  std::optional<std::chrono::steady_clock::time_point> letzte_;
  // The entries of the write in progress (one at a time), until it ends.
  std::shared_ptr<const Offen> schreibend_;

  const CacheUhr uhr_;
};

// Creates the file with mode 0600 if it is missing; SQLite keeps the mode
// of the file for its journal files.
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
  if (pfad.empty()) return defekt(pfad, basis::Fehler::Neu("leerer Pfad"));
  if (auto s = legeAn(pfad); !s) return defekt(pfad, s.fehler());
  auto v = verbinde(pfad, true);
  if (!v.ok()) return defekt(pfad, v.fehler());
  return std::shared_ptr<Cache>(std::make_shared<SqliteCache>(pfad, std::move(v).wert(), std::move(uhr)));
}

basis::Resultat<std::shared_ptr<Cache>> ErneuereCache(const std::string& pfad, CacheUhr uhr) {
  for (const char* endung : {"", "-wal", "-shm", "-journal"}) {
    const std::string p = pfad + endung;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      return defekt(pfad, basis::SystemFehler("löschen " + p, errno));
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
