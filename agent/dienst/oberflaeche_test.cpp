// The agent as the local interface sees it: the state view and the
// interface operations, in-process with a data directory of the test's own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "agent/basis/datei.h"
#include "agent/dienst/agent.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/dienst/log.h"
#include "agent/i18n/sprache.h"
#include "agent/quarantaene/quarantaene.h"

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

// SetUp points an environment variable at a folder under the test root before any agent starts;
// TearDown destroys the agent first and only then removes the variable.
class OberflaecheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ort_ = t_.wurzel() + "/beobachtet";
    ::setenv("KOVRA_ECHTZEIT_ORTE", ort_.c_str(), 1);
  }
  void TearDown() override {
    a_.reset();
    ::unsetenv("KOVRA_ECHTZEIT_ORTE");
  }

  // A configuration file written before the agent starts (policy, account).
  void konfig(const std::string& json) {
    std::filesystem::create_directories(t_.daten());
    ::chmod(t_.daten().c_str(), 0700);
    SchreibeGanz(t_.in("konfig.json"), json);
  }

  Agent& starte() {
    auto a = Agent::Neu(TestTeile(t_));
    EXPECT_TRUE(a.ok()) << a.fehler().Meldung();
    a_ = std::move(a).wert();
    // Applies the configuration with the reason "start" before the test looks at the state, so
    // modules and policy are already in force.
    a_->wendeAn("start");
    return *a_;
  }

  std::vector<ereignisse::Ereignis> ereignisse(const std::string& art) {
    std::vector<ereignisse::Ereignis> r;
    // Takes up to 1000 queued events and keeps only those of the given kind, in their queued
    // order.
    for (ereignisse::Ereignis& e : a_->ereignisse().Naechste(1000)) {
      if (e.Art == art) r.push_back(std::move(e));
    }
    return r;
  }

  // A file taken into the quarantine; its entry.
  quarantaene::Eintrag quarantaeniere(const std::string& name, const std::string& inhalt) {
    const std::string pfad = t_.wurzel() + "/" + name;
    SchreibeGanz(pfad, inhalt);
    // The same detection for every file, so entries differ only by name, path and content.
    engine::Erkennung e{"Test.Datei", "hash", "hoch", "sicher", {}};
    auto q = a_->quarantaene().Aufnehmen(pfad, e, "");
    EXPECT_TRUE(q.ok()) << q.fehler().Meldung();
    // On failure an empty entry is returned so the test goes on to its own checks after the
    // reported error.
    return q.ok() ? *q : quarantaene::Eintrag{};
  }

  TestDaten t_;
  std::string ort_;
  std::unique_ptr<Agent> a_;
};

// A finding for the path /home/a/f<i>, dated `alter` before now; its age and action decide whether
// the overall state counts it (see Gesamt).
Fund fund(int i, const std::string& aktion, std::chrono::system_clock::duration alter) {
  Fund f;
  f.Zeit = std::chrono::system_clock::now() - alter;
  f.Pfad = "/home/a/f" + std::to_string(i);
  // 64 characters, the length of a SHA-256 written in hex.
  f.SHA256 = std::string(64, 'a');
  f.Erkennung = engine::Erkennung{"Test.Datei", "hash", "hoch", "sicher", {}};
  f.Aktion = aktion;
  f.Quelle = "scan";
  return f;
}

TEST_F(OberflaecheTest, ZustandHatDieSchluesselInIhrerOrdnung) {
  basis::Json z = starte().Zustand();
  std::vector<std::string> schluessel;
  // Walking the object keeps its own order, so the comparison checks the order of the keys, not
  // only that they are there.
  for (auto it = z.begin(); it != z.end(); ++it) schluessel.push_back(it.key());
  EXPECT_EQ(schluessel, (std::vector<std::string>{"version", "sprache", "verbunden", "entfernt", "server", "name",
                                                  "konto", "gesamt", "module", "status", "funde", "quarantaene",
                                                  "check", "meldungen", "richtlinie"}));
  EXPECT_EQ(z["version"], "1.0.0");
  EXPECT_EQ(z["sprache"], i18n::Sprache());
  std::vector<std::string> module;
  for (auto it = z["module"].begin(); it != z["module"].end(); ++it) module.push_back(it.key());
  EXPECT_EQ(module, (std::vector<std::string>{"echtzeit", "web_schutz", "ransomware", "autostart"}));
  EXPECT_TRUE(z["status"]["probleme"].is_array());
  EXPECT_EQ(z["status"]["engines"]["eigen"], "1.0.0");
  EXPECT_EQ(z["status"]["quarantaene"], 0);
  // With no findings, no quarantine entries, no check and no messages, these lists are null rather
  // than empty arrays.
  EXPECT_TRUE(z["funde"].is_null());
  EXPECT_TRUE(z["quarantaene"].is_null());
  EXPECT_TRUE(z["check"].is_null());
  EXPECT_TRUE(z["meldungen"].is_null());
  EXPECT_EQ(z["richtlinie"]["auto_quarantaene"], "sicher");
  EXPECT_TRUE(z["richtlinie"]["geplante_scans"].is_array());
}

