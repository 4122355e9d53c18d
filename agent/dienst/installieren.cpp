/*
 * Installs the agent as a systemd service below a chosen root and removes it again. `Installieren`
 * first checks for root and runs the data directory's protection. Unless the package has already
 * placed the files, it copies the running program with `kopiereSelbst` and writes the unit and
 * menu entry; the autostart entry is always written. It then drives a `Dienstverwaltung`: without
 * a running systemd the unit is only enabled, otherwise it is reloaded, stopped if active, enabled
 * and started. `Deinstallieren` undoes this step by step, ignoring every failure after the admin
 * check, and ends in `aufraeumen`. Every path goes through `imSystem`, so nothing is touched
 * outside `Anlage::Wurzel`.
 */
#include "agent/dienst/installieren.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/basis/format.h"
#include "agent/dienst/agent.h"
#include "agent/dienst/log.h"
#include "agent/i18n/sprache.h"
#include "agent/konfig/schutz.h"
#include "agent/pfade/pfade.h"
#include "agent/webschutz/webschutz.h"

namespace norva::dienst {

// Returned unwrapped, so callers match it with `Ist` and see this exact text.
const basis::Fehler ErrKeinAdmin = basis::Fehler::Neu("bitte als Administrator ausführen");
// `kopiereSelbst` wraps it with the folder's path, and `Ist` still matches it.
const basis::Fehler ErrUnsicheresInstallVerzeichnis = basis::Fehler::Neu("Installationsordner unsicher");

namespace {

using basis::Fd;
using basis::Fehler;
using basis::Status;

// The same texts are the files in paket/, which the package ships; a test
// keeps the two equal.
constexpr const char* kUnit = R"text(# Norva Security: the protection service. Written anew by every
# installation; put local changes into a drop-in
# (systemctl edit norva-security.service), which stays.
[Unit]
Description=Norva Security – Schutz vor Schadsoftware
After=network-online.target
Wants=network-online.target

[Service]
# READY=1 once the agent's tasks run, STOPPING=1 when the stop begins.
Type=notify
ExecStart=/opt/norva-security/norva-security dienst
# Exit 1 (could not start) and 3 (restart into an updated program) are
# failures and restart the service; 0 after a requested stop does not.
Restart=on-failure
# One delay for every restart: systemd 252 has no growing delays.
RestartSec=5
# The agent stops within 20 s; the margin covers writing its files.
TimeoutStopSec=25
# Below normal priority; scans lower their threads further.
Nice=5
# The agent's memory target; above it the kernel reclaims first.
MemoryHigh=200M
# New files are private; where the agent needs other modes it sets them
# by fchmod, which the mask does not touch.
UMask=0077
# /var/lib/norva-security: root only, except that local users may open
# the local token by name.
StateDirectory=norva-security
StateDirectoryMode=0711

# Hardening. Each line is something the agent and the programs it runs
# (resolvectl, nscd, clamdscan, clamscan) never need.
# No child gains rights through set-user-ID programs.
NoNewPrivileges=yes
# /proc/sys and /sys are only read.
ProtectKernelTunables=yes
# No kernel modules are loaded. ProtectKernelModules= would also hide
# /usr/lib/modules, which scans must see, so only the capability goes.
CapabilityBoundingSet=~CAP_SYS_MODULE
# The kernel log is never read.
ProtectKernelLogs=yes
# Control groups are never changed.
ProtectControlGroups=yes
# The clock is only read.
ProtectClock=yes
ProtectHostname=yes
RestrictNamespaces=yes
RestrictRealtime=yes
# Restores set only the permission bits, never set-user-ID or set-group-ID.
RestrictSUIDSGID=yes
LockPersonality=yes
SystemCallArchitectures=native
# Local interface and server (IPv4, IPv6), the notification socket and
# netlink for the resolver.
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK
# The agent scans and watches /tmp and /var/tmp, /dev/shm and the homes:
# private or hidden versions of them would hide what it must see.
PrivateTmp=no
PrivateDevices=no
ProtectHome=no
# Not set: ProtectSystem= (quarantine, restores, decoys and the self-update
# write all over the system), ProtectProc= and ProcSubset= (the agent reads
# /proc/N/exe, /proc/net and /proc/sys), SystemCallFilter= and a wider
# CapabilityBoundingSet= (not checked against every program it runs).

[Install]
WantedBy=multi-user.target
)text";

// The helper's autostart entry; NoDisplay keeps it out of menus, and TryExec makes a session skip
// it once the program file is gone.
constexpr const char* kHelfer = R"text([Desktop Entry]
Type=Application
Name=Norva Security Helfer
Name[en]=Norva Security helper
Comment=Zeigt die Meldungen von Norva Security an
Comment[en]=Shows the notifications of Norva Security
Exec=/opt/norva-security/norva-security helfer
TryExec=/opt/norva-security/norva-security
Terminal=false
NoDisplay=true
X-GNOME-Autostart-enabled=true
)text";

