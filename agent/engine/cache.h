// Result cache: clean verdicts of unchanged files.
//
// One entry per path (the key is the SHA-256 of the path's bytes exactly as
// passed in). The 57-byte value holds size, time, engine fingerprint, the
// cloud-candidate flag and the content digest; `Hole` finds an entry only when
// size, time and fingerprint all equal the given ones, so a changed file or a
// new fingerprint is simply a miss. The engine passes as time the later of the
// modification and change time.
//
// New entries are kept in memory and written in batches: when 2,000 are
// pending or more than 30 seconds passed since the last write (the first entry
// after opening is written at once), and on `Schreiben`/`Schliessen`. A lookup
// of a pending entry touches no disk. Store errors after opening are
// swallowed: a failed read is a miss, a failed write loses its batch.
//
// All operations are safe from any number of threads. The in-memory map has
// its own mutex, which is never held during a statement; the store runs one
// statement or write transaction at a time.
//
// The store is SQLite: table "ergebnisse" in one file, created with mode
// 0600, busy timeout 2 s, no sync per commit (the file is flushed when it is
// closed). The open cache holds the file's lock until it is closed, so a
// second opener waits 2 s and fails with `ErrCacheBelegt`. A file that
// cannot be opened or is damaged makes `OeffneCache` fail with
// `ErrCacheDefekt`; the owner then deletes and recreates it with
// `ErneuereCache` (or `OeffneCacheOderNeu`). Damage found later only turns
// lookups into misses and loses writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/basis/krypto.h"

namespace norva::engine {

struct CacheTreffer {
  bool cloud = false;
  bool gefunden = false;
  basis::Digest sha256{};
};

class Cache {
 public:
  virtual ~Cache() = default;
  virtual CacheTreffer Hole(const std::string& pfad, int64_t groesse, int64_t mtime, uint64_t kennung) = 0;
  virtual void Merke(const std::string& pfad, int64_t groesse, int64_t mtime, uint64_t kennung, bool cloud,
                     const basis::Digest& sha256) = 0;
  virtual void Vergiss(const std::string& pfad) = 0;
  // Writes the pending entries; an error means that batch is lost.
  virtual basis::Status Schreiben() = 0;
  // Writes the pending entries, flushes the file and closes it. Later calls
  // answer misses and write nothing.
  virtual basis::Status Schliessen() = 0;
};

// The cache file cannot be opened or is damaged; delete and recreate it.
extern const basis::Fehler ErrCacheDefekt;
// Another connection (another process) holds the cache file; leave it be.
extern const basis::Fehler ErrCacheBelegt;

// Size of a stored value and the batching limits.
inline constexpr size_t kCacheWertLaenge = 57;
inline constexpr size_t kCacheStapel = 2000;
inline constexpr std::chrono::seconds kCacheIntervall{30};

// Clock for the batching interval; tests pass their own.
using CacheUhr = std::function<std::chrono::steady_clock::time_point()>;

// Opens (or creates) the cache file. A failure wraps ErrCacheBelegt or
// ErrCacheDefekt.
basis::Resultat<std::shared_ptr<Cache>> OeffneCache(const std::string& pfad, CacheUhr uhr = {});

// Deletes the cache file (with its journal files) and creates it anew.
basis::Resultat<std::shared_ptr<Cache>> ErneuereCache(const std::string& pfad, CacheUhr uhr = {});

// Opens the cache file; if it is unusable (ErrCacheDefekt, not when it is
// busy), deletes it and tries once more.
basis::Resultat<std::shared_ptr<Cache>> OeffneCacheOderNeu(const std::string& pfad, CacheUhr uhr = {});

}  // namespace norva::engine
