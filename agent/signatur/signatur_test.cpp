/*
 * Tests the signed message format byte for byte, a sign-and-verify round trip with a test key from
 * the test data folder, and manifest JSON parsing. The round trip shows which manifest changes
 * keep the signature valid and which break it. It also shows that every malformed signature or key
 * ends in the same error text.
 */
#include "agent/signatur/signatur.h"

#include <gtest/gtest.h>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"

namespace norva::signatur {
namespace {

// On a read failure this records a test failure and returns an empty string, so the later key
// calls fail with their own errors.
std::string testSchluessel() {
  auto pem = basis::LiesDatei(std::string(NORVA_TESTDATEN) + "/schluessel/test_ed25519.pem");
  EXPECT_TRUE(pem.ok());
  return pem.ok() ? *pem : std::string();
}

Manifest beispiel() {
  Manifest m;
  m.Version = "2026.12.01";
  m.Erstellt = "2026-12-01T10:00:00Z";
  // The mixed-case hash in the first entry checks the lower-casing in the message. The second
  // entry has an empty URL and a size of zero.
  m.Dateien = {{"hashes.bin", "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789", 4096, "https://x/h"},
               {"regeln.json", "00", 0, ""}};
  return m;
}

TEST(Signatur, NachrichtGenau) {
  EXPECT_EQ(SignaturenNachricht(beispiel()),
            "norva-signaturen-manifest\n2026.12.01\n2026-12-01T10:00:00Z\n"
            "hashes.bin abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789 4096\n"
            "regeln.json 00 0\n");
  Manifest leer;
  // An empty manifest still yields the domain line plus empty lines for version and date.
  EXPECT_EQ(SignaturenNachricht(leer), "norva-signaturen-manifest\n\n\n");
  // Pins the tag length, because any change to the tag changes every signed message.
  EXPECT_EQ(kDomaene.size(), 25u);
}

TEST(Signatur, PruefeUndSigniere) {
  const std::string pem = testSchluessel();
  auto pub = OeffentlicherSchluessel(pem);
  ASSERT_TRUE(pub.ok()) << pub.fehler().Meldung();
  Manifest m = beispiel();
  auto sig = Signiere(pem, SignaturenNachricht(m));
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(Pruefe(*pub, SignaturenNachricht(m), *sig).ok());
  EXPECT_TRUE(Pruefe(*pub, SignaturenNachricht(m), "  " + *sig + "\n").ok()) << "white space is trimmed";

  // The URL is not covered; everything else is.
  Manifest n = m;
  // Changing only the URL keeps the old signature valid, while changing the version or a size must
  // not.
  n.Dateien[0].URL = "https://anders/";
  EXPECT_TRUE(Pruefe(*pub, SignaturenNachricht(n), *sig).ok());
  n = m;
  n.Version = "2026.12.02";
  EXPECT_TRUE(Pruefe(*pub, SignaturenNachricht(n), *sig).fehler().Ist(ErrSignaturUngueltig));
  n = m;
  n.Dateien[1].Groesse = 1;
  EXPECT_FALSE(Pruefe(*pub, SignaturenNachricht(n), *sig).ok());

  auto roh = basis::AusBase64(*sig);
  ASSERT_TRUE(roh.ok());
  // Each case alters only the signature or only the key, and each must fail with exactly the
  // shared message text.
  struct Fall {
    const char* was;
    std::string pub, sig;
  } faelle[] = {
      {"63 bytes", *pub, basis::Base64(roh->substr(0, 63))},
      {"65 bytes", *pub, basis::Base64(*roh + "x")},
      {"no Base64", *pub, "###"},
      {"empty", *pub, ""},
      {"key of 31 bytes", pub->substr(0, 31), *sig},
      {"other key", std::string(32, '\x01'), *sig},
  };
  for (const Fall& f : faelle) {
    basis::Status s = Pruefe(f.pub, SignaturenNachricht(m), f.sig);
    ASSERT_FALSE(s.ok()) << f.was;
    EXPECT_EQ(s.fehler().Meldung(), "signatur ungültig") << f.was;
  }
}

TEST(Signatur, ManifestJson) {
  Manifest m = beispiel();
  m.Signatur = "c2ln";
  auto zurueck = ParseManifest(basis::JsonText(AlsJson(m)));
  ASSERT_TRUE(zurueck.ok());
  EXPECT_EQ(SignaturenNachricht(*zurueck), SignaturenNachricht(m));
  EXPECT_EQ(zurueck->Dateien[0].URL, "https://x/h");
  EXPECT_EQ(basis::JsonKompakt(AlsJson(m)).find("\"url\":\"\""), std::string::npos) << "empty url left out";

  // Capitalised member names must be accepted, which checks the case-insensitive lookup.
  auto gross = ParseManifest(R"({"Version":"v","DATEIEN":[{"Name":"a","Groesse":3}]})");
  ASSERT_TRUE(gross.ok());
  EXPECT_EQ(gross->Version, "v");
  EXPECT_EQ(gross->Dateien.at(0).Groesse, 3);

  // Empty text, a top-level array and members of the wrong JSON type must each fail to parse.
  for (const char* schlecht : {"", "[]", R"({"version":3})", R"({"dateien":{}})", R"({"dateien":[{"groesse":"3"}]})"}) {
    EXPECT_FALSE(ParseManifest(schlecht).ok()) << schlecht;
  }
}

}  // namespace
}  // namespace norva::signatur
