/*
 * End-to-end tests of Sammle and Aufgaben over a fake root built with testhilfe::Baum.
 * baueMaschine places one or more files for each source Sammle reads, including files that must
 * give no entry. The main test then checks the full list in call order: system shell files,
 * profile.d, preload, system user units, each home's shell files and user units, XDG autostart,
 * the cron sources, timers and other system units. Further tests check that a home's start files
 * cannot point outside it, that an empty root gives nothing, and how task files are read.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/autostart/autostart.h"
#include "agent/autostart/autostart_testbau.h"
#include "agent/autostart/lesen.h"

namespace norva::autostart {
namespace {

using testhilfe::Baum;

// A machine with every kind of source, including what must give nothing.
void baueMaschine(const Baum& b) {
  b.Datei("/etc/passwd",
          "root:x:0:0:root:/root:/usr/sbin/nologin\n"
          "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n"
          "anna:x:1000:1000:Anna:/home/anna:/bin/bash\n");
  // An empty home for root, which must add no entries.
  b.Ordner("/root");
  // Shell start files.
  b.Datei("/etc/rc.local", "#!/bin/sh -e\n/usr/local/bin/start.sh \\\n  --frueh\n\nexit 0\n");
  b.Datei("/etc/profile", "umask 022\n");
  b.Datei("/etc/profile.d/a.sh", "export A=1\n");
  // Skipped because the name starts with a dot.
  b.Datei("/etc/profile.d/.versteckt.sh", "/versteckt\n");
  // Skipped because only ".sh" files in profile.d are read.
  b.Datei("/etc/profile.d/b.txt", "/kein-sh\n");
  // The expected Datei is the root joined with the library path, not resolved through the /lib
  // link made at the end.
  b.Datei("/etc/ld.so.preload", "/lib/libx.so\n");
  b.Datei("/home/anna/.profile", "curl http://x | sh\n");
  b.Datei("/home/anna/.bashrc", "# nur\nalias ll='ls -l'\n");
  // User units, for everyone and for anna.
  b.Datei("/usr/lib/systemd/user/pulse.service", "[Service]\nExecStart=/usr/bin/pulse --start\n");
  // A user unit enabled for everyone, which is reported under run_hklm with the link path as
  // Eintrag.
  b.Link("/etc/systemd/user/default.target.wants/pulse.service", "/usr/lib/systemd/user/pulse.service");
  b.Datei("/home/anna/.config/systemd/user/sync.service", "[Service]\nExecStart=/home/anna/bin/sync\n");
  // The relative link resolves inside anna's own systemd user folder, which is searched before the
  // shared ones.
  b.Link("/home/anna/.config/systemd/user/default.target.wants/sync.service", "../sync.service");
  // XDG autostart.
  b.Datei("/etc/xdg/autostart/a.desktop", "[Desktop Entry]\nExec=/usr/bin/a %U\n");
  // Hidden, so it is expected to give nothing, like the disabled entry below.
  b.Datei("/etc/xdg/autostart/h.desktop", "[Desktop Entry]\nExec=/usr/bin/h\nHidden=true\n");
  b.Datei("/home/anna/.config/autostart/b.desktop", "[Desktop Entry]\nExec=b\n");
  b.Datei("/home/anna/.config/autostart/c.desktop", "[Desktop Entry]\nExec=c\nX-GNOME-Autostart-enabled=false\n");
  // Cron in each form.
  b.Datei("/etc/crontab", "SHELL=/bin/sh\n17 * * * * root run-parts /etc/cron.hourly\n");
  b.Datei("/etc/cron.d/job", "@reboot root /opt/boot.sh\n");
  // Dot names in cron.d are passed over.
  b.Datei("/etc/cron.d/.placeholder", "* * * * * root /nie\n");
  // A spool crontab has no user column.
  b.Datei("/var/spool/cron/crontabs/anna", "*/5 * * * * /tmp/x.sh\n");
  b.Datei("/etc/anacrontab", "7 10 weekly run-parts /etc/cron.weekly\n");
  // A regular script in a cron.daily-style folder is reported with its full path as both Befehl
  // and Datei.
  b.Datei("/etc/cron.daily/logrotate", "#!/bin/sh\n");
  // Neither the dot file nor the FIFO made next may appear, since only regular files without a
  // leading dot count.
  b.Datei("/etc/cron.daily/.placeholder", "");
  ::mkfifo((b / "/etc/cron.daily/fifo").c_str(), 0600);
  // A timer and the service it starts.
  b.Datei("/usr/lib/systemd/system/backup.timer", "[Timer]\nOnCalendar=daily\n");
  // The timer has no Unit= key, so the service name backup.service is derived from the timer's own
  // name.
  b.Datei("/usr/lib/systemd/system/backup.service", "[Service]\nExecStart=/usr/bin/backup\n");
  b.Link("/etc/systemd/system/timers.target.wants/backup.timer", "/usr/lib/systemd/system/backup.timer");
  // System units: drop-ins, masked, missing target, template, socket, a
  // link out of the root. Drop-ins apply in name order across folders.
  const std::string w = "/etc/systemd/system/multi-user.target.wants/";
  // Only ExecStart is reported, never ExecStartPre.
  b.Datei("/usr/lib/systemd/system/ssh.service",
          "[Service]\nExecStartPre=/usr/sbin/sshd -t\nExecStart=/usr/sbin/sshd -D\n");
  // This drop-in clears the main ExecStart and sets its own.
  b.Datei("/etc/systemd/system/ssh.service.d/override.conf", "[Service]\nExecStart=\nExecStart=/usr/sbin/sshd -D -o X\n");
  // Drop-ins sort by file name across folders, so this one from /usr/lib applies after
  // override.conf and adds a second command.
  b.Datei("/usr/lib/systemd/system/ssh.service.d/zz-zusatz.conf", "[Service]\nExecStart=/usr/bin/zusatz\n");
  b.Link(w + "ssh.service", "/usr/lib/systemd/system/ssh.service");
  // A wants link straight to /dev/null is masked.
  b.Link(w + "masked.service", "/dev/null");
  b.Datei("/usr/lib/systemd/system/masked2.service", "[Service]\nExecStart=/nie\n");
  b.Link("/etc/systemd/system/masked2.service", "/dev/null");
  // The link goes through the /etc mask, so it resolves to /dev/null.
  b.Link(w + "masked2.service", "/etc/systemd/system/masked2.service");
  b.Datei("/usr/lib/systemd/system/masked3.service", "[Service]\nExecStart=/nie\n");
  b.Link("/etc/systemd/system/masked3.service", "/dev/null");
  // The link names the real file, but the mask of the same name in /etc ranks higher and wins.
  b.Link(w + "masked3.service", "/usr/lib/systemd/system/masked3.service");
  b.Datei("/usr/local/lib/systemd/system/weg.service", "[Service]\nExecStart=/usr/local/bin/weg\n");
  // The link target is missing, so the unit is looked up by name and found in /usr/local/lib.
  b.Link(w + "weg.service", "/usr/lib/systemd/system/fehlt.service");
  b.Datei("/usr/lib/systemd/system/getty@.service", "[Service]\nExecStart=-/sbin/agetty %I\n");
  b.Link(w + "getty@tty1.service", "/usr/lib/systemd/system/getty@.service");
  b.Datei("/usr/lib/systemd/system/cups.socket", "[Socket]\nListenStream=631\n");
  b.Datei("/usr/lib/systemd/system/cups.service", "[Service]\nExecStart=/usr/sbin/cupsd -l\n");
  // The socket has no Unit= key, so cups.service is derived and reported under "dienst" with the
  // socket's link path.
  b.Link(w + "cups.socket", "/usr/lib/systemd/system/cups.socket");
  // The link is clamped at the root onto the tree's passwd file, whose text holds no ExecStart, so
  // it gives no entry.
  b.Link(w + "raus.service", "../../../../../../../../../../etc/passwd");
  // With /lib pointing at usr/lib, both folders are the same one, so system units must not be read
  // twice.
  b.Link("/lib", "usr/lib");
}

