// A watcher on a temporary folder with a hand-driven clock, and the
// suspicions it reports.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/ransomware/ransomware.h"

namespace norva::ransomware::testbau {

// Creates a fresh, uniquely named folder under /tmp. mkdtemp replaces the six X in place, so the
// pattern must be a writable array and not a literal. On failure the test is marked failed and an
// empty string is returned, so later paths become relative.
inline std::string TempOrdner() {
  char muster[] = "/tmp/norva-rw-XXXXXX";
  const char* p = ::mkdtemp(muster);
  EXPECT_NE(p, nullptr);
  return p ? p : "";
}

// Binary mode with truncation, so embedded zero bytes and the exact length reach the file
// unchanged, and a shorter write leaves no tail of an older content.
inline void Schreibe(const std::string& pfad, const std::string& inhalt) {
  std::ofstream f(pfad, std::ios::binary | std::ios::trunc);
  f << inhalt;
}

inline std::string Lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The same seed gives the same bytes on every run. Each byte is the low 8 bits of one generator
// draw, which gives dense data that the tests expect to be judged encrypted once it reaches 512
// bytes.
inline std::string Zufall(size_t n, uint32_t saat) {
  std::mt19937 g(saat);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g() & 0xFF);
  return s;
}

// Waits until `pred` holds, at most 20 s (a generous "does not hang").
template <class P>
bool WarteBis(P pred) {
  const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > bis) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Umgebung {
  std::string wurzel = TempOrdner();
  std::string dok = wurzel + "/Dokumente";
  std::string state = wurzel + "/daten/koeder.json";
  std::string koeder = dok + "/" + std::string(kKoederName);

  std::mutex mu;
  std::vector<Verdacht> verdachte;
  // The hand-driven time read by the watcher for its window and pause. Only Vor moves it, so those
  // depend on the test's steps and not on how long the test really takes.
  basis::Uhr::time_point zeit = basis::Uhr::time_point{} + std::chrono::hours(1);
  std::unique_ptr<Waechter> w;

  explicit Umgebung(Optionen o = Schnell()) {
    std::filesystem::create_directories(dok);
    std::filesystem::create_directories(wurzel + "/daten");
    // The clock takes mu because the worker thread calls it while the test thread may be advancing
    // zeit in Vor.
    o.uhr = [this] {
      std::lock_guard l(mu);
      return zeit;
    };
    w = std::make_unique<Waechter>(
        state,
        [this](const Verdacht& v) {
          std::lock_guard l(mu);
          verdachte.push_back(v);
        },
        std::move(o));
  }
  // The watcher goes first, which stops and joins its worker, so nothing touches the folder while
  // it is being removed.
  ~Umgebung() {
    w.reset();
    std::error_code ec;
    std::filesystem::remove_all(wurzel, ec);
  }

  // Zero delays make every queued entry due at once. A 200 ms re-creation keeps the deletion tests
  // short, and an empty proc turns the process lookup off, so Prozess stays empty.
  static Optionen Schnell() {
    Optionen o;
    o.verzoegerungDatei = std::chrono::milliseconds(0);
    o.verzoegerungKoeder = std::chrono::milliseconds(0);
    o.wiederAnlegen = std::chrono::milliseconds(200);
    o.proc = "";
    return o;
  }

  void Vor(std::chrono::milliseconds d) {
    std::lock_guard l(mu);
    zeit += d;
  }
  std::vector<Verdacht> Verdachte() {
    std::lock_guard l(mu);
    return verdachte;
  }
  // Writes `inhalt` to `pfad`, reports it and waits until it is judged.
  void Datei(const std::string& pfad, const std::string& inhalt) {
    Schreibe(pfad, inhalt);
    // The counter is read before the change is reported, so the wait ends on this file's judgement
    // and not on an earlier one.
    const uint64_t vorher = w->Stand().Beurteilt;
    w->Aenderung(pfad, true, false, false);
    EXPECT_TRUE(WarteBis([&] { return w->Stand().Beurteilt > vorher; })) << pfad;
  }
  // Reports a change of the decoy and waits until it is checked.
  void KoederGeaendert() {
    const uint64_t vorher = w->Stand().Geprueft;
    w->Aenderung(koeder, true, false, false);
    EXPECT_TRUE(WarteBis([&] { return w->Stand().Geprueft > vorher; }));
  }
};

}  // namespace norva::ransomware::testbau
