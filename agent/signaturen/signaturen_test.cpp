// The store's loading rules: the built-in set alone, a version made with the
// signing tool, and every way a stored version can be unusable.
#include "agent/signaturen/signaturen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/signaturen/paket.h"

namespace norva::signaturen {
namespace {

// The string the built-in set must detect as "EICAR-Testdatei" in every state of the store.
const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Each test gets a fresh temporary folder holding a source folder and a signature directory. It
// also loads the test key in PEM form and the public key derived from it.
class StoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    char muster[] = "/tmp/norva-sig-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
    quelle_ = dir_ + "/quelle";
    sig_ = dir_ + "/signaturen";
    ::mkdir(quelle_.c_str(), 0700);
    auto pem = basis::LiesDatei(std::string(NORVA_TESTDATEN) + "/schluessel/test_ed25519.pem");
    ASSERT_TRUE(pem.ok());
    pem_ = *pem;
    auto pub = signatur::OeffentlicherSchluessel(pem_);
    ASSERT_TRUE(pub.ok());
    pub_ = *pub;
  }
  void TearDown() override { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }

  void schreibe(const std::string& pfad, const std::string& inhalt) {
    std::ofstream(pfad, std::ios::binary) << inhalt;
  }
  // Builds and installs version `v` from the current source folder.
  void baue(const std::string& v) {
    // aktuell is true, so each build also points the store's pointer file at v.
    VersionAuftrag a{quelle_, sig_, v, "2026-12-15T12:00:00Z", pem_, true};
    basis::Status s = BaueVersion(a);
    ASSERT_TRUE(s.ok()) << s.fehler().Meldung();
  }
  std::string probeDatei(const std::string& name, const std::string& inhalt) {
    std::string p = dir_ + "/" + name;
    schreibe(p, inhalt);
    return p;
  }
  // Uses a fresh engine per call, given the manager's current set, and returns its detection or
  // nothing.
  std::optional<engine::Erkennung> pruefe(const Manager& m, const std::string& pfad) {
    auto eng = engine::Engine::Neu(nullptr);
    eng->SetzeSatz(m.Satz());
    return eng->PruefeDatei(basis::Kontext::Hintergrund(), pfad).Erkennung_;
  }

  std::string dir_, quelle_, sig_, pem_, pub_;
};

TEST_F(StoreTest, OhneOrdnerNurEingebettet) {
  Manager m(dir_ + "/gibtsnicht", pub_);
  // Before Laden there is no set at all.
  EXPECT_EQ(m.Satz(), nullptr);
  ASSERT_TRUE(m.Laden().ok());
  Stand st = m.Stand();
  EXPECT_EQ(st.Version, "eingebettet");
  EXPECT_EQ(st.Stand_, "");
  // The built-in set holds one hash.
  EXPECT_EQ(st.Hashes, 1);
  EXPECT_EQ(st.Regeln, static_cast<int64_t>(m.Satz()->Regeln->Anzahl()));
  EXPECT_EQ(st.Domains, 0);
  // Domainpfad must not appear in the serialised form.
  EXPECT_EQ(basis::JsonKompakt(st.AlsJson()).find("Domainpfad"), std::string::npos);

  auto e = pruefe(m, probeDatei("eicar.com", kEicar));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Name, "EICAR-Testdatei");
  EXPECT_EQ(e->Schwere, "mittel");
}