// The menu entry, which starts the program with "oeffnen".
constexpr const char* kMenue = R"text([Desktop Entry]
Type=Application
Name=Norva Security
Comment=Schutz vor Schadsoftware
Comment[en]=Protection against malware
Exec=/opt/norva-security/norva-security oeffnen
TryExec=/opt/norva-security/norva-security
Icon=security-high
Terminal=false
Categories=System;Security;
)text";

// Suffixes of the program's side files from updates.
constexpr const char* kNebendateien[] = {".alt", ".kaputt", ".neu"};

// Folders deeper than this are left in place when the data directory is
// deleted; the agent never makes more than a few levels.
constexpr int kMaxTiefe = 64;

// Everything before the last slash: "/etc/xdg/autostart" gives "/etc/xdg", "/etc" gives "/" and
// "name" gives ".". The loop in `Deinstallieren` stops on the "/" result.
std::string ordnerVon(const std::string& pfad) {
  const size_t p = pfad.find_last_of('/');
  if (p == std::string::npos) return ".";
  return p == 0 ? "/" : pfad.substr(0, p);
}

// Without a slash, npos + 1 wraps to 0 and the whole string is returned.
std::string nameVon(const std::string& pfad) { return pfad.substr(pfad.find_last_of('/') + 1); }

// Creates `pfad` and its missing parents with `modus`; existing ones stay
// as they are.
Status legeOrdnerAn(const std::string& pfad, mode_t modus) {
  // Stops at every slash after the first character and at the end. For "/opt/a" it makes "/opt",
  // then "/opt/a". Starting at 1 means an empty path is never passed to mkdir.
  for (size_t p = 1; p <= pfad.size(); ++p) {
    if (p != pfad.size() && pfad[p] != '/') continue;
    const std::string teil = pfad.substr(0, p);
    // EEXIST is accepted whatever kind of entry exists; the stat below rejects anything that is
    // not a folder.
    if (::mkdir(teil.c_str(), modus) != 0 && errno != EEXIST) return basis::SystemFehler("anlegen " + teil, errno);
  }
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return basis::SystemFehler(pfad, errno);
  if (!S_ISDIR(st.st_mode)) return basis::SystemFehler(pfad, ENOTDIR);
  return {};
}

// Writes a file every user may read, creating its folder.
Status schreibeLesbar(const std::string& pfad, std::string_view text) {
  // Only parents that are missing get 0755; existing folders keep their modes.
  if (Status s = legeOrdnerAn(ordnerVon(pfad), 0755); !s) return s;
  // 0644 so every user's session and systemd can read the entry.
  return basis::SchreibeAtomar(pfad, text, 0644);
}

// Copies everything from `ein` to `aus`.
Status kopiere(int ein, int aus) {
  // A 64 KiB buffer, reused for every read.
  std::vector<char> puffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(ein, puffer.data(), puffer.size());
    // An interrupted read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return basis::SystemFehler("lesen", errno);
    // End of file: everything has been copied.
    if (n == 0) return {};
    if (Status s = basis::SchreibeAlles(aus, std::string_view(puffer.data(), static_cast<size_t>(n))); !s) return s;
  }
}

