// The facade's own rules: skip reasons, the fingerprint, the choice of one
// detection, the cache steps and the external scanner's place, with small
// fakes for the stages that plug in.
#include "agent/engine/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/engine/formate/ausfuehrbar_testbau.h"
#include "agent/engine/quelle.h"
#include "agent/engine/satz_testbau.h"

namespace norva::engine {

using formate::archivBudget;
using formate::SpeicherLeser;
using regeln::Kompiliere;

namespace {

using testhilfe::TempOrdner;

// Stands in for the external scanner. It returns the fixed `antwort`, counts each call in
// `gefragt`, and expects `erlaubt` to be false on every call.
class FakeClam : public ClamAV {
 public:
  std::string version = "ClamAV 1.0.0/1";
  std::string antwort;
  int gefragt = 0;
  std::string Version() override { return version; }
  ClamAVAntwort Pruefe(const basis::Kontext&, const std::string&, int64_t, bool erlaubt) override {
    EXPECT_FALSE(erlaubt);
    ++gefragt;
    return {antwort, std::nullopt};
  }
};

// Records stored verdicts per path. Hole hits only when size, time and fingerprint all equal the
// stored ones, and otherwise returns a default value. `merken` counts the calls to Merke.
class FakeCache : public Cache {
 public:
  struct Wert {
    int64_t groesse, zeit;
    uint64_t kennung;
    bool cloud;
    basis::Digest d;
  };
  std::map<std::string, Wert> werte;
  int merken = 0;
  CacheTreffer Hole(const std::string& p, int64_t g, int64_t z, uint64_t k) override {
    auto it = werte.find(p);
    if (it == werte.end() || it->second.groesse != g || it->second.zeit != z || it->second.kennung != k) return {};
    return {it->second.cloud, true, it->second.d};
  }
  void Merke(const std::string& p, int64_t g, int64_t z, uint64_t k, bool c, const basis::Digest& d) override {
    ++merken;
    werte[p] = {g, z, k, c, d};
  }
  void Vergiss(const std::string& p) override { werte.erase(p); }
  basis::Status Schreiben() override { return {}; }
  basis::Status Schliessen() override { return {}; }
};

// Builds a set whose single hash database holds just the digest of `inhalt`, with an empty
// compiled rule set. A name is entered only when one is given, so without it the generic name
// applies.
std::shared_ptr<Satz> satzMit(const std::string& inhalt, const std::string& name = "") {
  auto s = std::make_shared<Satz>();
  s->Version = "test-1";
  s->Regeln = Kompiliere({});
  basis::Digest d = basis::Sha256(inhalt);
  s->Hashes.push_back(std::make_shared<testhilfe::TestHashDB>(std::set<basis::Digest>{d}));
  if (!name.empty()) s->Namen[d] = name;
  return s;
}

// MaxGroesse 10 sets the cut between the ten-byte file, which is checked and hashed, and the
// eleven-byte one, which is "zu_gross" and not read.
TEST(Engine, Uebersprungen) {
  TempOrdner t;
  const std::string datei = t.Datei("zehn", "0123456789");
  const std::string elf = t.Datei("elf", "0123456789A");
  const std::string leer = t.Datei("leer", "");
  ASSERT_EQ(::symlink(datei.c_str(), (t.pfad() + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t.pfad() + "/fifo").c_str(), 0644), 0);

  auto eng = Engine::Neu(nullptr);
  Optionen o;
  o.MaxGroesse = 10;
  eng->SetzeOptionen(o);
  const auto ctx = basis::Kontext::Hintergrund();

  // `grund` is the expected Uebersprungen, `fehler` whether Fehler is set, and `digest` whether
  // SHA256 is filled in. The empty file is checked to the end but gets no digest.
  struct Fall {
    std::string pfad, grund;
    bool fehler, digest;
  } faelle[] = {
      {datei, "", false, true},
      {elf, "zu_gross", false, false},
      {leer, "", false, false},
      {t.pfad() + "/link", "keine_datei", false, false},
      {t.pfad() + "/fifo", "keine_datei", false, false},
      {t.pfad(), "keine_datei", false, false},
      {t.pfad() + "/fehlt", "kein_zugriff", true, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.pfad);
    Ergebnis r = eng->PruefeDatei(ctx, f.pfad);
    EXPECT_EQ(r.Pfad, f.pfad);
    EXPECT_EQ(r.Uebersprungen, f.grund);
    EXPECT_EQ(r.Fehler.has_value(), f.fehler);
    EXPECT_EQ(!r.SHA256.empty(), f.digest);
    EXPECT_FALSE(r.Erkennung_);
  }
  Ergebnis r = eng->PruefeDatei(ctx, datei);
  EXPECT_EQ(r.SHA256, basis::Sha256Hex("0123456789"));
  EXPECT_EQ(r.Groesse, 10);
  EXPECT_GT(r.Mtime, 0);

  // With MaxGroesse 0 the eleven-byte file that was skipped above is checked normally.
  o.MaxGroesse = 0;  // no limit
  eng->SetzeOptionen(o);
  EXPECT_EQ(eng->PruefeDatei(ctx, elf).Uebersprungen, "");
}

// The check reads exactly the size it was given, also when the reader has
// more (a file that grew after it was looked at): the digest is that of
// those bytes, over more than one read chunk and for a small source.
TEST(Engine, QuelleLiestGenauDieGroesse) {
  // About 400000 bytes of text lines, far more than any size tested, so every check has bytes
  // beyond its given size that it must not read.
  std::string daten;
  for (int i = 0; daten.size() < 400000; ++i) daten += "Zeile " + std::to_string(i) + "\n";
  SpeicherLeser ra(daten);
  // pruefeQuelle is called directly with a default snapshot: no set and default options. The
  // Engine and its file handling are not involved.
  satzOpt so;
  // The sizes run from a single byte, through either side of 4096, to sizes large enough to take
  // more than one read.
  for (int64_t groesse : {int64_t{1}, int64_t{4095}, int64_t{4097}, int64_t{262144}, int64_t{300001}}) {
    quelle q;
    q.name = "wachsend.txt";
    q.pfad = "/x/wachsend.txt";
    q.ra = &ra;
    q.groesse = groesse;
    archivBudget budget;
    const Ergebnis r = pruefeQuelle(basis::Kontext::Hintergrund(), so, q, 0, budget).ergebnis;
    const basis::Digest d = basis::Sha256(std::string_view(daten).substr(0, static_cast<size_t>(groesse)));
    EXPECT_EQ(r.SHA256, basis::Hex(d.data(), d.size())) << groesse;
    EXPECT_EQ(r.Typ_, Typ::Skript) << groesse;
  }
}

// The check hands the download folders it was given to the heuristics: an
// unsigned program is in a download folder only when its folder is among
// them (or named "Downloads"), and an archive member is never judged by its
// location. The program here scores 50 points by its imports alone, so the
// 15 points of the location decide the detection.
TEST(Engine, DownloadOrdnerFuerDieHeuristik) {
  // One code section plus imports for process injection and keyboard hooks. By the note above,
  // these imports score 50 points, so the 15 points for the location decide the result (50 + 15 =
  // 65 in "punkte").
  formate::testbau::PEBau b;
  b.abschnitte = {{".text", formate::testbau::kCode, formate::testbau::Code(8192)}};
  b.importe = {{"kernel32.dll", {"VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"}},
               {"user32.dll", {"SetWindowsHookExA", "GetAsyncKeyState"}}};
  const std::string pe = b.Baue();
  SpeicherLeser ra(pe);
  // This folder is not called "Downloads", so the program counts as downloaded only when the
  // folder is in the list handed over.
  const std::vector<std::string> ordner = {"/home/marie/Téléchargements"};
  satzOpt so;
  struct Fall {
    const char* name;
    std::span<const std::string> downloadOrdner;
    bool imArchiv;
    bool erkannt;
  };
  // No folders given: no detection. The folder given: detection. The same folder but the source is
  // an archive member: no detection, because members are not judged by location.
  for (const Fall& f : {Fall{"ohne Ordner", {}, false, false}, Fall{"mit Ordner", ordner, false, true},
                        Fall{"Mitglied", ordner, true, false}}) {
    quelle q;
    q.name = "setup.exe";
    q.pfad = "/home/marie/Téléchargements/setup.exe";
    q.ra = &ra;
    q.groesse = static_cast<int64_t>(pe.size());
    q.imArchiv = f.imArchiv;
    q.downloadOrdner = f.downloadOrdner;
    archivBudget budget;
    const Ergebnis r = pruefeQuelle(basis::Kontext::Hintergrund(), so, q, 0, budget).ergebnis;
    EXPECT_EQ(r.Typ_, Typ::PE) << f.name;
    ASSERT_EQ(r.Erkennung_.has_value(), f.erkannt) << f.name;
    if (!f.erkannt) continue;
    EXPECT_EQ(r.Erkennung_->Engine, "heuristik");
    EXPECT_EQ(basis::JsonKompakt(r.Erkennung_->Details.at("punkte")), "65");
    EXPECT_NE(basis::JsonKompakt(r.Erkennung_->Details.at("gruende")).find("Download-/Temp-Ordner"),
              std::string::npos);
  }
}

// The context is cancelled before the check starts. The reason is reported only through Fehler
// (ErrAbgebrochen), Uebersprungen stays empty, and nothing is stored in the cache.
TEST(Engine, AbgebrochenerKontext) {
  TempOrdner t;
  const std::string datei = t.Datei("a", "inhalt");
  auto cache = std::make_shared<FakeCache>();
  auto eng = Engine::Neu(cache);
  auto ctx = basis::Kontext::Hintergrund().Kind();
  ctx.Abbrechen();
  Ergebnis r = eng->PruefeDatei(ctx, datei);
  ASSERT_TRUE(r.Fehler);
  EXPECT_TRUE(r.Fehler->Ist(basis::ErrAbgebrochen));
  EXPECT_EQ(r.Uebersprungen, "");
  EXPECT_EQ(cache->merken, 0);
}

// Without a name, the hash detection is "Bekannte Schadsoftware" with severity "hoch". With a
// name, it takes that name with severity "mittel". The JSON form keeps the key order name, engine,
// schwere, sicherheit, details.
TEST(Engine, HashErkennung) {
  TempOrdner t;
  const std::string inhalt = "bekannter Inhalt";
  const std::string datei = t.Datei("a", inhalt);
  auto eng = Engine::Neu(nullptr);
  const auto ctx = basis::Kontext::Hintergrund();

  eng->SetzeSatz(satzMit(inhalt));
  Ergebnis r = eng->PruefeDatei(ctx, datei);
  ASSERT_TRUE(r.Erkennung_);
  EXPECT_EQ(r.Erkennung_->Name, "Bekannte Schadsoftware");
  EXPECT_EQ(r.Erkennung_->Schwere, "hoch");
  EXPECT_EQ(basis::JsonKompakt(r.Erkennung_->AlsJson()),
            R"({"name":"Bekannte Schadsoftware","engine":"hash","schwere":"hoch","sicherheit":"sicher",)"
            R"("details":{"sha256":")" + basis::Sha256Hex(inhalt) + R"("}})");

  eng->SetzeSatz(satzMit(inhalt, "Test.Name"));
  r = eng->PruefeDatei(ctx, datei);
  ASSERT_TRUE(r.Erkennung_);
  EXPECT_EQ(r.Erkennung_->Name, "Test.Name");
  EXPECT_EQ(r.Erkennung_->Schwere, "mittel");

  // An excluded digest is hashed but skipped, and never handed on.
  auto clam = std::make_shared<FakeClam>();
  clam->antwort = "Eicar-Signature";
  // This replaces every option: the scanner is switched on and the digest is excluded. Because the
  // exclusion applies, the scanner is still never asked.
  Optionen o;
  o.ClamAV = true;
  o.AusnahmeHashes.insert(basis::Sha256Hex(inhalt));
  eng->SetzeOptionen(o);
  eng->SetzeClamAV(clam);
  r = eng->PruefeDatei(ctx, datei);
  EXPECT_EQ(r.Uebersprungen, "ausnahme");
  EXPECT_EQ(r.SHA256, basis::Sha256Hex(inhalt));
  EXPECT_FALSE(r.Erkennung_);
  EXPECT_EQ(clam->gefragt, 0);
}

// Fixed scores for the ranking: hash/hoch/sicher gives 135, regel/kritisch/sicher gives 142,
// heuristik/hoch/verdacht gives 31, and unknown values give 0. puaKategorie ignores case, as
// "AdWare" shows.
TEST(Engine, Punktzahl) {
  auto e = [](std::string engine, std::string schwere, std::string sicherheit) {
    return Erkennung{"n", std::move(engine), std::move(schwere), std::move(sicherheit), {}};
  };
  EXPECT_EQ(punktzahl(e("hash", "hoch", "sicher")), 135);
  EXPECT_EQ(punktzahl(e("regel", "kritisch", "sicher")), 142);
  EXPECT_EQ(punktzahl(e("heuristik", "hoch", "verdacht")), 31);
  EXPECT_EQ(punktzahl(e("unbekannt", "egal", "verdacht")), 0);
  EXPECT_TRUE(puaKategorie("AdWare"));
  EXPECT_TRUE(puaKategorie("riskware"));
  EXPECT_FALSE(puaKategorie("trojaner"));
}

TEST(Engine, Kennung) {
  auto eng = Engine::Neu(nullptr);
  // The fingerprint of a new engine with default options, no set and no scanner; every case below
  // is compared with it.
  uint64_t k0 = eng->aktuell()->kennung;

  Optionen o;
  o.Cloud = true;
  o.AusnahmePfade = {"/x"};
  eng->SetzeOptionen(o);
  EXPECT_EQ(eng->aktuell()->kennung, k0) << "Cloud and exclusions do not enter the fingerprint";

  struct Fall {
    const char* was;
    std::function<void(Engine&)> aendern;
  } faelle[] = {
      {"Archive", [](Engine& e) { Optionen x; x.Archive = false; e.SetzeOptionen(x); }},
      {"PUA", [](Engine& e) { Optionen x; x.PUA = false; e.SetzeOptionen(x); }},
      {"MaxGroesse", [](Engine& e) { Optionen x; x.MaxGroesse = 5; e.SetzeOptionen(x); }},
      {"Version", [](Engine& e) { auto s = std::make_shared<Satz>(); s->Version = "2"; e.SetzeSatz(s); }},
      {"Scanner", [](Engine& e) { e.SetzeClamAV(std::make_shared<FakeClam>()); }},
  };
  // Each case starts from a new engine, so exactly one thing differs from the snapshot that
  // produced k0.
  for (const Fall& f : faelle) {
    auto e = Engine::Neu(nullptr);
    f.aendern(*e);
    EXPECT_NE(e->aktuell()->kennung, k0) << f.was;
  }
  // The scanner's version enters even with the scanner switched off.
  auto a = Engine::Neu(nullptr), b = Engine::Neu(nullptr);
  auto c1 = std::make_shared<FakeClam>(), c2 = std::make_shared<FakeClam>();
  c2->version = "ClamAV 1.0.1/2";
  a->SetzeClamAV(c1);
  b->SetzeClamAV(c2);
  EXPECT_NE(a->aktuell()->kennung, b->aktuell()->kennung);
  EXPECT_EQ(a->ClamAVVersion(), "") << "only reported while switched on";
}

// The first check reads the file and stores it (merken 1). The second is a cache hit and returns
// the stored digest, type Daten and no detection.
TEST(Engine, CacheSchritte) {
  TempOrdner t;
  const std::string datei = t.Datei("a", "sauberer Inhalt");
  auto cache = std::make_shared<FakeCache>();
  auto eng = Engine::Neu(cache);
  const auto ctx = basis::Kontext::Hintergrund();

  Ergebnis r1 = eng->PruefeDatei(ctx, datei);
  EXPECT_FALSE(r1.AusCache);
  EXPECT_EQ(cache->merken, 1);
  Ergebnis r2 = eng->PruefeDatei(ctx, datei);
  EXPECT_TRUE(r2.AusCache);
  EXPECT_EQ(r2.SHA256, r1.SHA256);
  EXPECT_EQ(r2.Typ_, Typ::Daten);
  EXPECT_FALSE(r2.Erkennung_);

  // A new fingerprint re-checks.
  Optionen o;
  o.PUA = false;
  eng->SetzeOptionen(o);
  EXPECT_FALSE(eng->PruefeDatei(ctx, datei).AusCache);

  // Setting the modification time back after a change does not hide it:
  // the change time moves on.
  struct stat vorher{};
  ASSERT_EQ(::stat(datei.c_str(), &vorher), 0);
  ::usleep(20000);
  t.Datei("a", "bösartiger Inhalt");  // same length class does not matter
  // The access and modification times are set back to their earlier values, yet the check reads
  // the content again and reports the new digest.
  timespec zeiten[2] = {vorher.st_atim, vorher.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, datei.c_str(), zeiten, 0), 0);
  Ergebnis r3 = eng->PruefeDatei(ctx, datei);
  EXPECT_FALSE(r3.AusCache);
  EXPECT_EQ(r3.SHA256, basis::Sha256Hex("bösartiger Inhalt"));