TEST_F(OberflaecheTest, Gesamt) {
  struct Fall {
    const char* name;
    const char* konfig;  // empty: the default policy
    std::function<void(Agent&)> dann;
    const char* gesamt;
  };
  // Policy version 3 with only web protection off; used by one case and again by the module check
  // below.
  const char* webAus = R"({"richtlinie": {"version": 3, "auto_quarantaene": "sicher", "echtzeit": true,
      "web_schutz": false, "ransomware": true, "autostart": true, "nutzer_darf_ausschalten": true}})";
  // A reported finding 23 hours old endangers the device while one 25 hours old no longer does; a
  // quarantined finding does not lower the state even at one hour, and a single problem only
  // restricts it.
  const Fall faelle[] = {
      {"alles läuft", "", nullptr, "geschuetzt"},
      {"Web-Schutz durch die Richtlinie aus", webAus, nullptr, "eingeschraenkt"},
      {"Echtzeitschutz lokal aus", "",
       [](Agent& a) { ASSERT_TRUE(a.ModulSchalten("echtzeit", false).ok()); }, "gefaehrdet"},
      {"gemeldeter Fund vor 23 Stunden", "", [](Agent& a) { a.fundEintragen(fund(1, "gemeldet", 23h)); },
       "gefaehrdet"},
      {"gemeldeter Fund vor 25 Stunden", "", [](Agent& a) { a.fundEintragen(fund(1, "gemeldet", 25h)); },
       "geschuetzt"},
      {"Fund in Quarantäne vor einer Stunde", "",
       [](Agent& a) { a.fundEintragen(fund(1, "quarantaene", 1h)); }, "geschuetzt"},
      {"ein Problem", "", [](Agent& a) { a.setzeProblem("hosts_schreibfehler", "x"); }, "eingeschraenkt"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Each case starts from scratch: the old agent is destroyed before its data folder is removed,
    // and only cases with a configuration write one.
    a_.reset();
    std::filesystem::remove_all(t_.daten());
    if (*f.konfig != '\0') konfig(f.konfig);
    Agent& a = starte();
    if (f.dann) f.dann(a);
    const basis::Json z = a.Zustand();
    // On failure the module records and the list of problems are printed to show why the state
    // differs.
    EXPECT_EQ(z["gesamt"], f.gesamt) << z["module"].dump() << z["status"]["probleme"].dump();
  }

  // The module record of a module the policy has off.
  a_.reset();
  std::filesystem::remove_all(t_.daten());
  konfig(webAus);
  const basis::Json m = starte().Zustand()["module"];
  // A module the policy turns off cannot be switched and carries a localised hint, while a module
  // that is on has no hint key at all.
  EXPECT_EQ(m["web_schutz"], (basis::Json{{"an", false}, {"richtlinie", false}, {"schaltbar", false},
                                          {"hinweis", i18n::W("Durch die Richtlinie ausgeschaltet",
                                                              "Turned off by policy")}}));
  EXPECT_EQ(m["echtzeit"], (basis::Json{{"an", true}, {"richtlinie", true}, {"schaltbar", true}}));
  EXPECT_EQ(a_->Zustand()["richtlinie"]["version"], 3);
  // This policy lists no scheduled scans, so the key is null, whereas the default policy in the
  // first test yields an array.
  EXPECT_TRUE(a_->Zustand()["richtlinie"]["geplante_scans"].is_null());
}

