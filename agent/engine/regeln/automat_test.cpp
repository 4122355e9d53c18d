// The multi-pattern automaton on its own: outputs, edges, and agreement
// with a plain search over many random anchors.
#include "agent/engine/regeln/automat.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace norva::engine::regeln {
namespace {

TEST(Automat, KlassischesBeispiel) {
  automat a = baueAutomat({"he", "she", "his", "hers"});
  std::string text = "ushers";
  std::vector<std::pair<int, int>> treffer;  // (end, anchor)
  int32_t z = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    z = a.schritt(z, static_cast<uint8_t>(text[i]));
    for (int32_t k = a.hatAusgaben(z) ? z : a.ausLink[z]; k >= 0; k = a.ausLink[k]) {
      for (int32_t o = a.ausStart[k]; o < a.ausStart[k + 1]; ++o) treffer.emplace_back(i + 1, a.ausAtom[o]);
    }
  }
  EXPECT_EQ(treffer, (std::vector<std::pair<int, int>>{{4, 1}, {4, 0}, {6, 3}}));
  EXPECT_EQ(a.Knoten(), 10);
  EXPECT_EQ(a.kind(0, 'h'), a.wurzel['h']);
  EXPECT_EQ(a.kind(0, 'z'), -1);
}

TEST(Automat, VieleKantenBinaereSuche) {
  std::vector<std::string> anker;
  for (int c = 0; c < 40; ++c) anker.push_back(std::string("q") + static_cast<char>('0' + c));
  automat a = baueAutomat(anker);
  int32_t q = a.kind(0, 'q');
  for (int c = 0; c < 40; ++c) EXPECT_GE(a.kind(q, static_cast<uint8_t>('0' + c)), 0);
  EXPECT_EQ(a.kind(q, '/'), -1);
  EXPECT_EQ(a.kind(q, 'z'), -1);
}

// Every anchor at every end position, found by stepping over the text and
// following the output links, and nothing else: compared with a plain
// search, on anchors that share prefixes and suffixes.
TEST(Automat, WieDieEinfacheSuche) {
  std::mt19937 zufall(7);
  auto wort = [&](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + zufall() % 3));
    return w;
  };
  std::vector<std::string> anker;
  for (int i = 0; i < 60; ++i) anker.push_back(wort(1 + zufall() % 6));
  const automat a = baueAutomat(anker);
  const std::string text = wort(2000);

  std::set<std::pair<size_t, int32_t>> gefunden;  // (end, anchor)
  int32_t z = automat::kWurzelKnoten;
  for (size_t i = 0; i < text.size(); ++i) {
    z = a.schritt(z, kleinTabelle[static_cast<uint8_t>(text[i])]);
    for (int32_t k = a.hatAusgaben(z) ? z : a.ausLink[z]; k != automat::kKeinKnoten; k = a.ausLink[k]) {
      for (int32_t o = a.ausStart[k]; o < a.ausStart[k + 1]; ++o) gefunden.emplace(i + 1, a.ausAtom[o]);
    }
  }
  std::set<std::pair<size_t, int32_t>> erwartet;
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    for (size_t p = text.find(anker[ai]); p != std::string::npos; p = text.find(anker[ai], p + 1)) {
      erwartet.emplace(p + anker[ai].size(), static_cast<int32_t>(ai));
    }
  }
  EXPECT_EQ(gefunden, erwartet);
  // The root is its own failure and has no output link.
  EXPECT_EQ(a.fail[automat::kWurzelKnoten], automat::kWurzelKnoten);
  EXPECT_EQ(a.ausLink[automat::kWurzelKnoten], automat::kKeinKnoten);
}

}  // namespace
}  // namespace norva::engine::regeln