TEST_F(StoreTest, VersionMitAllenDateien) {
  std::string hashes = "# eine Liste\n\n";
  // 999 harmless digests plus one of known content. The last is written in capitals to show that
  // upper-case hex is accepted.
  for (int i = 0; i < 999; ++i) hashes += basis::Sha256Hex("harmlos " + std::to_string(i)) + "\n";
  const std::string boese = "dieser Inhalt steht in der Version";
  hashes += basis::Gross(basis::Sha256Hex(boese)) + "\n";
  schreibe(quelle_ + "/hashes.txt", hashes);
  // Two entries: the comment and blank line are skipped, and the spaces and CR are trimmed.
  schreibe(quelle_ + "/domains.txt", "# Kommentar\n\n  boese.example  \r\nschlecht.example\n");
  schreibe(quelle_ + "/a.json", R"({"regeln":[{"id":"t.eins","name":"Test.Eins","muster":[{"text":"eins-zwei-drei"}]}]})");
  baue("2026.12.15");
  // The pointer file may end in CR LF.
  schreibe(sig_ + "/aktuell", "2026.12.15\r\n");

  Manager m(sig_, pub_);
  basis::Status s = m.Laden();
  ASSERT_TRUE(s.ok()) << s.fehler().Meldung();
  Stand st = m.Stand();
  EXPECT_EQ(st.Version, "2026.12.15");
  EXPECT_EQ(st.Stand_, "2026-12-15T12:00:00Z");
  // 1000 listed digests plus the 1 built-in one.
  EXPECT_EQ(st.Hashes, 1001);
  EXPECT_EQ(st.Domains, 2);
  EXPECT_EQ(st.Domainpfad, sig_ + "/2026.12.15/domains.txt");
  EXPECT_EQ(st.Regeln, static_cast<int64_t>(m.Satz()->Regeln->Anzahl()));
  // One database comes from the built-in set and one from the version.
  EXPECT_EQ(m.Satz()->Hashes.size(), 2u);
  EXPECT_EQ(m.Satz()->Domains, 2);

  auto e = pruefe(m, probeDatei("b", boese));
  ASSERT_TRUE(e);
  // Found through the version's own hash database.
  EXPECT_EQ(e->Name, "Bekannte Schadsoftware");
  auto eicar = pruefe(m, probeDatei("eicar.com", kEicar));
  ASSERT_TRUE(eicar) << "built-in hashes stay in every version";
  EXPECT_EQ(eicar->Name, "EICAR-Testdatei");

  // One changed byte of the stored rule file, same size, refuses the
  // version at load: the file no longer matches its signed digest.
  std::string regeln = *basis::LiesDatei(sig_ + "/2026.12.15/regeln.json");
  regeln.replace(regeln.find("eins-zwei-drei"), 4, "EINS");
  schreibe(sig_ + "/2026.12.15/regeln.json", regeln);
  Manager veraendert(sig_, pub_);
  basis::Status v = veraendert.Laden();
  ASSERT_FALSE(v.ok());
  // Laden's wrapping keeps the cause testable with Ist.
  EXPECT_TRUE(v.fehler().Ist(ErrDatendateiVeraendert)) << v.fehler().Meldung();
  EXPECT_NE(v.fehler().Meldung().find("regeln.json"), std::string::npos) << v.fehler().Meldung();
  EXPECT_EQ(veraendert.Stand().Version, "eingebettet");
  EXPECT_FALSE(pruefe(veraendert, probeDatei("b", boese))) << "nothing of the refused version is used";
  EXPECT_TRUE(pruefe(veraendert, probeDatei("eicar.com", kEicar)));
}

TEST_F(StoreTest, NurRegelnHabenEinenHash) {
  schreibe(quelle_ + "/r.json", R"({"regeln":[{"name":"Nur.Regel","muster":[{"text":"nur eine regel"}]}]})");
  baue("v1");
  Manager m(sig_, pub_);
  ASSERT_TRUE(m.Laden().ok());
  EXPECT_EQ(m.Stand().Hashes, 1);
  EXPECT_EQ(m.Stand().Domainpfad, "");
  EXPECT_TRUE(pruefe(m, probeDatei("eicar.com", kEicar)));
}

