// Scan jobs through the agent, as the interface starts them: builds the
// agent on a data directory, starts scans with ScanStarten and waits for
// their end, then prints one line per scan:
//   <art> <seconds> <files> <MB/s> <peak RSS MB>
// The bytes are those of the regular files below the paths (counted before
// the scans). Each scan is run twice in a row: the second one finds the
// result cache filled by the first (NORVA_RUNDEN=1: once only).
//
//   agent_scan_bench DATEN (schnell|voll|benutzer) [PFAD ...]
//
// Options come from DATEN/konfig.json; KOVRA_DATEN is set to DATEN and
// KOVRA_HOSTS to DATEN/hosts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/dienst/agent.h"

namespace {

int64_t bytesUnter(const std::vector<std::string>& pfade) {
  int64_t n = 0;
  for (const std::string& p : pfade) {
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(p, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) n += static_cast<int64_t>(it->file_size(ec));
    }
  }
  return n;
}

double hoechsterRssMB() {
  std::ifstream f("/proc/self/status");
  std::string zeile;
  while (std::getline(f, zeile)) {
    if (zeile.rfind("VmHWM:", 0) == 0) return std::stod(zeile.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Aufruf: %s DATEN (schnell|voll|benutzer) [PFAD ...]\n", argv[0]);
    return 2;
  }
  ::setenv("KOVRA_DATEN", argv[1], 1);
  // Never the machine's own hosts file.
  ::setenv("KOVRA_HOSTS", (std::string(argv[1]) + "/hosts").c_str(), 1);
  const std::string art = argv[2];
  const std::vector<std::string> pfade(argv + 3, argv + argc);
  auto a = norva::dienst::Agent::Neu();
  if (!a) {
    std::fprintf(stderr, "%s\n", a.fehler().Meldung().c_str());
    return 1;
  }
  norva::dienst::Agent& agent = **a;
  agent.wendeAn("start");
  const int64_t bytes = art == "benutzer" ? bytesUnter(pfade) : 0;
  const char* r = std::getenv("NORVA_RUNDEN");
  const int runden = r != nullptr && std::string(r) == "1" ? 1 : 2;
  for (int runde = 0; runde < runden; ++runde) {
    const auto start = std::chrono::steady_clock::now();
    auto id = agent.ScanStarten(art, pfade);
    if (!id) {
      std::fprintf(stderr, "%s\n", id.fehler().Meldung().c_str());
      return 1;
    }
    while (!agent.scanner().WarteLeer(std::chrono::milliseconds(100))) {
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto l = agent.scanner().Letzter();
    std::printf("%s%s %.2f %lld %.1f %.1f\n", art.c_str(), runde == 0 ? "" : "-cache", s,
                static_cast<long long>(l ? l->Dateien : 0), bytes > 0 ? static_cast<double>(bytes) / 1e6 / s : 0.0,
                hoechsterRssMB());
    std::fflush(stdout);
  }
  return 0;
}
