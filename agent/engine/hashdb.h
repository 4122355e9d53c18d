// Hash database: a sorted file of SHA-256 digests ("hashes.bin").
//
// File format (integers little-endian):
//   0   4       magic "NSH1"
//   4   4       N, number of entries, unsigned 32-bit
//   8   32 × N  raw digests, ascending by their bytes, no duplicates
// The file is exactly 8 + 32 × N bytes long.
//
// Only a sparse index stays in memory: every 4,096th entry (0, 4096, …),
// 32 bytes per 4,096 digests. A lookup is one binary search in the index and
// a search within one block of at most 4,096 entries on the reader, with at
// most 13 positional reads: first one read of up to 256 entries around the
// place where the digest is expected (digests are spread evenly, so this
// settles nearly every lookup), then a binary search of 32-byte reads on the
// side that read ruled out. Opening checks the header, that the size
// fits the count, and the order of the sampled entries (entries between two
// samples are not checked; an out-of-order block may make lookups in it miss).
//
// A database is immutable once opened. Lookups from any number of threads run
// at the same time; they use positional reads and share no file position.
// A read error during a lookup (for example a file that shrank) answers
// false. `Schliessen` may run while lookups of an older signature set are
// still going on: it waits for them, and lookups after it answer false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/krypto.h"
#include "agent/engine/formate/leser.h"

namespace norva::engine {

// The format errors, with their fixed texts; callers recognise them with
// `Ist`.
extern const basis::Fehler ErrHashFalscherKopf;   // "hashes.bin: falscher Kopf"
extern const basis::Fehler ErrHashGroesse;        // "hashes.bin: Größe passt nicht zur Anzahl"
extern const basis::Fehler ErrHashNichtSortiert;  // "hashes.bin: nicht sortiert"
// The reader ended before the header or a sampled entry was complete.
extern const basis::Fehler ErrHashDateiende;  // "hashes.bin: unerwartetes Dateiende"

inline constexpr uint64_t kHashKopf = 8;
inline constexpr uint64_t kHashEintrag = 32;
inline constexpr uint64_t kHashIndexAbstand = 4096;

class HashDB {
 public:
  virtual ~HashDB() = default;
  // True if the digest is in the database. Safe from many threads at once.
  virtual bool Enthaelt(const basis::Digest& d) const = 0;
  virtual uint64_t Anzahl() const = 0;
  // Closes the file, if the database was opened from one. Idempotent.
  virtual void Schliessen() = 0;
};

// Opens a database file read-only; the size is taken from the open file,
// which stays open for the life of the database. On any error it is closed.
basis::Resultat<std::shared_ptr<HashDB>> OeffneHashDB(const std::string& pfad);
// A database over an in-memory image of the file format.
basis::Resultat<std::shared_ptr<HashDB>> NeueHashDB(std::string bild);
// A database over a random-access reader whose content is `groesse` bytes
// long. The reader must be safe for concurrent positional reads.
basis::Resultat<std::shared_ptr<HashDB>> NeueHashDB(std::shared_ptr<const formate::Leser> leser,
                                                    int64_t groesse);

// The file image for a list of digests (sorted and deduplicated here).
std::string BaueHashDatei(std::vector<basis::Digest> digests);
// The file image for a list of hexadecimal digests (either case, no spaces).
// A text that is not 64 hexadecimal digits fails with "ungültiger Hash "
// followed by the text as given.
basis::Resultat<std::string> BaueHashDatei(const std::vector<std::string>& hexDigests);

}  // namespace norva::engine
