// The first-bytes filter on its own: every anchor passes at its key, and a
// filter of part of the anchors tests every second position.
#include "agent/engine/regeln/vorfilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agent/engine/regeln/automat.h"

namespace norva::engine::regeln {
namespace {

std::vector<std::string> zufallsAnker(size_t anzahl, size_t minLaenge, size_t maxLaenge, uint32_t saat) {
  std::mt19937 zufall(saat);
  std::vector<std::string> anker;
  for (size_t i = 0; i < anzahl; ++i) {
    const size_t n = minLaenge + zufall() % (maxLaenge - minLaenge + 1);
    std::string a;
    for (size_t k = 0; k < n; ++k) a.push_back(static_cast<char>('a' + zufall() % 26));
    anker.push_back(a);
  }
  return anker;
}

std::vector<uint32_t> schluesselVon(const std::vector<std::string>& anker) {
  std::vector<uint32_t> s;
  for (const std::string& a : anker) s.push_back(static_cast<uint32_t>(schluesselStart(a)));
  return s;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Vorfilter, JederAnkerPassiertBeiSeinemSchluessel) {
  const std::vector<std::string> anker = zufallsAnker(300, 1, 12, 11);
  const automat ac = baueAutomat(anker);
  const std::vector<uint32_t> schluessel = schluesselVon(anker);
  const vorfilter f = baueVorfilter(anker, ac, schluessel);
  ASSERT_EQ(f.schritt, 1);
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    const std::string& a = anker[ai];
    if (a.size() > static_cast<size_t>(f.kurzBis)) {
      const uint32_t vor = f.vorVon[ai];
      EXPECT_TRUE(vorfilter::test(f.bits4, vorfilter::schluessel4(bytes(a) + vor, f.bitsLog))) << a;
      // The key table leads to the anchor: compared directly, or through
      // the trie from the key's node when the anchor begins with the key.
      const int32_t g = f.gruppe4(vorfilter::gefaltet4(bytes(a) + vor, kleinTabelle.data()));
      ASSERT_GE(g, 0) << a;
      const vorfilter::gruppe& gr = f.gruppen[static_cast<size_t>(g)];
      bool direkt = false;
      for (uint32_t i = gr.erstes; i < gr.erstes + gr.anzahl; ++i) {
        direkt = direkt || (f.glieder[i].atom == static_cast<int32_t>(ai) && !f.glieder[i].zweit);
      }
      EXPECT_TRUE(direkt || (vor == 0 && gr.knoten != automat::kKeinKnoten)) << a;
    } else if (a.size() >= 2) {
      EXPECT_TRUE(vorfilter::test(f.bits2, vorfilter::schluessel2(bytes(a)))) << a;
    } else {
      for (uint32_t zweites = 0; zweites < 256; ++zweites) {
        const uint8_t paar[2] = {bytes(a)[0], static_cast<uint8_t>(zweites)};
        EXPECT_TRUE(vorfilter::test(f.bits2, vorfilter::schluessel2(paar))) << a;
      }
    }
  }
  EXPECT_TRUE(f.kurz);
}

TEST(Vorfilter, AuswahlPrueftJedeZweiteStelle) {
  const std::vector<std::string> anker = zufallsAnker(200, 5, 16, 12);
  const automat ac = baueAutomat(anker);
  const std::vector<uint32_t> schluessel = schluesselVon(anker);
  std::vector<bool> auswahl(anker.size());
  for (size_t i = 0; i < anker.size(); i += 2) auswahl[i] = true;
  const vorfilter f = baueVorfilter(anker, ac, schluessel, &auswahl);
  EXPECT_EQ(f.schritt, 2);
  EXPECT_FALSE(f.kurz);
  // Only the bit sets: the walk uses the full filter's key table.
  EXPECT_TRUE(f.tiefe4.empty());
  EXPECT_TRUE(f.glieder.empty());
  // Both keys of every chosen anchor, one byte apart, so that one of them
  // lies at an even offset wherever the anchor occurs.
  const vorfilter ganz = baueVorfilter(anker, ac, schluessel);
  for (size_t ai = 0; ai < anker.size(); ai += 2) {
    const uint32_t vor = ganz.vorVon[ai];
    const uint32_t zweit = vor + 5 <= anker[ai].size() ? vor + 1 : vor - 1;
    EXPECT_TRUE(vorfilter::test(f.bits4, vorfilter::schluessel4(bytes(anker[ai]) + vor, f.bitsLog)));
    EXPECT_TRUE(vorfilter::test(f.bits4, vorfilter::schluessel4(bytes(anker[ai]) + zweit, f.bitsLog)));
  }
}

TEST(Vorfilter, EinByteAnkerHaeltJedeStelleEinzeln) {
  const std::vector<std::string> anker = {"x", "abcdefg", "hijklmn"};
  const automat ac = baueAutomat(anker);
  std::vector<bool> auswahl = {true, true, true};
  const vorfilter f = baueVorfilter(anker, ac, schluesselVon(anker), &auswahl);
  EXPECT_EQ(f.schritt, 1);
  EXPECT_TRUE(f.kurzSchluessel.empty());
}

}  // namespace
}  // namespace norva::engine::regeln
