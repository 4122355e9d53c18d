// Finding handling through the agent, with its own data directory and a
// real quarantine, event buffer and notification hub.
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "agent/basis/krypto.h"
#include "agent/dienst/agent.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/konfig/schutz.h"

namespace norva::dienst {
namespace {

using basis::Json;

// A detection named Test.Boese with engine and certainty chosen per case; the defaults give an
// exact hash match.
engine::Erkennung erkennung(const std::string& engine = "hash", const std::string& sicherheit = "sicher") {
  return engine::Erkennung{"Test.Boese", engine, "hoch", sicherheit, {}};
}

class FundeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(konfig::Absichern());
    // The test folder lies under the test root rather than a system folder, so only the cases that
    // use /usr/lib are system cases.
    ort_ = t_.wurzel() + "/home/anna";
    std::filesystem::create_directories(ort_ + "/Downloads");
  }
  void starte(const std::string& richtlinie = "") {
    // The policy file is written before the agent is built, so Agent::Neu reads it.
    if (!richtlinie.empty()) SchreibeGanz(t_.in("konfig.json"), richtlinie);
    auto a = Agent::Neu(TestTeile(t_));
    ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
    a_ = std::move(a).wert();
    a_->wendeAn("start");
  }
  // A file with content, and the engine's result for it.
  engine::Ergebnis datei(const std::string& name, const std::string& inhalt, engine::Erkennung e = erkennung()) {
    engine::Ergebnis r;
    r.Pfad = ort_ + "/" + name;
    SchreibeGanz(r.Pfad, inhalt);
    // SHA256 and size match the written content, so the quarantine accepts the file unless a test
    // changes it afterwards.
    r.SHA256 = basis::Sha256Hex(inhalt);
    r.Groesse = static_cast<int64_t>(inhalt.size());
    r.Erkennung_ = std::move(e);
    return r;
  }
  std::vector<ereignisse::Ereignis> ereignisse(const std::string& art) {
    std::vector<ereignisse::Ereignis> l;
    for (auto& e : a_->ereignisse().Naechste(10000)) {
      if (e.Art == art) l.push_back(e);
    }
    return l;
  }

  TestDaten t_;
  std::string ort_;
  std::unique_ptr<Agent> a_;
};

TEST_F(FundeTest, Entscheidung) {
  struct Fall {
    const char* politik;
    const char* sicherheit;
    const char* engine;
    bool system;
    bool erwartet;
  };
  // Each row gives policy, certainty, engine, system folder and the expected result. E.g.
  // alle/sicher/regel in a system folder stays in place, since only hash matches move there, while
  // aus stays in place anywhere.
  const Fall faelle[] = {
      {"aus", "sicher", "hash", false, false},      {"alle", "verdacht", "heuristik", false, true},
      {"alle", "verdacht", "heuristik", true, false}, {"alle", "sicher", "regel", true, false},
      {"alle", "sicher", "hash", true, true},        {"sicher", "sicher", "regel", false, true},
      {"sicher", "verdacht", "regel", false, false}, {"sicher", "sicher", "hash", true, true},
      {"", "sicher", "regel", false, true},          {"unbekannt", "verdacht", "hash", false, false},
      {"aus", "sicher", "hash", true, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.politik) + "/" + f.sicherheit + "/" + f.engine + (f.system ? "/system" : ""));
    // The old agent is released before a fresh one is built on the same data directory, so each
    // case reads only its own config.
    a_.reset();
    // An empty value cannot be written this way, so "leer" goes into the file first.
    starte(std::string(R"({"richtlinie": {"auto_quarantaene": ")") + (*f.politik ? f.politik : "leer") + "\"}}");
    if (!*f.politik) {
      // An empty value reads as the default policy; the rule for "any
      // other value" is what matters here.
      ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Richtlinie.AutoQuarantaene = ""; }));
    }
    // Only entscheide is called, so neither path needs to exist.
    const std::string pfad = f.system ? "/usr/lib/x/boese.so" : ort_ + "/boese";
    EXPECT_EQ(a_->entscheide(pfad, erkennung(f.engine, f.sicherheit)), f.erwartet);
  }
}

