// Hash database of 1,000,000 digests: opening, the memory an open database
// keeps, and lookups per second for hits and misses (from the file with
// positional reads, and from an in-memory image).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"
#include "agent/engine/hashdb.h"

namespace {

using norva::basis::Digest;
namespace engine = norva::engine;

constexpr uint32_t kAnzahl = 1000000;
constexpr size_t kProben = 1 << 16;

Digest digestVon(uint32_t i, uint32_t salz) {
  char roh[8];
  std::memcpy(roh, &i, 4);
  std::memcpy(roh + 4, &salz, 4);
  return norva::basis::Sha256(std::string_view(roh, sizeof roh));
}

// The database file, made once per run and removed at exit.
struct Daten {
  std::string ordner;
  std::string pfad;
  std::string bild;
  std::vector<Digest> treffer;  // entries, in a scattered order
  std::vector<Digest> fehl;     // digests not in the database

  Daten() {
    std::vector<Digest> alle;
    alle.reserve(kAnzahl);
    for (uint32_t i = 0; i < kAnzahl; ++i) alle.push_back(digestVon(i, 1));
    for (size_t i = 0; i < kProben; ++i) {
      treffer.push_back(alle[(i * 7919) % kAnzahl]);
      fehl.push_back(digestVon(static_cast<uint32_t>(i), 2));
    }
    bild = engine::BaueHashDatei(std::move(alle));
    char muster[] = "/tmp/norva-hashdb-bench-XXXXXX";
    ordner = ::mkdtemp(muster);
    pfad = ordner + "/hashes.bin";
    if (!norva::basis::SchreibeAtomar(pfad, bild).ok()) std::abort();
  }
  ~Daten() { std::filesystem::remove_all(ordner); }
};

Daten& daten() {
  static Daten d;
  return d;
}

// Resident set size of this process in bytes.
int64_t rss() {
  std::ifstream statm("/proc/self/statm");
  int64_t gesamt = 0, resident = 0;
  statm >> gesamt >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

void BM_Oeffnen(benchmark::State& state) {
  Daten& d = daten();
  for (auto _ : state) {
    auto db = engine::OeffneHashDB(d.pfad);
    if (!db.ok()) state.SkipWithError(db.fehler().Meldung().c_str());
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_Oeffnen)->Unit(benchmark::kMicrosecond);

// Memory an open database keeps: 200 databases open at once, resident growth
// divided by 200 (the file itself stays in the page cache, not in the process).
void BM_IndexSpeicher(benchmark::State& state) {
  Daten& d = daten();
  constexpr int kOffen = 200;
  for (auto _ : state) {
    std::vector<std::shared_ptr<engine::HashDB>> offen;
    offen.reserve(kOffen);
    const int64_t vorher = rss();
    for (int i = 0; i < kOffen; ++i) {
      auto db = engine::OeffneHashDB(d.pfad);
      if (!db.ok()) {
        state.SkipWithError(db.fehler().Meldung().c_str());
        return;
      }
      offen.push_back(*db);
    }
    state.counters["bytes_pro_db"] = static_cast<double>(rss() - vorher) / kOffen;
    state.counters["index_bytes"] =
        static_cast<double>((kAnzahl + engine::kHashIndexAbstand - 1) / engine::kHashIndexAbstand * 32);
  }
}
BENCHMARK(BM_IndexSpeicher)->Iterations(1)->Unit(benchmark::kMillisecond);

void suche(benchmark::State& state, const engine::HashDB& db, const std::vector<Digest>& digests, bool erwartet) {
  size_t i = static_cast<size_t>(state.thread_index()) * 997;
  for (auto _ : state) {
    const bool r = db.Enthaelt(digests[i++ % digests.size()]);
    if (r != erwartet) {
      state.SkipWithError("falsche Antwort");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

std::shared_ptr<engine::HashDB> dateiDB() {
  static std::shared_ptr<engine::HashDB> db = [] {
    auto r = engine::OeffneHashDB(daten().pfad);
    if (!r.ok()) std::abort();
    return *r;
  }();
  return db;
}

std::shared_ptr<engine::HashDB> speicherDB() {
  static std::shared_ptr<engine::HashDB> db = [] {
    auto r = engine::NeueHashDB(daten().bild);
    if (!r.ok()) std::abort();
    return *r;
  }();
  return db;
}

void BM_DateiTreffer(benchmark::State& state) { suche(state, *dateiDB(), daten().treffer, true); }
void BM_DateiFehl(benchmark::State& state) { suche(state, *dateiDB(), daten().fehl, false); }
void BM_SpeicherTreffer(benchmark::State& state) { suche(state, *speicherDB(), daten().treffer, true); }
void BM_SpeicherFehl(benchmark::State& state) { suche(state, *speicherDB(), daten().fehl, false); }
BENCHMARK(BM_DateiTreffer)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_DateiFehl)->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(BM_SpeicherTreffer);
BENCHMARK(BM_SpeicherFehl);

// For comparison: hashing a small (4 KiB) file's content.
void BM_Sha256_4KiB(benchmark::State& state) {
  const std::string inhalt(4096, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(norva::basis::Sha256(inhalt));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Sha256_4KiB);

}  // namespace

BENCHMARK_MAIN();
