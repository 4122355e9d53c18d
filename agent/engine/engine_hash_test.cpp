// The engine's check of one file against the hash databases of its set, and
// the type it reports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "agent/basis/datei.h"
#include "agent/basis/kontext.h"
#include "agent/basis/krypto.h"
#include "agent/engine/engine.h"
#include "agent/engine/hashdb.h"

namespace norva::engine {
namespace {

// Each test gets a fresh folder from mkdtemp, and TearDown removes it with everything in it, so
// files written by one test never reach another.
class EngineHashTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six trailing X in place, so the template has to be a writable array
    // and not a string literal.
    char muster[] = "/tmp/norva-enginehash-XXXXXX";
    ordner_ = ::mkdtemp(muster);
    ASSERT_FALSE(ordner_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(ordner_); }

  // SchreibeAtomar failing is recorded with EXPECT rather than ASSERT, so the test goes on and
  // still gets the path back.
  std::string schreibe(const std::string& name, const std::string& inhalt) {
    const std::string pfad = ordner_ + "/" + name;
    EXPECT_TRUE(basis::SchreibeAtomar(pfad, inhalt).ok());
    return pfad;
  }

  // Builds a hash database in memory from the given digests. It returns nullptr when building
  // fails, so the test's own checks fail later instead of the fixture stopping.
  std::shared_ptr<HashDB> db(const std::vector<basis::Digest>& digests) {
    auto d = NeueHashDB(BaueHashDatei(digests));
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : nullptr;
  }

  // Every check uses a new engine with no cache, so no clean verdict from an earlier check can be
  // reused. Only the set is replaced; the options stay at their defaults.
  Ergebnis pruefe(std::shared_ptr<Satz> satz, const std::string& pfad) {
    auto engine = Engine::Neu(nullptr);
    engine->SetzeSatz(std::move(satz));
    return engine->PruefeDatei(basis::Kontext::Hintergrund(), pfad);
  }

  std::string ordner_;
};

// The length 4 is given explicitly because the fourth byte is NUL, where a C string would end. The
// leading "MZ" bytes are what make the expected type PE.
const std::string kInhalt = std::string("MZ\x90\x00", 4) + "kein echtes Programm";

// The content's digest sits in the second of two databases, so a hit has to come from more than
// the first database. With no entry in Namen, the detection gets the generic name and severity
// "hoch".
TEST_F(EngineHashTest, BekannterDigestOhneNamen) {
  const std::string pfad = schreibe("probe.exe", kInhalt);
  auto satz = std::make_shared<Satz>();
  satz->Hashes = {db({basis::Sha256("anderes")}), db({basis::Sha256("noch eins"), basis::Sha256(kInhalt)})};
  const Ergebnis r = pruefe(satz, pfad);
  EXPECT_EQ(r.SHA256, basis::Sha256Hex(kInhalt));
  EXPECT_EQ(r.Typ_, Typ::PE);
  ASSERT_TRUE(r.Erkennung_.has_value());
  EXPECT_EQ(r.Erkennung_->Name, "Bekannte Schadsoftware");
  EXPECT_EQ(r.Erkennung_->Engine, "hash");
  EXPECT_EQ(r.Erkennung_->Schwere, "hoch");
  EXPECT_EQ(r.Erkennung_->Sicherheit, "sicher");
  EXPECT_EQ(r.Erkennung_->Details.at("sha256"), basis::Sha256Hex(kInhalt));
}

// Here the database is opened from a file instead of built in memory. A name in Namen replaces the
// generic one, and the severity becomes "mittel".
TEST_F(EngineHashTest, BekannterDigestMitNamenAusDerDatei) {
  const std::string pfad = schreibe("probe.exe", kInhalt);
  const std::string dbPfad = schreibe("hashes.bin", BaueHashDatei({basis::Sha256(kInhalt)}));
  auto dateiDB = OeffneHashDB(dbPfad);
  ASSERT_TRUE(dateiDB.ok()) << dateiDB.fehler().Meldung();
  auto satz = std::make_shared<Satz>();
  satz->Hashes = {*dateiDB};
  satz->Namen[basis::Sha256(kInhalt)] = "Trojaner.Test.A";
  const Ergebnis r = pruefe(satz, pfad);
  ASSERT_TRUE(r.Erkennung_.has_value());
  EXPECT_EQ(r.Erkennung_->Name, "Trojaner.Test.A");
  EXPECT_EQ(r.Erkennung_->Engine, "hash");
  EXPECT_EQ(r.Erkennung_->Schwere, "mittel");
  EXPECT_EQ(r.Erkennung_->Sicherheit, "sicher");
  (*dateiDB)->Schliessen();
}

// A name in Namen alone, with the digest in no database, gives no detection. The type is still
// recognised, and an empty Uebersprungen shows the file was checked to the end.
TEST_F(EngineHashTest, UnbekannterDigestBekommtNurDenTyp) {
  const std::string pfad = schreibe("lauf.sh", "#!/bin/sh\necho hallo\n");
  auto satz = std::make_shared<Satz>();
  satz->Hashes = {db({basis::Sha256(kInhalt)})};
  satz->Namen[basis::Sha256("#!/bin/sh\necho hallo\n")] = "nur ein Name, keine Datenbank";
  const Ergebnis r = pruefe(satz, pfad);
  EXPECT_FALSE(r.Erkennung_.has_value());
  EXPECT_EQ(r.Typ_, Typ::Skript);
  EXPECT_TRUE(r.Uebersprungen.empty());
}

}  // namespace
}  // namespace norva::engine
