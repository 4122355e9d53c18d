/*
 * Checks LiesELF against files built by ELFBau. It covers both classes and byte orders, the
 * extended counts kept in section header 0, files cut at many lengths, and inputs that are not
 * ELF. The section count must become unknown, never zero, whenever a declared table cannot be
 * read.
 */
#include "agent/engine/formate/elf.h"

#include <gtest/gtest.h>

#include "agent/engine/formate/ausfuehrbar_testbau.h"

namespace norva::engine::formate {
namespace {

using testbau::ELFBau;

basis::Resultat<ELFDatei> lies(const std::string& d) {
  SpeicherLeser ra(d);
  return LiesELF(ra, static_cast<int64_t>(d.size()));
}

ELFBau beispiel(bool bit64, bool gross) {
  ELFBau b;
  b.bit64 = bit64;
  b.gross = gross;
  b.typ = 3;
  // Segment types 6, 1, 1; the middle one carries 5000 bytes of code with flags 5.
  b.segmente = {{6, 4, std::string(56, 'p')}, {1, 5, testbau::Code(5000)}, {1, 6, "daten"}};
  b.abschnitte = 7;
  return b;
}

TEST(LiesELF, KlassenUndByteFolgen) {
  for (bool bit64 : {true, false}) {
    for (bool gross : {false, true}) {
      const std::string d = beispiel(bit64, gross).Baue();
      auto elf = lies(d);
      ASSERT_TRUE(elf.ok()) << elf.fehler().Meldung();
      EXPECT_EQ(elf->klasse64, bit64);
      EXPECT_EQ(elf->grossEndian, gross);
      EXPECT_EQ(elf->typ, 3);
      EXPECT_EQ(elf->maschine, bit64 ? 62 : 3);
      ASSERT_EQ(elf->segmente.size(), 3u);
      EXPECT_EQ(elf->segmente[1].typ, 1u);
      EXPECT_EQ(elf->segmente[1].flags, 5u);
      EXPECT_EQ(elf->segmente[1].dateiGroesse, 5000u);
      // The parsed offset must point at the segment's bytes in the built file.
      EXPECT_EQ(d.substr(elf->segmente[1].offset, 16), testbau::Code(16));
      EXPECT_EQ(elf->abschnitte, std::optional<uint64_t>(7));
    }
  }
}

TEST(LiesELF, ErweiterteZaehlung) {
  // e_shnum 0 and e_phnum 0xffff: the counts live in section header 0.
  ELFBau b = beispiel(true, false);
  std::string d = b.Baue();
  // Baue appends the 7 section headers, 64 bytes each, as the last bytes of the file.
  const uint64_t shoff = d.size() - 7 * 64;
  testbau::Setze16(d, b.ShnumFeld(), 0);
  testbau::Setze16(d, b.PhnumFeld(), 0xffff);
  // sh_size at +32 and sh_info at +44 of a 64-bit section header, as in kLage64.
  testbau::Setze(d, shoff + 32, 7, 8);  // sh_size
  testbau::Setze32(d, shoff + 44, 3);   // sh_info
  auto elf = lies(d);
  ASSERT_TRUE(elf.ok()) << elf.fehler().Meldung();
  EXPECT_EQ(elf->segmente.size(), 3u);
  EXPECT_EQ(elf->abschnitte, std::optional<uint64_t>(7));
  // A count in section 0 that does not fit the file: unknown, not zero.
  testbau::Setze(d, shoff + 32, uint64_t{1} << 60, 8);
  elf = lies(d);
  ASSERT_TRUE(elf.ok());
  EXPECT_FALSE(elf->abschnitte.has_value());
  // More program headers than the file holds.
  testbau::Setze32(d, shoff + 44, 0xfffffff0);
  EXPECT_FALSE(lies(d).ok());
}

TEST(LiesELF, OhneAbschnitteUndOhneSegmente) {
  ELFBau b;
  std::string d = b.Baue();
  auto elf = lies(d);
  ASSERT_TRUE(elf.ok());
  EXPECT_TRUE(elf->segmente.empty());
  EXPECT_EQ(elf->abschnitte, std::optional<uint64_t>(0));
  // e_shoff set, e_shnum 0 and no readable section 0: unknown.
  testbau::Setze(d, b.ShoffFeld(), 1u << 30, 8);
  elf = lies(d);
  ASSERT_TRUE(elf.ok());
  EXPECT_FALSE(elf->abschnitte.has_value());
}

TEST(LiesELF, JedesAbgeschnitteneStueck) {
  for (bool bit64 : {true, false}) {
    const ELFBau b = beispiel(bit64, false);
    const std::string d = b.Baue();
    const size_t tabellenEnde = b.Kopf() + 3 * b.Phent();
    // Every length up to 0x200, then steps of 61.
    for (size_t n = 0; n <= d.size(); n += n < 0x200 ? 1 : 61) {
      auto elf = lies(d.substr(0, n));
      // Parsing succeeds once the header and all 3 program headers fit. The section count is known
      // only for the full file, because the section headers are its last bytes.
      EXPECT_EQ(elf.ok(), n >= tabellenEnde) << n;
      if (elf.ok()) {
        EXPECT_EQ(elf->abschnitte.has_value(), n == d.size()) << n;
      }
    }
  }
}

TEST(LiesELF, KeinELF) {
  EXPECT_FALSE(lies("").ok());
  EXPECT_FALSE(lies("\x7f" "ELF").ok());
  EXPECT_FALSE(lies(std::string("MZ") + std::string(100, '\0')).ok());
  std::string d = beispiel(true, false).Baue();
  d[5] = 3;  // unknown byte order
  EXPECT_FALSE(lies(d).ok());
}

}  // namespace
}  // namespace norva::engine::formate