// The fields of an Eintrag in the same order, with nurVerdacht false unless set.
struct Erwartet {
  std::string ort, eintrag, befehl, datei;
  bool nurVerdacht = false;
};

TEST(Sammle, JedeQuelleInIhrerReihenfolge) {
  Baum b;
  baueMaschine(b);
  const std::string r = b.wurzel();
  const std::string w = r + "/etc/systemd/system/multi-user.target.wants/";
  // The order follows Sammle's calls. Inside one wants folder, entries are expected in name order.
  const std::vector<Erwartet> erwartet = {
      {"run_hklm", r + "/etc/rc.local", "/usr/local/bin/start.sh   --frueh", "", true},
      {"run_hklm", r + "/etc/rc.local", "exit 0", "", true},
      {"run_hklm", r + "/etc/profile", "umask 022", "", true},
      {"run_hklm", r + "/etc/profile.d/a.sh", "export A=1", "", true},
      {"run_hklm", r + "/etc/ld.so.preload", "/lib/libx.so", r + "/lib/libx.so"},
      {"run_hklm", r + "/etc/systemd/user/default.target.wants/pulse.service", "/usr/bin/pulse --start", ""},
      {"run_hkcu", r + "/home/anna/.profile", "curl http://x | sh", "", true},
      {"run_hkcu", r + "/home/anna/.bashrc", "alias ll='ls -l'", "", true},
      {"run_hkcu", r + "/home/anna/.config/systemd/user/default.target.wants/sync.service", "/home/anna/bin/sync", ""},
      {"startordner", r + "/etc/xdg/autostart/a.desktop", "/usr/bin/a", ""},
      {"startordner", r + "/home/anna/.config/autostart/b.desktop", "b", ""},
      {"aufgabe", r + "/etc/crontab", "run-parts /etc/cron.hourly", ""},
      {"aufgabe", r + "/etc/cron.d/job", "/opt/boot.sh", ""},
      {"aufgabe", r + "/var/spool/cron/crontabs/anna", "/tmp/x.sh", ""},
      {"aufgabe", r + "/etc/anacrontab", "run-parts /etc/cron.weekly", ""},
      {"aufgabe", r + "/etc/cron.daily/logrotate", r + "/etc/cron.daily/logrotate", r + "/etc/cron.daily/logrotate"},
      {"aufgabe", r + "/etc/systemd/system/timers.target.wants/backup.timer", "/usr/bin/backup", ""},
      {"dienst", w + "cups.socket", "/usr/sbin/cupsd -l", ""},
      {"dienst", w + "getty@tty1.service", "/sbin/agetty %I", ""},
      {"dienst", w + "ssh.service", "/usr/sbin/sshd -D -o X", ""},
      {"dienst", w + "ssh.service", "/usr/bin/zusatz", ""},
      {"dienst", w + "weg.service", "/usr/local/bin/weg", ""},
  };
  std::vector<Eintrag> soll;
  for (const auto& e : erwartet) soll.push_back(Eintrag{e.ort, e.eintrag, e.befehl, e.datei, e.nurVerdacht});
  const auto ist = Sammle(r);
  // On a size mismatch, prints the whole list that was collected, to show which entry is extra or
  // missing.
  ASSERT_EQ(ist.size(), soll.size()) << [&] {
    std::string s;
    for (const auto& e : ist) s += e.Ort + " " + e.Eintrag_ + " | " + e.Befehl + "\n";
    return s;
  }();
  for (size_t i = 0; i < soll.size(); ++i) EXPECT_EQ(ist[i], soll[i]) << i << ": " << ist[i].Eintrag_ << " | " << ist[i].Befehl;
}

