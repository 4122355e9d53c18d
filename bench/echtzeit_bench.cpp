// The real-time watcher on real inotify, with the real engine and the
// built-in signature set checking every matured file:
//
//   latency   files written at 20 a second, one at a time; from close() to
//             the engine's verdict (quiet period 1.5 s plus two looks)
//   burst     100 folders of 100 files from a second process: each file
//             checked once, no lost notifications, the last verdict after
//             the last write, peak memory over idle, then the processor
//             time of the idle watcher
//   set-up    a location of depth 3 holding 10 x 100 x N folders: Start with
//             the default folder limit, and with the limit at 100,000
//
//   echtzeit_bench                        modest sizes, about half a minute
//   NORVA_ECHTZEIT_VOLL=1 echtzeit_bench  1,000 files, 60 s idle, N = 100
//
// Single sizes: NORVA_ECHTZEIT_LATENZ (files, default 100),
// NORVA_ECHTZEIT_LEERLAUF (seconds idle, default 5), NORVA_ECHTZEIT_BAUM (N,
// default 10). The trees go to a fresh folder under NORVA_BENCH_ORDNER
// (default /var/tmp). Each line ends with "ok" or "VERFEHLT" against the
// targets; the program exits 0 either way (it measures, it does not test).
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/echtzeit/waechter.h"
#include "agent/engine/engine.h"
#include "agent/signaturen/signaturen.h"

namespace {

namespace e = norva::echtzeit;
using namespace std::chrono_literals;
using Uhr = std::chrono::steady_clock;

int zahl(const char* name, int standard, int voll) {
  if (const char* v = std::getenv(name); v && *v) return std::atoi(v);
  if (const char* v = std::getenv("NORVA_ECHTZEIT_VOLL"); v && std::string(v) == "1") return voll;
  return standard;
}

double sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

// A value of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* feld) {
  std::ifstream f("/proc/self/status");
  std::string z;
  while (std::getline(f, z)) {
    if (z.rfind(feld, 0) == 0) return std::stod(z.substr(std::string(feld).size() + 1)) / 1024.0;
  }
  return 0;
}

// Sets the peak (VmHWM) back to the current size.
void hoechststandZurueck() { std::ofstream("/proc/self/clear_refs") << "5"; }

