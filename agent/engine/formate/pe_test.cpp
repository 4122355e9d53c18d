#include "agent/engine/formate/pe.h"

#include <gtest/gtest.h>

#include "agent/engine/formate/ausfuehrbar_testbau.h"

namespace norva::engine::formate {
namespace {

using testbau::PEBau;

PEBau beispiel(bool plus) {
  PEBau b;
  b.plus = plus;
  b.abschnitte = {{".text", testbau::kCode, testbau::Code(3000)}, {".data", testbau::kDaten, "abc"}};
  b.importe = {{"KERNEL32.dll", {"ExitProcess", "#7", "VirtualAllocEx"}}, {"USER32.dll", {"MessageBoxW"}}};
  b.zertifikat = true;
  return b;
}

basis::Resultat<PEDatei> lies(const std::string& d) {
  SpeicherLeser ra(d);
  return LiesPE(ra, static_cast<int64_t>(d.size()));
}

TEST(LiesPE, Felder) {
  for (bool plus : {false, true}) {
    const PEBau b = beispiel(plus);
    auto pe = lies(b.Baue());
    ASSERT_TRUE(pe.ok()) << pe.fehler().Meldung();
    EXPECT_EQ(pe->plus, plus);
    EXPECT_EQ(pe->maschine, plus ? 0x8664 : 0x14c);
    ASSERT_EQ(pe->abschnitte.size(), 3u);
    EXPECT_EQ(pe->abschnitte[0].name, ".text");
    EXPECT_EQ(pe->abschnitte[0].rohGroesse, 3072u);
    EXPECT_EQ(pe->abschnitte[0].rohOffset, 0x200u);
    EXPECT_EQ(pe->abschnitte[0].merkmale, testbau::kCode);
    EXPECT_EQ(pe->abschnitte[2].name, ".idata");
    EXPECT_EQ(pe->verzeichnisse.size(), 16u);
    EXPECT_EQ(pe->Verzeichnis(kPEVerzeichnisZertifikat).groesse, 8u);
    EXPECT_EQ(pe->Verzeichnis(99).groesse, 0u);
    EXPECT_EQ(pe->importe, (std::vector<std::string>{"ExitProcess", "VirtualAllocEx", "MessageBoxW"}));
    EXPECT_TRUE(pe->importeVollstaendig);
  }
}

TEST(LiesPE, WenigerVerzeichnisseAlsAngegeben) {
  PEBau b = beispiel(false);
  std::string d = b.Baue();
  // 1000 directories claimed, but the optional header only has room for 16.
  testbau::Setze32(d, PEBau::kOpt + 92, 1000);
  auto pe = lies(d);
  ASSERT_TRUE(pe.ok());
  EXPECT_EQ(pe->verzeichnisse.size(), 16u);
  // Two directories: no certificate entry any more.
  testbau::Setze32(d, PEBau::kOpt + 92, 2);
  pe = lies(d);
  ASSERT_TRUE(pe.ok());
  EXPECT_EQ(pe->Verzeichnis(kPEVerzeichnisZertifikat).groesse, 0u);
  EXPECT_EQ(pe->importe.size(), 3u);
  // An optional header too short for its own fields.
  testbau::Setze16(d, PEBau::kCoff + 16, 64);
  EXPECT_FALSE(lies(d).ok());
}

TEST(LiesPE, KaputteImporttabelle) {
  const PEBau b = beispiel(false);
  const std::string gut = b.Baue();
  auto pe = lies(gut);
  ASSERT_TRUE(pe.ok());
  const PEAbschnitt idata = pe->abschnitte[2];

  // Import directory pointing nowhere: headers still parse, no names.
  std::string d = gut;
  testbau::Setze32(d, b.Verzeichnis(1), 0x7ffff000);
  pe = lies(d);
  ASSERT_TRUE(pe.ok());
  EXPECT_TRUE(pe->importe.empty());
  EXPECT_FALSE(pe->importeVollstaendig);

  // The first name's RVA points behind the file: nothing after it is read.
  d = gut;
  const size_t thunks = idata.rohOffset + 3 * 20;
  testbau::Setze32(d, thunks, 0x7fff0000);
  pe = lies(d);
  ASSERT_TRUE(pe.ok());
  EXPECT_TRUE(pe->importe.empty());
  EXPECT_FALSE(pe->importeVollstaendig);

  // A name without its terminating NUL up to the end of the section.
  d = gut;
  const size_t ende = idata.rohOffset + idata.rohGroesse;
  d.replace(idata.rohOffset + idata.virtGroesse, ende - idata.rohOffset - idata.virtGroesse,
            std::string(ende - idata.rohOffset - idata.virtGroesse, 'A'));
  testbau::Setze32(d, thunks, idata.virtAdresse + idata.rohGroesse - 20);
  pe = lies(d);
  ASSERT_TRUE(pe.ok());
  EXPECT_FALSE(pe->importeVollstaendig);

  // Descriptors without end: stops at the section's end.
  d = gut;
  for (size_t o = idata.rohOffset + 40; o < ende; o += 4) testbau::Setze32(d, o, idata.virtAdresse);
  pe = lies(d);
  ASSERT_TRUE(pe.ok());
  EXPECT_FALSE(pe->importeVollstaendig);
}

TEST(LiesPE, UeberlappendeAbschnitteErsterGewinnt) {
  const PEBau b = beispiel(false);
  const std::string gut = b.Baue();
  auto pe = lies(gut);
  ASSERT_TRUE(pe.ok());
  const PEAbschnitt idata = pe->abschnitte[2];
  // Section 0 (.text, code bytes) moved over the import table's RVAs, in
  // several extents: where it covers them it comes first in the table and
  // its bytes are read; where it ends before them .idata holds them.
  struct Fall {
    const char* was;
    uint32_t virtAdresse;
    uint32_t rohGroesse;
    bool importeGelesen;
  } faelle[] = {
      {"covers the whole import section", idata.virtAdresse, idata.rohGroesse, false},
      {"covers its start only", idata.virtAdresse, 512, false},
      {"starts before it and reaches into it", idata.virtAdresse - 512, 1024, false},
      {"ends just before it", idata.virtAdresse - 512, 512, true},
      {"starts just after it", idata.virtAdresse + idata.rohGroesse, 512, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    std::string d = gut;
    testbau::Setze32(d, b.Tabelle() + 12, f.virtAdresse);
    testbau::Setze32(d, b.Tabelle() + 16, f.rohGroesse);
    pe = lies(d);
    ASSERT_TRUE(pe.ok());
    EXPECT_EQ(pe->importe.size() == 3 && pe->importeVollstaendig, f.importeGelesen);
  }
}

TEST(LiesPE, VieleAbschnitte) {
  // 65,535 sections (the most the header can count), the import table in
  // the last: every name is still found.
  PEBau b = beispiel(true);
  b.abschnitte.clear();
  for (int i = 0; i < 65534; ++i) b.abschnitte.push_back({".x", testbau::kDaten, "x"});
  auto pe = lies(b.Baue());
  ASSERT_TRUE(pe.ok()) << pe.fehler().Meldung();
  EXPECT_EQ(pe->abschnitte.size(), 65535u);
  EXPECT_EQ(pe->importe, (std::vector<std::string>{"ExitProcess", "VirtualAllocEx", "MessageBoxW"}));
}

TEST(LiesPE, JedesAbgeschnitteneStueck) {
  for (bool plus : {false, true}) {
    const std::string d = beispiel(plus).Baue();
    for (size_t n = 0; n < d.size(); n += n < 0x400 ? 1 : 97) {
      auto pe = lies(d.substr(0, n));
      // Below the section table nothing parses; beyond it the headers do.
      const size_t tabellenEnde = beispiel(plus).Tabelle() + 3 * 40;
      EXPECT_EQ(pe.ok(), n >= tabellenEnde) << n;
      if (pe.ok()) {
        EXPECT_LE(pe->importe.size(), 3u);
      }
    }
  }
}

TEST(LiesPE, KeinPE) {
  for (const std::string& d : {std::string(), std::string("MZ"), std::string(100, 'M'),
                               std::string("MZ") + std::string(62, '\0')}) {
    EXPECT_FALSE(lies(d).ok());
  }
  // Reported size larger than the content: reads come up short.
  const std::string d = beispiel(false).Baue().substr(0, 0x100);
  SpeicherLeser ra(d);
  EXPECT_FALSE(LiesPE(ra, 1 << 20).ok());
  EXPECT_FALSE(LiesPE(ra, -1).ok());
}

}  // namespace
}  // namespace norva::engine::formate