// Removes everything in the open folder `dfd`. Links are removed, never
// followed; a folder is entered only through a descriptor opened without
// following links, so a link swapped in meanwhile leads nowhere.
void leere(int dfd, int tiefe) {
  // All names are read and the stream is closed before anything is removed, so removals never run
  // while the listing is still being read.
  std::vector<std::string> namen;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it; the duplicate keeps
    // `dfd` open for the loop below and for the caller.
    Fd kopie(::dup(dfd));
    if (!kopie.ok()) return;
    DIR* d = ::fdopendir(kopie.get());
    if (d == nullptr) return;
    (void)kopie.freigeben();  // now owned by `d`
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") namen.push_back(n);
    }
    ::closedir(d);
  }
  for (const std::string& n : namen) {
    // With flag 0, unlinkat removes files and links without following them. On Linux it fails with
    // EISDIR only for a folder, and only then is the entry entered; any other failure skips it.
    if (::unlinkat(dfd, n.c_str(), 0) == 0 || errno != EISDIR) continue;
    // If a link has replaced the folder since, O_NOFOLLOW makes the open fail and the entry is
    // skipped.
    Fd unter(::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!unter.ok()) continue;
    // Beyond kMaxTiefe the folder is not emptied, so the AT_REMOVEDIR below fails and the folder
    // stays.
    if (tiefe < kMaxTiefe) leere(unter.get(), tiefe + 1);
    (void)::unlinkat(dfd, n.c_str(), AT_REMOVEDIR);
  }
}

// Deletes the folder `pfad` with everything in it; a link there is
// removed itself.
void loescheOrdner(const std::string& pfad) {
  // The open fails on a link (O_NOFOLLOW), on a missing path and on a file that is not a folder.
  // lstat then picks out the link, and only a link is removed.
  Fd d(::open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d.ok()) {
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) (void)::unlink(pfad.c_str());
    return;
  }
  // Empties the folder through the descriptor; the folder itself is then removed by name and stays
  // if anything is left in it.
  leere(d.get(), 0);
  (void)::rmdir(pfad.c_str());
}

// Removes the ransomware decoys listed in the data directory.
// A watcher made only for this reads the decoy list "koeder.json" of the
// data directory.
void entferneKoeder() {
  // Does nothing when the standard parts have no ransomware watcher.
  if (std::shared_ptr<RansomwareWaechter> w = StandardTeile().Ransomware) w->KoederEntfernen();
}

// An injected manager (tests) wins; otherwise it is systemd working below the root.
std::shared_ptr<Dienstverwaltung> verwaltung(const Anlage& a) {
  if (a.Verwaltung) return a.Verwaltung;
  return Systemd(a.Wurzel);
}

// The injected check wins; otherwise the effective user ID decides.
bool admin(const Anlage& a) { return a.IstAdmin ? a.IstAdmin() : istAdmin(); }

std::string imSystem(const Anlage& a, const std::string& pfad) { return pfade::ImSystem(a.Wurzel, pfad); }

}  // namespace

std::string UnitText() { return kUnit; }
std::string HelferEintrag() { return kHelfer; }
std::string MenueEintrag() { return kMenue; }

// The effective user ID, so a set-user-ID root run also counts.
bool istAdmin() { return ::geteuid() == 0; }