TEST_F(OberflaecheTest, Konto) {
  struct Fall {
    const char* name;
    const char* konfig;
    bool verbunden;
    const char* server;
    const char* kontoName;
    const char* tarif;  // null: no "tarif"
    const char* dashboard;
  };
  // Without a stored dashboard the link is the server with /app appended, a stored dashboard is
  // used as given, and a removed device keeps its server but counts as not connected.
  const Fall faelle[] = {
      {"nie angemeldet", "", false, "", "", nullptr, "https://verwaltung.norva-security.invalid/app"},
      {"Konto ohne Dashboard",
       R"({"server": "https://server.example", "geraet_schluessel": "k", "konto_name": "Firma",
           "konto": {"name": "Firma", "tarif": "Pro", "dashboard": ""}})",
       true, "https://server.example", "Firma", "Pro", "https://server.example/app"},
      {"Konto mit Dashboard",
       R"({"server": "https://server.example", "geraet_schluessel": "k", "konto_name": "Firma",
           "konto": {"name": "Firma", "tarif": "", "dashboard": "https://konsole.example/x"}})",
       true, "https://server.example", "Firma", "", "https://konsole.example/x"},
      {"entfernt", R"({"server": "https://server.example", "entfernt": true})", false, "https://server.example",
       "", nullptr, "https://server.example/app"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    a_.reset();
    std::filesystem::remove_all(t_.daten());
    if (*f.konfig != '\0') konfig(f.konfig);
    const basis::Json z = starte().Zustand();
    EXPECT_EQ(z["verbunden"], f.verbunden);
    EXPECT_EQ(a_->Verbunden(), f.verbunden);
    EXPECT_EQ(z["server"], f.server);
    EXPECT_EQ(z["konto"]["name"], f.kontoName);
    // A null tarif means the key must be absent, which is not the same as the empty tarif of the
    // third case.
    if (f.tarif == nullptr) {
      EXPECT_FALSE(z["konto"].contains("tarif")) << z["konto"].dump();
    } else {
      EXPECT_EQ(z["konto"]["tarif"], f.tarif);
    }
    EXPECT_EQ(z["konto"]["dashboard"], f.dashboard);
  }
}

TEST_F(OberflaecheTest, DieErstenFuenfzigFunde) {
  Agent& a = starte();
  // 120 findings are added oldest first; the state shows the 50 newest, newest first, so index 0
  // is f119 and index 49 is f70.
  for (int i = 0; i < 120; ++i) a.fundEintragen(fund(i, "quarantaene", 1h));
  const basis::Json funde = a.Zustand()["funde"];
  ASSERT_EQ(funde.size(), 50u);
  EXPECT_EQ(funde[0]["pfad"], "/home/a/f119");
  EXPECT_EQ(funde[49]["pfad"], "/home/a/f70");
}

TEST_F(OberflaecheTest, WiederherstellenMitAusnahmeNimmtDenHashEinmal) {
  Agent& a = starte();
  const quarantaene::Eintrag e1 = quarantaeniere("eins.bin", "gleicher Inhalt");
  const quarantaene::Eintrag e2 = quarantaeniere("zwei.bin", "gleicher Inhalt");
  // Equal contents give equal hashes, so on the second restore std::find in Wiederherstellen finds
  // the hash already listed and does not add it again.
  ASSERT_EQ(e1.SHA256, e2.SHA256);
  ASSERT_EQ(a.Zustand()["quarantaene"].size(), 2u);
  for (const quarantaene::Eintrag& e : {e1, e2}) {
    auto p = a.Wiederherstellen(e.ID, true);
    ASSERT_TRUE(p.ok()) << p.fehler().Meldung();
    EXPECT_EQ(*p, e.Pfad);
    EXPECT_EQ(LiesGanz(e.Pfad), "gleicher Inhalt");
  }
  // One hash, not two, both in memory and in the saved konfig.json.
  EXPECT_EQ(a.konfig().Lesen().AusnahmeHashes, std::vector<std::string>{e1.SHA256});
  EXPECT_NE(LiesGanz(t_.in("konfig.json")).find(e1.SHA256), std::string::npos);
  const auto ev = ereignisse("wiederhergestellt");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].Daten.at("quarantaene_id"), e1.ID);
  EXPECT_EQ(ev[0].Daten.at("pfad"), e1.Pfad);
  // Both entries have left the quarantine, so its list in the state is null again.
  EXPECT_TRUE(a.Zustand()["quarantaene"].is_null());

  // Without the flag nothing joins the exceptions.
  const quarantaene::Eintrag e3 = quarantaeniere("drei.bin", "anderer Inhalt");
  // Without the flag no configuration change is made, so the list still holds only the first hash.
  ASSERT_TRUE(a.Wiederherstellen(e3.ID, false).ok());
  EXPECT_EQ(a.konfig().Lesen().AusnahmeHashes.size(), 1u);
}

