/*
 * Tests the crypto helpers against known values: SHA-256 one-shot and incremental, Base64 in both
 * alphabets with round trips and rejected inputs, Ed25519 with a key from the test data, random
 * bytes and FNV-1a, the form of new UUIDs and constant-time comparison.
 */
#include "agent/basis/krypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <set>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"

namespace norva::basis {
namespace {

TEST(KryptoTest, Sha256BekannteWerte) {
  // Well-known SHA-256 values for the empty input, abc and a million a characters.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string lang(1000000, 'a');
  EXPECT_EQ(Sha256Hex(lang), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  // In pieces, and again after Neu.
  Sha256Rechner r;
  r.Dazu("x", 1);
  // The byte fed before Neu must not affect the result.
  r.Neu();
  // 4097-byte pieces straddle the 64-byte block boundaries, so buffering between calls is
  // exercised.
  for (size_t i = 0; i < lang.size(); i += 4097)
    r.Dazu(lang.data() + i, std::min<size_t>(4097, lang.size() - i));
  EXPECT_EQ(r.Fertig(), Sha256(lang));
}

TEST(KryptoTest, Base64) {
  struct Fall {
    const char* roh;
    const char* std;
    const char* url;
  } faelle[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  // Inputs of 0 to 6 bytes cover both remainders of 1 and 2 bytes; the last row yields the two
  // characters that differ between the alphabets.
  for (const auto& f : faelle) {
    EXPECT_EQ(Base64(f.roh), f.std);
    EXPECT_EQ(Base64Url(f.roh), f.url);
    auto a = AusBase64(f.std);
    ASSERT_TRUE(a.ok()) << f.std;
    EXPECT_EQ(*a, f.roh);
    auto b = AusBase64Url(f.url);
    ASSERT_TRUE(b.ok()) << f.url;
    EXPECT_EQ(*b, f.roh);
  }
  std::string alle;
  // All 256 byte values, including those that are negative as signed char.
  for (int i = 0; i < 256; ++i) alle += static_cast<char>(i);
  EXPECT_EQ(*AusBase64(Base64(alle)), alle);
  EXPECT_EQ(*AusBase64Url(Base64Url(alle)), alle);

  // Rejected: missing or short padding, an invalid character, = inside the text, nonzero leftover
  // bits in Zh==, a space, only padding, and URL-only characters.
  for (const char* kaputt :
       {"Zg", "Zg=", "Zm9", "Zm9v!A==", "Zm=v", "Zh==", "Zm8 ", "====", "Z===", "-_8="}) {
    EXPECT_FALSE(AusBase64(kaputt).ok()) << kaputt;
  }
  // The URL form rejects =, the standard-only characters, a lone character and nonzero leftover
  // bits.
  for (const char* kaputt : {"Zg==", "+/8", "Z", "Zh"}) EXPECT_FALSE(AusBase64Url(kaputt).ok()) << kaputt;
}

TEST(KryptoTest, Ed25519MitTestschluessel) {
  auto pem = LiesDatei(std::string(NORVA_TESTDATEN) + "/schluessel/test_ed25519.pem");
  ASSERT_TRUE(pem.ok()) << pem.fehler().Meldung();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> schluessel(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_NE(schluessel, nullptr);

  // The raw public key taken from the private key must equal the Base64 key file.
  std::string pub(32, '\0');
  size_t n = pub.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(schluessel.get(), reinterpret_cast<unsigned char*>(pub.data()), &n),
            1);
  auto b64 = LiesDatei(std::string(NORVA_TESTDATEN) + "/schluessel/test_ed25519.pub.b64");
  ASSERT_TRUE(b64.ok());
  EXPECT_EQ(*AusBase64(Trimme(*b64)), pub);

  const std::string nachricht = "signaturen 2026.12.15\n";
  std::string sig(64, '\0');
  size_t sigLaenge = sig.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Null digest, as Ed25519 signs the message in one call.
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, schluessel.get()), 1);
  ASSERT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sigLaenge,
                           reinterpret_cast<const unsigned char*>(nachricht.data()), nachricht.size()),
            1);
  ASSERT_EQ(sigLaenge, 64u);

  EXPECT_TRUE(PruefeEd25519(pub, nachricht, sig));
  // A changed message, a flipped signature bit, a changed key and wrong lengths must all fail.
  EXPECT_FALSE(PruefeEd25519(pub, nachricht + " ", sig));
  std::string falsch = sig;
  falsch[10] ^= 1;
  EXPECT_FALSE(PruefeEd25519(pub, nachricht, falsch));
  std::string andererSchluessel = pub;
  andererSchluessel[0] ^= 1;
  EXPECT_FALSE(PruefeEd25519(andererSchluessel, nachricht, sig));
  EXPECT_FALSE(PruefeEd25519(pub.substr(1), nachricht, sig));
  EXPECT_FALSE(PruefeEd25519(pub, nachricht, sig.substr(1)));
  EXPECT_FALSE(PruefeEd25519("", "", ""));
}

TEST(KryptoTest, ZufallUndFnv) {
  auto a = Zufall(32), b = Zufall(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two 32-byte draws differ except with negligible probability.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(Zufall(0)->size(), 0u);
  // Empty input leaves the offset basis unchanged.
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(KryptoTest, NeueIDIstUuidV4) {
  std::set<std::string> gesehen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NeueID();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      // Dashes at 8, 13, 18 and 23 split the 36 characters 8-4-4-4-12.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;                          // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant
    gesehen.insert(id);
  }
  // Two hundred ids, all different.
  EXPECT_EQ(gesehen.size(), 200u);
}

TEST(KryptoTest, GleichKonstant) {
  // Two empty strings are equal; differing lengths fail before any byte is compared.
  EXPECT_TRUE(GleichKonstant("", ""));
  EXPECT_TRUE(GleichKonstant("abc", "abc"));
  EXPECT_FALSE(GleichKonstant("abc", "abd"));
  EXPECT_FALSE(GleichKonstant("abc", "ab"));
  EXPECT_FALSE(GleichKonstant("", "a"));
}

}  // namespace
}  // namespace norva::basis
