// Autostart collection and rounds.
//
//   autostart_bench [benchmark flags]   collects a generated root of 1,000
//                                       enabled units, 5,000 crontab lines
//                                       and 500 desktop files
//   autostart_bench --runde [WURZEL]    two full rounds (collect, rate with
//                                       the engine and the built-in set) on
//                                       WURZEL, default this machine's "/";
//                                       fails unless the second round, with
//                                       files answered by the result cache,
//                                       takes less than half the first
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/autostart/autostart.h"
#include "agent/engine/cache.h"
#include "agent/engine/engine.h"
#include "agent/signaturen/signaturen.h"

namespace as = norva::autostart;
namespace fs = std::filesystem;

namespace {

// Creates a fresh folder under the system's temporary directory; mkdtemp fills in the XXXXXX
// inside the string's own buffer. If that fails the program aborts, so no benchmark runs without a
// folder.
std::string neuerOrdner() {
  std::string v = (fs::temp_directory_path() / "norva-autostart-bench-XXXXXX").string();
  if (::mkdtemp(v.data()) == nullptr) std::abort();
  return v;
}

// Creates the parent folders first, so nested paths such as a unit's ".d/ueber.conf" can be
// written directly. Failures are not reported.
void schreibe(const std::string& p, const std::string& inhalt) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << inhalt;
}

// The generated root, made once and removed at exit.
struct Generiert {
  // Initialised before the constructor body runs, so the body can already build paths on it.
  std::string wurzel = neuerOrdner();
  Generiert() {
    const std::string lib = wurzel + "/usr/lib/systemd/system/";
    const std::string wants = wurzel + "/etc/systemd/system/multi-user.target.wants/";
    // Created explicitly because this folder receives only symlinks, and schreibe never creates
    // it.
    fs::create_directories(wants);
    for (int i = 0; i < 1000; ++i) {
      const std::string n = "dienst" + std::to_string(i) + ".service";
      schreibe(lib + n, "[Unit]\nDescription=Dienst " + std::to_string(i) +
                            "\n\n[Service]\nType=simple\nExecStartPre=/bin/true\nExecStart=/usr/bin/dienst" +
                            std::to_string(i) + " --vordergrund\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n");
      // The link target is an absolute path as seen from inside the generated root, not from the
      // host, so on the host the link dangles.
      fs::create_symlink("/usr/lib/systemd/system/" + n, wants + n);
      // Units 0, 10, …, 990 get a drop-in, which makes 100 drop-ins.
      if (i % 10 == 0) schreibe(wurzel + "/etc/systemd/system/" + n + ".d/ueber.conf", "[Service]\nNice=5\n");
    }
    for (int d = 0; d < 50; ++d) {
      std::string text = "SHELL=/bin/sh\nPATH=/usr/bin:/bin\n";
      for (int i = 0; i < 100; ++i)
        text += std::to_string(i % 60) + " */" + std::to_string(1 + i % 12) + " * * * root /usr/local/bin/aufgabe" +
                std::to_string(d * 100 + i) + " --leise >/dev/null 2>&1\n";
      schreibe(wurzel + "/etc/cron.d/job" + std::to_string(d), text);
    }
    for (int i = 0; i < 500; ++i)
      schreibe(wurzel + "/etc/xdg/autostart/app" + std::to_string(i) + ".desktop",
               "[Desktop Entry]\nType=Application\nName=App " + std::to_string(i) + "\nExec=/usr/bin/app" +
                   std::to_string(i) + " --autostart %U\nX-GNOME-Autostart-Phase=Applications\n");
  }
  ~Generiert() {
    std::error_code ec;
    fs::remove_all(wurzel, ec);
  }
};

void BM_SammleGeneriert(benchmark::State& state) {
  // Static, so the tree is generated once on the first call, shared by all iterations, and removed
  // by its destructor at program exit.
  static Generiert g;
  size_t n = 0;
  for (auto _ : state) {
    auto l = as::Sammle(g.wurzel);
    // Keeps the count from the last iteration for the "eintraege" counter.
    n = l.size();
    benchmark::DoNotOptimize(l);
  }
  state.counters["eintraege"] = static_cast<double>(n);
}
BENCHMARK(BM_SammleGeneriert)->Unit(benchmark::kMillisecond);

// Returns the process exit code: 0 when the second round takes less than half the time of the
// first, else 1.
int runden(const std::string& wurzel) {
  const std::string arbeit = neuerOrdner();
  // A new work folder means the cache starts empty, so the first round rates every file itself.
  auto cache = norva::engine::OeffneCacheOderNeu(arbeit + "/cache.db");
  if (!cache) {
    std::fprintf(stderr, "cache: %s\n", cache.fehler().Meldung().c_str());
    return 1;
  }
  auto eng = norva::engine::Engine::Neu(*cache);
  auto sig = norva::signaturen::Manager::Neu(arbeit + "/signaturen", "");
  (void)sig->Laden();  // no version folder: the built-in set
  eng->SetzeSatz(sig->Satz());
  auto w = as::Waechter::Neu(arbeit + "/autostart.json", wurzel);
  const auto ctx = norva::basis::Kontext::Hintergrund();
  double zeit[2] = {0, 0};
  size_t eintraege = 0, gemeldet[2] = {0, 0};
  // Both rounds do the same work, and each timing covers collecting and rating. The second round
  // finds the cache filled by the first.
  for (int r = 0; r < 2; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto liste = as::Sammle(wurzel);
    gemeldet[r] = w.Pruefe(ctx, eng.get(), liste).size();
    zeit[r] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    eintraege = liste.size();
  }
  // Collected again after the timing, so this count does not affect the measured rounds.
  size_t dateien = 0;
  for (const auto& e : as::Sammle(wurzel))
    if (!e.Datei.empty() || !as::Programm(e.Befehl, wurzel).empty()) ++dateien;
  // Closes the engine before its work folder, which holds the cache file, is removed.
  eng->Schliessen();
  std::error_code ec;
  fs::remove_all(arbeit, ec);
  std::printf("wurzel %s: %zu eintraege, %zu programmdateien geprueft, auffaellig %zu\n", wurzel.c_str(), eintraege,
              dateien, w.Auffaellig().size());
  std::printf("runde 1: %.3f s (%zu gemeldet), runde 2: %.3f s (%zu gemeldet), verhaeltnis %.2f\n", zeit[0],
              gemeldet[0], zeit[1], gemeldet[1], zeit[0] > 0 ? zeit[1] / zeit[0] : 0.0);
  // For example, 0.8 s then 0.3 s passes, while 0.8 s then 0.4 s fails because the comparison is
  // strict.
  return zeit[1] < zeit[0] / 2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // "--runde" is recognised only as the first argument. Otherwise all arguments go to the
  // benchmark library.
  if (argc >= 2 && std::strcmp(argv[1], "--runde") == 0) return runden(argc >= 3 ? argv[2] : "/");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