TEST(QuelleFuerTest, DownloadsOderEchtzeit) {
  EXPECT_EQ(quelleFuer("/home/a/Downloads/x.exe"), "download");
  EXPECT_EQ(quelleFuer("/home/a/downloads/sub/x.exe"), "download");
  // Backslashes count as slashes, so a Windows-style path is recognised too.
  EXPECT_EQ(quelleFuer("C:\\Users\\a\\Downloads\\x.exe"), "download");
  EXPECT_EQ(quelleFuer("/home/a/Desktop/x.exe"), "echtzeit");
  // No slash follows Downloads, so the folder itself counts as echtzeit.
  EXPECT_EQ(quelleFuer("/home/a/Downloads"), "echtzeit");
  // "meinedownloads/" lacks the slash before "downloads", so it does not match "/downloads/".
  EXPECT_EQ(quelleFuer("/home/a/MeineDownloads/x"), "echtzeit");
}

TEST_F(FundeTest, VerschobenAufgezeichnetUndGemeldet) {
  starte();
  engine::Ergebnis r = datei("a.exe", "boeser Inhalt");
  a_->behandleFund(r, "scan", "scan-1");
  // A sicher hash match is moved under the default policy, so the file is gone.
  EXPECT_FALSE(std::filesystem::exists(r.Pfad));
  auto liste = a_->quarantaene().Liste();
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].Pfad, r.Pfad);

  auto q = ereignisse("quarantaene");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Daten["quarantaene_id"], liste[0].ID);
  EXPECT_EQ(q[0].Daten["sha256"], r.SHA256);
  // 13 is the byte length of "boeser Inhalt".
  EXPECT_EQ(q[0].Daten["groesse"], 13);
  EXPECT_EQ(q[0].Daten["erkennung_name"], "Test.Boese");
  auto b = ereignisse("bedrohung");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Daten["aktion"], "quarantaene");
  EXPECT_EQ(b[0].Daten["quelle"], "scan");
  EXPECT_EQ(b[0].Daten["scan_id"], "scan-1");
  EXPECT_EQ(b[0].Daten["quarantaene_id"], liste[0].ID);
  EXPECT_EQ(b[0].Daten["erkennung"], r.Erkennung_->AlsJson());
  // An urgent event: on disk already.
  EXPECT_NE(LiesGanz(t_.in("ereignisse.json")).find("\"bedrohung\""), std::string::npos);

  // The finding also reaches zustand.json on disk, read back through ZustandAusText.
  const Zustand z = ZustandAusText(LiesGanz(t_.in("zustand.json")));
  ASSERT_EQ(z.Funde.size(), 1u);
  EXPECT_EQ(z.Funde[0].Aktion, "quarantaene");
  EXPECT_EQ(z.Funde[0].QuarantaeneID, liste[0].ID);

  auto m = a_->Meldungen().Letzte(10);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Stufe, "kritisch");
  EXPECT_EQ(m[0].Ziel, "bedrohungen");
  EXPECT_EQ(m[0].Titel.De, "Bedrohung entfernt");
  EXPECT_EQ(m[0].Titel.En, "Threat removed");
  EXPECT_EQ(m[0].Text.De, "Test.Boese in \u201ea.exe\u201c wurde in Quarantäne verschoben.");
  EXPECT_EQ(m[0].Text.En, "Test.Boese in \u201ca.exe\u201d was moved to quarantine.");
}

