// The hosts-file block at full size: 100,000 domains written into a 1 MB
// hosts file with Schreibe and removed again (an empty list), each step
// against a plain write + fsync of the same bytes in the same iteration;
// and reading a 100,000-line domain list.
//
//   build-w-rel/bench/webschutz_bench [--benchmark_repetitions=3]
//
// Counters of BM_SchreibenUndEntfernen (milliseconds per iteration):
//   schreiben_ms, entfernen_ms        the two Schreibe calls, flushes included
//   einfach_neu_ms, einfach_alt_ms    a plain write + fsync of the same bytes
//   faktor_schreiben, faktor_entfernen   the ratios of the two
// Each iteration checks that the file ends byte-identical to the original.
//
// The files live in a folder under $NORVA_BENCH_ORDNER (default /var/tmp),
// so the disk measured is a real one and not a tmpfs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/webschutz/webschutz.h"

namespace {

namespace ws = norva::webschutz;
constexpr size_t kDomains = 100000;
constexpr size_t kHostsGroesse = 1000000;

struct Umgebung {
  std::string ordner, hosts, liste, einfach;
  std::string original;
  std::vector<std::string> domains;

  Umgebung() {
    const char* basis = std::getenv("NORVA_BENCH_ORDNER");
    std::string muster = std::string(basis ? basis : "/var/tmp") + "/norva_webschutz_bench_XXXXXX";
    if (::mkdtemp(muster.data()) == nullptr) std::abort();
    ordner = muster;
    hosts = ordner + "/hosts";
    liste = ordner + "/domains.txt";
    einfach = ordner + "/einfach";
    original = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n";
    for (int i = 0; original.size() < kHostsGroesse; ++i) {
      original += "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
                  std::to_string(i & 255) + "\thost-" + std::to_string(i) + ".intern.example\n";
    }
    std::string text = "# Liste der Benchmark-Domains\n";
    for (size_t i = 0; i < kDomains; ++i) {
      domains.push_back("d" + std::to_string(i) + ".boese-liste.example");
      text += domains.back() + "\n";
    }
    if (!norva::basis::SchreibeAtomar(hosts, original, 0644)) std::abort();
    if (!norva::basis::SchreibeAtomar(liste, text, 0644)) std::abort();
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

// What an ordinary program does to save a file: truncate, write, fsync.
double einfachSchreiben(const std::string& pfad, const std::string& daten) {
  const auto t0 = std::chrono::steady_clock::now();
  norva::basis::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok() || !norva::basis::SchreibeAlles(fd.get(), daten) || ::fsync(fd.get()) != 0) std::abort();
  fd.schliessen();
  return sekundenSeit(t0);
}

void BM_SchreibenUndEntfernen(benchmark::State& state) {
  auto& u = umgebung();
  const std::string mitBlock = ws::NeuerInhalt(u.original, u.domains, ws::kZeilenende);
  double schreiben = 0, entfernen = 0, einfachNeu = 0, einfachAlt = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = ws::Schreibe(u.hosts, "", u.domains);
    const double s = sekundenSeit(t0);
    t0 = std::chrono::steady_clock::now();
    auto e = ws::Schreibe(u.hosts, "", {});
    const double en = sekundenSeit(t0);
    state.SetIterationTime(s + en);
    schreiben += s;
    entfernen += en;
    einfachNeu += einfachSchreiben(u.einfach, mitBlock);
    einfachAlt += einfachSchreiben(u.einfach, u.original);
    if (!r.geaendert || r.fehler || !e.geaendert || e.fehler) state.SkipWithError("Schreibe");
    auto jetzt = norva::basis::LiesDatei(u.hosts);
    if (!jetzt || *jetzt != u.original) state.SkipWithError("hosts-Datei nicht bytegleich");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["schreiben_ms"] = schreiben / n * 1e3;
  state.counters["entfernen_ms"] = entfernen / n * 1e3;
  state.counters["einfach_neu_ms"] = einfachNeu / n * 1e3;
  state.counters["einfach_alt_ms"] = einfachAlt / n * 1e3;
  state.counters["faktor_schreiben"] = schreiben / einfachNeu;
  state.counters["faktor_entfernen"] = entfernen / einfachAlt;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mitBlock.size() + u.original.size()));
}
BENCHMARK(BM_SchreibenUndEntfernen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LeseDomains(benchmark::State& state) {
  auto& u = umgebung();
  for (auto _ : state) {
    auto r = ws::LeseDomains(u.liste, kDomains);
    if (!r || r->size() != kDomains) state.SkipWithError("LeseDomains");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kDomains));
}
BENCHMARK(BM_LeseDomains)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
