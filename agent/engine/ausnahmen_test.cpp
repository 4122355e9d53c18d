/*
 * Table-driven tests for the exclusion rules. They cover path patterns in the Linux and Windows
 * forms, the bare whole-text glob, the option-based decision in both forms, and an engine skipping
 * an excluded file. Each table row pairs a pattern or options with a path and the expected answer.
 * A loop checks every row and streams the row into the failure message. The engine test builds a
 * real file in a fresh temporary folder and changes the engine's options between checks, so it
 * exercises the options currently set rather than a fixed configuration.
 */
#include "agent/engine/ausnahmen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/engine/engine.h"

namespace norva::engine {
namespace {

// One row: `ausgenommen` is the expected answer; for GlobPasst `pfad` is the whole text to match
// rather than a path.
struct MusterFall {
  const char* muster;
  const char* pfad;
  bool ausgenommen;
};

// Lets `<< f` in the checks print the pattern and path of a failing row, since two rows often
// differ only in one character.
std::ostream& operator<<(std::ostream& os, const MusterFall& f) {
  return os << "muster=\"" << f.muster << "\" pfad=\"" << f.pfad << "\"";
}

TEST(PfadPasst, LinuxForm) {
  const MusterFall faelle[] = {
      // A folder followed by "/*": the folder itself and everything below.
      {"/daten/projekte/*", "/daten/projekte", true},
      {"/daten/projekte/*", "/daten/projekte/a/b.exe", true},
      {"/daten/projekte/*", "/daten/projekte2", false},
      {"/daten/projekte/*", "/daten/projekte2/x", false},
      {"/*", "/etc/passwd", true},
      // A plain path: that file or folder and everything below; cleaned, but
      // case-sensitive.
      {"/daten", "/daten/x.exe", true},
      {"/daten", "/daten", true},
      {"/opt//app/", "/opt/app/bin/x", true},
      {"/opt/app", "/opt/application", false},
      {"/daten", "/DATEN/x.exe", false},
      {"/Daten/*", "/daten/x", false},
      // "*" crosses separators; the glob may hit a parent folder.
      {"*.iso", "/images/disk.iso", true},
      {"*.iso", "/a.iso/readme.txt", true},
      {"*.iso", "/images/disk.isox", false},
      {"*.iso", "/images/disk.ISO", false},
      {"/home/*/Downloads", "/home/anna/Downloads/setup.exe", true},
      {"/home/*/Downloads", "/home/anna/old/Downloads", true},
      {"/home/*/Downloads", "/home/anna/Downloads2", false},
      // "?" is one character, a separator included, a UTF-8 character whole.
      {"/tmp/a?c", "/tmp/abc", true},
      {"/tmp/a?c", "/tmp/a/c", true},
      {"/tmp/a?c", "/tmp/ac", false},
      {"/tmp/?.txt", "/tmp/\xc3\xa4.txt", true},
      // Classes.
      {"/tmp/[a-c]x", "/tmp/bx", true},
      {"/tmp/[a-c]x", "/tmp/dx", false},
      {"/tmp/[^a-c]x", "/tmp/dx", true},
      {"/tmp/[^a-c]x", "/tmp/ax", false},
      {"/tmp/[xy-]z", "/tmp/-z", true},
      // Malformed classes exclude nothing, not even with a "*" around.
      {"/home/[abc", "/home/[abc", false},
      {"/home/[abc*", "/home/[abcdef", false},
      {"*[", "/x/[", false},
      {"/tmp/[]x", "/tmp/]x", false},
      // A backslash is an ordinary character on Linux.
      {"/a\\b", "/a/b", false},
      {"/a\\b", "/a\\b/c", true},
      // An empty pattern excludes nothing.
      {"", "/x", false},
      {"", "", false},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one wrong row does not hide failures in the rows after it.
  for (const MusterFall& f : faelle) {
    EXPECT_EQ(PfadPasst(f.muster, f.pfad), f.ausgenommen) << f;
  }
}

TEST(PfadPasst, WindowsForm) {
  const MusterFall faelle[] = {
      {R"(C:\Daten\Projekte\*)", R"(C:\Daten\Projekte)", true},
      {R"(C:\Daten\Projekte\*)", R"(c:\daten\projekte\a\b.exe)", true},
      {R"(C:\Daten\Projekte\*)", R"(C:\Daten\Projekte2)", false},
      {R"(c:/daten)", R"(C:\DATEN\x.exe)", true},
      {R"(C:\Windows)", R"(C:\WindowsApps\x.exe)", false},
      {R"(*.iso)", R"(D:\images\disk.iso)", true},
      {R"(*.ISO)", R"(D:\a.iso\readme.txt)", true},
      {R"(C:\Users\*\Downloads)", R"(C:\Users\anna\Downloads\setup.exe)", true},
      {R"(C:\Users\*\Downloads)", R"(C:\Users\anna\old\Downloads)", true},
      {R"(C:/Users\*/Downloads)", R"(c:\users\anna\downloads)", true},
      {R"(C:\Users\[abc)", R"(C:\Users\[abc)", false},
      {R"(C:\Temp\[A-C]?)", R"(c:\temp\bz)", true},
      {"", R"(C:\x)", false},
  };
  for (const MusterFall& f : faelle) {
    EXPECT_EQ(PfadPasstWindows(f.muster, f.pfad), f.ausgenommen) << f;
  }
}

// Unlike PfadPasst, there is no parent-folder hit here: "*.iso" must match all of "disk.iso.bak",
// so it fails. The "\xff" row shows an invalid UTF-8 byte still counts as one character for "?".
TEST(GlobPasst, GanzerText) {
  const MusterFall faelle[] = {
      {"*", "", true},
      {"?", "", false},
      {"a**b", "ab", true},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcz", false},
      {"*.iso", "disk.iso.bak", false},
      {"[a-]", "-", true},
      {"[]", "]", false},
      {"[^]", "x", false},
      {"abc", "abcd", false},
      {"a?", "a\xc3\xa4", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa4", true},
      {"?", "\xff", true},  // an invalid byte is one character
  };
  for (const MusterFall& f : faelle) {
    EXPECT_EQ(GlobPasst(f.muster, f.pfad), f.ausgenommen) << f;
  }
}

// A row for the options-based check; `name` is printed on failure because the options themselves
// are not streamable.
struct OptFall {
  const char* name;
  Optionen opt;
  const char* pfad;
  bool ausgenommen;
};

// Each helper fills exactly one list of the options, so every row exercises one rule alone and a
// hit cannot come from another rule.
Optionen endungen(std::vector<std::string> e) {
  Optionen o;
  o.AusnahmeEndungen = std::move(e);
  return o;
}
Optionen eigene(std::vector<std::string> e) {
  Optionen o;
  o.EigeneOrte = std::move(e);
  return o;
}
Optionen muster(std::vector<std::string> m) {
  Optionen o;
  o.AusnahmePfade = std::move(m);
  return o;
}

// The "Muster" row puts the malformed "/tmp/[" first; the path is still excluded by the second
// pattern, so a bad pattern does not stop the search.
TEST(Ausgenommen, LinuxForm) {
  const OptFall faelle[] = {
      {"nichts gesetzt", Optionen{}, "/home/anna/setup.exe", false},
      {"Endung mit Leerzeichen, Grossschrift", endungen({"EXE "}), "/home/anna/setup.exe", true},
      {"Endung mit Punkt", endungen({".exe"}), "/home/anna/setup.exe", true},
      {"Endung mit Stern", endungen({"*.exe"}), "/home/anna/SETUP.EXE", true},
      {"doppelte Endung trifft nie", endungen({".tar.gz"}), "/x/a.tar.gz", false},
      {"letzte Endung", endungen({"gz"}), "/x/a.tar.gz", true},
      {"nur das letzte Element zählt", endungen({"exe"}), "/x.exe/readme", false},
      {"Stern allein: ohne Endung", endungen({"*"}), "/x/README", true},
      {"Stern allein: mit Endung", endungen({"*"}), "/x/a.txt", false},
      {"leere Einträge übergangen", endungen({"", "  "}), "/x/README", false},
      {"Punktdatei", endungen({"bashrc"}), "/home/a/.bashrc", true},
      {"eigenes Verzeichnis", eigene({"/var/lib/norva-security"}), "/var/lib/norva-security/cache.db", true},
      {"eigenes Verzeichnis selbst", eigene({"/var/lib/norva-security/"}), "/var/lib/norva-security", true},
      {"Nachbar des eigenen Verzeichnisses", eigene({"/var/lib/norva-security"}), "/var/lib/norva-security2/x",
       false},
      {"eigenes Verzeichnis, andere Schreibung", eigene({"/var/lib/norva-security"}),
       "/VAR/lib/norva-security/x", false},
      {"leerer eigener Ort", eigene({""}), "/x", false},
      {"Muster", muster({"/tmp/[", "/home/*/Downloads"}), "/home/anna/Downloads/a.exe", true},
      {"kein Muster trifft", muster({"/tmp/*", "*.iso"}), "/home/anna/a.exe", false},
  };
  for (const OptFall& f : faelle) {
    EXPECT_EQ(ausgenommen(f.pfad, f.opt), f.ausgenommen) << f.name;
  }
}

// The same rules with backslashes and case-insensitive comparison; own directories match whether
// written with "\" or "/".
TEST(Ausgenommen, WindowsForm) {
  const OptFall faelle[] = {
      {"eigenes Verzeichnis ohne Gross/Klein", eigene({R"(C:\ProgramData\Norva Security)"}),
       R"(c:\programdata\norva security\cache.db)", true},
      {"eigenes Verzeichnis mit Schrägstrich", eigene({"C:/ProgramData/Norva Security"}),
       R"(C:\ProgramData\Norva Security\x)", true},
      {"Endung", endungen({"EXE "}), R"(C:\Users\anna\Setup.EXE)", true},
      {"Endung nur des letzten Elements", endungen({"exe"}), R"(C:\a.exe\readme)", false},
      {"Muster", muster({R"(C:\Users\*\Downloads)"}), R"(C:\Users\anna\Downloads\x.exe)", true},
  };
  for (const OptFall& f : faelle) {
    EXPECT_EQ(ausgenommenWindows(f.pfad, f.opt), f.ausgenommen) << f.name;
  }
}

// The engine applies the exclusions of its current options, before reading.
TEST(Ausgenommen, Engine) {
  // mkdtemp rewrites the trailing XXXXXX in place, so after the call `vorlage` holds the name of
  // the folder it created.
  std::string vorlage = (std::filesystem::temp_directory_path() / "norva-ausnahmen-XXXXXX").string();
  ASSERT_NE(::mkdtemp(vorlage.data()), nullptr);
  const std::filesystem::path dir = vorlage;
  const std::string datei = (dir / "setup.exe").string();
  // A small file with content, so that an unexcluded check has something to read and hash.
  std::ofstream(datei) << "MZ nicht wirklich";

  auto engine = Engine::Neu(nullptr);
  // With default options no rule applies: the engine reports the file as not excluded, and the
  // check leaves `Uebersprungen` empty.
  EXPECT_FALSE(engine->Ausgenommen(datei));
  EXPECT_EQ(engine->PruefeDatei(basis::Kontext::Hintergrund(), datei).Uebersprungen, "");

  Optionen o;
  o.AusnahmeEndungen = {"exe"};
  // The engine must pick up options changed after construction.
  engine->SetzeOptionen(o);
  EXPECT_TRUE(engine->Ausgenommen(datei));
  Ergebnis r = engine->PruefeDatei(basis::Kontext::Hintergrund(), datei);
  EXPECT_EQ(r.Uebersprungen, "ausnahme");
  // An empty digest shows the exclusion is applied before the file is hashed, not after.
  EXPECT_EQ(r.SHA256, "");

  // Resetting to default options clears the extension list, so only the own-directory rule can
  // exclude the file here.
  o = Optionen{};
  o.EigeneOrte = {dir.string()};
  engine->SetzeOptionen(o);
  EXPECT_EQ(engine->PruefeDatei(basis::Kontext::Hintergrund(), datei).Uebersprungen, "ausnahme");

  // Cleans up the folder. It is reached after failed EXPECT checks, but not when the ASSERT on
  // mkdtemp failed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norva::engine
