// A rule file in the signature format drives a whole check of a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/engine/engine.h"
#include "agent/engine/formate/ausfuehrbar_testbau.h"

namespace norva::engine {

using regeln::Kompiliere;
using regeln::LadeRegelJSON;

namespace {

// Gives each test a fresh folder made by mkdtemp and removes it with all its files afterwards.
class RegelnImEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array, not a literal.
    char muster[] = "/tmp/norva-regeln-XXXXXX";
    ASSERT_NE(mkdtemp(muster), nullptr);
    dir_ = muster;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary ofstream closes at the end of the statement, so the file is complete before the
  // engine reads it. Binary mode keeps zero bytes unchanged.
  std::string datei(const std::string& name, const std::string& inhalt) {
    std::string pfad = dir_ + "/" + name;
    std::ofstream(pfad, std::ios::binary) << inhalt;
    return pfad;
  }

  std::string dir_;
};

// The rule matches only when both patterns occur. The hex pattern allows a gap of one to three
// arbitrary bytes between DE AD and BE EF.
constexpr const char* kRegelDatei = R"({
  "regeln": [
    {
      "id": "test-regel-1",
      "name": "Test.Markierung",
      "schwere": "hoch",
      "sicherheit": "sicher",
      "ziel": "daten, pe, elf, macho, skript, office, pdf, lnk, archiv",
      "kategorie": "testkategorie",
      "autor": "Norva Labor",
      "quelle": "intern",
      "lizenz": "frei",
      "referenz": "https://example.invalid/regel-1",
      "beschreibung": "nur für Tests",
      "muster": [
        {"id": "$a", "text": "NORVA-TESTMARKE"},
        {"id": "$b", "hex": "DE AD [1-3] BE EF"}
      ],
      "bedingung": {"und": [{"muster": "$a"}, {"muster": "$b"}]}
    }
  ]
})";

TEST_F(RegelnImEngine, RegelTrefferWirdErkennung) {
  auto regeln = LadeRegelJSON(kRegelDatei);
  ASSERT_TRUE(regeln.ok());
  auto satz = std::make_shared<Satz>();
  satz->Version = "test";
  satz->Regeln = Kompiliere({*regeln});
  ASSERT_EQ(satz->Regeln->Anzahl(), 1u);
  Engine engine(nullptr);
  engine.SetzeSatz(satz);

  std::string inhalt = "Dies ist eine Datei mit einer NORVA-TESTMARKE darin.\n";
  // The explicit length 6 keeps the two zero bytes, which fill the gap with two bytes.
  inhalt += std::string("\xDE\xAD\x00\x00\xBE\xEF", 6);
  inhalt += std::string(100000, 'z');
  const std::string pfad = datei("probe.txt", inhalt);

  Ergebnis r = engine.PruefeDatei(basis::Kontext::Hintergrund(), pfad);
  ASSERT_FALSE(r.Fehler.has_value()) << r.Fehler->Meldung();
  ASSERT_TRUE(r.Erkennung_.has_value());
  const Erkennung& e = *r.Erkennung_;
  EXPECT_EQ(e.Engine, "regel");
  EXPECT_EQ(e.Name, "Test.Markierung");
  EXPECT_EQ(e.Schwere, "hoch");
  EXPECT_EQ(e.Sicherheit, "sicher");
  EXPECT_EQ(e.Details.at("regel_id"), "test-regel-1");
  EXPECT_EQ(e.Details.at("autor"), "Norva Labor");
  EXPECT_EQ(e.Details.at("quelle"), "intern");
  EXPECT_EQ(e.Details.at("lizenz"), "frei");
  EXPECT_EQ(e.Details.at("kategorie"), "testkategorie");
  EXPECT_EQ(e.Details.at("referenz"), "https://example.invalid/regel-1");
  // "Dies ist eine Datei mit einer " is 30 bytes, so the text match begins at 0x1e. The whole
  // first line is 30 + 15 + 8 = 53 bytes, so the hex match begins at 0x35.
  EXPECT_EQ(e.Details.at("fundstellen"), basis::Json::array({"@0x1e", "@0x35"}));

  // Without the second pattern the condition does not hold.
  const std::string sauber = datei("sauber.txt", "nur die NORVA-TESTMARKE allein\n");
  Ergebnis s = engine.PruefeDatei(basis::Kontext::Hintergrund(), sauber);
  EXPECT_FALSE(s.Erkennung_.has_value());
}

TEST_F(RegelnImEngine, ImportMusterLesenDieImporteDerPEDatei) {
  // $u counts wherever its text occurs. $x1 and $x2 are marked as imports, and the condition needs
  // $u plus at least two of the $x patterns.
  auto regeln = LadeRegelJSON(R"({"regeln":[{"id":"imp","name":"Test.Import","ziel":"pe",
    "muster":[{"id":"$u","text":"NtUnmapViewOfSection"},
              {"id":"$x1","text":"VirtualAllocEx","import":true},
              {"id":"$x2","text":"WriteProcessMemory","import":true}],
    "bedingung":{"und":[{"muster":"$u"},{"anzahl":{"mindestens":2,"von":["$x*"]}}]}}]})");
  ASSERT_TRUE(regeln.ok());
  auto satz = std::make_shared<Satz>();
  satz->Version = "test";
  satz->Regeln = Kompiliere({*regeln});
  ASSERT_EQ(satz->Regeln->Anzahl(), 1u);
  Engine engine(nullptr);
  engine.SetzeSatz(satz);

  // Explicit lengths keep the zero bytes between the names. Only the first case imports both $x
  // names; the others have them as plain bytes in .rdata or import just one, so the count of two
  // is not reached.
  struct Fall {
    const char* was;
    std::vector<std::pair<std::string, std::vector<std::string>>> importe;
    std::string daten;
    bool erkannt;
  } faelle[] = {
      {"imported", {{"KERNEL32.dll", {"VirtualAllocEx", "WriteProcessMemory"}}},
       std::string("NtUnmapViewOfSection\0", 21), true},
      // A library implementing the functions names them in its export table.
      {"named only, as an exporting library does", {{"ntdll.dll", {"NtUnmapViewOfSection"}}},
       std::string("VirtualAllocEx\0WriteProcessMemory\0", 34), false},
      {"one of two imported", {{"KERNEL32.dll", {"VirtualAllocEx"}}},
       std::string("NtUnmapViewOfSection\0WriteProcessMemory\0", 40), false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    formate::testbau::PEBau pe;
    // The rule's strings appear only in .rdata or in the import table, never in .text.
    pe.abschnitte = {{".text", formate::testbau::kCode, std::string(512, '\xC3')},
                     {".rdata", formate::testbau::kDaten, f.daten}};
    pe.importe = f.importe;
    Ergebnis r = engine.PruefeDatei(basis::Kontext::Hintergrund(), datei("probe.dll", pe.Baue()));
    ASSERT_FALSE(r.Fehler.has_value()) << r.Fehler->Meldung();
    // A case counts as detected only if the detection carries this rule's name.
    EXPECT_EQ(r.Erkennung_.has_value() && r.Erkennung_->Name == "Test.Import", f.erkannt);
  }
}

}  // namespace
}  // namespace norva::engine
