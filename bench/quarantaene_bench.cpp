// Intake and restore of a 100 MiB file, against cp of the same file in the
// same run (and cp followed by a flush of the copy, which is closer to what
// the quarantine promises). Bytes per second are the file's size over the
// wall time of one operation.
//
//   build-q-rel/bench/quarantaene_bench [--benchmark_repetitions=3]
//
// The files live in a folder under $NORVA_BENCH_ORDNER (default /var/tmp),
// so the disk measured is a real one and not a tmpfs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/basis/datei.h"
#include "agent/quarantaene/quarantaene.h"

namespace {

namespace q = norva::quarantaene;
constexpr int64_t kGroesse = 100ll << 20;

struct Umgebung {
  std::string ordner, datei, tresor;
  std::unique_ptr<q::Quarantaene> quarantaene;

  Umgebung() {
    const char* basis = std::getenv("NORVA_BENCH_ORDNER");
    std::string muster = std::string(basis ? basis : "/var/tmp") + "/norva_quarantaene_bench_XXXXXX";
    if (::mkdtemp(muster.data()) == nullptr) std::abort();
    ordner = muster;
    datei = ordner + "/probe.bin";
    tresor = ordner + "/tresor";
    std::string inhalt(static_cast<size_t>(kGroesse), '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i + 8 <= inhalt.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&inhalt[i], &x, 8);
    }
    if (!norva::basis::SchreibeAtomar(datei, inhalt, 0644)) std::abort();
    quarantaene = std::move(q::Quarantaene::Neu(tresor, std::string(32, 'b')).wert());
  }
  ~Umgebung() { std::filesystem::remove_all(ordner); }
};

Umgebung& umgebung() {
  static Umgebung u;
  return u;
}

double sekundenSeit(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Aufnehmen(benchmark::State& state) {
  auto& u = umgebung();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto e = u.quarantaene->Aufnehmen(u.datei, {}, "");
    state.SetIterationTime(sekundenSeit(t0));
    if (!e || !u.quarantaene->Wiederherstellen(e->ID)) state.SkipWithError("Aufnehmen");
  }
  state.SetBytesProcessed(state.iterations() * kGroesse);
}

void BM_Wiederherstellen(benchmark::State& state) {
  auto& u = umgebung();
  for (auto _ : state) {
    auto e = u.quarantaene->Aufnehmen(u.datei, {}, "");
    if (!e) state.SkipWithError("Aufnehmen");
    const auto t0 = std::chrono::steady_clock::now();
    auto r = u.quarantaene->Wiederherstellen(e->ID);
    state.SetIterationTime(sekundenSeit(t0));
    if (!r) state.SkipWithError("Wiederherstellen");
  }
  state.SetBytesProcessed(state.iterations() * kGroesse);
}

void kopiere(benchmark::State& state, bool sichern) {
  auto& u = umgebung();
  const std::string ziel = u.ordner + "/kopie.bin";
  const std::string befehl =
      "cp '" + u.datei + "' '" + ziel + "'" + (sichern ? " && sync '" + ziel + "'" : std::string());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(befehl.c_str());
    state.SetIterationTime(sekundenSeit(t0));
    if (rc != 0) state.SkipWithError("cp");
    ::unlink(ziel.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kGroesse);
}

void BM_Cp(benchmark::State& state) { kopiere(state, false); }
void BM_CpUndSync(benchmark::State& state) { kopiere(state, true); }

BENCHMARK(BM_Cp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CpUndSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Aufnehmen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Wiederherstellen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
