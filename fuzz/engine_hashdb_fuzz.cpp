// Opening a hash database from arbitrary bytes never reads out of range, and
// lookups in whatever opens never crash.
//
// Each input is used twice: as a whole image (small, one index block; in a
// sorted image that opens, every entry must be found), and as a patch over a
// valid image of three index blocks (first four bytes: offset, fifth byte:
// bit 0 cuts the image after the patch), which reaches the multi-block
// paths that small inputs cannot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/krypto.h"
#include "agent/engine/formate/leser.h"
#include "agent/engine/hashdb.h"

namespace {

using norva::basis::Digest;

void sucheEinige(const norva::engine::HashDB& db, const uint8_t* daten, size_t n) {
  Digest d{};
  for (size_t ab = 0; ab + d.size() <= n && ab < 96; ab += d.size()) {
    std::memcpy(d.data(), daten + ab, d.size());
    (void)db.Enthaelt(d);
  }
  d.fill(0xFF);
  (void)db.Enthaelt(d);
}

void ganzesBild(const uint8_t* daten, size_t n) {
  auto db = norva::engine::NeueHashDB(std::string(reinterpret_cast<const char*>(daten), n));
  if (!db.ok()) return;
  const auto& h = **db;
  sucheEinige(h, daten, n);
  const uint64_t anzahl = h.Anzahl();
  bool sortiert = true;
  for (uint64_t i = 1; i < anzahl && sortiert; ++i) {
    sortiert = std::memcmp(daten + 8 + 32 * (i - 1), daten + 8 + 32 * i, 32) < 0;
  }
  Digest d;
  for (uint64_t i = 0; i < anzahl && i < 16; ++i) {
    std::memcpy(d.data(), daten + 8 + 32 * i, d.size());
    if (!h.Enthaelt(d) && sortiert) std::abort();
  }
}

const std::string& grundBild() {
  static const std::string bild = [] {
    std::vector<Digest> v;
    for (uint32_t i = 0; i < 9000; ++i) {
      v.push_back(norva::basis::Sha256(std::string_view(reinterpret_cast<const char*>(&i), sizeof i)));
    }
    return norva::engine::BaueHashDatei(std::move(v));
  }();
  return bild;
}

void geflickt(const uint8_t* daten, size_t n) {
  if (n < 5) return;
  const std::string& grund = grundBild();
  // One working copy, patched and restored per input (no large allocation
  // per run).
  static std::string arbeit = grund;
  uint32_t off = 0;
  std::memcpy(&off, daten, 4);
  const size_t ab = off % arbeit.size();
  const size_t laenge = std::min(n - 5, arbeit.size() - ab);
  std::memcpy(arbeit.data() + ab, daten + 5, laenge);
  const size_t groesse = (daten[4] & 1) ? ab + laenge : arbeit.size();
  {
    auto leser =
        std::make_shared<norva::engine::formate::SpeicherLeser>(std::string_view(arbeit).substr(0, groesse));
    auto db = norva::engine::NeueHashDB(leser, static_cast<int64_t>(groesse));
    if (db.ok()) {
      const auto& h = **db;
      Digest d;
      for (uint64_t i : {0u, 1u, 2000u, 4095u, 4096u, 4097u, 6000u, 8191u, 8192u, 8999u}) {
        std::memcpy(d.data(), grund.data() + 8 + 32 * i, d.size());
        (void)h.Enthaelt(d);
      }
      sucheEinige(h, daten + 5, n - 5);
    }
  }
  std::memcpy(arbeit.data() + ab, grund.data() + ab, laenge);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  ganzesBild(daten, n);
  geflickt(daten, n);
  return 0;
}