double prozessorSekunden() {
  struct timespec t {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

const char* urteil(bool ok) { return ok ? "ok" : "VERFEHLT"; }

bool schreibe(const std::string& pfad, const std::string& inhalt) {
  norva::basis::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return fd.ok() && norva::basis::SchreibeAlles(fd.get(), inhalt).ok();
}

// What the watcher handed on: per path the number of checks and the time
// of the last verdict; and its log lines.
struct Protokoll {
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<std::string, std::pair<int, Uhr::time_point>> urteile;
  std::vector<std::string> logs;
  size_t pruefungen = 0;

  void urteil(const std::string& p) {
    std::lock_guard l(mu);
    auto& u = urteile[p];
    ++u.first;
    u.second = Uhr::now();
    ++pruefungen;
    cv.notify_all();
  }
  bool warteAuf(size_t verschiedene, Uhr::duration frist) {
    std::unique_lock l(mu);
    return cv.wait_for(l, frist, [&] { return urteile.size() >= verschiedene; });
  }
};

std::unique_ptr<e::Waechter> neuerWaechter(const norva::engine::Engine& engine, Protokoll& p,
                                           e::Optionen o = {}) {
  o.log = [&p](const std::string& z) {
    std::lock_guard l(p.mu);
    p.logs.push_back(z);
  };
  return std::make_unique<e::Waechter>(
      [&engine, &p](const norva::basis::Kontext& ctx, const std::string& pfad) {
        auto r = engine.PruefeDatei(ctx.MitFrist(120s), pfad);
        (void)r;
        p.urteil(pfad);
      },
      [](const e::Aenderung&) {}, [&engine](const std::string& pfad) { return engine.Ausgenommen(pfad); },
      1500ms, std::move(o));
}

void latenz(const std::string& ordner, const norva::engine::Engine& engine) {
  const int n = zahl("NORVA_ECHTZEIT_LATENZ", 100, 1000);
  std::filesystem::create_directories(ordner);
  Protokoll p;
  auto w = neuerWaechter(engine, p);
  if (!w->Start({{ordner, 3}}).ok()) std::abort();
  std::vector<std::pair<std::string, Uhr::time_point>> geschlossen;
  const auto beginn = Uhr::now();
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_until(beginn + i * 50ms);
    const std::string pfad = ordner + "/datei" + std::to_string(i) + ".txt";
    if (!schreibe(pfad, "Inhalt " + std::to_string(i) + "\n")) std::abort();
    geschlossen.emplace_back(pfad, Uhr::now());
  }
  p.warteAuf(static_cast<size_t>(n), 10s);
  w->Stop();
  std::vector<double> l;
  int doppelt = 0;
  for (const auto& [pfad, zu] : geschlossen) {
    auto it = p.urteile.find(pfad);
    if (it == p.urteile.end()) continue;
    l.push_back(sekunden(it->second.second - zu));
    doppelt += it->second.first - 1;
  }
  std::sort(l.begin(), l.end());
  if (l.empty()) {
    std::printf("latenz: keine Urteile  VERFEHLT\n");
    return;
  }
  const double median = l[l.size() / 2];
  const double p99 = l[std::min(l.size() - 1, l.size() * 99 / 100)];
  std::printf(
      "latenz: %d Dateien mit 20/s, %zu geprüft, %d doppelt; close->Urteil min %.3f s median %.3f s p99 %.3f "
      "s "
      "max %.3f s  (Ziel median <= 2.35 s, p99 <= 2.6 s) %s\n",
      n, l.size(), doppelt, l.front(), median, p99, l.back(),
      urteil(static_cast<int>(l.size()) == n && doppelt == 0 && median <= 2.35 && p99 <= 2.6));
}

void stoss(const std::string& ordner, const norva::engine::Engine& engine) {
  constexpr int kOrdner = 100, kDateien = 100;
  const int leerlauf = zahl("NORVA_ECHTZEIT_LEERLAUF", 5, 60);
  std::filesystem::create_directories(ordner);
  Protokoll p;
  e::Optionen o;
  auto w = neuerWaechter(engine, p, o);
  if (!w->Start({{ordner, 2}}).ok()) std::abort();
  std::this_thread::sleep_for(1s);
  const double ruheRss = statusMiB("VmRSS");
  hoechststandZurueck();

  // Every path is built before the fork: the child only makes system calls.
  std::vector<std::string> ordnerPfade, dateiPfade;
  for (int i = 0; i < kOrdner; ++i) {
    ordnerPfade.push_back(ordner + "/o" + std::to_string(i));
    for (int j = 0; j < kDateien; ++j)
      dateiPfade.push_back(ordnerPfade.back() + "/d" + std::to_string(j) + ".txt");
  }
  int rohr[2];
  if (::pipe(rohr) != 0) std::abort();
  const auto start = Uhr::now();
  const pid_t kind = ::fork();
  if (kind == 0) {
    static const char kInhalt[] = "kleine Datei\n";
    for (int i = 0; i < kOrdner; ++i) {
      if (::mkdir(ordnerPfade[i].c_str(), 0755) != 0) ::_exit(1);
      for (int j = 0; j < kDateien; ++j) {
        const int fd = ::open(dateiPfade[i * kDateien + j].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, kInhalt, sizeof kInhalt - 1) < 0) ::_exit(1);
        ::close(fd);
      }
    }
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    if (::write(rohr[1], &t, sizeof t) != sizeof t) ::_exit(1);
    ::_exit(0);
  }
  ::close(rohr[1]);
  struct timespec t {};
  const bool gelesen = ::read(rohr[0], &t, sizeof t) == sizeof t;
  ::close(rohr[0]);
  int status = 0;
  ::waitpid(kind, &status, 0);
  if (!gelesen || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("stoss: das zweite Programm ist gescheitert  VERFEHLT\n");
    w->Stop();
    return;
  }
  // CLOCK_MONOTONIC is the steady clock's source on Linux.
  const auto letzteSchrift =
      Uhr::time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
  p.warteAuf(dateiPfade.size(), 60s);
  std::this_thread::sleep_for(3s);  // room for a second check of any file to show
  const double spitze = statusMiB("VmHWM") - ruheRss;

  size_t einmal = 0, fehlend = 0, mehrfach = 0;
  Uhr::time_point letztesUrteil{};
  bool ueberlauf = false;
  {
    std::lock_guard l(p.mu);
    for (const std::string& d : dateiPfade) {
      auto it = p.urteile.find(d);
      if (it == p.urteile.end()) {
        ++fehlend;
        continue;
      }
      (it->second.first == 1 ? einmal : mehrfach) += 1;
      letztesUrteil = std::max(letztesUrteil, it->second.second);
    }
    for (const std::string& z : p.logs) ueberlauf = ueberlauf || z.find("verloren") != std::string::npos;
  }
  const double nachLetzter = sekunden(letztesUrteil - letzteSchrift);
  std::printf(
      "stoss: %zu Dateien in %d Ordnern geschrieben in %.2f s; einmal geprüft %zu, mehrfach %zu, fehlend "
      "%zu, "
      "Überlauf %s; letztes Urteil %.2f s nach der letzten Schrift (Ziel <= 5 s) %s\n",
      dateiPfade.size(), kOrdner, sekunden(letzteSchrift - start), einmal, mehrfach, fehlend,
      ueberlauf ? "ja" : "nein", nachLetzter,
      urteil(einmal == dateiPfade.size() && !ueberlauf && nachLetzter <= 5.0));
  std::printf(
      "stoss: Spitze %.1f MiB über dem Leerlauf (%.1f MiB); Grenzen maxOrdner %d, maxOffen %zu, "
      "maxNeueOrdner %zu; Grenze %s (Ziel <= 32 MiB) %s\n",
      spitze, ruheRss, o.maxOrdner, o.maxOffen, o.maxNeueOrdner, w->Grenze() ? "ja" : "nein",
      urteil(spitze <= 32.0));

  // Idle: the burst's folders watched, nothing happening.
  const double cpu0 = prozessorSekunden();
  const auto t0 = Uhr::now();
  std::this_thread::sleep_for(std::chrono::seconds(leerlauf));
  const double anteil = (prozessorSekunden() - cpu0) / sekunden(Uhr::now() - t0) * 100.0;
  std::printf(
      "leerlauf: %d s mit %zu beobachteten Ordnern, Prozessor %.4f %% eines Kerns (Ziel <= 0.1 %%) %s\n",
      leerlauf, w->Beobachtet(), anteil, urteil(anteil <= 0.1));
  w->Stop();
}

