// Result cache: lookups of pending and stored entries, a batch of 2,000
// remembered verdicts, and the engine over a tree of files without and with
// the cache. Opening a small file is measured beside them for comparison.
//
// NORVA_BENCH_BAUM may name a folder tree to check instead of the generated
// one (regular files are taken, at most 20,000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/basis/kontext.h"
#include "agent/basis/krypto.h"
#include "agent/engine/cache.h"
#include "agent/engine/engine.h"

namespace {

namespace fs = std::filesystem;
using norva::engine::Cache;

// A temporary folder removed at exit.
struct Ordner {
  fs::path pfad;
  Ordner() {
    std::string v = (fs::temp_directory_path() / "norva-cache-bench-XXXXXX").string();
    if (::mkdtemp(v.data()) == nullptr) std::abort();
    pfad = v;
  }
  ~Ordner() {
    std::error_code ec;
    fs::remove_all(pfad, ec);
  }
};

Ordner& ordner() {
  static Ordner o;
  return o;
}

// A clock that never moves: only the 2,000-entry limit triggers a write.
norva::engine::CacheUhr stehendeUhr() {
  return [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1)); };
}

std::shared_ptr<Cache> neuerCache(const std::string& name) {
  const std::string p = (ordner().pfad / name).string();
  auto c = norva::engine::ErneuereCache(p, stehendeUhr());
  if (!c.ok()) std::abort();
  return *c;
}

std::string pfadNr(int i) { return "/home/anna/Dokumente/projekt/datei-" + std::to_string(i) + ".txt"; }

const norva::basis::Digest kDigest = norva::basis::Sha256("inhalt");

void BM_HoleOffen(benchmark::State& state) {
  auto c = neuerCache("offen.db");
  const int n = 1999;  // stays below the write limit after the first entry
  std::vector<std::string> pfade;
  for (int i = 0; i < n; ++i) {
    pfade.push_back(pfadNr(i));
    c->Merke(pfade.back(), i, i, 7, false, kDigest);
  }
  size_t i = 0;
  for (auto _ : state) {
    auto t = c->Hole(pfade[i], static_cast<int64_t>(i), static_cast<int64_t>(i), 7);
    benchmark::DoNotOptimize(t);
    if (++i == pfade.size()) i = 0;
  }
}
BENCHMARK(BM_HoleOffen);

void BM_HoleGespeichert(benchmark::State& state) {
  auto c = neuerCache("gespeichert.db");
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> pfade;
  for (int i = 0; i < n; ++i) {
    pfade.push_back(pfadNr(i));
    c->Merke(pfade.back(), i, i, 7, false, kDigest);
  }
  (void)c->Schreiben();
  size_t i = 0;
  int64_t treffer = 0;
  for (auto _ : state) {
    auto t = c->Hole(pfade[i], static_cast<int64_t>(i), static_cast<int64_t>(i), 7);
    treffer += t.gefunden;
    if (++i == pfade.size()) i = 0;
  }
  if (treffer != static_cast<int64_t>(state.iterations())) state.SkipWithError("Fehltreffer");
}
BENCHMARK(BM_HoleGespeichert)->Arg(10000)->Arg(200000);

void BM_HoleFehlt(benchmark::State& state) {
  auto c = neuerCache("fehlt.db");
  for (int i = 0; i < 10000; ++i) c->Merke(pfadNr(i), i, i, 7, false, kDigest);
  (void)c->Schreiben();
  int i = 0;
  for (auto _ : state) {
    auto t = c->Hole("/nicht/da/" + std::to_string(i++), 1, 1, 7);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_HoleFehlt);

// 2,000 Merke: the last one writes the batch in one transaction.
void BM_Merke2000(benchmark::State& state) {
  auto c = neuerCache("merke.db");
  c->Merke("/erster", 1, 1, 1, false, kDigest);  // written at once
  std::vector<std::string> pfade;
  for (int i = 0; i < 2000; ++i) pfade.push_back(pfadNr(i));
  int64_t runde = 0;
  for (auto _ : state) {
    ++runde;
    for (int i = 0; i < 2000; ++i) c->Merke(pfade[static_cast<size_t>(i)], i, runde, 7, false, kDigest);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_Merke2000)->Unit(benchmark::kMillisecond);

// For comparison: what a miss costs at least, opening and reading a file.
void BM_DateiOeffnen(benchmark::State& state) {
  const std::string p = (ordner().pfad / "klein.txt").string();
  std::ofstream(p) << std::string(4096, 'a');
  char puffer[4096];
  for (auto _ : state) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, puffer, sizeof puffer));
    ::close(fd);
  }
}
BENCHMARK(BM_DateiOeffnen);

// ---- The engine over a tree ---------------------------------------------------

const std::vector<std::string>& baum() {
  static const std::vector<std::string> dateien = [] {
    std::vector<std::string> r;
    if (const char* b = std::getenv("NORVA_BENCH_BAUM"); b && *b) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(b, fs::directory_options::skip_permission_denied, ec);
           it != fs::recursive_directory_iterator() && r.size() < 20000; it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->file_size(ec) > 0) r.push_back(it->path());
      }
      return r;
    }
    const fs::path wurzel = ordner().pfad / "baum";
    std::string inhalt(64 * 1024, '\0');
    for (size_t i = 0; i < inhalt.size(); ++i) inhalt[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int d = 0; d < 20; ++d) {
      const fs::path dir = wurzel / ("ordner" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 50; ++f) {
        const fs::path p = dir / ("datei" + std::to_string(f) + ".bin");
        inhalt[0] = static_cast<char>(d);
        inhalt[1] = static_cast<char>(f);
        std::ofstream(p, std::ios::binary) << inhalt;
        r.push_back(p);
      }
    }
    return r;
  }();
  return dateien;
}

void pruefeBaum(const norva::engine::Engine& e, benchmark::State& state) {
  const auto ctx = norva::basis::Kontext::Hintergrund();
  int64_t ausCache = 0;
  for (const std::string& p : baum()) ausCache += e.PruefeDatei(ctx, p).AusCache;
  state.counters["aus_cache"] = static_cast<double>(ausCache);
}

// First run: an empty cache, every file read.
void BM_BaumErsterLauf(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto c = neuerCache("baum-erst.db");
    auto e = norva::engine::Engine::Neu(c);
    state.ResumeTiming();
    pruefeBaum(*e, state);
    state.PauseTiming();
    e->Schliessen();
    state.ResumeTiming();
  }
  state.counters["dateien"] = static_cast<double>(baum().size());
}
BENCHMARK(BM_BaumErsterLauf)->Unit(benchmark::kMillisecond);

// Second run over the unchanged tree: answered from the cache.
void BM_BaumZweiterLauf(benchmark::State& state) {
  auto c = neuerCache("baum-zweit.db");
  auto e = norva::engine::Engine::Neu(c);
  pruefeBaum(*e, state);
  e->CacheSchreiben();
  for (auto _ : state) pruefeBaum(*e, state);
  state.counters["dateien"] = static_cast<double>(baum().size());
  e->Schliessen();
}
BENCHMARK(BM_BaumZweiterLauf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