Status kopiereSelbst(const std::string& programm, const std::string& quelle, const std::string& ziel) {
  // Equal cleaned paths mean the program already runs from the target: the call succeeds and
  // touches nothing. An empty `programm` never matches.
  if (!programm.empty() && pfade::Saeubere(programm) == pfade::Saeubere(ziel)) return {};
  const std::string ordner = ordnerVon(ziel);
  const std::string name = nameVon(ziel);
  const std::string neu = name + ".neu";
  // Every later step works relative to this descriptor, which is opened without following a link,
  // so the checks apply to the folder that is actually written.
  if (Status s = legeOrdnerAn(ordner, 0755); !s) return s;
  Fd d(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d.ok()) return basis::SystemFehler(ordner, errno);
  struct stat st {};
  if (::fstat(d.get(), &st) != 0) return basis::SystemFehler(ordner, errno);
  // 022 are the group and other write bits: 0775 is refused, 0755 passes. A non-root owner is
  // refused too.
  if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return Fehler::Umhuellt(basis::Format("%s: %s", ErrUnsicheresInstallVerzeichnis.Meldung(), ordner),
                            ErrUnsicheresInstallVerzeichnis);
  }
  // The source is opened before ".neu" is touched, so an unreadable source leaves the folder as it
  // was.
  Fd ein(::open(quelle.c_str(), O_RDONLY | O_CLOEXEC));
  if (!ein.ok()) return basis::SystemFehler(quelle, errno);
  // A stale ".neu" (a crashed run, or planted) goes first, so that the
  // exclusive create below never writes through someone else's file.
  if (::unlinkat(d.get(), neu.c_str(), 0) != 0 && errno != ENOENT) return basis::SystemFehler(ordner + "/" + neu, errno);
  // O_EXCL fails if anything, a link included, reappears at the name after the unlink, instead of
  // writing through it.
  Fd aus(::openat(d.get(), neu.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!aus.ok()) return basis::SystemFehler(ordner + "/" + neu, errno);
  // Closes the half-written copy first, then removes it by name in the checked folder.
  auto fehlschlag = [&](const Fehler& f) -> Status {
    aus.schliessen();
    (void)::unlinkat(d.get(), neu.c_str(), 0);
    return f;
  };
  // The mode given to openat is narrowed by the umask (the unit sets 0077); fchmod sets 0755
  // exactly.
  if (::fchmod(aus.get(), 0755) != 0) return fehlschlag(basis::SystemFehler(ordner + "/" + neu, errno));
  if (Status s = kopiere(ein.get(), aus.get()); !s) return fehlschlag(Fehler::Mit(quelle, s.fehler()));
  // The bytes must be on disk before the rename makes them the program.
  if (::fsync(aus.get()) != 0) return fehlschlag(basis::SystemFehler(ordner + "/" + neu, errno));
  // `freigeben` gives up the Fd's ownership, so the descriptor is closed once, here, with its
  // result checked.
  if (::close(aus.freigeben()) != 0) return fehlschlag(basis::SystemFehler(ordner + "/" + neu, errno));
  // rename replaces `ziel` in one step: a reader sees either the old file or the complete new one.
  if (::renameat(d.get(), neu.c_str(), d.get(), name.c_str()) != 0) {
    return fehlschlag(basis::SystemFehler(ziel, errno));
  }
  (void)::fsync(d.get());
  return {};
}

basis::Resultat<Installiert> Installieren(bool paket, const Anlage& a) {
  // Checked before anything else, so a caller without root changes nothing.
  if (!admin(a)) return ErrKeinAdmin;
  // Runs before anything here is copied or written.
  if (Status s = konfig::Absichern(); !s) return s.fehler();
  if (!paket) {
    // Example: with `Programm` set to "/anderswo/norva-security", the copy to InstallOrt() takes
    // place. An empty field falls back to the process's own path.
    const std::string programm = a.Programm.empty() ? pfade::Programm() : a.Programm;
    if (Status s = kopiereSelbst(programm, a.Quelle, imSystem(a, pfade::InstallOrt())); !s) return s.fehler();
    // Without the unit the service cannot exist, so this failure is fatal. The menu and autostart
    // entries are optional and their errors are dropped.
    if (Status s = schreibeLesbar(imSystem(a, kUnitPfad), kUnit); !s) return Fehler::Mit("Dienst anlegen", s.fehler());
    (void)schreibeLesbar(imSystem(a, kMenuePfad), kMenue);
  }
  (void)schreibeLesbar(imSystem(a, kHelferPfad), kHelfer);

  const std::shared_ptr<Dienstverwaltung> v = verwaltung(a);
  Installiert ergebnis;
  // Without a running systemd there is nothing to reload or start. Enabling alone puts the unit in
  // place for the next boot, and `Gestartet` stays false.
  if (!v->Laeuft()) {
    if (Status s = v->Aktiviere(kUnitName); !s) return Fehler::Mit("Dienst anlegen", s.fehler());
    ergebnis.Hinweis = i18n::W("systemd läuft nicht: der Dienst ist eingerichtet und startet beim nächsten Systemstart.",
                               "systemd is not running: the service is set up and starts at the next boot.");
    return ergebnis;
  }
  // Makes systemd read the freshly written unit before it is enabled and started.
  if (Status s = v->NeuLaden(); !s) return Fehler::Mit("Dienst anlegen", s.fehler());
  // A running service still has the old program open; the start below
  // brings up the new one. A failing stop shows in the start.
  if (v->Aktiv(kUnitName)) (void)v->Stoppe(kUnitName);
  if (Status s = v->Aktiviere(kUnitName); !s) return Fehler::Mit("Dienst anlegen", s.fehler());
  if (Status s = v->Starte(kUnitName); !s) return Fehler::Mit("Dienst starten", s.fehler());
  ergebnis.Gestartet = true;
  return ergebnis;
}