int maxUserWatches() {
  std::ifstream f("/proc/sys/fs/inotify/max_user_watches");
  int n = 0;
  f >> n;
  return n;
}

void einrichtung(const std::string& ordner) {
  const int n = zahl("NORVA_ECHTZEIT_BAUM", 10, 100);
  std::filesystem::create_directories(ordner);
  int ordnerZahl = 1;
  auto neu = [&](const std::string& p) {
    if (::mkdir(p.c_str(), 0755) != 0) std::abort();
    ++ordnerZahl;
  };
  for (int a = 0; a < 10; ++a) {
    const std::string pa = ordner + "/a" + std::to_string(a);
    neu(pa);
    for (int b = 0; b < 100; ++b) {
      const std::string pb = pa + "/b" + std::to_string(b);
      neu(pb);
      for (int c = 0; c < n; ++c) neu(pb + "/c" + std::to_string(c));
    }
  }
  // The time of a warm start (a first one fills the file system's caches);
  // the memory of the first (the heap still small): the peak RSS over the
  // size before, and the heap in use while it runs.
  auto messe = [&](int maxOrdner, const char* was) {
    e::Optionen o;
    o.maxOrdner = maxOrdner;
    e::Waechter w(nullptr, nullptr, nullptr, 1500ms, o);
    const double vorher = statusMiB("VmRSS");
    const size_t heapVorher = ::mallinfo2().uordblks;
    hoechststandZurueck();
    if (!w.Start({{ordner, 3}}).ok()) std::abort();
    const double rss = statusMiB("VmHWM") - vorher;
    const double heap = static_cast<double>(::mallinfo2().uordblks - heapVorher) / (1 << 20);
    w.Stop();
    const auto t0 = Uhr::now();
    if (!w.Start({{ordner, 3}}).ok()) std::abort();
    const double s = sekunden(Uhr::now() - t0);
    const size_t beobachtet = w.Beobachtet();
    const bool grenze = w.Grenze();
    w.Stop();
    return std::make_tuple(s, rss, heap, beobachtet, grenze, std::string(was));
  };
  {
    auto [s, rss, heap, beobachtet, grenze, was] = messe(3000, "Standardgrenze");
    std::printf(
        "einrichtung: %d Ordner, Tiefe 3, %s: Start %.3f s, %zu beobachtet, Grenze %s, RSS +%.1f MiB, "
        "Heap +%.1f MiB (Ziel <= 1 s, 3000, Grenze) %s\n",
        ordnerZahl, was.c_str(), s, beobachtet, grenze ? "ja" : "nein", rss, heap,
        urteil(s <= 1.0 && beobachtet == 3000 && grenze));
  }
  {
    auto [s, rss, heap, beobachtet, grenze, was] = messe(100000, "maxOrdner 100000");
    const size_t erwartet =
        std::min<size_t>({static_cast<size_t>(ordnerZahl), 100000u, static_cast<size_t>(maxUserWatches())});
    std::printf(
        "einrichtung: %d Ordner, Tiefe 3, %s: Start %.3f s warm, %zu beobachtet, Grenze %s, RSS +%.1f MiB, "
        "Heap +%.1f MiB; max_user_watches %d (Ziel <= 5 s, <= 30 MiB) %s\n",
        ordnerZahl, was.c_str(), s, beobachtet, grenze ? "ja" : "nein", rss, heap, maxUserWatches(),
        urteil(s <= 5.0 && std::max(rss, heap) <= 30.0 && (beobachtet == erwartet || grenze)));
  }
}

}  // namespace

int main() {
  const char* basis = std::getenv("NORVA_BENCH_ORDNER");
  std::string muster = std::string(basis ? basis : "/var/tmp") + "/norva_echtzeit_bench_XXXXXX";
  if (::mkdtemp(muster.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string ordner = muster;

  // The engine with the built-in set alone (an empty signature folder).
  auto m = norva::signaturen::Manager::Neu(ordner + "/signaturen", "");
  (void)m->Laden();
  auto engine = norva::engine::Engine::Neu(nullptr);
  engine->SetzeSatz(m->Satz());

  latenz(ordner + "/latenz", *engine);
  stoss(ordner + "/stoss", *engine);
  einrichtung(ordner + "/baum");

  std::error_code ec;
  std::filesystem::remove_all(ordner, ec);
  return 0;
}
