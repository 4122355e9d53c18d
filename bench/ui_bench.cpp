// Local interface server under load, in process with a fake agent whose
// state view is the size of a busy one (50 findings, 100 quarantine
// entries, 10 notifications, a check result).
//
//  1. 50 long polls held while one keep-alive client fetches /lokal/zustand
//     2,000 times: p50, p99, max of the answer time (target p99 < 10 ms).
//  2. Answers per second for /lokal/zustand and /app.css: the server's
//     threads on CPU 0, the clients (2 keep-alive connections each) on
//     CPU 1 (target: the state view at least a tenth of the static file).
//  3. Resident memory at 128 connections, 64 of them long polls.
//
// Run: build-ui-rel/bench/ui_bench (prints the figures).
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "agent/basis/krypto.h"
#include "agent/ui/ui_testbau.h"

using namespace norva;
using namespace norva::ui::testbau;
using namespace std::chrono_literals;

namespace {

// Builds a state view the size of a busy one: 50 findings, 100 quarantine entries with a fresh
// NeueID each, 10 notifications and a check with 12 results; main prints its compact size.
basis::Json grosserZustand() {
  basis::Json funde = basis::Json::array(), quarantaene = basis::Json::array(), meldungen = basis::Json::array();
  for (int i = 0; i < 50; ++i) {
    funde.push_back({{"zeit", "2026-12-14T10:00:00.123456789+01:00"},
                     {"pfad", "C:\\Users\\anna\\Downloads\\setup-" + std::to_string(i) + ".exe"},
                     {"sha256", std::string(64, 'a')},
                     {"erkennung", {{"name", "Trojan.Generic." + std::to_string(i)}, {"engine", "regeln"},
                                    {"schwere", "hoch"}, {"sicherheit", "sicher"}, {"details", {{"autor", "norva"}}}}},
                     {"aktion", "quarantaene"}});
  }
  for (int i = 0; i < 100; ++i) {
    quarantaene.push_back({{"id", basis::NeueID()}, {"zeit", "2026-12-14T10:00:00+01:00"},
                           {"pfad", "C:\\Users\\anna\\Desktop\\datei-" + std::to_string(i) + ".docm"},
                           {"sha256", std::string(64, 'b')}, {"groesse", 123456},
                           {"erkennung", {{"name", "Macro.Downloader"}, {"engine", "makro"}}}});
  }
  for (int i = 0; i < 10; ++i) {
    meldungen.push_back({{"nr", i + 1}, {"zeit", "2026-12-14T10:00:00+01:00"}, {"stufe", "warnung"},
                         {"titel", {{"de", "Bedrohung entfernt"}, {"en", "Threat removed"}}},
                         {"text", {{"de", "Eine Datei wurde in Quarantäne verschoben."}, {"en", "A file was quarantined."}}},
                         {"ziel", "bedrohungen"}});
  }
  basis::Json pruefungen = basis::Json::array();
  for (int i = 0; i < 12; ++i) {
    pruefungen.push_back({{"id", "p" + std::to_string(i)}, {"status", "ok"}, {"titel", "Firewall aktiv"},
                          {"details", "Alle Profile an"}, {"empfehlung", ""}});
  }
  return {{"version", "1.4.0"}, {"sprache", "de"}, {"verbunden", true}, {"entfernt", false},
          {"server", "https://verwaltung.example"}, {"name", "PC-ANNA"},
          {"konto", {{"name", "Beispiel GmbH"}, {"tarif", "business"}, {"dashboard", "https://verwaltung.example/app"}}},
          {"gesamt", "geschuetzt"},
          {"module", {{"echtzeit", {{"an", true}, {"richtlinie", true}, {"schaltbar", true}}},
                      {"web_schutz", {{"an", true}, {"richtlinie", true}, {"schaltbar", true}}},
                      {"ransomware", {{"an", true}, {"richtlinie", true}, {"schaltbar", true}}},
                      {"autostart", {{"an", true}, {"richtlinie", true}, {"schaltbar", true}}}}},
          {"status", {{"hostname", "PC-ANNA"}, {"probleme", nullptr}}},
          {"funde", funde}, {"quarantaene", quarantaene},
          {"check", {{"punkte", 87}, {"zeit", "2026-12-14T09:00:00+01:00"}, {"pruefungen", pruefungen}}},
          {"meldungen", meldungen},
          {"richtlinie", {{"name", "Standard"}, {"version", 3}, {"auto_quarantaene", true}, {"geplante_scans", nullptr}}}};
}

// Pins the calling thread to one CPU; the result of sched_setaffinity is not checked, so on
// failure the thread keeps its previous affinity and the run goes on.
void binde(int cpu) {
  cpu_set_t s;
  CPU_ZERO(&s);
  CPU_SET(cpu, &s);
  sched_setaffinity(0, sizeof(s), &s);
}

// Sends one request on a kept-alive connection and reads its answer.
bool einmal(int c, const std::string& anfrage, std::string& puffer) {
  // After the request is sent, bytes are read until the header ends, Content-Length is parsed
  // once, and reading continues until the header, the four-byte blank line and the body are all in
  // puffer; a header ending at 120 with length 500 needs 624 bytes. A closed connection or a read
  // error returns false.
  Sende(c, anfrage);
  puffer.clear();
  char b[65536];
  size_t kopfEnde = std::string::npos, laenge = 0;
  for (;;) {
    ssize_t n = ::recv(c, b, sizeof(b), 0);
    if (n <= 0) return false;
    puffer.append(b, static_cast<size_t>(n));
    if (kopfEnde == std::string::npos) {
      kopfEnde = puffer.find("\r\n\r\n");
      if (kopfEnde == std::string::npos) continue;
      size_t cl = puffer.find("Content-Length: ");
      // 16 is the length of "Content-Length: "; stoul reads the digits and stops at the line's
      // carriage return.
      laenge = std::stoul(puffer.substr(cl + 16));
    }
    if (puffer.size() >= kopfEnde + 4 + laenge) return true;
  }
}

// Reads the VmRSS line of /proc/self/status, in KiB; stol skips the leading spaces and stops
// before the unit. Returns 0 if the line is missing.
long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string z;
  while (std::getline(f, z)) {
    if (z.rfind("VmRSS:", 0) == 0) return std::stol(z.substr(6));
  }
  return 0;
}

}  // namespace

