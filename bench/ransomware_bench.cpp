// The ransomware watcher fed by the real inotify watcher, wired as the agent
// wires them, and the burst program that plays the attacker:
//
//   ransomware_bench beobachte FOLDER [DEPTH]
//       watches FOLDER (depth 3 as the agent watches document folders, or
//       DEPTH with up to 100,000 folders) until SIGINT or SIGTERM; prints one line per suspicion
//       ("verdacht <realtime ns> <grund> <anzahl> <prozess> <pid>") and at
//       the end the worker's figures ("stand <judged> <dropped> <cpu ms>").
//   ransomware_bench burst FOLDER [FILES] [PER SECOND]
//       walks FOLDER with opendir/readdir and rewrites FILES regular files
//       (default 500) in place with random bytes at about PER SECOND
//       (default 50); prints "erste <realtime ns>" at the first write.
//
// bench/ransomware.sh runs both and the false-positive round.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "agent/echtzeit/waechter.h"
#include "agent/ransomware/ransomware.h"

namespace {

namespace rw = norva::ransomware;
using namespace std::chrono_literals;

int64_t echtzeitNs() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int beobachte(const std::string& ordner, int tiefe) {
  // Signals are taken by sigwait below, in no other thread.
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);

  std::mutex mu;
  const std::string state = ordner + ".koeder.json";
  rw::Waechter w(state, [&](const rw::Verdacht& v) {
    std::lock_guard l(mu);
    std::printf("verdacht %lld %s %lld %s %lld\n", static_cast<long long>(echtzeitNs()), v.Grund.c_str(),
                static_cast<long long>(v.Anzahl), v.Prozess ? v.Prozess->Name.c_str() : "-",
                static_cast<long long>(v.Prozess ? v.Prozess->PID : 0));
    std::fflush(stdout);
  });
  norva::echtzeit::Optionen eo;
  eo.maxOrdner = 100000;
  norva::echtzeit::Waechter e(
      [](const norva::basis::Kontext&, const std::string&) {},
      [&](const norva::echtzeit::Aenderung& c) {
        w.Aenderung(c.Pfad, (c.Op & 3u) != 0, (c.Op & 8u) != 0, (c.Op & 4u) != 0);
      },
      nullptr, 1500ms, std::move(eo));
  if (auto st = e.Start({{ordner, tiefe}}); !st) {
    std::fprintf(stderr, "Start: %s\n", st.fehler().Meldung().c_str());
    return 1;
  }
  w.Start({ordner});
  std::printf("bereit\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&s, &sig);
  e.Stop();
  const rw::Statistik st = w.Stand();
  w.Stop(true);
  std::printf("stand %llu %llu %lld\n", static_cast<unsigned long long>(st.Beurteilt),
              static_cast<unsigned long long>(st.Verworfen), static_cast<long long>(st.CpuNs / 1000000));
  return 0;
}

int burst(const std::string& ordner, int dateien, int proSekunde) {
  DIR* d = ::opendir(ordner.c_str());
  if (!d) return 1;
  std::mt19937_64 g(std::random_device{}());
  std::vector<char> puffer(65536);
  const auto takt = std::chrono::microseconds(1000000 / std::max(1, proSekunde));
  auto naechst = std::chrono::steady_clock::now();
  int n = 0;
  while (n < dateien) {
    dirent* e = ::readdir(d);
    if (!e) break;
    if (e->d_type != DT_REG || e->d_name[0] == '.') continue;
    const int f = ::openat(::dirfd(d), e->d_name, O_WRONLY | O_CLOEXEC);
    if (f < 0) continue;
    struct stat st {};
    if (::fstat(f, &st) == 0) {
      const size_t laenge = std::min<size_t>(static_cast<size_t>(st.st_size), puffer.size());
      for (size_t i = 0; i + 8 <= laenge; i += 8) {
        const uint64_t z = g();
        std::memcpy(puffer.data() + i, &z, 8);
      }
      if (n == 0) {
        std::printf("erste %lld\n", static_cast<long long>(echtzeitNs()));
        std::fflush(stdout);
      }
      (void)::pwrite(f, puffer.data(), laenge, 0);
    }
    ::close(f);
    ++n;
    naechst += takt;
    std::this_thread::sleep_until(naechst);
  }
  ::closedir(d);
  std::printf("fertig %d\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string art = argc > 1 ? argv[1] : "";
  if (art == "beobachte" && (argc == 3 || argc == 4)) return beobachte(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
  if (art == "burst" && argc >= 3) {
    return burst(argv[2], argc > 3 ? std::atoi(argv[3]) : 500, argc > 4 ? std::atoi(argv[4]) : 50);
  }
  std::fprintf(stderr, "ransomware_bench beobachte ORDNER | burst ORDNER [DATEIEN] [PRO_SEKUNDE]\n");
  return 2;
}
