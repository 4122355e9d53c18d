// Event buffer: a burst of 10,000 ordinary events from four threads (its
// time, and how many file writes it costs once the delayed save has run),
// the latency of an urgent event with 5,000 events buffered (its own file
// write included), an ordinary one beside it, and opening a full file.
//
// The files go to a fresh folder under NORVA_BENCH_ORDNER (default
// /var/tmp, on disk: a memory file system would make the flush free).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent/basis/json.h"
#include "agent/ereignisse/puffer.h"

namespace {

namespace fs = std::filesystem;
using norva::basis::Json;
using norva::ereignisse::Puffer;

struct Ordner {
  fs::path pfad;
  Ordner() {
    const char* basis = std::getenv("NORVA_BENCH_ORDNER");
    std::string v = (fs::path(basis ? basis : "/var/tmp") / "norva-ereignisse-bench-XXXXXX").string();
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

std::string datei(const char* name) { return (ordner().pfad / name).string(); }

// About 330 bytes in the file, like a quarantined finding.
std::map<std::string, Json> fundDaten(int i) {
  return {{"pfad", "C:\\Users\\anna\\Downloads\\setup-" + std::to_string(i) + ".exe"},
          {"sha256", std::string(64, 'a')},
          {"erkennung", Json::object({{"name", "Win32.Trojan.Agent"},
                                      {"engine", "hash"},
                                      {"schwere", "hoch"},
                                      {"sicherheit", "sicher"}})},
          {"aktion", "quarantaene"},
          {"quarantaene_id", "3f2b8c1e-7a4d-4e2f-9b1c-5d6e7f8a9b0c"}};
}

std::unique_ptr<Puffer> voll(const std::string& pfad) {
  fs::remove(pfad);
  auto p = Puffer::Neu(pfad);
  for (int i = 0; i < 5000; ++i) p->Hinzu("scan_ende", fundDaten(i));
  p->Speichern();
  return p;
}

void BM_BoeAusVierThreads(benchmark::State& state) {
  const std::string pfad = datei("boe.json");
  uint64_t schreibvorgaenge = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(pfad);
    auto p = Puffer::Neu(pfad);
    state.ResumeTiming();
    std::vector<std::thread> t;
    for (int k = 0; k < 4; ++k) {
      t.emplace_back([&p, k] {
        for (int i = 0; i < 2500; ++i) p->Hinzu("modul", {{"modul", "echtzeit"}, {"n", k * 2500 + i}});
      });
    }
    for (auto& x : t) x.join();
    state.PauseTiming();
    // The delayed save: two seconds after the first event.
    while (p->Schreibvorgaenge() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    schreibvorgaenge += p->Schreibvorgaenge();
    p.reset();
    state.ResumeTiming();
  }
  state.counters["ereignisse"] = 10000;
  state.counters["schreibvorgaenge_je_boe"] =
      static_cast<double>(schreibvorgaenge) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BoeAusVierThreads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DringendBei5000(benchmark::State& state) {
  const std::string pfad = datei("dringend.json");
  auto p = voll(pfad);
  int i = 0;
  for (auto _ : state) p->Hinzu("bedrohung", fundDaten(i++));
  state.counters["bytes_je_datei"] = static_cast<double>(fs::file_size(pfad));
  state.counters["gespeichert"] = static_cast<double>(p->Schreibvorgaenge());
}
BENCHMARK(BM_DringendBei5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GewoehnlichBei5000(benchmark::State& state) {
  auto p = voll(datei("gewoehnlich.json"));
  int i = 0;
  for (auto _ : state) p->Hinzu("scan_ende", fundDaten(i++));
}
BENCHMARK(BM_GewoehnlichBei5000)->Unit(benchmark::kMicrosecond);

void BM_Oeffnen5000(benchmark::State& state) {
  const std::string pfad = datei("oeffnen.json");
  voll(pfad);
  for (auto _ : state) {
    auto p = Puffer::Neu(pfad);
    if (p->Anzahl() != 5000) state.SkipWithError("Datei nicht gelesen");
  }
}
BENCHMARK(BM_Oeffnen5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
