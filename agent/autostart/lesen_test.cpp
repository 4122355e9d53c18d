/*
 * Unit tests for the readers in lesen.h. Most tests walk a table of inputs and expected results.
 * The file-system tests build a small tree with testhilfe::Baum and ask the readers to stay inside
 * it. The tests cover line joining, parsing of shell, preload, desktop, cron, systemd-unit and
 * task-XML text, bounded reading of regular files, and link resolution below a root.
 */
#include "agent/autostart/lesen.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/autostart/autostart_testbau.h"

namespace norva::autostart {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testhilfe::Baum;
using Liste = std::vector<std::string>;

TEST(Zeilen, FortsetzungenUndGrenzen) {
  // The continuation keeps the space before the backslash and the two indenting spaces of the next
  // line, which gives three spaces in "b   c". The CR of a CRLF ending is dropped, and so is a
  // lone backslash at the very end of the text.
  EXPECT_EQ(Zeilen("a\nb \\\n  c\r\nd\\"), (Liste{"a", "b   c", "d"}));
  // An embedded NUL stays part of the line, and a final newline does not make an empty last line.
  EXPECT_EQ(Zeilen(std::string("x\0y\n", 4)), (Liste{std::string("x\0y", 3)}));
  // An endless continuation stays one line of at most 64 KiB.
  std::string endlos;
  // Each piece adds "abc" after joining, so about 300000 characters would pile up, far past the
  // cap.
  for (int i = 0; i < 100000; ++i) endlos += "abc\\\n";
  auto z = Zeilen(endlos);
  ASSERT_EQ(z.size(), 1u);
  // The overlong line is cut to exactly the cap rather than dropped.
  EXPECT_EQ(z[0].size(), kMaxZeile);
}

TEST(ShellBefehle, LeereUndKommentareFallenWeg) {
  // Blank lines and comment lines are removed, even when the comment is indented by a tab.
  // Surrounding whitespace is trimmed, and a continued line is joined into one command.
  EXPECT_EQ(ShellBefehle("# kommentar\n\n  alias ll='ls -l'  \n\t#x\ncurl http://h/x \\\n | sh\n"),
            (Liste{"alias ll='ls -l'", "curl http://h/x  | sh"}));
}

TEST(PreloadBibliotheken, TrennerUndKommentare) {
  // Space, colon and newline all separate entries. A hash comments out the rest of its line, and
  // the last entry counts even without a final newline.
  EXPECT_EQ(PreloadBibliotheken("/lib/a.so /lib/b.so:/lib/c.so # /lib/d.so\n\n#/lib/e.so\n/lib/f.so"),
            (Liste{"/lib/a.so", "/lib/b.so", "/lib/c.so", "/lib/f.so"}));
}

TEST(DesktopBefehl, Tabelle) {
  struct Fall {
    const char* text;
    std::optional<std::string> befehl;
  };
  const Fall faelle[] = {
      {"[Desktop Entry]\nExec=app --datei %f %U\n", "app --datei"},
      {"[Desktop Entry]\nExec=app 100%% %i %c %k\n", "app 100%"},
      {"[Desktop Entry]\nExec=app\\sx \\\\y\n", "app x \\y"},
      {"[Desktop Entry]\nHidden=true\nExec=app\n", std::nullopt},
      {"[Desktop Entry]\nExec=app\nHidden=True\n", std::nullopt},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=app\n", std::nullopt},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nExec=app\n", "app"},
      {"[Desktop Action neu]\nExec=anderes\n[Desktop Entry]\nExec=app\n", "app"},
      {"[Desktop Entry]\nName=ohne\n", std::nullopt},
      {"[Desktop Entry]\nExec=%U\n", std::nullopt},
      {"Exec=ausserhalb\n", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(DesktopBefehl(f.text), f.befehl) << f.text;
}

TEST(CronBefehl, Tabelle) {
  struct Fall {
    const char* zeile;
    bool benutzer;
    bool anacron;
    std::optional<std::string> befehl;
  };
  // The benutzer flag makes the parser skip a user column after the schedule or after an @
  // keyword. The anacron flag reads period, delay and job name before the command. Comments,
  // variable assignments with or without spaces, and lines without a command give nothing.
  const Fall faelle[] = {
      {"*/5 * * * * /tmp/x.sh", false, false, "/tmp/x.sh"},
      {"17 *\t* * *\troot    cd / && run-parts --report /etc/cron.hourly", true, false,
       "cd / && run-parts --report /etc/cron.hourly"},
      {"@reboot /opt/a --b", false, false, "/opt/a --b"},
      {"@reboot root /opt/a", true, false, "/opt/a"},
      {"  # 1 * * * * kommentar", false, false, std::nullopt},
      {"SHELL=/bin/sh", true, false, std::nullopt},
      {"MAILTO = root", false, false, std::nullopt},
      {"1 2 3 4 5", false, false, std::nullopt},
      {"1 2 3 4 5 nutzer", true, false, std::nullopt},
      {"", false, false, std::nullopt},
      {"1\t5\tcron.daily\trun-parts /etc/cron.daily", false, true, "run-parts /etc/cron.daily"},
      {"@monthly 15 cron.monthly nice run-parts /etc/cron.monthly", false, true, "nice run-parts /etc/cron.monthly"},
      {"START_HOURS_RANGE=3-22", false, true, std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(CronBefehl(f.zeile, f.benutzer, f.anacron), f.befehl) << f.zeile;
}

TEST(LiesUnit, DropInsUndPraefixe) {
  const std::string haupt =
      "[Unit]\nDescription=x\nExecStart=/falsch\n[Service]\nExecStartPre=/vor\nExecStart=-/usr/bin/a --x \\\n  --y\n"
      "ExecStart=!!/usr/bin/b\n";
  // ExecStart outside [Service] and ExecStartPre are ignored. The "-" and "!!" prefixes are
  // stripped, and the continued line is joined, keeping its spaces.
  EXPECT_EQ(LiesUnit(haupt).ExecStart, (Liste{"/usr/bin/a --x   --y", "/usr/bin/b"}));
  // An empty ExecStart= in a drop-in clears what came before.
  EXPECT_EQ(LiesUnit(haupt, {"[Service]\nExecStart=\nExecStart=@+/usr/bin/c arg0\n"}).ExecStart,
            (Liste{"/usr/bin/c arg0"}));
  // Prefixes split by whitespace are still stripped.
  EXPECT_EQ(LiesUnit("[Service]\nExecStart=- +/usr/bin/d\n").ExecStart, (Liste{"/usr/bin/d"}));
  // A timer's Unit= key sets Startet.
  EXPECT_EQ(LiesUnit("[Timer]\nOnCalendar=daily\nUnit=ander.service\n").Startet, "ander.service");
  // Without a Unit= key Startet stays empty, so the caller has to derive the service name itself.
  EXPECT_EQ(LiesUnit("[Socket]\nListenStream=1\n").Startet, "");
}

TEST(LiesRegulaer, NurRegulaereDateienBisZurGrenze) {
  Baum b;
  b.Datei("/klein", "inhalt");
  // The file is 10 bytes over kMaxDatei.
  b.Datei("/gross", std::string(kMaxDatei + 10, 'a'));
  b.Link("/link", b / "klein");
  ASSERT_EQ(::mkfifo((b / "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(LiesRegulaer(b / "/klein"), "inhalt");
  // By default an oversized file comes back cut to kMaxDatei bytes.
  EXPECT_EQ(LiesRegulaer(b / "/gross")->size(), kMaxDatei);
  // With the third argument true, an oversized file gives nothing instead of a cut copy.
  EXPECT_EQ(LiesRegulaer(b / "/gross", kMaxDatei, true), std::nullopt);
  // A link is refused even though its target is a small regular file.
  EXPECT_EQ(LiesRegulaer(b / "/link"), std::nullopt);
  EXPECT_EQ(LiesRegulaer(b / "/fifo"), std::nullopt);  // must not block
  EXPECT_EQ(LiesRegulaer(b / "/fehlt"), std::nullopt);
  // A folder is not a regular file.
  EXPECT_EQ(LiesRegulaer(b.wurzel()), std::nullopt);
}

TEST(Innen, LinksBleibenInDerWurzel) {
  Baum b;
  b.Datei("/etc/ziel", "x");
  b.Link("/etc/abs", "/etc/ziel");
  b.Link("/etc/rel", "../etc/./ziel");
  // So many ".." steps cannot climb above the root, so the link lands on the tree's own
  // /etc/passwd.
  b.Link("/etc/raus", "../../../../../../etc/passwd");
  // A link to itself can never resolve, so the result is nothing.
  b.Link("/etc/kreis", "/etc/kreis");
  b.Link("/lib", "usr/lib");
  EXPECT_EQ(Innen(b.wurzel(), "/etc/abs"), "/etc/ziel");
  EXPECT_EQ(Innen(b.wurzel(), "/etc/rel"), "/etc/ziel");
  EXPECT_EQ(Innen(b.wurzel(), "/etc/raus"), "/etc/passwd");
  EXPECT_EQ(Innen(b.wurzel(), "/lib/systemd/system"), "/usr/lib/systemd/system");
  // A missing component followed by ".." is allowed, and the result need not exist.
  EXPECT_EQ(Innen(b.wurzel(), "/fehlt/../etc/x"), "/etc/x");
  EXPECT_EQ(Innen(b.wurzel(), "/etc/kreis"), std::nullopt);
}

// Builds UTF-16 little-endian text from ASCII: each character followed by a zero byte, with the
// two BOM bytes in front unless bom is false.
std::string utf16(const std::string& ascii, bool bom = true) {
  std::string r = bom ? "\xFF\xFE" : "";
  for (char c : ascii) {
    r += c;
    r += '\0';
  }
  return r;
}

TEST(Utf16ZuUtf8, Tabelle) {
  struct Fall {
    std::string ein, aus;
  };
  // The encoding name in the XML declaration is rewritten together with the text. A surrogate pair
  // merges into one four-byte sequence. A lone half becomes a three-byte replacement without
  // swallowing the next character. A trailing odd byte is dropped, and text without the BOM is
  // left untouched.
  const Fall faelle[] = {
      {utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {std::string("\xFF\xFE\xE4\x00\x3D\xD8\x00\xDE", 8), "\xC3\xA4\xF0\x9F\x98\x80"},  // ä, U+1F600
      {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "\xEF\xBF\xBD" "A"},                  // lone high half
      {std::string("\xFF\xFE\x00\xDC", 4), "\xEF\xBF\xBD"},                              // lone low half
      {std::string("\xFF\xFE\x41", 3), ""},                                              // odd byte dropped
      {"encoding=\"UTF-16\"", "encoding=\"UTF-16\""},                                    // no BOM: unchanged
  };
  for (const auto& f : faelle) EXPECT_EQ(utf16ZuUtf8(f.ein), f.aus);
}

TEST(AufgabeBefehle, ExecUnterActions) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions Context=\"Author\">"
      "<Exec><Command>C:\\a.exe</Command><Arguments>-x  </Arguments></Exec>"
      "<Exec><Command>  C:\\b.exe</Command></Exec><Exec><Arguments> </Arguments></Exec>"
      "<ComHandler><ClassId>{1}</ClassId></ComHandler></Actions>"
      "<Exec><Command>ausserhalb.exe</Command></Exec></Task>";
  // Command and trimmed arguments are joined by one space. An Exec without Command, any
  // ComHandler, and an Exec outside Actions give no entry. The input here is UTF-16.
  EXPECT_THAT(*AufgabeBefehle(utf16(xml)), ElementsAre("C:\\a.exe -x", "C:\\b.exe"));
  // An empty Actions gives an empty list, which is not the same as nothing.
  EXPECT_THAT(*AufgabeBefehle("<Task><Actions/></Task>"), IsEmpty());
  // XML that does not close gives nothing.
  EXPECT_EQ(AufgabeBefehle("<Task><Actions>"), std::nullopt);
  // Input of NUL bytes alone gives nothing.
  EXPECT_EQ(AufgabeBefehle(std::string("\0\0\0", 3)), std::nullopt);
}

}  // namespace
}  // namespace norva::autostart
