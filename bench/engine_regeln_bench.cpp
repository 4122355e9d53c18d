// Rule compilation and streaming speed of the pattern automaton.
//
// Generated rule sets of 1,000 and 10,000 rules (texts, case-insensitive
// texts, UTF-16 texts, hexadecimal patterns with wildcards, jumps and
// alternatives) are compiled, and 64 MiB of mixed content (random bytes,
// English-like text and an executable image) is streamed through a run in
// 64 KiB pieces, as a check reads a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "agent/basis/json.h"
#include "agent/engine/regeln/regeln.h"

namespace {

using norva::basis::Json;
using namespace norva::engine::regeln;
using norva::engine::formate::Typ;

// wort indexes this table modulo its size, so entries can be added or removed freely, as long as
// each starts with a lowercase ASCII letter, which the capitalisation in wort relies on.
const char* const kSilben[] = {"in",    "er",    "th",     "on",     "an",    "re",     "ex",    "pro",
                               "load",  "get",   "set",    "create", "virt",  "alloc",  "thread", "proc",
                               "mem",   "write", "read",   "file",   "reg",   "key",    "shell", "exec",
                               "cmd",   "power", "down",   "url",    "http",  "inject", "hook",  "crypt",
                               "steal", "pass",  "token",  "admin",  "serv",  "lib",    "data",  "the",
                               "and",   "ing",   "tion",   "ment",   "ous",   "able",   "ness",  "ward"};

// Joins two to four syllables, capitalises the first letter on half the draws by subtracting 32,
// and appends a number from 0 to 999; for example, get and file with 42 give getfile42 or
// Getfile42.
std::string wort(std::mt19937_64& z) {
  std::string w;
  const int n = 2 + static_cast<int>(z() % 3);
  for (int i = 0; i < n; ++i) w += kSilben[z() % std::size(kSilben)];
  if (z() % 2) w[0] = static_cast<char>(w[0] - 32);
  w += std::to_string(z() % 1000);
  return w;
}

// Two uppercase hex digits and a space; the four-byte buffer holds exactly those three characters
// and the terminator.
std::string hexByte(std::mt19937_64& z) {
  char b[4];
  snprintf(b, sizeof b, "%02X ", static_cast<unsigned>(z() % 256));
  return b;
}

// Six fixed bytes, then one of four middle forms (two full wildcards, a jump, a one-or-two-byte
// alternative, or a half-byte wildcard), then four fixed bytes; each piece ends in a space, so the
// pieces join into one pattern.
std::string hexMuster(std::mt19937_64& z) {
  std::string h;
  for (int i = 0; i < 6; ++i) h += hexByte(z);
  switch (z() % 4) {
    case 0: h += "?? ?? "; break;
    case 1:
      // The lower bound is 0 to 3 and the upper bound 4 to 11, so lower never exceeds upper; draws
      // of 2 and 5 give [2-9].
      h.append("[").append(std::to_string(z() % 4)).append("-").append(std::to_string(4 + z() % 8)).append("] ");
      break;
    case 2:
      h.append("(").append(hexByte(z)).append("| ").append(hexByte(z)).append(hexByte(z)).append(") ");
      break;
    default: h += "4? "; break;
  }
  for (int i = 0; i < 4; ++i) h += hexByte(z);
  return h;
}

// The fixed seed makes a given count produce the same rules on every run, and since draws come in
// order, the 10,000 set starts with the same 1,000 rules as the smaller set.
std::vector<Regel> regeln(int anzahl) {
  std::mt19937_64 z(42);
  Json liste = Json::array();
  for (int i = 0; i < anzahl; ++i) {
    const std::string nr = std::to_string(i);
    Json r = {{"id", std::string("r").append(nr)}, {"name", std::string("Bench.Regel").append(nr)}};
    Json muster = Json::array();
    const int n = 1 + static_cast<int>(z() % 3);
    for (int k = 0; k < n; ++k) {
      switch (z() % 5) {
        case 0: muster.push_back({{"text", wort(z)}}); break;
        case 1: muster.push_back({{"text_i", wort(z)}}); break;
        case 2: muster.push_back({{"text", wort(z)}, {"wide", true}, {"ascii", z() % 2 == 0}}); break;
        case 3: muster.push_back({{"text", wort(z)}, {"fullword", true}}); break;
        default: muster.push_back({{"hex", hexMuster(z)}}); break;
      }
    }
    r["muster"] = muster;
    // Set only for rules with more than one pattern, on half of those, and always to that rule's
    // own pattern count.
    if (n > 1 && z() % 2) r["mindestens"] = n;
    liste.push_back(r);
  }
  // If loading fails, the benchmarks get an empty rule list instead of stopping.
  auto geladen = LadeRegelJSON(Json{{"regeln", liste}}.dump());
  return geladen.ok() ? *geladen : std::vector<Regel>{};
}

// Built once and shared by every BM_Lauf case: 64 << 20 = 67,108,864 bytes, a third each of random
// bytes, text and executable bytes.
const std::string& inhalt() {
  static const std::string daten = [] {
    const size_t groesse = 64u << 20;
    std::string s;
    s.reserve(groesse);
    std::mt19937_64 z(7);
    // A third random bytes.
    while (s.size() < groesse / 3) s.push_back(static_cast<char>(z()));
    // A third English-like text.
    const char* woerter[] = {"the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was",
                             "for", "on", "are", "as", "with", "his", "they", "at", "be", "this", "have",
                             "from", "or", "one", "had", "by", "word", "but", "not", "what", "all", "were",
                             "process", "memory", "file", "create", "thread", "download", "power", "shell"};
    while (s.size() < 2 * groesse / 3) {
      s += woerter[z() % std::size(woerter)];
      s += z() % 12 == 0 ? ".\n" : " ";
    }
    // A third executable image.
    std::ifstream f("/usr/bin/bash", std::ios::binary);
    std::string exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // If the executable can't be read, 1 MiB of one repeated byte is used instead; with an empty
    // exe, the append loop below would add nothing and never end.
    if (exe.empty()) exe.assign(1 << 20, '\x90');
    while (s.size() < groesse) s.append(exe, 0, std::min(exe.size(), groesse - s.size()));
    return s;
  }();
  return daten;
}

// Rules are generated before timing starts; rs keeps the last compiled set so that its statistics
// can be read after the loop.
void BM_Kompiliere(benchmark::State& state) {
  const auto r = regeln(static_cast<int>(state.range(0)));
  std::shared_ptr<const Regelsatz> rs;
  for (auto _ : state) {
    rs = Kompiliere({r});
    benchmark::DoNotOptimize(rs.get());
  }
  state.counters["regeln"] = static_cast<double>(rs->Stat.Regeln);
  state.counters["verworfen"] = static_cast<double>(rs->Stat.Verworfen);
  state.counters["knoten"] = static_cast<double>(rs->Stat.Knoten);
  state.counters["speicher_kib"] = static_cast<double>(rs->Stat.SpeicherKiB);
  state.counters["automat_kib"] = static_cast<double>(rs->ac.Speicher() / 1024);
  state.counters["filter_kib"] = static_cast<double>(rs->filter.Speicher() / 1024);
}
BENCHMARK(BM_Kompiliere)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Lauf(benchmark::State& state) {
  const auto rs = Kompiliere({regeln(static_cast<int>(state.range(0)))});
  // Second argument 0: the plain automaton stepped over every byte.
  const_cast<Regelsatz&>(*rs).mitVorfilter = state.range(1) != 0;
  const std::string& daten = inhalt();
  const size_t stueck = 65536;
  size_t treffer = 0;
  for (auto _ : state) {
    auto lauf = rs->NimmLauf();
    // 67,108,864 / 65,536 = 1,024 pieces of 64 KiB per run.
    for (size_t i = 0; i < daten.size(); i += stueck) lauf->Schreibe(std::string_view(daten).substr(i, stueck));
    // Ende gets the total size, the type Daten and the first 4,096 bytes; only the last
    // iteration's match count is kept for the counter.
    treffer = lauf->Ende(static_cast<int64_t>(daten.size()), Typ::Daten, std::string_view(daten).substr(0, 4096)).size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(daten.size()));
  state.counters["regel_treffer"] = static_cast<double>(treffer);
}
BENCHMARK(BM_Lauf)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
