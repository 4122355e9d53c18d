// Well-known paths of the program and the system.
//
// Every function reads the environment at each call and caches nothing, so
// it always reflects the process's current environment; all are free of
// state and may be called from any thread. None reports an error: missing
// or unreadable places are left out of lists.
//
// On Linux paths are case-sensitive and use "/"; the Windows form of path
// containment is kept as a pure function for the Windows layer.
//
// Functions that read the system (the password database, the user-dirs
// files, /proc/self/mountinfo, the existence of folders) take a `wurzel`:
// the folder that stands for "/". The default "/" reads the running system;
// tests pass a fixture tree. Paths found through a root are returned joined
// with it, so they can be used as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norva::pfade {

// One user profile.
struct Benutzer {
  std::string Name;  // the profile folder's name as found on disk
  std::string Home;  // the full path of the profile folder

  bool operator==(const Benutzer&) const = default;
};

// The data directory: KOVRA_DATEN if set, else "/var/lib/norva-security".
std::string Daten();
// The hosts file: KOVRA_HOSTS if set, else "/etc/hosts".
std::string Hosts();
// Where the program is installed: "/opt/norva-security/norva-security".
std::string InstallOrt();
// The running program file with symbolic links resolved (/proc/self/exe,
// else the first command-line argument; unresolved if resolving fails).
std::string Programm();

// Lexically cleaned path: duplicate separators removed, "." and ".."
// resolved, no trailing separator (except for the root).
std::string Saeubere(std::string_view pfad);
// `wurzel` and `pfad` joined and cleaned; a root of "/" or "" gives `pfad`.
std::string ImSystem(std::string_view wurzel, std::string_view pfad);

// True if `pfad` is `basis` or lies below it (Linux: case-sensitive, "/").
// An empty base gives false.
bool Unter(std::string_view pfad, std::string_view basis);

// The Windows rule: slashes become backslashes, both sides cleaned and
// lower-cased; C:\Windows contains c:\windows\system32 but not C:\WindowsApps.
bool UnterWindows(std::string_view pfad, std::string_view basis);

// True if `pfad` lies under a system folder: /usr, /bin, /sbin, /lib,
// /lib64, /boot, /etc, or the program's installation folder (the folder of
// `InstallOrt`). Lexical; nothing is read.
bool Systemverzeichnis(std::string_view pfad);

// True if `pfad` exists and is a directory (links followed).
bool Vorhanden(const std::string& pfad);

// The user profiles, from the password database <wurzel>/etc/passwd in its
// order: accounts with uid 0 or a uid in [UID_MIN, UID_MAX] of
// <wurzel>/etc/login.defs (default 1000..60000), a login shell (not
// nologin, false, true, sync, shutdown or halt) and a home folder that is a
// real directory (a link is skipped) other than "/". A home shared by two
// accounts appears once.
std::vector<Benutzer> AlleBenutzer(std::string_view wurzel = "/");

// The existing system temporary folders: /tmp, /var/tmp, /dev/shm (under
// `wurzel`), then TMPDIR when set to another existing folder.
std::vector<std::string> Temp(std::string_view wurzel = "/");

// The user's watched and quick-scanned folders that exist: downloads,
// desktop, documents (as named in ~/.config/user-dirs.dirs), and
// ~/.config/autostart.
std::vector<std::string> Benutzerorte(const Benutzer& b);
// The user's document folders that exist: documents, desktop, pictures.
std::vector<std::string> Dokumentorte(const Benutzer& b);
// The existing machine-wide folders watched in real time:
// /etc/xdg/autostart, /tmp, /var/tmp, /dev/shm.
std::vector<std::string> SystemEchtzeitorte(std::string_view wurzel = "/");

// The paths a full scan never enters, whether they exist or not: /proc,
// /sys, /dev, /run, the data directory (`Daten()` as it is, not joined with
// `wurzel`), then the mount points of pseudo and
// remote file systems and of second mounts of content mounted elsewhere
// (bind mounts), from <wurzel>/proc/self/mountinfo.
std::vector<std::string> VollscanAusnahmen(std::string_view wurzel = "/");

// The roots a full scan starts from: "/" (under `wurzel`) on Linux.
std::vector<std::string> FesteLaufwerke(std::string_view wurzel = "/");

// ---- Pure parts, exposed for tests and the Windows layer ----

// One line of /proc/self/mountinfo.
struct Einhaengung {
  std::string Geraet;   // "major:minor"
  std::string Wurzel;   // root of the mount inside its file system
  std::string Ort;      // mount point
  std::string Typ;      // file system type
  std::string Quelle;   // mount source
};
// Parses the mountinfo text (escapes such as \040 decoded); malformed lines
// are skipped.
std::vector<Einhaengung> LiesMountinfo(std::string_view text);
// True for file system types that hold no local files worth scanning
// (proc, sysfs, cgroup, ...) or that live on another machine (nfs, cifs, ...).
bool PseudoOderEntfernt(std::string_view typ);

// The folders named in a user-dirs file: key (such as "XDG_DESKTOP_DIR") to
// the path with "$HOME" replaced by `home`. Only "$HOME/..." and absolute
// values are taken, as xdg-user-dirs writes them.
std::vector<std::pair<std::string, std::string>> LiesUserDirs(std::string_view text,
                                                              std::string_view home);

}  // namespace norva::pfade
