/*
 * Checks Vergleiche against a table of version pairs and teile on one full string. It also checks
 * SchluesselAus on valid, short and malformed keys, and Schluessel on the build's own key.
 */
#include "agent/version/version.h"

#include <gtest/gtest.h>

#include "agent/basis/krypto.h"

namespace norva::version {
namespace {

TEST(VergleicheTest, Faelle) {
  struct Fall {
    const char* a;
    const char* b;
    int erwartet;
  } faelle[] = {
      {"v1.2.3", "1.2.3", 0},
      {"1.10.0", "1.9.9", 1},
      {"1.2.3", "1.2.3-beta", 1},
      {"1.2.3-beta", "1.2.3-alpha", 1},
      {"1.2.3+7", "1.2.3", -1},
      {"1.x", "1.0", 0},
      {"1.2", "1.2.0", 0},
      {"1.2.3.4", "1.2.0", 0},  // the third piece keeps further dots, so 3.4 is no number
      {" 1.2.3\n", "1.2.3", 0},
      {"2", "1.99.99", 1},
      {"", "0.0.0", 0},
      {"1.2.3-rc.1", "1.2.3+rc.1", 0},           // '+' is treated like '-'
      {"1.2.3-b-2", "1.2.3-b", 1},               // the suffix is everything after the first separator
      {"1.0.0-a", "1.0.0-B", 1},                 // byte order: 'a' > 'B'
      {"vv1.0.0", "1.0.0", -1},                  // only one leading v is removed
      {"1.0.99999999999999999999", "1.0.0", 0},  // out of range counts 0
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(Vergleiche(f.a, f.b), f.erwartet) << f.a << " vs " << f.b;
    // Each pair is also checked reversed, so swapping the arguments must negate the result.
    EXPECT_EQ(Vergleiche(f.b, f.a), -f.erwartet) << f.b << " vs " << f.a;
  }
}

TEST(VergleicheTest, Teile) {
  Teile t = teile("v3.4.5-rc1+build");
  EXPECT_EQ(t.major, 3);
  EXPECT_EQ(t.minor, 4);
  EXPECT_EQ(t.patch, 5);
  EXPECT_EQ(t.suffix, "rc1+build");
}

TEST(SchluesselTest, GueltigUndFehler) {
  const std::string roh(32, '\x11');
  // 32 bytes of 0x11, encoded with surrounding spaces and a newline, must decode back exactly,
  // since the input is trimmed.
  auto ok = SchluesselAus("  " + basis::Base64(roh) + "\n");
  ASSERT_TRUE(ok.ok()) << ok.fehler().Meldung();
  EXPECT_EQ(*ok, roh);

  // 31 bytes decode fine but fail the length check.
  auto kurz = SchluesselAus(basis::Base64(std::string(31, 'x')));
  ASSERT_FALSE(kurz.ok());
  EXPECT_EQ(kurz.fehler().Meldung(), "öffentlicher Schlüssel: falsche Länge");

  for (const char* kaputt : {"x9DsBy0QirMiGFgPF4vsq6O7G0s+f65cyXuE/sxaQ7k", "x9DsBy0Q!", "====", ""}) {
    auto r = SchluesselAus(kaputt);
    ASSERT_FALSE(r.ok()) << kaputt;
    // rfind with start 0 tests that the message begins with the shared prefix, whatever the cause.
    EXPECT_EQ(r.fehler().Meldung().rfind("öffentlicher Schlüssel: ", 0), 0u) << r.fehler().Meldung();
  }
}

TEST(SchluesselTest, BuildKonstanteIstGueltig) {
  auto k = Schluessel();
  // Fails when the key fixed at build time does not decode to 32 bytes.
  ASSERT_TRUE(k.ok()) << k.fehler().Meldung();
  EXPECT_EQ(k->size(), 32u);
  EXPECT_STREQ(ProgrammVersion, "1.0.0");
  EXPECT_STREQ(EngineVersion, "1.0.0");
}

}  // namespace
}  // namespace norva::version