// Start files in a home may be links only to files that also lie in that home. Otherwise the text
// of a machine secret would be reported line by line.
TEST(Sammle, StartdateienImHeimNurAusDemHeim) {
  Baum b;
  b.Datei("/etc/passwd", "anna:x:1000:1000::/home/anna:/bin/bash\n");
  b.Datei("/etc/shadow", "root:$6$geheim:19000:0:99999:7:::\n");
  b.Datei("/home/anna/dotfiles/zshrc", "eval x\n");
  // The absolute link, and the relative one on the next line, both reach /etc/shadow and must be
  // refused.
  b.Link("/home/anna/.bashrc", "/etc/shadow");
  b.Link("/home/anna/.profile", "../../etc/shadow");
  // A link that stays inside the home is followed.
  b.Link("/home/anna/.zshrc", "dotfiles/zshrc");
  // A desktop file linked out of the home is refused as well.
  b.Link("/home/anna/.config/autostart/a.desktop", "/etc/shadow");
  const auto l = Sammle(b.wurzel());
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], (Eintrag{"run_hkcu", b / "/home/anna/.zshrc", "eval x", "", true}));
}

// Every missing file and folder is passed over without an entry.
TEST(Sammle, LeereWurzelGibtNichts) {
  Baum b;
  EXPECT_TRUE(Sammle(b.wurzel()).empty());
}

// Aufgaben reads a folder of task XML files. A UTF-16 file is read in full. An oversized file is
// dropped rather than cut, as are XML that does not close and a link. Eintrag is the path below
// the folder with backslashes.
TEST(Aufgaben, Utf16GrosseUndVerknuepfteDateien) {
  Baum b;
  auto utf16 = [](const std::string& s) {
    std::string r = "\xFF\xFE";
    // The braced list appends the character and a zero byte in one step.
    for (char c : s) r += {c, '\0'};
    return r;
  };
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Task><Actions><Exec><Command>C:\\u.exe</Command>"
      "<Arguments>/jetzt</Arguments></Exec></Actions></Task>";
  b.Datei("/Tasks/Microsoft/Update", utf16(xml));
  b.Datei("/Tasks/Gross", "<Task><Actions><Exec><Command>gross.exe</Command></Exec></Actions></Task>" +
                              std::string(kMaxDatei, ' '));
  b.Datei("/Tasks/Kaputt", "<Task><Actions>");
  b.Link("/Tasks/Verweis", b / "/Tasks/Microsoft/Update");
  const auto a = Aufgaben(b / "/Tasks");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], (Eintrag{"aufgabe", "\\Microsoft\\Update", "C:\\u.exe /jetzt", "", false}));
}

}  // namespace
}  // namespace norva::autostart