TEST_F(FundeTest, NurGemeldetOhneScanID) {
  starte();
  // A verdacht heuristic finding is not moved under this policy, so the file stays and only a
  // warning follows.
  engine::Ergebnis r = datei("b.js", "verdächtig", erkennung("heuristik", "verdacht"));
  a_->behandleFund(r, "echtzeit", "");
  EXPECT_TRUE(std::filesystem::exists(r.Pfad));
  EXPECT_TRUE(a_->quarantaene().Liste().empty());
  auto b = ereignisse("bedrohung");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Daten["aktion"], "gemeldet");
  EXPECT_EQ(b[0].Daten.count("scan_id"), 0u);
  EXPECT_EQ(b[0].Daten.count("quarantaene_id"), 0u);
  auto m = a_->Meldungen().Letzte(10);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Stufe, "warnung");
  EXPECT_EQ(m[0].Titel.De, "Verdächtige Datei gefunden");
  EXPECT_EQ(m[0].Text.De, "Test.Boese in \u201eb.js\u201c. Bitte prüfen.");
  EXPECT_EQ(m[0].Text.En, "Test.Boese in \u201cb.js\u201d. Please review.");
}

TEST_F(FundeTest, GeaenderterInhaltWirdNichtVerschoben) {
  starte();
  engine::Ergebnis r = datei("c.exe", "geprüft");
  // The file changes after its hash was taken, so the quarantine refuses it with a plain
  // quarantine error and the new content stays.
  SchreibeGanz(r.Pfad, "inzwischen anders");
  a_->behandleFund(r, "scan", "s");
  EXPECT_EQ(LiesGanz(r.Pfad), "inzwischen anders");
  auto f = ereignisse("fehler");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Daten["bereich"], "quarantaene");
  EXPECT_EQ(ereignisse("bedrohung")[0].Daten["aktion"], "gemeldet");
}

TEST_F(FundeTest, GesperrtAufEinemNurLesbarenOrdner) {
  starte();
  std::filesystem::create_directories(ort_ + "/ro");
  engine::Ergebnis r = datei("ro/d.exe", "boese");
  const std::string ro = ort_ + "/ro";
  // Bind-mounts the folder onto itself and remounts it read-only. Without the rights for that, a
  // half-done mount is undone and the test is skipped.
  if (::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ::umount2(ro.c_str(), MNT_DETACH);
    GTEST_SKIP() << "no bind mounts here";
  }
  // Unmounts on every exit from the test, failed assertions included.
  struct Aushaengen {
    std::string ort;
    ~Aushaengen() { ::umount2(ort.c_str(), MNT_DETACH); }
  } aus{ro};
  a_->behandleFund(r, "scan", "s");
  EXPECT_TRUE(std::filesystem::exists(r.Pfad));
  EXPECT_TRUE(a_->quarantaene().Liste().empty());
  auto f = ereignisse("fehler");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Daten["bereich"], "quarantaene_gesperrt");
  // The error text starts with "datei_gesperrt: ".
  EXPECT_EQ(f[0].Daten["text"].get<std::string>().rfind("datei_gesperrt: ", 0), 0u) << f[0].Daten["text"];
  EXPECT_EQ(ereignisse("bedrohung")[0].Daten["aktion"], "gemeldet");
}

TEST_F(FundeTest, EntdoppelungEineStundeLang) {
  // Auto-quarantine is off, so the file stays in place and the same finding can be passed again.
  starte(R"({"richtlinie": {"auto_quarantaene": "aus", "lokale_meldungen": true}})");
  engine::Ergebnis r = datei("e.exe", "eins");
  a_->behandleFund(r, "scan", "s1");
  a_->behandleFund(r, "echtzeit", "");  // the same finding later from real time
  EXPECT_EQ(ereignisse("bedrohung").size(), 1u);
  // A changed hash makes a new key, so this one is handled.
  engine::Ergebnis anders = r;
  anders.SHA256 = std::string(64, 'f');  // the file changed
  a_->behandleFund(anders, "echtzeit", "");
  EXPECT_EQ(ereignisse("bedrohung").size(), 2u);

  // One finding from 8 threads at once is handled once.
  engine::Ergebnis g = datei("g.exe", "gleichzeitig");
  std::vector<std::thread> th;
  // Eight threads pass the same finding at once; exactly one more event shows that check and note
  // are one step under the lock.
  for (int i = 0; i < 8; ++i) th.emplace_back([&] { a_->behandleFund(g, "scan", "s2"); });
  for (auto& x : th) x.join();
  EXPECT_EQ(ereignisse("bedrohung").size(), 3u);

}

