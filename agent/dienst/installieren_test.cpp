/*
 * Tests installing, uninstalling and `kopiereSelbst` in a temporary root, with a shell-script
 * systemctl first on PATH. The script records every call, answers "is-active" from a marker file,
 * and fails any call that names a word with a "fehl-" marker. Each case checks the recorded calls,
 * the set of files below the root, their contents and modes, and the error texts. The fixture
 * tests skip without root, because `kopiereSelbst` refuses folders that root does not own. Two
 * further checks compare the shipped package files with the texts and run systemd-analyze and
 * desktop-file-validate on what an installation wrote.
 */
#include "agent/dienst/installieren.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/basis/text.h"
#include "agent/dienst/dienst_testbau.h"
#include "agent/pfade/pfade.h"
#include "agent/webschutz/webschutz.h"

namespace norva::dienst {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Short name for the unit, used in the expected call lines.
const std::string U = kUnitName;

// A temporary "/" and a recording fake "systemctl" first on PATH: every
// call's arguments go into a list; "is-active" answers from the file
// "aktiv", and any call whose words include one with a file "fehl-<word>"
// fails. Needs root (the install folder must belong to root).
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root, the folders made here would belong to another user, and `kopiereSelbst` would
    // refuse them.
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    wurzel_ = t_.wurzel() + "/wurzel";
    bin_ = t_.wurzel() + "/bin";
    fs::create_directories(wurzel_);
    fs::create_directories(bin_);
    SchreibeGanz(bin_ + "/systemctl",
                 "#!/bin/sh\n"
                 "echo \"$*\" >> '" + t_.wurzel() + "/aufrufe'\n"
                 "if [ \"$1\" = is-active ]; then [ -e '" + t_.wurzel() + "/aktiv' ]; exit $?; fi\n"
                 "for w in \"$@\"; do if [ -e \"" + t_.wurzel() + "/fehl-$w\" ]; then echo \"kaputt: $w\"; exit 1; fi; done\n"
                 "exit 0\n");
    // The permissions are replaced by owner_all (0700), which makes the script executable.
    fs::permissions(bin_ + "/systemctl", fs::perms::owner_all);
    const char* alt = std::getenv("PATH");
    // The old PATH is kept so that TearDown can restore it and so that the fake's folder can be
    // put in front of it again.
    altPath_ = alt ? alt : "/usr/bin:/bin";
    ::setenv("PATH", (bin_ + ":" + altPath_).c_str(), 1);
    SchreibeGanz(quelle(), "die Bytes des Programms");
    a_.Wurzel = wurzel_;
    // A path other than the install place, so `kopiereSelbst` really copies.
    a_.Programm = "/anderswo/norva-security";
    a_.Quelle = quelle();
    a_.IstAdmin = [] { return true; };
  }
  void TearDown() override {
    if (!altPath_.empty()) ::setenv("PATH", altPath_.c_str(), 1);
  }

  std::string quelle() const { return t_.wurzel() + "/quelle"; }
  std::string in(const std::string& pfad) const { return pfade::ImSystem(wurzel_, pfad); }
  // This folder below the root is what the tests use to signal a running systemd; without it,
  // `Installieren` takes the offline path.
  void systemdLaeuft() { fs::create_directories(in("/run/systemd/system")); }
  void markiere(const std::string& name) { SchreibeGanz(t_.wurzel() + "/" + name, ""); }

  std::vector<std::string> aufrufe() const {
    // A trailing newline leaves an empty last piece, which is dropped so the list holds only real
    // calls.
    std::vector<std::string> z = basis::Teile(LiesGanz(t_.wurzel() + "/aufrufe"), '\n');
    if (!z.empty() && z.back().empty()) z.pop_back();
    return z;
  }
  void vergissAufrufe() { fs::remove(t_.wurzel() + "/aufrufe"); }

  // Every file and link below the root, as absolute paths inside it.
  std::set<std::string> dateien() const {
    std::set<std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(wurzel_)) {
      // Links count even when they point at folders. Paths lose the root prefix, so they compare
      // directly with kUnitPfad and the other constants.
      if (!e.is_directory() || e.is_symlink()) s.insert(e.path().string().substr(wurzel_.size()));
    }
    return s;
  }

  TestDaten t_;
  std::string wurzel_, bin_, altPath_;
  Anlage a_;
};

// The install place, as a path inside the root.
const std::string kProgramm = "/opt/norva-security/norva-security";

