/*
 * Builds Mach-O images with MachOBau and checks LiesMachO across both widths and byte orders, on
 * 16-character names, on single corrupted header or command fields, on every truncation length,
 * and on fat or foreign magics.
 */
#include "agent/engine/formate/macho.h"

#include <gtest/gtest.h>

#include "agent/engine/formate/ausfuehrbar_testbau.h"

namespace norva::engine::formate {
namespace {

using testbau::MachOBau;

basis::Resultat<MachODatei> lies(const std::string& d) {
  SpeicherLeser ra(d);
  return LiesMachO(ra, static_cast<int64_t>(d.size()));
}

// Two sections: 5000 bytes of code and 16 bytes of known text whose offset can be checked against
// the built image.
MachOBau beispiel(bool bit64, bool gross) {
  MachOBau b;
  b.bit64 = bit64;
  b.gross = gross;
  b.cpu = kMachOCpuARM64;
  b.abschnitte = {{"__text", "__TEXT", testbau::Code(5000)}, {"__data", "__DATA", "0123456789abcdef"}};
  return b;
}

TEST(LiesMachO, KlassenUndByteFolgen) {
  for (bool bit64 : {true, false}) {
    for (bool gross : {false, true}) {
      const std::string d = beispiel(bit64, gross).Baue();
      auto m = lies(d);
      ASSERT_TRUE(m.ok()) << m.fehler().Meldung();
      EXPECT_EQ(m->bit64, bit64);
      EXPECT_EQ(m->grossEndian, gross);
      EXPECT_EQ(m->cpu, kMachOCpuARM64);
      EXPECT_EQ(m->dateityp, 2u);
      EXPECT_TRUE(m->flags & kMachOPIE);
      ASSERT_EQ(m->abschnitte.size(), 2u);
      EXPECT_EQ(m->abschnitte[0].name, "__text");
      EXPECT_EQ(m->abschnitte[0].segment, "__TEXT");
      EXPECT_EQ(m->abschnitte[0].groesse, 5000u);
      EXPECT_EQ(d.substr(m->abschnitte[1].offset, 16), "0123456789abcdef");
    }
  }
}

TEST(LiesMachO, SechzehnZeichenOhneNUL) {
  MachOBau b;
  b.abschnitte = {{"__sechzehn_zeich", "__TEXT", "x"}};
  auto m = lies(b.Baue());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->abschnitte[0].name, "__sechzehn_zeich");
}

TEST(LiesMachO, LuegendeLadekommandos) {
  const MachOBau b = beispiel(true, false);
  const std::string gut = b.Baue();
  // kmd is where the load commands start; kmd + 4 is the first command's cmdsize and kmd + 64 its
  // nsects in the 64-bit layout, while 16 and 20 are ncmds and sizeofcmds.
  const size_t kmd = b.Kopf();
  struct Luege {
    size_t offset;
    uint32_t wert;
  };
  for (const Luege& l : {Luege{16, 3},                    // one command more than there are
                         Luege{kmd + 4, 0},               // cmdsize 0
                         Luege{kmd + 4, 7},               // cmdsize below 8
                         Luege{kmd + 4, 0x10000},         // command beyond sizeofcmds
                         Luege{kmd + 64, 2},              // two sections in room for one
                         Luege{20, 0x7fffffff}}) {        // load commands beyond the file
    std::string d = gut;
    testbau::Setze32(d, l.offset, l.wert);
    EXPECT_FALSE(lies(d).ok()) << l.offset << " " << l.wert;
  }
}

TEST(LiesMachO, JedesAbgeschnitteneStueck) {
  const MachOBau b = beispiel(true, false);
  const std::string d = b.Baue();
  // Header plus two segment commands of one section each; every shorter prefix must fail and every
  // longer one parse, since section bytes are never read. Lengths go one by one up to 0x200, then
  // in steps of 53.
  const size_t kommandosEnde = b.Kopf() + 2 * (b.SegKopf() + b.AbKopf());
  for (size_t n = 0; n <= d.size(); n += n < 0x200 ? 1 : 53) {
    EXPECT_EQ(lies(d.substr(0, n)).ok(), n >= kommandosEnde) << n;
  }
}

TEST(LiesMachO, UniversalUndFremdes) {
  // Fat magic in both byte orders is not a thin Mach-O magic.
  EXPECT_FALSE(lies(std::string("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8) + std::string(4096, '\0')).ok());
  EXPECT_FALSE(lies(std::string("\xbe\xba\xfe\xca\x02\x00\x00\x00", 8) + std::string(4096, '\0')).ok());
  // Three bytes cannot hold the magic.
  EXPECT_FALSE(lies("\xcf\xfa\xed").ok());
  EXPECT_FALSE(lies("").ok());
}

}  // namespace
}  // namespace norva::engine::formate