// Each case builds a good v1 and spoils it one way. Laden must then fail with the common prefix
// and the named cause, and still leave the built-in set usable.
TEST_F(StoreTest, UnbrauchbareVersionen) {
  struct Fall {
    const char* was;
    std::function<void(StoreTest&)> verderben;
    std::string ursache;  // part of the error message
  } faelle[] = {
      {"missing folder", [](StoreTest& t) { (void)!std::system(("rm -rf '" + t.sig_ + "/v1'").c_str()); },
       "manifest.json"},
      {"unparsable manifest", [](StoreTest& t) { t.schreibe(t.sig_ + "/v1/manifest.json", "{kaputt"); }, "JSON"},
      {"unsigned",
       [](StoreTest& t) {
         auto m = signatur::ParseManifest(*basis::LiesDatei(t.sig_ + "/v1/manifest.json"));
         m->Signatur = "";
         t.schreibe(t.sig_ + "/v1/manifest.json", basis::JsonText(signatur::AlsJson(*m)));
       },
       "signatur ungültig"},
      {"tampered version text",
       [](StoreTest& t) {
         auto m = signatur::ParseManifest(*basis::LiesDatei(t.sig_ + "/v1/manifest.json"));
         m->Erstellt += "x";
         t.schreibe(t.sig_ + "/v1/manifest.json", basis::JsonText(signatur::AlsJson(*m)));
       },
       "signatur ungültig"},
      {"tampered hash",
       [](StoreTest& t) {
         auto m = signatur::ParseManifest(*basis::LiesDatei(t.sig_ + "/v1/manifest.json"));
         // The signed digest is changed without re-signing, so loading must fail at the signature,
         // before any file is compared.
         m->Dateien[0].SHA256[0] = m->Dateien[0].SHA256[0] == 'a' ? 'b' : 'a';
         t.schreibe(t.sig_ + "/v1/manifest.json", basis::JsonText(signatur::AlsJson(*m)));
       },
       "signatur ungültig"},
      {"wrong-size key", [](StoreTest& t) { t.pub_.resize(31); }, "signatur ungültig"},
      {"malformed hashes.bin", [](StoreTest& t) { t.schreibe(t.sig_ + "/v1/hashes.bin", "kein Kopf"); },
       "hashes.bin"},
      {"missing domains.txt", [](StoreTest& t) { ::unlink((t.sig_ + "/v1/domains.txt").c_str()); }, "domains.txt"},
      {"bad regeln.json", [](StoreTest& t) { t.schreibe(t.sig_ + "/v1/regeln.json", "[1,"); }, "regeln.json"},
      // Valid files that silently detect nothing, put in place after signing.
      {"rules emptied", [](StoreTest& t) { t.schreibe(t.sig_ + "/v1/regeln.json", R"({"regeln":[]})"); },
       "regeln.json"},
      {"hash database swapped for an empty one",
       [](StoreTest& t) {
         t.schreibe(t.quelle_ + "/hashes.txt", "# leer\n");
         // A second valid version, built without moving the pointer, supplies a well-formed
         // hashes.bin whose size and digest differ from what v1 signed.
         ASSERT_TRUE(BaueVersion({t.quelle_, t.sig_, "leer", "2026-12-15T12:00:00Z", t.pem_, false}).ok());
         ::rename((t.sig_ + "/leer/hashes.bin").c_str(), (t.sig_ + "/v1/hashes.bin").c_str());
       },
       "hashes.bin"},
      {"hash database grown",
       [](StoreTest& t) {
         // One appended byte: PruefeDatendatei reads one byte past the signed size and notices it.
         t.schreibe(t.sig_ + "/v1/hashes.bin", *basis::LiesDatei(t.sig_ + "/v1/hashes.bin") + "x");
       },
       "hashes.bin: Größe"},
      {"domain list cut short",
       [](StoreTest& t) { t.schreibe(t.sig_ + "/v1/domains.txt", "a.exam"); }, "domains.txt: Größe"},
      {"domain list same size, other bytes",
       [](StoreTest& t) { t.schreibe(t.sig_ + "/v1/domains.txt", "b.example\n"); }, "domains.txt: SHA-256"},
      {"data file replaced by a link",
       [](StoreTest& t) {
         ::rename((t.sig_ + "/v1/domains.txt").c_str(), (t.dir_ + "/domains.txt").c_str());
         (void)!::symlink((t.dir_ + "/domains.txt").c_str(), (t.sig_ + "/v1/domains.txt").c_str());
       },
       "domains.txt"},
      {"pointer outside the store", [](StoreTest& t) { t.schreibe(t.sig_ + "/aktuell", "../v1\n"); },
       "ungültiger Versionsname"},
      {"pointer to a staging folder", [](StoreTest& t) { t.schreibe(t.sig_ + "/aktuell", ".neu-v1\n"); },
       "ungültiger Versionsname"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    (void)!std::system(("rm -rf '" + sig_ + "'").c_str());
    // pub_ is saved before the case runs, because the wrong-size key case shortens it.
    auto pub = pub_;
    // Fresh sources each round, so every case starts from a v1 with all three data files.
    schreibe(quelle_ + "/hashes.txt", basis::Sha256Hex("x") + "\n");
    schreibe(quelle_ + "/domains.txt", "a.example\n");
    schreibe(quelle_ + "/r.json", R"({"regeln":[{"name":"R","muster":[{"text":"regeltext"}]}]})");
    baue("v1");
    f.verderben(*this);
    Manager m(sig_, pub_);
    // Restored right after the Manager took its copy, so later cases verify with the full key.
    pub_ = pub;
    basis::Status s = m.Laden();
    ASSERT_FALSE(s.ok());
    const std::string& meldung = s.fehler().Meldung();
    // rfind at position 0 checks that the message starts with Laden's prefix.
    EXPECT_EQ(meldung.rfind("gespeicherter Signaturstand ", 0), 0u) << meldung;
    EXPECT_NE(meldung.find(f.ursache), std::string::npos) << meldung;
    EXPECT_EQ(m.Stand().Version, "eingebettet");
    ASSERT_NE(m.Satz(), nullptr);
    EXPECT_TRUE(pruefe(m, probeDatei("eicar.com", kEicar)));
  }
}

TEST_F(StoreTest, FremdeDateinamenWerdenUebergangen) {
  schreibe(quelle_ + "/domains.txt", "a.example\n");
  baue("v1");
  // Re-sign the manifest with an extra entry whose name differs from an
  // accepted one only in letter case: it is listed, verified and ignored.
  auto m = signatur::ParseManifest(*basis::LiesDatei(sig_ + "/v1/manifest.json"));
  // The extra entry differs from an accepted name only in case. GroessteGroesse is case-sensitive,
  // so the entry is skipped before any read, and no such file needs to exist.
  m->Dateien.push_back({"Hashes.bin", std::string(64, '0'), 5, ""});
  // Re-signed, so the manifest itself stays valid.
  m->Signatur = *signatur::Signiere(pem_, signatur::SignaturenNachricht(*m));
  schreibe(sig_ + "/v1/manifest.json", basis::JsonText(signatur::AlsJson(*m)));
  Manager mg(sig_, pub_);
  basis::Status s = mg.Laden();
  ASSERT_TRUE(s.ok()) << s.fehler().Meldung();
  // Only the built-in hash and the single domain are counted.
  EXPECT_EQ(mg.Stand().Hashes, 1);
  EXPECT_EQ(mg.Stand().Domains, 1);
}

TEST(ZaehleDomains, Zeilen) {
  char muster[] = "/tmp/norva-dom-XXXXXX";
  int fd = ::mkstemp(muster);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Comment and blank lines are skipped; the last line has no newline and still counts.
  std::ofstream(muster) << "# Kommentar\n\n  boese.example  \nplain.example";
  DomainZahl z = ZaehleDomains(muster);
  EXPECT_FALSE(z.fehler);
  EXPECT_EQ(z.anzahl, 2);
  // 70000 bytes exceed the 65536-byte line limit. The first entry is counted, then counting stops
  // with an error and b.example is never reached.
  std::ofstream(muster) << "a.example\n" << std::string(70000, 'x') << "\nb.example\n";
  z = ZaehleDomains(muster);
  EXPECT_TRUE(z.fehler);
  EXPECT_EQ(z.anzahl, 1);
  ::unlink(muster);
  // A missing file gives an error from open.
  EXPECT_TRUE(ZaehleDomains(muster).fehler);
}

TEST(Versionsname, Regeln) {
  // 64 characters is the longest name accepted.
  for (const std::string& gut : {std::string("2026.12.15"), std::string("a"), std::string("v1_2-3"), std::string(64, 'x')}) {
    EXPECT_TRUE(GueltigeVersion(gut)) << gut;
  }
  // Empty, dots alone, spaces, path separators, non-ASCII bytes, 65 characters and the staging
  // prefix are all refused.
  for (std::string schlecht : {std::string(), std::string("."), std::string(".."), std::string("a b"),
                               std::string("a/b"), std::string("ä"), std::string(65, 'x'), std::string(".neu-x")}) {
    EXPECT_FALSE(GueltigeVersion(schlecht)) << schlecht;
  }
}

}  // namespace
}  // namespace norva::signaturen
