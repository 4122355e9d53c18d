// The built-in data: the composition of the built-in rule file as shipped
// (numbers of rules and patterns by kind, the distribution of categories,
// severities, certainties, targets and identifier areas, conditions and
// size limits), the test hash, and how decompression treats broken input.
#include "agent/signaturen/eingebettet/eingebettet.h"

#include <zlib.h>

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "agent/basis/json.h"

namespace norva::signaturen::eingebettet {
namespace {

using basis::Json;

// gzip of `text` at the highest compression level.
std::string Gzip(const std::string& text) {
  // Compresses in a single deflate call with a gzip wrapper. The buffer is deflateBound plus
  // slack, so Z_FINISH completes in one step, and it is then cut to total_out.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string aus(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  aus.resize(z.total_out);
  deflateEnd(&z);
  return aus;
}

// Adapts the byte-pointer Entpacke to std::string for these tests.
std::string Entpacke(const std::string& gz) {
  return eingebettet::Entpacke(reinterpret_cast<const unsigned char*>(gz.data()), gz.size());
}

// Counts rules by the string value of one member. at throws if a rule lacks that member, so a
// missing field shows up as a test error.
std::map<std::string, int> Zaehle(const Json& regeln, const std::string& schluessel) {
  std::map<std::string, int> n;
  for (const Json& r : regeln) n[r.at(schluessel).get<std::string>()]++;
  return n;
}

class EingebautRegeln : public ::testing::Test {
 protected:
  // Parses the rule file afresh for each test. A parse failure or a missing regeln array stops the
  // test before any count is checked.
  void SetUp() override {
    auto j = basis::ParseJson(Regeln());
    ASSERT_TRUE(j.ok()) << j.fehler().Meldung();
    ASSERT_TRUE(j->contains("regeln"));
    regeln_ = j->at("regeln");
    ASSERT_TRUE(regeln_.is_array());
  }
  Json regeln_;
};

TEST_F(EingebautRegeln, RegelnUndMusterNachArt) {
  EXPECT_EQ(regeln_.size(), 146u);
  int muster = 0, textI = 0, text = 0, hex = 0, wide = 0, ascii = 0;
  for (const Json& r : regeln_) {
    for (const Json& m : r.at("muster")) {
      ++muster;
      // Each pattern must carry exactly one of text_i, text and hex, so the three sums add up to
      // the pattern total: 512 + 324 + 4 = 840.
      const int formen = m.contains("text_i") + m.contains("text") + m.contains("hex");
      EXPECT_EQ(formen, 1) << r.at("id") << " " << m.dump();
      textI += m.contains("text_i");
      text += m.contains("text");
      hex += m.contains("hex");
      // wide and ascii default to false when absent, so only explicit true values are counted.
      wide += m.value("wide", false);
      ascii += m.value("ascii", false);
    }
  }
  EXPECT_EQ(muster, 840);
  EXPECT_EQ(textI, 512);
  EXPECT_EQ(text, 324);
  EXPECT_EQ(hex, 4);
  EXPECT_EQ(wide, 40);
  EXPECT_EQ(ascii, 0);  // wide patterns match only their UTF-16LE form
}

TEST_F(EingebautRegeln, AutorLizenzUndKennungen) {
  std::set<std::string> ids;
  std::map<std::string, int> bereiche;
  for (const Json& r : regeln_) {
    const std::string id = r.at("id").get<std::string>();
    EXPECT_EQ(r.value("autor", ""), "Norva Security") << id;
    EXPECT_EQ(r.value("lizenz", ""), "proprietär") << id;
    // Identifiers must be unique and made of the fixed prefix, an area and a name, separated by
    // dots.
    EXPECT_TRUE(ids.insert(id).second) << "doppelt: " << id;
    // "kovra." + area + "." + name
    ASSERT_EQ(id.rfind("kovra.", 0), 0u) << id;
    // Searching from position 6 skips the prefix's own dot. punkt > 6 rules out an empty area, and
    // punkt + 1 < size rules out an empty name.
    const size_t punkt = id.find('.', 6);
    ASSERT_NE(punkt, std::string::npos) << id;
    ASSERT_LT(punkt + 1, id.size()) << id;
    EXPECT_GT(punkt, 6u) << id;
    bereiche[id.substr(6, punkt - 6)]++;
  }
  const std::map<std::string, int> erwartet = {
      {"hack", 22},    {"dl", 16},     {"webshell", 14}, {"revshell", 11}, {"linux", 11},
      {"win", 11},     {"ransom", 9},  {"miner", 8},     {"rat", 7},       {"skript", 7},
      {"steal", 6},    {"mac", 4},     {"exploit", 4},   {"pua", 4},       {"makro", 3},
      {"phishing", 3}, {"pdf", 2},     {"archiv", 2},    {"test", 1},      {"html", 1}};
  // The expected area counts sum to 146, the rule total, so every rule falls into one listed area.
  EXPECT_EQ(bereiche, erwartet);
}

TEST_F(EingebautRegeln, KategorienSchwereSicherheit) {
  const std::map<std::string, int> kategorien = {
      {"backdoor", 17}, {"downloader", 17}, {"webshell", 14}, {"ransomware", 10},
      {"hacktool", 10}, {"verschleierung", 10}, {"persistenz", 10}, {"miner", 8},
      {"exploit", 8},   {"trojaner", 7},     {"stehler", 7},   {"rat", 7},
      {"rootkit", 4},   {"botnetz", 4},      {"phishing", 4},  {"pua", 4},
      {"makro", 2},     {"test", 1},         {"spyware", 1},   {"exfiltration", 1}};
  // Each expected distribution here also sums to 146, matching one value per rule.
  EXPECT_EQ(Zaehle(regeln_, "kategorie"), kategorien);
  const std::map<std::string, int> schwere = {{"hoch", 72}, {"kritisch", 36}, {"mittel", 35}, {"niedrig", 3}};
  EXPECT_EQ(Zaehle(regeln_, "schwere"), schwere);
  const std::map<std::string, int> sicherheit = {{"verdacht", 105}, {"sicher", 41}};
  EXPECT_EQ(Zaehle(regeln_, "sicherheit"), sicherheit);
}

TEST_F(EingebautRegeln, Ziele) {
  // Target strings are compared verbatim, so word order matters: "pe,skript" and "skript,pe" would
  // count as different targets.
  const std::map<std::string, int> genannt = {{"skript", 57}, {"pe", 18},         {"skript,lnk", 18},
                                              {"pe,skript", 7}, {"alle", 5},       {"elf,skript", 5},
                                              {"office", 5},   {"elf", 4}};
  const std::set<std::string> erlaubt = {"pe", "elf", "macho", "skript", "lnk", "office", "pdf", "archiv", "daten"};
  std::map<std::string, int> ziele = Zaehle(regeln_, "ziel");
  std::map<std::string, int> weitere;
  // Listed targets must match their counts exactly. Any other target string goes into weitere and
  // is split at commas so its words can be checked.
  for (const auto& [ziel, n] : ziele) {
    auto g = genannt.find(ziel);
    if (g != genannt.end()) {
      EXPECT_EQ(n, g->second) << ziel;
      continue;
    }
    weitere[ziel] = n;
    // The further combinations use only the listed type words, each once.
    std::set<std::string> woerter;
    size_t a = 0;
    for (;;) {
      const size_t e = ziel.find(',', a);
      // When no comma follows, npos takes the rest of the string as the last word.
      const std::string wort = ziel.substr(a, e == std::string::npos ? std::string::npos : e - a);
      EXPECT_TRUE(erlaubt.count(wort)) << ziel;
      EXPECT_TRUE(woerter.insert(wort).second) << ziel;
      if (e == std::string::npos) break;
      a = e + 1;
    }
    EXPECT_GE(woerter.size(), 1u);
  }
  for (const auto& [ziel, n] : genannt) EXPECT_TRUE(ziele.count(ziel)) << ziel;
  // Exactly 16 further combinations must hold the 146 - 119 = 27 rules not under the listed
  // targets.
  EXPECT_EQ(weitere.size(), 16u);
  int rest = 0;
  for (const auto& [ziel, n] : weitere) rest += n;
  EXPECT_EQ(rest, 146 - (57 + 18 + 18 + 7 + 5 + 5 + 5 + 4));
}

TEST_F(EingebautRegeln, BedingungenUndGroessen) {
  int mindestens = 0, bedingung = 0, maxGroesse = 0;
  for (const Json& r : regeln_) {
    const bool b = r.contains("bedingung");
    const bool m = r.contains("mindestens");
    // Each rule has exactly one of bedingung and mindestens, so the two counts add up to the
    // total: 77 + 69 = 146.
    EXPECT_NE(b, m) << r.at("id") << ": entweder mindestens oder bedingung";
    mindestens += m && !b;
    bedingung += b;
    if (r.contains("max_groesse")) {
      ++maxGroesse;
      // max_groesse, where present, must be a positive integer; a value of another type makes get
      // throw.
      EXPECT_GT(r.at("max_groesse").get<int64_t>(), 0) << r.at("id");
    }
  }
  EXPECT_EQ(mindestens, 77);
  EXPECT_EQ(bedingung, 69);
  EXPECT_EQ(maxGroesse, 10);
}

TEST_F(EingebautRegeln, TestregelZuerst) {
  const Json& e = regeln_.at(0);
  EXPECT_EQ(e.at("id"), "kovra.test.eicar");
  EXPECT_EQ(e.at("name"), "EICAR-Testdatei");
  EXPECT_EQ(e.at("schwere"), "mittel");
  EXPECT_EQ(e.at("sicherheit"), "sicher");
  EXPECT_EQ(e.at("ziel"), "alle");
  EXPECT_EQ(e.at("kategorie"), "test");
  EXPECT_EQ(e.at("beschreibung"), "Standard-Testdatei der Antivirenhersteller");
  ASSERT_EQ(e.at("muster").size(), 2u);
  // The two halves of the test string, split after the first "$".
  std::string ganz;
  for (const Json& m : e.at("muster")) {
    const std::string hex = m.at("hex").get<std::string>();
    // Hex patterns are two-digit bytes separated by single spaces, so every third character starts
    // a byte. The test i + 1 < size stops before a lone trailing digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 3) {
      ganz.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  }
  // Joined, the two halves must give 68 bytes, with the first $ at index 27 and the five-letter
  // name right after it.
  ASSERT_EQ(ganz.size(), 68u);
  EXPECT_EQ(ganz.find('$'), 27u);
  EXPECT_EQ(ganz.substr(28, 5), "EICAR");
  const Json& und = e.at("bedingung").at("und");
  ASSERT_EQ(und.size(), 2u);
  // The condition asks for every pattern to match and for the file to be no larger than 512 bytes.
  EXPECT_EQ(und.at(0).at("anzahl").at("mindestens"), "alle");
  EXPECT_EQ(und.at(1).at("groesse_max"), 512);
}

// There must be exactly one built-in hash, and its key must have 64 characters, the length of hex
// SHA-256.
TEST(Eingebaut, TesthashIstDieTestdatei) {
  ASSERT_EQ(Hashes().size(), 1u);
  EXPECT_EQ(Hashes().begin()->second, "EICAR-Testdatei");
  EXPECT_EQ(Hashes().begin()->first.size(), 64u);
}

TEST(Eingebaut, EntpackenKaputterDaten) {
  const std::string text = Regeln();
  ASSERT_GT(text.size(), 100000u);
  // Recompressing the shipped text gives an input the test controls for the broken cases, and its
  // round trip must return the text unchanged.
  const std::string gz = Gzip(text);
  EXPECT_EQ(Entpacke(gz), text);

  // No gzip header: nothing.
  for (size_t i : {0, 1, 2}) {
    // Flipping any one of the first three bytes breaks either the magic check or the method check,
    // so nothing is inflated.
    std::string kaputt = gz;
    kaputt[i] = static_cast<char>(kaputt[i] ^ 0x55);
    EXPECT_EQ(Entpacke(kaputt), "") << "Byte " << i;
  }
  // Nine bytes is one short of the minimum length, and plain JSON lacks the gzip magic.
  EXPECT_EQ(Entpacke(gz.substr(0, 9)), "");
  EXPECT_EQ(Entpacke(std::string()), "");
  EXPECT_EQ(Entpacke(std::string("{\"regeln\": []}")), "");

  // Cut off: what was inflated so far, a true prefix.
  const std::string halb = Entpacke(gz.substr(0, gz.size() / 2));
  // A stream cut in half never reaches Z_STREAM_END. The output must still be non-empty, shorter
  // than the text and a prefix of it.
  EXPECT_GT(halb.size(), 0u);
  EXPECT_LT(halb.size(), text.size());
  EXPECT_EQ(text.compare(0, halb.size(), halb), 0);
}

}  // namespace
}  // namespace norva::signaturen::eingebettet