TEST_F(InstallTest, MitLaufendemSystemd) {
  struct Fall {
    bool aktiv;
    std::vector<std::string> aufrufe;
  };
  // Unit-file operations name the root they work in.
  const std::string aktiviere = "--root=" + wurzel_ + " enable " + U;
  // The running service adds "stop" between is-active and enable; enable carries the root because
  // it works on unit files.
  const Fall faelle[] = {
      {false, {"daemon-reload", "is-active --quiet " + U, aktiviere, "start " + U}},
      {true, {"daemon-reload", "is-active --quiet " + U, "stop " + U, aktiviere, "start " + U}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.aktiv);
    systemdLaeuft();
    // With the marker present, "is-active" exits 0 and the service counts as running.
    if (f.aktiv) markiere("aktiv");
    auto r = Installieren(false, a_);
    ASSERT_TRUE(r.ok()) << r.fehler().Meldung();
    EXPECT_TRUE(r->Gestartet);
    EXPECT_EQ(r->Hinweis, "");
    EXPECT_EQ(aufrufe(), f.aufrufe);
    EXPECT_EQ(dateien(), (std::set<std::string>{kUnitPfad, kHelferPfad, kMenuePfad, kProgramm}));
    EXPECT_EQ(LiesGanz(in(kProgramm)), "die Bytes des Programms");
    EXPECT_EQ(fs::status(in(kProgramm)).permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(LiesGanz(in(kUnitPfad)), UnitText());
    EXPECT_EQ(LiesGanz(in(kHelferPfad)), HelferEintrag());
    EXPECT_EQ(LiesGanz(in(kMenuePfad)), MenueEintrag());
    // After installing, the data directory has mode 0711.
    EXPECT_EQ(fs::status(t_.daten()).permissions(), static_cast<fs::perms>(0711));
    // Clears the calls and the marker, so the next case starts as a service that is not running.
    vergissAufrufe();
    fs::remove(t_.wurzel() + "/aktiv");
  }
}

// No running systemd (a chroot, a container): enabled offline, not
// started, and the user hears when it will run.
TEST_F(InstallTest, OhneSystemdOfflineAktiviert) {
  for (bool paket : {false, true}) {
    SCOPED_TRACE(paket);
    // A fresh root without /run/systemd/system, so systemd counts as not running.
    fs::remove_all(wurzel_);
    fs::create_directories(wurzel_);
    vergissAufrufe();
    auto r = Installieren(paket, a_);
    ASSERT_TRUE(r.ok()) << r.fehler().Meldung();
    EXPECT_FALSE(r->Gestartet);
    EXPECT_THAT(r->Hinweis, testing::AnyOf(HasSubstr("nächsten Systemstart"), HasSubstr("next boot")));
    // Only the offline enable is called: no reload, no is-active, no start.
    EXPECT_THAT(aufrufe(), ElementsAre("--root=" + wurzel_ + " enable " + U));
    // From the package only the autostart entry is written.
    const std::set<std::string> erwartet =
        paket ? std::set<std::string>{kHelferPfad} : std::set<std::string>{kUnitPfad, kHelferPfad, kMenuePfad, kProgramm};
    EXPECT_EQ(dateien(), erwartet);
  }
}

TEST_F(InstallTest, FehlerDesDienstverwalters) {
  struct Fall {
    const char* fehl;  // the word that fails, or "" for a missing systemctl
    const char* meldung;
  };
  // Each case fails one step and expects the error's prefix. The empty word case runs with an
  // empty PATH, so systemctl cannot be found and the first call, daemon-reload, already fails.
  const Fall faelle[] = {
      {"daemon-reload", "Dienst anlegen: systemctl daemon-reload: Exitcode 1: kaputt: daemon-reload"},
      {"enable", "Dienst anlegen: systemctl --root="},
      {"start", "Dienst starten: systemctl start norva-security.service: Exitcode 1: kaputt: start"},
      {"", "Dienst anlegen: systemctl daemon-reload: "},
  };
  systemdLaeuft();
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.fehl);
    // Removes markers left by the previous case.
    for (const char* w : {"daemon-reload", "enable", "start"}) fs::remove(t_.wurzel() + "/fehl-" + w);
    if (*f.fehl) {
      markiere(std::string("fehl-") + f.fehl);
      ::setenv("PATH", (bin_ + ":" + altPath_).c_str(), 1);
    } else {
      ::setenv("PATH", (t_.wurzel() + "/leer").c_str(), 1);
    }
    auto r = Installieren(false, a_);
    ASSERT_FALSE(r.ok());
    // rfind at position 0 returns 0 only when the message starts with the expected text.
    EXPECT_EQ(r.fehler().Meldung().rfind(f.meldung, 0), 0u) << r.fehler().Meldung();
  }
}