TEST_F(FundeTest, FuenfzigGleichzeitigeFunde) {
  starte(R"({"richtlinie": {"auto_quarantaene": "aus"}})");
  std::vector<std::thread> th;
  for (int i = 0; i < 50; ++i) {
    th.emplace_back([&, i] {
      engine::Ergebnis r;
      r.Pfad = ort_ + "/parallel/" + std::to_string(i);
      // All share one hash but differ in path, so every key is new. None of the files exists,
      // which does not matter with quarantine off.
      r.SHA256 = std::string(64, 'a');
      r.Erkennung_ = erkennung();
      a_->behandleFund(r, "scan", "s");
    });
  }
  for (auto& x : th) x.join();
  // All 50 reach zustand.json, so entries made at once are not lost.
  EXPECT_EQ(ZustandAusText(LiesGanz(t_.in("zustand.json"))).Funde.size(), 50u);
  EXPECT_EQ(ereignisse("bedrohung").size(), 50u);
}

TEST_F(FundeTest, ScanEndeMeldungenUndQuittung) {
  starte();
  struct Fall {
    const char* art;
    bool abgebrochen;
    bool meldung;
  };
  // voll and benutzer scans give a notice; a schnell scan and a cancelled scan don't.
  for (const Fall& f : {Fall{"voll", false, true}, Fall{"benutzer", false, true}, Fall{"schnell", false, false},
                        Fall{"voll", true, false}}) {
    SCOPED_TRACE(std::string(f.art) + (f.abgebrochen ? " abgebrochen" : ""));
    // Notices from earlier cases stay, so each case counts from where the last left off.
    const size_t vorher = a_->Meldungen().Letzte(100).size();
    scanner::Ergebnis e;
    e.ID = basis::NeueID();
    e.Art = f.art;
    e.Dateien = 12345;
    e.Bedrohungen = 2;
    e.Dauer = std::chrono::milliseconds(1500);
    e.Abgebrochen = f.abgebrochen;
    e.Ende = std::chrono::system_clock::now();
    // The same BefehlID is used each round; the check below expects one acknowledgement, the
    // latest.
    e.BefehlID = "befehl-1";
    a_->ScanEnde(e);
    auto m = a_->Meldungen().Letzte(100);
    ASSERT_EQ(m.size(), vorher + (f.meldung ? 1 : 0));
    if (f.meldung) {
      EXPECT_EQ(m[0].Titel.De, "Scan abgeschlossen");
      EXPECT_EQ(m[0].Text.De, "12345 Dateien geprüft, 2 Bedrohungen.");
      EXPECT_EQ(m[0].Text.En, "12345 files checked, 2 threats.");
      EXPECT_EQ(m[0].Ziel, "scan");
    }
    auto se = ereignisse("scan_ende");
    ASSERT_FALSE(se.empty());
    EXPECT_EQ(se.back().Daten["scan_id"], e.ID);
    // A Dauer of 1500 ms reaches the event as dauer_ms 1500.
    EXPECT_EQ(se.back().Daten["dauer_ms"], 1500);
    EXPECT_EQ(se.back().Daten["abgebrochen"], f.abgebrochen);
    // Each ScanEnde replaces the last-scan record with this scan's.
    EXPECT_EQ(a_->zustand().LetzterScan->ID, e.ID);
    auto q = a_->quittungen();
    ASSERT_EQ(q.size(), 1u) << "a later acknowledgement replaces the earlier one";
    EXPECT_EQ(q[0].Status, "ok");
    EXPECT_EQ(q[0].Ergebnis["abgebrochen"], f.abgebrochen);
    EXPECT_EQ(q[0].Ergebnis["scan_id"], e.ID);
  }
}

