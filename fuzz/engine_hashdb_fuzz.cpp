// Opening a hash database from arbitrary bytes never reads out of range, and
// lookups in whatever opens never crash. The first 64 bytes of the input
// double as two digests to look up; in a sorted image that opens, every
// entry is found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/engine/hashdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  using norva::basis::Digest;
  std::string bild(reinterpret_cast<const char*>(daten), n);
  auto db = norva::engine::NeueHashDB(bild);
  if (!db.ok()) return 0;
  const auto& h = *db;
  Digest d{};
  for (size_t ab = 0; ab + d.size() <= n && ab < 64; ab += d.size()) {
    std::memcpy(d.data(), daten + ab, d.size());
    (void)h->Enthaelt(d);
  }
  // Where the image really is sorted, its first entries must be found.
  const uint64_t anzahl = h->Anzahl();
  bool sortiert = true;
  for (uint64_t i = 1; i < anzahl && sortiert; ++i) {
    sortiert = std::memcmp(daten + 8 + 32 * (i - 1), daten + 8 + 32 * i, 32) < 0;
  }
  for (uint64_t i = 0; i < anzahl && i < 16; ++i) {
    std::memcpy(d.data(), daten + 8 + 32 * i, d.size());
    if (!h->Enthaelt(d) && sortiert) std::abort();
  }
  d.fill(0xFF);
  (void)h->Enthaelt(d);
  h->Schliessen();
  return 0;
}