TEST_F(InstallTest, NurAlsAdministrator) {
  // A non-admin must leave no files, no systemctl calls and no data directory behind.
  a_.IstAdmin = [] { return false; };
  auto r = Installieren(false, a_);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.fehler().Ist(ErrKeinAdmin));
  EXPECT_EQ(r.fehler().Meldung(), "bitte als Administrator ausführen");
  EXPECT_TRUE(Deinstallieren(false, true, a_).fehler().Ist(ErrKeinAdmin));
  EXPECT_TRUE(dateien().empty());
  EXPECT_TRUE(aufrufe().empty());
  EXPECT_FALSE(fs::exists(t_.daten()));
}

// Install, then uninstall: what stays is the program (and with the
// package, the package's own files, which dpkg removes), and the data
// directory unless it is to be deleted.
TEST_F(InstallTest, DeinstallierenLaesstNurDasVorgeseheneZurueck) {
  struct Fall {
    bool paket;
    bool datenLoeschen;
  };
  const std::string paketUnit = "/lib/systemd/system/norva-security.service";
  const std::string paketMenue = "/usr/share/applications/norva-security-oeffnen.desktop";
  // All four combinations of package and data deletion.
  for (const Fall f : {Fall{false, false}, Fall{false, true}, Fall{true, false}, Fall{true, true}}) {
    SCOPED_TRACE(testing::Message() << "paket " << f.paket << " daten-loeschen " << f.datenLoeschen);
    fs::remove_all(wurzel_);
    systemdLaeuft();
    // Puts the program, unit and menu entry where the package would install them before the
    // package-mode install runs.
    if (f.paket) {
      // What dpkg has unpacked.
      fs::create_directories(fs::path(in(kProgramm)).parent_path());
      SchreibeGanz(in(kProgramm), "aus dem Paket");
      fs::create_directories(fs::path(in(paketUnit)).parent_path());
      SchreibeGanz(in(paketUnit), UnitText());
      fs::create_directories(fs::path(in(paketMenue)).parent_path());
      SchreibeGanz(in(paketMenue), MenueEintrag());
    }
    ASSERT_TRUE(Installieren(f.paket, a_).ok());
    // Side files from updates, a file in the data directory, a link from there to a file outside
    // it, and a hosts file carrying a block.
    for (const char* endung : {".alt", ".kaputt", ".neu"}) SchreibeGanz(in(kProgramm) + endung, "alt");
    SchreibeGanz(t_.in("konfig.json"), "{}");
    SchreibeGanz(t_.wurzel() + "/fremd", "bleibt");
    fs::create_symlink(t_.wurzel() + "/fremd", t_.in("verweis"));
    SchreibeGanz(t_.wurzel() + "/hosts",
                 "127.0.0.1 localhost\n" + webschutz::Block({"boese.example"}, webschutz::kZeilenende));
    // The service counts as running, so uninstalling has to stop it.
    markiere("aktiv");
    vergissAufrufe();

    ASSERT_TRUE(Deinstallieren(f.paket, f.datenLoeschen, a_).ok());
    std::vector<std::string> erwartet = {"stop " + U, "--root=" + wurzel_ + " disable " + U};
    // The reload follows only when our own unit file was removed.
    if (!f.paket) erwartet.push_back("daemon-reload");
    EXPECT_EQ(aufrufe(), erwartet);
    const std::set<std::string> bleibt =
        f.paket ? std::set<std::string>{kProgramm, paketUnit, paketMenue} : std::set<std::string>{kProgramm};
    EXPECT_EQ(dateien(), bleibt);
    EXPECT_EQ(fs::exists(t_.daten()), !f.datenLoeschen);
    // The link in the data directory is removed without its target being touched.
    EXPECT_EQ(LiesGanz(t_.wurzel() + "/fremd"), "bleibt");
    // Only the block is removed; the line before it stays.
    EXPECT_EQ(LiesGanz(t_.wurzel() + "/hosts"), "127.0.0.1 localhost\n");
    fs::remove(t_.wurzel() + "/aktiv");
    fs::remove(t_.in("verweis"));
  }
}

TEST_F(InstallTest, DeinstallierenTrotzFehlendemSystemctl) {
  systemdLaeuft();
  ASSERT_TRUE(Installieren(false, a_).ok());
  ::setenv("PATH", (t_.wurzel() + "/leer").c_str(), 1);
  EXPECT_TRUE(Deinstallieren(false, false, a_).ok());
  EXPECT_EQ(dateien(), std::set<std::string>{kProgramm});
}

