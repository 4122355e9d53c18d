/*
 * Tests the KVQ1 stream end to end with a fixed 32-byte key and in-memory readers and writers. One
 * helper encrypts a text into a whole stream. Another decrypts a stream and returns either the
 * plain text or "FEHLER " plus the error message, so good and bad cases compare as plain strings.
 * A third reads the chunk lengths straight from the bytes. The cases cover chunk sizes at block
 * boundaries, a new nonce prefix per stream, bytes after the "E" chunk being ignored, each kind of
 * damaged input, passed-on read and write errors, and the key length rule.
 */
#include "agent/quarantaene/strom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/basis/text.h"
#include "agent/quarantaene/quarantaene_testbau.h"

namespace norva::quarantaene {
namespace {

using testbau::inhalt;

const std::string kSchluessel(32, 'k');

// Builds a new Siegel on each call and returns the whole stream collected by the TextSchreiber; no
// SHA is computed here.
std::string verschluessele(const std::string& klar, const std::string& schluessel = kSchluessel) {
  auto s = Siegel::Neu(schluessel);
  EXPECT_TRUE(s);
  TextLeser ein(klar);
  TextSchreiber aus;
  EXPECT_TRUE(verschluesseln(*s, ein, aus, nullptr).ok());
  return aus.Text();
}

// The outcome of decrypting `daten`: the plain text, or the error message.
std::string entschluessele(const std::string& daten, std::string* digest = nullptr) {
  auto s = Siegel::Neu(kSchluessel);
  EXPECT_TRUE(s);
  TextLeser ein(daten);
  TextSchreiber aus;
  basis::Sha256Rechner sha;
  basis::Status st = entschluesseln(*s, ein, aus, &sha);
  // The digest is filled only on success, so a caller that asks for it and gets an error keeps its
  // string unchanged.
  if (!st) return "FEHLER " + st.fehler().Meldung();
  if (digest != nullptr) {
    auto d = sha.Fertig();
    *digest = basis::Hex(d.data(), d.size());
  }
  return aus.Text();
}

// L of every chunk, read back from an encrypted stream.
std::vector<uint32_t> laengen(const std::string& daten) {
  std::vector<uint32_t> r;
  // Starts right after the 12-byte header and jumps 4 + L each step; it stops once fewer than 4
  // bytes remain. Example: empty content gives L 16 at offset 12, then p = 12 + 4 + 16 = 32, which
  // equals the size, so the result is {16}.
  for (size_t p = kKopf; p + 4 <= daten.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(daten.data() + p);
    const uint32_t l = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    r.push_back(l);
    p += 4 + l;
  }
  return r;
}

// Four bytes, most significant first, the same layout as a chunk's L; the cases use it to forge
// lengths.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(StromTest, BloeckeUndLaengen) {
  struct Fall {
    size_t groesse;
    std::vector<uint32_t> l;
  };
  // L is the plain length of the chunk plus the 16-byte tag. A content of exactly kBlock bytes
  // fits in one chunk; one byte more spills into a second chunk with L 17.
  const Fall faelle[] = {
      {0, {16}},
      {1, {17}},
      {kBlock, {kBlock + 16}},
      {kBlock + 1, {kBlock + 16, 17}},
      {2 * kBlock, {kBlock + 16, kBlock + 16}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.groesse);
    const std::string klar = inhalt(f.groesse);
    const std::string daten = verschluessele(klar);
    EXPECT_EQ(daten.substr(0, 4), "KVQ1");
    EXPECT_EQ(laengen(daten), f.l);
    std::string digest;
    EXPECT_EQ(entschluessele(daten, &digest), klar);
    EXPECT_EQ(digest, basis::Sha256Hex(klar));
  }
  // Even empty content yields one sealed empty block: 12 header bytes, 4 length bytes and a
  // 16-byte tag make 32.
  EXPECT_EQ(verschluessele("").size(), 32u);
}

TEST(StromTest, JedeDateiBekommtEigenesNoncePraefix) {
  // Bytes 4 to 11 are the random nonce prefix, so two encryptions of the same text must differ
  // there.
  EXPECT_NE(verschluessele("gleich").substr(4, 8), verschluessele("gleich").substr(4, 8));
}

TEST(StromTest, NachDemLetztenStueckWirdNichtsGelesen) {
  EXPECT_EQ(entschluessele(verschluessele("abc") + "Müll danach"), "abc");
}

TEST(StromTest, BoeseEingaben) {
  const std::string gut = verschluessele(inhalt(100));
  const std::string kopf = gut.substr(0, kKopf);
  struct Fall {
    const char* name;
    std::string daten;
    std::string fehler;
  };
  // "halbe Länge" gives 2 of the 4 length bytes. "L ohne Platz" is one byte short of kTag. "L
  // riesig" is refused by the size check with only one byte behind it. "größtes L" passes the size
  // check and fails only at the tag.
  const Fall faelle[] = {
      {"leer", "", "quarantäne: Datei beschädigt"},
      {"kurzer Kopf", gut.substr(0, 11), "quarantäne: Datei beschädigt"},
      {"falsche Magie", "KVQ2" + gut.substr(4), "quarantäne: Datei beschädigt"},
      {"kein Stück", kopf, "quarantäne: Datei unvollständig"},
      {"halbe Länge", kopf + std::string("\0\0", 2), "quarantäne: Datei unvollständig"},
      {"Stück kürzer als L", gut.substr(0, gut.size() - 1), "quarantäne: Datei unvollständig"},
      {"L knapp zu groß", kopf + be32(kHoechstesStueck + 1), "quarantäne: Stück zu groß"},
      {"L riesig", kopf + be32(0xFFFFFFFFu) + "x", "quarantäne: Stück zu groß"},
      {"L ohne Platz für das Siegel", kopf + be32(15) + std::string(15, 'x'),
       "quarantäne: Entschlüsselung fehlgeschlagen"},
      {"L null", kopf + be32(0), "quarantäne: Entschlüsselung fehlgeschlagen"},
      {"größtes L, nicht echt", kopf + be32(kHoechstesStueck) + std::string(kHoechstesStueck, 'x'),
       "quarantäne: Entschlüsselung fehlgeschlagen"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(entschluessele(f.daten), "FEHLER " + f.fehler) << f.name;
  }
}

// A full block marked "E" as the last chunk, followed by a forged extra:
// the reader stops at "E" and never looks further.
TEST(StromTest, VolleLetzteBlockEndetMitE) {
  const std::string klar = inhalt(kBlock, 7);
  EXPECT_EQ(entschluessele(verschluessele(klar) + be32(5) + "xxxxx"), klar);
}

class FehlerLeser : public Leser {
 public:
  basis::Resultat<size_t> Lies(char*, size_t) override { return basis::Fehler::Neu("Lesefehler"); }
};

TEST(StromTest, LeseUndSchreibfehlerKommenDurch) {
  auto s = Siegel::Neu(kSchluessel);
  ASSERT_TRUE(s);
  FehlerLeser kaputt;
  TextSchreiber aus;
  // The failing reader fails on its first call, and both directions must return its message
  // unchanged.
  EXPECT_EQ(verschluesseln(*s, kaputt, aus, nullptr).fehler().Meldung(), "Lesefehler");
  EXPECT_EQ(entschluesseln(*s, kaputt, aus, nullptr).fehler().Meldung(), "Lesefehler");

  const std::string daten = verschluessele(inhalt(50));
  TextLeser ein(daten);
  // The writer takes at most 10 bytes. The single 50-byte block is handed over in one call, which
  // is refused as a whole, so nothing reaches the text.
  TextSchreiber eng(10);
  EXPECT_EQ(entschluesseln(*s, ein, eng, nullptr).fehler().Meldung(), "zu viele Daten");
  EXPECT_TRUE(eng.Text().empty());
}

TEST(StromTest, SchluesselMuss32ByteHaben) {
  // Lengths below and above 32 all fail with the same message.
  for (size_t n : {0, 16, 31, 33}) {
    auto s = Siegel::Neu(std::string(n, 'k'));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.fehler().Meldung(), "quarantäne: Schlüssel muss 32 Byte haben");
  }
}

}  // namespace
}  // namespace norva::quarantaene