TEST_F(OberflaecheTest, AusnahmeNichtGespeichertIstEinFehlerNachDerWiederherstellung) {
  Agent& a = starte();
  const quarantaene::Eintrag e = quarantaeniere("eins.bin", "Inhalt");
  // A folder in the file's place: the atomic rename fails, also for root.
  std::filesystem::remove(t_.in("konfig.json"));
  std::filesystem::create_directories(t_.in("konfig.json") + "/voll");
  // The file itself is restored; only saving the exception fails, so the call returns
  // ErrAusnahmeNichtGespeichert with the path in its message instead of the path.
  auto p = a.Wiederherstellen(e.ID, true);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.fehler().Ist(ErrAusnahmeNichtGespeichert));
  EXPECT_NE(p.fehler().Meldung().find(e.Pfad), std::string::npos) << p.fehler().Meldung();
  EXPECT_EQ(LiesGanz(e.Pfad), "Inhalt");
  // In effect for this run.
  EXPECT_EQ(a.konfig().Lesen().AusnahmeHashes, std::vector<std::string>{e.SHA256});
  // The restore is recorded as an event even though an error is returned.
  EXPECT_EQ(ereignisse("wiederhergestellt").size(), 1u);
}

TEST_F(OberflaecheTest, LoeschenUndUnbekannteID) {
  Agent& a = starte();
  const quarantaene::Eintrag e = quarantaeniere("eins.bin", "Inhalt");
  ASSERT_TRUE(a.Loeschen(e.ID).ok());
  const auto ev = ereignisse("geloescht");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Daten.at("pfad"), e.Pfad);
  EXPECT_FALSE(std::filesystem::exists(e.Pfad));

  // After the deletion the same ID, an unknown one and a path-like one all get ErrUnbekannteID
  // from the quarantine, for both delete and restore, and none of them adds an event.
  for (const std::string& id : {e.ID, std::string("kein-eintrag"), std::string("../x")}) {
    const basis::Status s = a.Loeschen(id);
    ASSERT_FALSE(s.ok()) << id;
    EXPECT_TRUE(s.fehler().Ist(quarantaene::ErrUnbekannteID)) << s.fehler().Meldung();
    auto w = a.Wiederherstellen(id, true);
    ASSERT_FALSE(w.ok()) << id;
    EXPECT_TRUE(w.fehler().Ist(quarantaene::ErrUnbekannteID)) << w.fehler().Meldung();
  }
  EXPECT_EQ(ereignisse("geloescht").size(), 1u);
  EXPECT_TRUE(ereignisse("wiederhergestellt").empty());
}