TEST_F(InstallTest, KopiereSelbst) {
  const std::string ziel = in(kProgramm);
  const std::string ordner = fs::path(ziel).parent_path();
  struct Fall {
    const char* name;
    std::function<void()> vorher;
    std::string programm;
    bool ok;
  };
  // A file that a planted link points at; its content must never become the copied bytes.
  const std::string opfer = t_.wurzel() + "/opfer";
  const Fall faelle[] = {
      {"ein Link als .neu schreibt nicht durch",
       [&] {
         SchreibeGanz(opfer, "unberührt");
         fs::create_symlink(opfer, ziel + ".neu");
       },
       "/anderswo/norva-security", true},
      {"ein alter Stand wird ersetzt", [&] { SchreibeGanz(ziel, "alt"); }, "/anderswo/norva-security", true},
      {"Ordner eines anderen Besitzers", [&] { ASSERT_EQ(::chown(ordner.c_str(), 1234, 1234), 0); },
       "/anderswo/norva-security", false},
      {"Ordner für alle beschreibbar", [&] { fs::permissions(ordner, static_cast<fs::perms>(0777)); },
       "/anderswo/norva-security", false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    fs::remove_all(wurzel_);
    fs::create_directories(ordner);
    fs::permissions(ordner, static_cast<fs::perms>(0755));
    SchreibeGanz(opfer, "");
    f.vorher();
    basis::Status s = kopiereSelbst(f.programm, quelle(), ziel);
    EXPECT_EQ(s.ok(), f.ok) << (s.ok() ? "" : s.fehler().Meldung());
    if (f.ok) {
      EXPECT_EQ(LiesGanz(ziel), "die Bytes des Programms");
      // symlink_status also sees a link that points nowhere, so no ".neu" of any kind may remain.
      EXPECT_FALSE(fs::exists(fs::symlink_status(ziel + ".neu")));
    } else {
      EXPECT_TRUE(s.fehler().Ist(ErrUnsicheresInstallVerzeichnis));
      // A refused folder gets no program file.
      EXPECT_FALSE(fs::exists(ziel));
    }
    EXPECT_NE(LiesGanz(opfer), "die Bytes des Programms");
  }
}

TEST_F(InstallTest, KopiereSelbstVomInstalliertenProgrammKopiertNichts) {
  const std::string ziel = in(kProgramm);
  // `programm` equals `ziel`, so nothing is written.
  EXPECT_TRUE(kopiereSelbst(ziel, quelle(), ziel).ok());
  EXPECT_FALSE(fs::exists(ziel));
  // A source that cannot be read leaves no ".neu" behind.
  EXPECT_FALSE(kopiereSelbst("/anderswo", t_.wurzel() + "/fehlt", ziel).ok());
  EXPECT_TRUE(dateien().empty());
}

// The package ships the same texts that installing writes.
TEST(PaketDateienTest, GleichDenGeschriebenen) {
  // The package's files are kept in the source tree's paket folder.
  const std::string paket = std::string(NORVA_QUELLEN) + "/paket/";
  EXPECT_EQ(LiesGanz(paket + "norva-security.service"), UnitText());
  EXPECT_EQ(LiesGanz(paket + "norva-security-helfer.desktop"), HelferEintrag());
  EXPECT_EQ(LiesGanz(paket + "norva-security-oeffnen.desktop"), MenueEintrag());
}

// The unit passes systemd's own check and the entries the desktop
// validator, as written by an installation.
TEST_F(InstallTest, SystemdUndDesktopPruefenDieDateien) {
  // A real executable as the source, so the program file the unit names is runnable when it is
  // checked.
  a_.Quelle = "/bin/true";
  ASSERT_TRUE(Installieren(false, a_).ok());
  // The check wants the program where the unit names it: point it into the root.
  std::string unit = UnitText();
  const size_t p = unit.find(kProgramm + " dienst");
  ASSERT_NE(p, std::string::npos);
  // Only the path in front of " dienst" is replaced; the rest of the unit stays as written.
  unit.replace(p, kProgramm.size(), in(kProgramm));
  const std::string geprueft = t_.wurzel() + "/" + U;
  SchreibeGanz(geprueft, unit);
  auto r = ausfuehren::Text(60s, "systemd-analyze", {"verify", geprueft});
  ASSERT_FALSE(r.Fehler) << r.Fehler->Meldung();
  EXPECT_EQ(r.Exitcode, 0) << r.Ausgabe;
  // Empty output means the check printed no warnings.
  EXPECT_EQ(r.Ausgabe, "");
  r = ausfuehren::Text(60s, "desktop-file-validate", {in(kHelferPfad), in(kMenuePfad)});
  ASSERT_FALSE(r.Fehler) << r.Fehler->Meldung();
  EXPECT_EQ(r.Exitcode, 0) << r.Ausgabe;
  EXPECT_EQ(r.Ausgabe, "");
}

}  // namespace
}  // namespace norva::dienst