int main() {
  // On a single CPU nothing is pinned, and the server and clients share it.
  if (std::thread::hardware_concurrency() >= 2) binde(0);  // the server's threads inherit CPU 0
  FakeKern kern;
  kern.zustand = grosserZustand();
  ui::Optionen o;
  o.LangePoll = 600s;
  LaufenderServer s(kern, o);
  std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  std::string auth = "Authorization: Bearer " + s.lokal + "\r\n";
  // Only the state request carries the bearer token from s.lokal; the static file is requested
  // without it.
  std::string zustand = "GET /lokal/zustand HTTP/1.1\r\n" + host + auth + "\r\n";
  std::string css = "GET /app.css HTTP/1.1\r\n" + host + "\r\n";
  std::printf("state view: %zu bytes\n", basis::JsonKompakt(kern.zustand).size());

  // Taken before any client connects, so the later figure shows the growth from connections.
  long rssVorher = rssKiB();
  std::vector<int> polls;
  // Each of these 50 requests is sent and never read, so it stays pending as a long poll.
  for (int i = 0; i < 50; ++i) {
    int c = Verbinde(s.port);
    Sende(c, "GET /lokal/meldungen?ab=0 HTTP/1.1\r\n" + host + auth + "\r\n");
    polls.push_back(c);
  }
  // Gives the server time to take the 50 requests before latency is measured.
  std::this_thread::sleep_for(300ms);

  // 1. Latency beside 50 long polls.
  {
    // One keep-alive connection, on CPU 1 where possible, times 2,000 requests one after another.
    std::thread client([&] {
      if (std::thread::hardware_concurrency() >= 2) binde(1);
      int c = Verbinde(s.port);
      std::string p;
      std::vector<double> ms;
      for (int i = 0; i < 2000; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (!einmal(c, zustand, p)) break;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      ::close(c);
      // After sorting, index 1000 is the median and index 1980 the 99th percentile of the 2,000
      // samples; figures are printed only if all 2,000 answers arrived.
      std::sort(ms.begin(), ms.end());
      if (ms.size() < 2000) {
        std::printf("latency: only %zu answers\n", ms.size());
        return;
      }
      std::printf("/lokal/zustand with 50 long polls held, 2000 requests: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                  ms[1000], ms[1980], ms.back());
    });
    client.join();
  }

  // 2. Throughput, 2 s per path.
  auto durchsatz = [&](const std::string& anfrage) {
    std::atomic<long> n{0};
    std::atomic<bool> ende{false};
    std::vector<std::thread> ts;
    // Two client threads, each with one keep-alive connection, send requests back to back and
    // share the atomic counter.
    for (int i = 0; i < 2; ++i) {
      ts.emplace_back([&] {
        if (std::thread::hardware_concurrency() >= 2) binde(1);
        int c = Verbinde(s.port);
        std::string p;
        while (!ende && einmal(c, anfrage, p)) n++;
        ::close(c);
      });
    }
    std::this_thread::sleep_for(2s);
    // Each thread finishes its current request and then closes; n over 2 s divided by 2.0 gives
    // answers per second, so 30,000 answers give 15,000.
    ende = true;
    for (auto& t : ts) t.join();
    return n / 2.0;
  };
  // The ratio is the state view over the static file; the target is at least 0.1.
  double z = durchsatz(zustand), c = durchsatz(css);
  std::printf("answers per second: /lokal/zustand %.0f, /app.css %.0f (ratio %.2f)\n", z, c, z / c);

  // 3. Memory at 128 connections, 64 of them long polls.
  for (int i = 0; i < 14; ++i) {
    // These 14 polls bring the held long polls from 50 to 64.
    int c = Verbinde(s.port);
    Sende(c, "GET /lokal/meldungen?ab=0 HTTP/1.1\r\n" + host + auth + "\r\n");
    polls.push_back(c);
  }
  std::vector<int> leer;
  // 64 idle keep-alive connections, each after one served request, bring the total to 128.
  for (int i = 0; i < 64; ++i) {
    int c = Verbinde(s.port);
    std::string p;
    einmal(c, css, p);  // each connection has served a request and is kept alive
    leer.push_back(c);
  }
  // Lets the server settle before resident memory is read.
  std::this_thread::sleep_for(500ms);
  std::printf("RSS: %ld KiB before, %ld KiB at 128 connections (64 long polls)\n", rssVorher, rssKiB());

  // Times stopping the server while all 128 connections are still open; the client sockets are
  // closed only afterwards.
  auto t0 = std::chrono::steady_clock::now();
  s.Stoppe();
  std::printf("stop with 64 long polls and 64 idle connections: %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  for (int c : polls) ::close(c);
  for (int c : leer) ::close(c);
  return 0;
}