TEST_F(OberflaecheTest, ScanArten) {
  Agent& a = starte();
  struct Fall {
    const char* art;
    std::vector<std::string> pfade;
    // Pointers to the expected errors, which Ist compares against the returned one.
    const basis::Fehler* fehler;
  } faelle[] = {
      {"benutzer", {}, &ErrPfadeFehlen},
      {"ordner", {"/tmp"}, &ErrUnbekannteScanart},
      {"", {}, &ErrUnbekannteScanart},
  };
  for (const Fall& f : faelle) {
    // ScanStarten checks the kind before the paths, and both before taking Zutritt, so these fail
    // without reaching the scanner.
    auto r = a.ScanStarten(f.art, f.pfade);
    ASSERT_FALSE(r.ok()) << f.art;
    EXPECT_TRUE(r.fehler().Ist(*f.fehler)) << r.fehler().Meldung();
  }
  // The message of ErrPfadeFehlen is a code, not a sentence.
  EXPECT_EQ(basis::Json(ErrPfadeFehlen.Meldung()), "pfade_fehlen");

  // A quick scan ignores the empty list; its trigger is "lokal".
  const std::string ordner = t_.wurzel() + "/scan";
  std::filesystem::create_directories(ordner);
  SchreibeGanz(ordner + "/a.txt", "a");
  for (const char* art : {"schnell", "benutzer"}) {
    SCOPED_TRACE(art);
    // A quick scan gets the empty list and still starts; a user scan needs at least one path.
    auto id = a.ScanStarten(art, std::string(art) == "benutzer" ? std::vector<std::string>{ordner}
                                                                  : std::vector<std::string>{});
    ASSERT_TRUE(id.ok()) << id.fehler().Meldung();
    // The scan is cancelled at once and polled for up to 10 s (1000 × 10 ms) until ScanStatus is
    // null, so the next kind can start.
    a.ScanAbbrechen();
    for (int i = 0; i < 1000 && !a.ScanStatus().is_null(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(a.ScanStatus().is_null());
    bool gesehen = false;
    for (const auto& e : ereignisse("scan_start")) {
      // ScanStarten passes "lokal" as the trigger in scanner::Auftrag, and the scan_start event
      // with this scan's ID must carry it together with the kind.
      if (e.Daten.at("scan_id") == *id) {
        gesehen = true;
        EXPECT_EQ(e.Daten.at("art"), art);
        EXPECT_EQ(e.Daten.at("ausloeser"), "lokal");
      }
    }
    EXPECT_TRUE(gesehen);
  }
}

TEST_F(OberflaecheTest, CheckStartenDreimalWecktEinmal) {
  Agent& a = starte();
  // The security-check loop is busy: nobody takes the wake-up meanwhile.
  a.CheckStarten();
  a.CheckStarten();
  a.CheckStarten();
  // Three calls of Sende with nobody taking in between leave one wake-up, so Nimm succeeds exactly
  // once.
  EXPECT_TRUE(a.weckCheck().Nimm());
  EXPECT_FALSE(a.weckCheck().Nimm());
}

TEST_F(OberflaecheTest, AnmeldenNurAdministratorenWaehlenDenServer) {
  struct Fall {
    const char* konfiguriert;  // empty: no server configured
    const char* server;
    bool admin;
    const basis::Fehler* fehler;
  } faelle[] = {
      {"", "", false, &ErrNichtVerfuegbar},
      {"", "https://verwaltung.norva-security.invalid", false, &ErrNichtVerfuegbar},
      {"", " HTTPS://Verwaltung.Norva-Security.INVALID:443/ ", false, &ErrNichtVerfuegbar},
      {"", "https://boese.example", false, &ErrNurAdministrator},
      {"", "https://verwaltung.norva-security.invalid:8443", false, &ErrNurAdministrator},
      {"", "http://127.0.0.1:9", false, &ErrNurAdministrator},
      {"", "kein url", false, &ErrNurAdministrator},
      {"", "https://boese.example", true, &ErrNichtVerfuegbar},
      {"https://server.example/", "https://server.example", false, &ErrNichtVerfuegbar},
      {"https://server.example", "https://verwaltung.norva-security.invalid", false, &ErrNurAdministrator},
      {"https://server.example", "", false, &ErrNichtVerfuegbar},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.konfiguriert) + " → " + f.server + (f.admin ? " (admin)" : ""));
    a_.reset();
    std::filesystem::remove_all(t_.daten());
    // A configuration holding only the server, so it becomes the one a local user may name.
    if (*f.konfiguriert != '\0') konfig(std::string(R"({"server": ")") + f.konfiguriert + "\"}");
    Agent& a = starte();
    // Context, key and name are not used by Anmelden; only the server and the admin flag decide
    // the outcome.
    const basis::Status s = a.Anmelden(basis::Kontext::Hintergrund(), "NORVA-TEST_x", "", f.server, f.admin);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.fehler().Ist(*f.fehler)) << s.fehler().Meldung();
    if (f.fehler == &ErrNurAdministrator) {
      // The refusal's message is a code for the interface, not a sentence.
      EXPECT_EQ(s.fehler().Meldung(), "nur_administrator");
    }
    if (f.fehler == &ErrNichtVerfuegbar) {
      EXPECT_EQ(s.fehler().Meldung(),
                i18n::W("Die Anmeldung an einem Verwaltungsserver ist in dieser Version noch nicht verfügbar.",
                        "Enrolment with a management server is not available in this build yet."));
    }
  }
  // a_ is the agent of the last case; on-demand signature updates are likewise not available.
  const basis::Status s = a_->SignaturenJetzt();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler().Ist(ErrNichtVerfuegbar));
}

