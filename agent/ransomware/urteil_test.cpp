/*
 * Checks Verschluesselt against fixed cases: seeded random data at and around the 512-byte
 * minimum, random data behind known format headers, and the decoy text. Also checks that the decoy
 * content is one shared object of the expected size.
 */
#include "agent/ransomware/urteil.h"

#include <gtest/gtest.h>

#include "agent/ransomware/ransomware_testbau.h"

namespace norva::ransomware {
namespace {

using testbau::Zufall;

// "zufall 512" against "zufall 511" pins the bound: exactly kMindestLaenge bytes are judged, one
// byte fewer is never judged encrypted.
TEST(Urteil, Faelle) {
  const std::string zufall = Zufall(kLeseGrenze, 7);
  struct Fall {
    const char* name;
    std::string kopf;
    bool verschluesselt;
  } faelle[] = {
      {"zufall 1 KiB", zufall.substr(0, 1024), true},
      {"zufall 64 KiB", zufall, true},
      {"zufall 512", zufall.substr(0, 512), true},
      {"zufall 511", zufall.substr(0, 511), false},
      {"zip", "PK\x03\x04" + zufall.substr(4, 4096), false},
      {"ftyp", zufall.substr(0, 4) + "ftyp" + zufall.substr(8, 4096), false},
      {"jpeg", "\xFF\xD8\xFF" + zufall.substr(3, 4096), false},
      {"null", std::string(3, '\0') + zufall.substr(3, 4096), false},
      {"tiff", std::string("MM\0*", 4) + zufall.substr(4, 4096), false},
      {"text", KoederInhalt(), false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(Verschluesselt(f.kopf), f.verschluesselt) << f.name;
}

TEST(Urteil, KoederInhaltFest) {
  // The same address on both calls shows that the static content is built once and then shared.
  EXPECT_EQ(&KoederInhalt(), &KoederInhalt());
  EXPECT_GT(KoederInhalt().size(), 14000u);
  EXPECT_LT(KoederInhalt().size(), 22000u);
}

}  // namespace
}  // namespace norva::ransomware