TEST_F(FundeTest, RansomwareTexte) {
  // Local notifications are off, yet each suspicion below still gives a notice.
  starte(R"({"richtlinie": {"auto_quarantaene": "sicher", "lokale_meldungen": false}})");
  struct Fall {
    const char* grund;
    bool prozess;
    const char* de;
    const char* en;
  };
  const Fall faelle[] = {
      {"koeder", true,
       "Eine Köderdatei wurde verändert \u2013 typisch für Erpressungssoftware. Unbekannte Programme sofort "
       "schließen. Verdächtiger Prozess: x.exe",
       "A decoy file was modified \u2013 typical for ransomware. Close unknown programs now. Suspicious process: "
       "x.exe"},
      {"massenaenderung", false,
       "Viele Dateien werden gerade verschlüsselt verändert. Unbekannte Programme sofort schließen und das Gerät "
       "vom Netz trennen.",
       "Many files are being changed into encrypted form. Close unknown programs now and disconnect the device "
       "from the network."},
  };
  for (const Fall& f : faelle) {
    Verdacht v;
    v.Pfade = {ort_ + "/Dokumente/" + std::string(ransomware::kKoederName)};
    v.Anzahl = 1;
    v.ZeitraumS = 1;
    v.Grund = f.grund;
    // Only the first case names a process; its name is appended to both texts.
    if (f.prozess) v.Prozess = Prozess{"x.exe", 4242};
    a_->ransomwareVerdacht(v);
    auto m = a_->Meldungen().Letzte(1);
    ASSERT_EQ(m.size(), 1u) << "always, whatever the policy says";
    EXPECT_EQ(m[0].Stufe, "kritisch");
    EXPECT_EQ(m[0].Titel.De, "Ransomware-Verdacht");
    EXPECT_EQ(m[0].Titel.En, "Possible ransomware");
    EXPECT_EQ(m[0].Ziel, "uebersicht");
    EXPECT_EQ(m[0].Text.De, f.de);
    EXPECT_EQ(m[0].Text.En, f.en);
  }
  auto r = ereignisse("ransomware_verdacht");
  ASSERT_EQ(r.size(), 2u);
  // Events keep their order: the decoy case with its process first, then the mass change without
  // one.
  EXPECT_EQ(r[0].Daten["prozess"], (Json{{"name", "x.exe"}, {"pid", 4242}}));
  EXPECT_EQ(r[1].Daten.count("prozess"), 0u);
  EXPECT_EQ(r[0].Daten["grund"], "koeder");
}

TEST_F(FundeTest, EchtzeitPrueftNurWennAnUndNieDenKoeder) {
  starte();
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  SchreibeGanz(ort_ + "/Downloads/" + std::string(ransomware::kKoederName), eicar);
  // The decoy is skipped before any check, though its content is detected when written under
  // another name below.
  a_->echtzeitBereit(basis::Kontext::Hintergrund(), ort_ + "/Downloads/" + std::string(ransomware::kKoederName));
  EXPECT_TRUE(ereignisse("bedrohung").empty());
  SchreibeGanz(ort_ + "/Downloads/test.com", eicar);
  a_->echtzeitBereit(basis::Kontext::Hintergrund(), ort_ + "/Downloads/test.com");
  auto b = ereignisse("bedrohung");
  ASSERT_EQ(b.size(), 1u);
  // The file lies under Downloads, so its source is download.
  EXPECT_EQ(b[0].Daten["quelle"], "download");
  // With real-time protection off, stable files are not checked.
  ASSERT_TRUE(a_->konfig().Aendern([](konfig::Daten& d) { d.Richtlinie.Echtzeit = false; }));
  // Once real time is switched off and applied, echtzeitBereit returns before checking, so no new
  // event appears.
  a_->wendeAn("richtlinie");
  SchreibeGanz(ort_ + "/test2.com", eicar);
  a_->echtzeitBereit(basis::Kontext::Hintergrund(), ort_ + "/test2.com");
  EXPECT_EQ(ereignisse("bedrohung").size(), 1u);
}

}  // namespace
}  // namespace norva::dienst