// Each step runs even if an earlier one failed; errors are only logged.
void aufraeumen(bool datenLoeschen, const Anlage& a) {
  // Writing the hosts file with an empty entry list takes the block out. `geaendert` tells whether
  // the file actually changed.
  const webschutz::Geschrieben g = webschutz::Schreibe(pfade::Hosts(), "", {});
  if (g.fehler) Logge(basis::Format("Hosts-Datei: %v", *g.fehler));
  // Resolver caches are flushed only when the hosts file changed.
  if (g.geaendert) {
    webschutz::DNSUmgebung u;
    u.wurzel = a.Wurzel;
    u.log = [](const std::string& zeile) { Logge(zeile); };
    webschutz::DNSLeeren(u);
  }
  entferneKoeder();
  if (datenLoeschen) loescheOrdner(pfade::Daten());
}

Status Deinstallieren(bool paket, bool datenLoeschen, const Anlage& a) {
  if (!admin(a)) return ErrKeinAdmin;
  const std::shared_ptr<Dienstverwaltung> v = verwaltung(a);
  // Remembered before stopping; it also decides the reload at the end.
  const bool laeuft = v->Laeuft();
  // The stop needs a running systemd; disabling is done in any case, since it also works offline.
  if (laeuft) (void)v->Stoppe(kUnitName);
  (void)v->Deaktiviere(kUnitName);
  if (!paket) {
    (void)::unlink(imSystem(a, kUnitPfad).c_str());
    (void)::unlink(imSystem(a, kMenuePfad).c_str());
  }
  (void)::unlink(imSystem(a, kHelferPfad).c_str());
  // Folders that installing may have made go too when nothing else is in
  // them (/etc/xdg/autostart, /etc/xdg); a folder right under "/" stays.
  for (const char* p : {kHelferPfad, kMenuePfad}) {
    // Walks up from the entry's folder and removes each folder while it is empty.
    // "/etc/xdg/autostart" goes, then "/etc/xdg"; the walk stops before any folder whose parent is
    // "/" ("/etc", "/usr") or at the first folder that is not empty.
    for (std::string o = ordnerVon(p); ordnerVon(o) != "/" && ::rmdir(imSystem(a, o).c_str()) == 0;) o = ordnerVon(o);
  }
  // Only our own unit file was deleted; a package's unit stays, so no reload is needed then.
  if (laeuft && !paket) (void)v->NeuLaden();
  aufraeumen(datenLoeschen, a);
  const std::string programm = imSystem(a, pfade::InstallOrt());
  // Removes the ".alt", ".kaputt" and ".neu" files next to the program; the program itself stays.
  for (const char* endung : kNebendateien) (void)::unlink((programm + endung).c_str());
  // Every step after the admin check ignores its errors, so this always succeeds.
  return {};
}

}  // namespace norva::dienst
