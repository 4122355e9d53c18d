// Runs the built program as a user would and compares its output and exit
// codes, in both languages.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cmd/norva-security/flaggen.h"

namespace norva::cmd {
namespace {

struct Lauf {
  int code = -1;
  std::string aus, err;
};

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ProgrammTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
  }
  void TearDown() override { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the program with `args` (already shell-quoted) in language `sprache`.
  Lauf starte(const std::string& sprache, const std::string& args, bool einKern = false) {
    const std::string aus = dir_ + "/aus", err = dir_ + "/err";
    std::string befehl = "env -i PATH=/usr/bin:/bin KOVRA_SPRACHE=" + sprache + " KOVRA_DATEN='" + dir_ +
                         "/daten' timeout 60 " + (einKern ? "taskset -c 0 " : "") + "'" + NORVA_PROGRAMM + "' " + args + " >'" + aus + "' 2>'" + err +
                         "' </dev/null";
    int s = std::system(befehl.c_str());
    Lauf l;
    l.code = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    l.aus = lies(aus);
    l.err = lies(err);
    return l;
  }

  std::string dir_;
};

const char kHilfeDe[] =
    "Norva Security 1.0.0\n"
    "\n"
    "Aufruf: norva-security <befehl> [optionen]\n"
    "\n"
    "  status                         Schutzstatus anzeigen\n"
    "  scan [schnell|voll|PFAD …]     Scan starten (Standard: schnell)\n"
    "  oeffnen                        Lokale Oberfläche im Browser öffnen\n"
    "  anmelden SCHLÜSSEL [--server URL] [--name NAME]\n"
    "                                 Gerät mit dem Konto verbinden\n"
    "  installieren | deinstallieren  Dienst einrichten bzw. entfernen (Administrator)\n"
    "  dienst [--vordergrund]         Systemdienst (wird vom System gestartet)\n"
    "  helfer                         Sitzungshelfer (Benachrichtigungen)\n"
    "  version                        Version anzeigen\n";

const char kHilfeEn[] =
    "Norva Security 1.0.0\n"
    "\n"
    "Usage: norva-security <command> [options]\n"
    "\n"
    "  status                         Show protection status\n"
    "  scan [schnell|voll|PATH …]     Start a scan (default: quick)\n"
    "  oeffnen                        Open the local app in the browser\n"
    "  anmelden KEY [--server URL] [--name NAME]\n"
    "                                 Connect this device to your account\n"
    "  installieren | deinstallieren  Install or remove the service (administrator)\n"
    "  dienst [--vordergrund]         System service (started by the OS)\n"
    "  helfer                         Session helper (notifications)\n"
    "  version                        Show version\n";

TEST_F(ProgrammTest, HilfeUndVersion) {
  struct Fall {
    std::string args;
    int code;
    bool hilfe;  // usage text on stdout, else the version line
  } faelle[] = {
      {"", 0, true},          {"hilfe", 0, true},     {"help", 0, true},      {"-h", 0, true},
      {"--help", 0, true},    {"Hilfe", 2, true},     {"unbekannt", 2, true}, {"x", 2, true},
      {"version", 0, false},  {"-v", 0, false},       {"--version", 0, false},
      {"fuenfzehnzeichen", 2, true},
  };
  for (const auto& sprache : {std::string("de"), std::string("en")}) {
    for (const Fall& f : faelle) {
      SCOPED_TRACE(sprache + " '" + f.args + "'");
      Lauf l = starte(sprache, f.args);
      EXPECT_EQ(l.code, f.code);
      if (f.hilfe) {
        EXPECT_EQ(l.aus, sprache == "de" ? kHilfeDe : kHilfeEn);
      } else {
        EXPECT_EQ(l.aus, "Norva Security 1.0.0 (Engine 1.0.0)\n");
      }
      EXPECT_EQ(l.err, "");
    }
  }
}

TEST_F(ProgrammTest, FlaggenDerBefehle) {
  Lauf l = starte("de", "dienst --unbekannt");
  EXPECT_EQ(l.code, 2);
  EXPECT_NE(l.err.find("-vordergrund"), std::string::npos) << l.err;
  EXPECT_NE(l.err.find("im Vordergrund laufen (Logs auf stderr)"), std::string::npos);

  l = starte("de", "dienst -h");
  EXPECT_EQ(l.code, 0);
  EXPECT_NE(l.err.find("-vordergrund"), std::string::npos);

  l = starte("en", "installieren --schluessel");
  EXPECT_EQ(l.code, 2);
  EXPECT_NE(l.err.find("-schluessel"), std::string::npos);

  // The session helper is not in this build: it fails clearly, never crashes.
  for (const char* wort : {"helfer"}) {
    SCOPED_TRACE(wort);
    l = starte("de", wort);
    EXPECT_EQ(l.code, 1);
    EXPECT_EQ(l.err.rfind("Fehler: ", 0), 0u) << l.err;
    l = starte("en", wort);
    EXPECT_EQ(l.err.rfind("Error: ", 0), 0u) << l.err;
  }
}

TEST_F(ProgrammTest, ScanOhneDienst) {
  // Quick and full scans need the service: the error, no direct scan.
  // Without a token file the client says the service is not running.
  Lauf l = starte("de", "scan voll");
  EXPECT_EQ(l.code, 1);
  EXPECT_EQ(l.err, "Fehler: Norva-Security-Dienst läuft nicht (kein Token)\n");
  EXPECT_EQ(l.aus, "");
  l = starte("en", "scan");
  EXPECT_EQ(l.err, "Error: Norva Security service is not running (no token)\n");

  // A folder: the direct scan runs. An empty file, a link to a folder and a
  // FIFO are there too; the FIFO must not block and the link is not entered.
  const std::string baum = dir_ + "/baum";
  ASSERT_EQ(::mkdir(baum.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((baum + "/unter").c_str(), 0755), 0);
  std::ofstream(baum + "/a.txt") << "hallo";
  std::ofstream(baum + "/unter/b.txt") << "welt";
  std::ofstream(baum + "/leer");
  ASSERT_EQ(::symlink("/usr", (baum + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((baum + "/fifo").c_str(), 0644), 0);

  l = starte("de", "scan '" + baum + "'");
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(l.aus, "3 Dateien, 0 Funde (ohne Dienst: nur gemeldet)\n");
  l = starte("en", "scan schnell '" + baum + "/unter' '" + baum + "/gibtsnicht'");
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.aus, "1 files, 0 detections (without service: report only)\n");
}

TEST_F(ProgrammTest, DirektScanFindetUndBleibtInDerReihenfolge) {
  // More files than one block of the parallel scan, with the test file at
  // several places; the parallel output must be the sequential one.
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  const std::string baum = dir_ + "/viele";
  ASSERT_EQ(::mkdir(baum.c_str(), 0755), 0);
  for (int d = 0; d < 3; ++d) {
    const std::string unter = baum + "/d" + std::to_string(d);
    ASSERT_EQ(::mkdir(unter.c_str(), 0755), 0);
    for (int i = 0; i < 250; ++i) {
      std::ofstream(unter + "/f" + std::to_string(i), std::ios::binary)
          << ((i % 97 == 5) ? eicar : "sauber " + std::to_string(i));
    }
  }
  Lauf parallel = starte("de", "scan '" + baum + "'");
  EXPECT_EQ(parallel.code, 1);
  const std::string einzeln_befehl = "scan '" + baum + "'";
  Lauf einzeln = starte("de", einzeln_befehl, /*ein_kern=*/true);
  EXPECT_EQ(parallel.aus, einzeln.aus);
  EXPECT_NE(parallel.aus.find(baum + "/d0/f102: EICAR-Testdatei {\"name\":\"EICAR-Testdatei\",\"engine\":\"hash\""),
            std::string::npos)
      << parallel.aus;
  EXPECT_NE(parallel.aus.find("750 Dateien, 9 Funde (ohne Dienst: nur gemeldet)\n"), std::string::npos);
}

TEST_F(ProgrammTest, DirektScanAbbruchMitStrgC) {
  // Interrupted in the middle of a long walk, the parallel scan finishes
  // the files it is checking, prints the summary and the error, and ends
  // with 1 well before the walk would. The signal comes after 3 s, well
  // after start-up also in a sanitizer build (a signal before the program
  // has set up its handling ends it like any program). --foreground makes
  // timeout signal only the program: without it the signal also goes to
  // the whole process group, and that second Ctrl+C would end the program
  // at once, as it should for a user pressing it twice.
  const std::string aus = dir_ + "/aus", err = dir_ + "/err";
  const std::string befehl = "env -i PATH=/usr/bin:/bin KOVRA_SPRACHE=de KOVRA_DATEN='" + dir_ +
                             "/daten' timeout --foreground --preserve-status -s INT 3 taskset -c 0,1 '" + NORVA_PROGRAMM +
                             "' scan /usr >'" + aus + "' 2>'" + err + "' </dev/null";
  const int s = std::system(befehl.c_str());
  ASSERT_TRUE(WIFEXITED(s));
  EXPECT_EQ(WEXITSTATUS(s), 1);
  EXPECT_EQ(lies(err), "Fehler: abgebrochen\n");
  const std::string a = lies(aus);
  const size_t letzte = a.rfind('\n', a.size() >= 2 ? a.size() - 2 : 0);
  const std::string zeile = a.substr(letzte == std::string::npos ? 0 : letzte + 1);
  EXPECT_NE(zeile.find(" Dateien, "), std::string::npos) << zeile;
  EXPECT_NE(zeile.find("(ohne Dienst: nur gemeldet)\n"), std::string::npos) << zeile;
}

TEST_F(ProgrammTest, DirektScanMitInstallierterVersion) {
  // A version made by the signing tool and installed by hand is loaded with
  // the built-in set: its digests and its rules detect, and so does the
  // built-in test file.
  const std::string quelle = dir_ + "/quelle";
  ASSERT_EQ(::mkdir(quelle.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ + "/daten").c_str(), 0700), 0);
  const std::string boese = "Inhalt, den nur die Version kennt\n";
  std::ofstream(quelle + "/hashes.txt") << "# Probe\n"
                                        << "3f1e9a0c0d3c2b1a00112233445566778899aabbccddeeff0011223344556677\n";
  {
    // The digest of `boese`, computed by the system's own tool.
    std::ofstream(dir_ + "/boese.txt", std::ios::binary) << boese;
    std::string befehl = "sha256sum '" + dir_ + "/boese.txt' | cut -c1-64 >> '" + quelle + "/hashes.txt'";
    ASSERT_EQ(std::system(befehl.c_str()), 0);
  }
  std::ofstream(quelle + "/probe.json")
      << R"({"regeln":[{"id":"probe.regel","name":"Probe.Regel","schwere":"hoch","sicherheit":"verdacht",)"
      << R"("muster":[{"text_i":"norva-probe-muster"}]}]})";
  std::ofstream(quelle + "/domains.txt") << "boese.example\n";
  const std::string signieren = std::string(NORVA_SIGNIEREN) + " -schluessel '" + NORVA_TESTDATEN +
                                "/schluessel/test_ed25519.pem' -version 2026.12.15 -aktuell '" + quelle + "' '" +
                                dir_ + "/daten/signaturen' >/dev/null";
  ASSERT_EQ(std::system(signieren.c_str()), 0);

  const std::string baum = dir_ + "/baum";
  ASSERT_EQ(::mkdir(baum.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((baum + "/tief").c_str(), 0755), 0);
  std::ofstream(baum + "/a-hash.txt", std::ios::binary) << boese;
  std::ofstream(baum + "/b-regel.txt") << "vorne NORVA-Probe-Muster hinten";
  std::ofstream(baum + "/tief/eicar.com", std::ios::binary)
      << "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  std::ofstream(baum + "/c-sauber.txt") << "nichts";

  Lauf l = starte("en", "scan '" + baum + "'");
  EXPECT_EQ(l.code, 1) << l.err;
  EXPECT_NE(l.aus.find(baum + "/a-hash.txt: Bekannte Schadsoftware {\"name\":\"Bekannte Schadsoftware\",\"engine\":\"hash\""),
            std::string::npos)
      << l.aus;
  EXPECT_NE(l.aus.find(baum + "/b-regel.txt: Probe.Regel {\"name\":\"Probe.Regel\",\"engine\":\"regel\",\"schwere\":\"hoch\","
                               "\"sicherheit\":\"verdacht\",\"details\":{\"fundstellen\":[\"@0x6\"],\"regel_id\":\"probe.regel\"}}"),
            std::string::npos)
      << l.aus;
  EXPECT_NE(l.aus.find(baum + "/tief/eicar.com: EICAR-Testdatei "), std::string::npos) << l.aus;
  EXPECT_NE(l.aus.find("4 files, 3 detections (without service: report only)\n"), std::string::npos) << l.aus;

  // A tampered manifest falls back to the built-in set: only the test file.
  const std::string manifest = dir_ + "/daten/signaturen/2026.12.15/manifest.json";
  std::string m = lies(manifest);
  m.replace(m.find("2026.12.15"), 10, "2026.12.16");
  std::ofstream(manifest, std::ios::binary) << m;
  l = starte("en", "scan '" + baum + "'");
  EXPECT_EQ(l.code, 1);
  EXPECT_NE(l.aus.find("4 files, 1 detections"), std::string::npos) << l.aus;
}

TEST(FlagSatz, Syntax) {
  struct Fall {
    std::vector<std::string> args;
    FlagSatz::Ausgang ausgang;
    bool b;
    std::string t;
    std::vector<std::string> rest;
  } faelle[] = {
      {{}, FlagSatz::Ausgang::Ok, false, "", {}},
      {{"-b"}, FlagSatz::Ausgang::Ok, true, "", {}},
      {{"--b=false"}, FlagSatz::Ausgang::Ok, false, "", {}},
      {{"-t", "wert", "rest"}, FlagSatz::Ausgang::Ok, false, "wert", {"rest"}},
      {{"--t=a=b", "-b"}, FlagSatz::Ausgang::Ok, true, "a=b", {}},
      {{"frei", "-b"}, FlagSatz::Ausgang::Ok, false, "", {"frei", "-b"}},
      {{"--", "-b"}, FlagSatz::Ausgang::Ok, false, "", {"-b"}},
      {{"-"}, FlagSatz::Ausgang::Ok, false, "", {"-"}},
      {{"-t"}, FlagSatz::Ausgang::Fehler, false, "", {}},
      {{"-b=vielleicht"}, FlagSatz::Ausgang::Fehler, false, "", {}},
      {{"-x"}, FlagSatz::Ausgang::Fehler, false, "", {}},
      {{"---b"}, FlagSatz::Ausgang::Fehler, false, "", {}},
      {{"-h"}, FlagSatz::Ausgang::Hilfe, false, "", {}},
      {{"--help"}, FlagSatz::Ausgang::Hilfe, false, "", {}},
  };
  for (const Fall& f : faelle) {
    FlagSatz fs("probe");
    fs.Bool("b", false, "ein Schalter");
    fs.Text("t", "", "ein Text");
    auto a = fs.Parse(f.args);
    EXPECT_EQ(a, f.ausgang) << ::testing::PrintToString(f.args);
    if (a != FlagSatz::Ausgang::Ok) continue;
    EXPECT_EQ(fs.HoleBool("b"), f.b);
    EXPECT_EQ(fs.HoleText("t"), f.t);
    EXPECT_EQ(fs.Rest(), f.rest);
  }
}

}  // namespace
}  // namespace norva::cmd