TEST_F(OberflaecheTest, NachDemStoppWirdAllesAbgelehnt) {
  Agent& a = starte();
  const quarantaene::Eintrag e = quarantaeniere("eins.bin", "Inhalt");
  // Stop closes Zutritt, so every call below is refused before it reaches the quarantine, the
  // scanner or the configuration.
  a.Stop();
  EXPECT_TRUE(a.Wiederherstellen(e.ID, true).fehler().Ist(ErrAgentStoppt));
  EXPECT_TRUE(a.Loeschen(e.ID).fehler().Ist(ErrAgentStoppt));
  EXPECT_TRUE(a.ScanStarten("schnell", {}).fehler().Ist(ErrAgentStoppt));
  EXPECT_TRUE(a.Anmelden(basis::Kontext::Hintergrund(), "", "", "", true).fehler().Ist(ErrAgentStoppt));
  EXPECT_TRUE(a.SignaturenJetzt().fehler().Ist(ErrAgentStoppt));
  // ScanAbbrechen has no error to return, so a refused call reports false.
  EXPECT_FALSE(a.ScanAbbrechen());
  // The entry is untouched.
  EXPECT_EQ(a.quarantaene().Liste().size(), 1u);
  // The original file stays absent, since the entry was neither restored nor deleted.
  EXPECT_FALSE(std::filesystem::exists(e.Pfad));
}

TEST_F(OberflaecheTest, BelegterPortWirdGemeldetUndDerStoppWartetNicht) {
  // A port of the test's own, taken before the agent runs.
  basis::Fd belegt(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(belegt.ok());
  // sin_port stays 0 from the zeroed struct, so bind lets the kernel pick a free loopback port,
  // which getsockname then reads back.
  sockaddr_in adr{};
  adr.sin_family = AF_INET;
  adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(belegt.get(), reinterpret_cast<sockaddr*>(&adr), sizeof adr), 0);
  ASSERT_EQ(::listen(belegt.get(), 1), 0);
  socklen_t laenge = sizeof adr;
  ASSERT_EQ(::getsockname(belegt.get(), reinterpret_cast<sockaddr*>(&adr), &laenge), 0);

  std::mutex mu;
  std::vector<std::string> zeilen;
  // Logge calls the listener from the agent's threads while the test reads the lines, so both
  // sides take the test's own mutex.
  SetzeLogMithoerer([&](const std::string& z) {
    std::lock_guard l(mu);
    zeilen.push_back(z);
  });
  Teile teile = TestTeile(t_);
  // The interface server gets the taken port, so each Lauf in Agent::ui fails and logs the line
  // with the retry.
  teile.OberflaechePort = ntohs(adr.sin_port);
  auto a = Agent::Neu(std::move(teile));
  ASSERT_TRUE(a.ok()) << a.fehler().Meldung();
  const basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  std::thread lauf([&] { (void)(*a)->Lauf(ctx); });
  auto gemeldet = [&] {
    std::lock_guard l(mu);
    for (const std::string& z : zeilen) {
      if (z.find("Oberfläche: ") != std::string::npos && z.find(" (neuer Versuch in 30 s)") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  // Waits up to 5 s (500 × 10 ms) for that line.
  for (int i = 0; i < 500 && !gemeldet(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gemeldet());
  // The retry waits on the run's context, so the stop does not wait for it.
  const auto start = std::chrono::steady_clock::now();
  // Cancelling ctx ends ctx.Warte in Agent::ui at once instead of after the 30 s wait, so the join
  // returns well within 10 s.
  ctx.Abbrechen();
  lauf.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE((*a)->Haengt());
  // The listener refers to locals of this test, so it is removed before they go out of scope.
  SetzeLogMithoerer(nullptr);
}

}  // namespace
}  // namespace norva::dienst