  // Detections are never cached, and neither is an empty file.
  cache->werte.clear();
  cache->merken = 0;
  eng->SetzeSatz(satzMit("bösartiger Inhalt"));
  EXPECT_TRUE(eng->PruefeDatei(ctx, datei).Erkennung_);
  EXPECT_EQ(cache->merken, 0);
  EXPECT_EQ(eng->PruefeDatei(ctx, t.Datei("leer", "")).Uebersprungen, "");
  EXPECT_EQ(cache->merken, 0);
}

// While the option is off, the scanner's answer is not used. Once it is on, the answer becomes an
// "clamav" detection rated "hoch"/"sicher" with no details key. When the hash set already finds
// the file, the scanner is not asked at all.
TEST(Engine, ExternerScannerNurOhneEigenenFund) {
  TempOrdner t;
  const std::string datei = t.Datei("a", "irgendwas");
  auto eng = Engine::Neu(nullptr);
  auto clam = std::make_shared<FakeClam>();
  clam->antwort = "Win.Test.Fund";
  eng->SetzeClamAV(clam);
  const auto ctx = basis::Kontext::Hintergrund();

  EXPECT_FALSE(eng->PruefeDatei(ctx, datei).Erkennung_) << "switched off";
  Optionen o;
  o.ClamAV = true;
  eng->SetzeOptionen(o);
  Ergebnis r = eng->PruefeDatei(ctx, datei);
  ASSERT_TRUE(r.Erkennung_);
  EXPECT_EQ(basis::JsonKompakt(r.Erkennung_->AlsJson()),
            R"({"name":"Win.Test.Fund","engine":"clamav","schwere":"hoch","sicherheit":"sicher"})");

  eng->SetzeSatz(satzMit("irgendwas"));
  clam->gefragt = 0;
  r = eng->PruefeDatei(ctx, datei);
  EXPECT_EQ(r.Erkennung_->Engine, "hash");
  EXPECT_EQ(clam->gefragt, 0);
}

// One thread keeps publishing new options while four threads check the same file. MaxGroesse
// always stays above 600000, so each check reads the whole file and must report the same digest
// whichever snapshot it took.
TEST(Engine, ParallelePruefungenWaehrendTausch) {
  TempOrdner t;
  const std::string datei = t.Datei("a", std::string(600000, 'x'));
  auto eng = Engine::Neu(nullptr);
  std::atomic<bool> ende{false};
  std::thread tauscher([&] {
    for (int i = 0; !ende; ++i) {
      Optionen o;
      o.MaxGroesse = 1000000 + i;
      eng->SetzeOptionen(o);
    }
  });
  std::vector<std::thread> pruefer;
  for (int k = 0; k < 4; ++k) {
    pruefer.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Ergebnis r = eng->PruefeDatei(basis::Kontext::Hintergrund(), datei);
        EXPECT_EQ(r.SHA256, basis::Sha256Hex(std::string(600000, 'x')));
      }
    });
  }
  for (auto& p : pruefer) p.join();
  // The swapping thread is stopped only after all checkers have joined, so every check ran while
  // swaps were taking place.
  ende = true;
  tauscher.join();
}

}  // namespace
}  // namespace norva::engine
