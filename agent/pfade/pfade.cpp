/*
 * Works out the paths the agent reads and scans: data and hosts locations from the environment,
 * the running program, users from passwd and login.defs, their folders from user-dirs, temp and
 * real-time locations, and mounts to skip in a full scan. Most functions take a root (wurzel)
 * under which a system is mounted, and ImSystem joins it to absolute paths; an empty root or "/"
 * means the running system. Path comparisons work on strings cleaned by saeubereMit, not on the
 * file system. Links are resolved only where echterPfad or stat is used.
 */
#include "agent/pfade/pfade.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"

namespace norva::pfade {

namespace {

// Unset and empty variables both read as empty, so callers fall back to their defaults.
std::string umgebung(const char* name) {
  const char* w = std::getenv(name);
  return (w && *w) ? std::string(w) : std::string();
}

// Cleans with the given separator. A leading separator is kept; ".." above
// the root is dropped.
std::string saeubereMit(std::string_view pfad, char sep) {
  // Example: "/a/./b/../c//" becomes "/a/c", "/.." becomes "/", and "../x" stays "../x".
  if (pfad.empty()) return ".";
  bool absolut = pfad.front() == sep;
  std::vector<std::string_view> teile;
  size_t i = 0;
  // i may reach size, so a trailing empty part is visited once; i = j + 1 past the end then ends
  // the loop.
  while (i <= pfad.size()) {
    size_t j = pfad.find(sep, i);
    if (j == std::string_view::npos) j = pfad.size();
    std::string_view t = pfad.substr(i, j - i);
    if (t.empty() || t == ".") {
      // skip
    } else if (t == "..") {
      // ".." cancels the previous name; in a relative path it is kept when there is nothing to
      // cancel, so "a/../../b" gives "../b".
      if (!teile.empty() && teile.back() != "..") {
        teile.pop_back();
      } else if (!absolut) {
        teile.push_back(t);
      }
    } else {
      teile.push_back(t);
    }
    i = j + 1;
  }
  std::string r = absolut ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < teile.size(); ++k) {
    if (k > 0) r += sep;
    r.append(teile[k]);
  }
  // An empty relative result, as from "a/..", reads as ".".
  if (r.empty()) r = ".";
  return r;
}

bool unterMit(const std::string& p, std::string b, char sep) {
  if (p == b) return true;
  // Adding the separator keeps "/data2" from counting as under "/data"; a base of "/" already ends
  // with it.
  if (b.empty() || b.back() != sep) b += sep;
  return basis::BeginntMit(p, b);
}

std::string verbinde(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '/';
  s.append(b);
  return saeubereMit(s, '/');
}

// A small system file (passwd, login.defs, user-dirs, mountinfo); empty
// when it cannot be read. /proc files report a size of 0, so LiesDatei,
// which reads to the end, suits them too.
std::string liesKlein(const std::string& pfad) {
  // Capped at 16 MiB; a read error gives the same empty text as an empty file.
  auto r = basis::LiesDatei(pfad, 16u << 20);
  return r ? std::move(r).wert() : std::string();
}

// The real path, or empty if it cannot be resolved.
std::string echterPfad(const std::string& pfad) {
  char puffer[PATH_MAX];
  // Missing paths and broken links give empty, which callers treat as absent.
  if (::realpath(pfad.c_str(), puffer) == nullptr) return {};
  return puffer;
}

// Keeps the candidates that exist as directories, in order, without empty
// entries and exact repeats.
std::vector<std::string> vorhandene(const std::vector<std::string>& kandidaten) {
  std::vector<std::string> r;
  std::set<std::string> gesehen;
  for (const auto& k : kandidaten) {
    // Repeats are dropped before the existence check, and the first occurrence keeps its place.
    if (k.empty() || !gesehen.insert(k).second) continue;
    if (Vorhanden(k)) r.push_back(k);
  }
  return r;
}

// One kind of user folder: its user-dirs key and the names a desktop
// gives it when the file does not say (English, then German).
struct Ordnerart {
  const char* schluessel;
  const char* englisch;
  const char* deutsch;
};
constexpr Ordnerart kDownloads{"XDG_DOWNLOAD_DIR", "Downloads", "Downloads"};
constexpr Ordnerart kDesktop{"XDG_DESKTOP_DIR", "Desktop", "Schreibtisch"};
constexpr Ordnerart kDokumente{"XDG_DOCUMENTS_DIR", "Documents", "Dokumente"};
constexpr Ordnerart kBilder{"XDG_PICTURES_DIR", "Pictures", "Bilder"};

// The user's folders are named by a file the user controls, and the agent
// works in them as root: only folders whose real location lies inside the
// user's home (and is not the home itself) are taken.
bool imHome(const std::string& ordner, const std::string& home) {
  std::string echt = echterPfad(ordner);
  std::string echtHome = echterPfad(home);
  // Both sides are resolved, so a folder that links out of the home is refused, and so is one that
  // resolves to the home itself.
  if (echt.empty() || echtHome.empty() || echt == echtHome) return false;
  return unterMit(echt, echtHome, '/');
}

std::vector<std::string> benutzerOrdner(const Benutzer& b, const std::vector<Ordnerart>& arten,
                                        const std::vector<std::string>& extra) {
  const std::string home = saeubereMit(b.Home, '/');
  // A missing or unreadable user-dirs file yields no entries, so every kind falls back to its
  // default names.
  auto eintraege = LiesUserDirs(liesKlein(verbinde(home, ".config/user-dirs.dirs")), home);
  std::vector<std::string> kandidaten;
  for (const auto& art : arten) {
    bool genannt = false;
    // Every matching line is used, so a key named twice gives two candidates.
    for (const auto& [k, v] : eintraege) {
      if (k == art.schluessel) {
        genannt = true;
        // xdg-user-dirs turns a folder off by setting it to $HOME.
        if (v != home) kandidaten.push_back(v);
      }
    }
    // An unnamed kind tries both default names; both are kept when both exist, such as Desktop and
    // Schreibtisch.
    if (!genannt) {
      kandidaten.push_back(verbinde(home, art.englisch));
      kandidaten.push_back(verbinde(home, art.deutsch));
    }
  }
  for (const auto& e : extra) kandidaten.push_back(verbinde(home, e));
  std::vector<std::string> r;
  for (auto& o : vorhandene(kandidaten)) {
    if (imHome(o, home)) r.push_back(std::move(o));
  }
  return r;
}

// The key must be followed by a space or tab, so UID_MIN does not match UID_MINX; the first
// non-negative number wins, otherwise vorgabe.
uint64_t loginDefsWert(const std::string& text, std::string_view name, uint64_t vorgabe) {
  std::istringstream ein(text);
  std::string zeile;
  while (std::getline(ein, zeile)) {
    std::string_view z = basis::Trimme(zeile);
    if (z.empty() || z.front() == '#') continue;
    if (!basis::BeginntMit(z, name)) continue;
    z.remove_prefix(name.size());
    if (z.empty() || (z.front() != ' ' && z.front() != '\t')) continue;
    auto w = basis::ParseInt(basis::Trimme(z));
    if (w && *w >= 0) return static_cast<uint64_t>(*w);
  }
  return vorgabe;
}

// Only the last path part counts, so /usr/sbin/nologin and /sbin/nologin both mark an account
// without login.
bool loginShell(std::string_view shell) {
  // An empty shell field means /bin/sh.
  auto p = shell.find_last_of('/');
  std::string_view name = p == std::string_view::npos ? shell : shell.substr(p + 1);
  static constexpr std::array<std::string_view, 6> kKeine{"nologin", "false", "true",
                                                          "sync",    "shutdown", "halt"};
  for (auto k : kKeine) {
    if (name == k) return false;
  }
  return true;
}

std::string entschluessele(std::string_view s) {
  // mountinfo writes space, tab, newline and backslash as \ooo.
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs three characters after the backslash; a shorter or non-octal escape is copied as it
    // is. Example: "a\040b" becomes "a b".
    if (s[i] == '\\' && s.size() - i > 3) {
      int wert = 0;
      bool oktal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') {
          oktal = false;
          break;
        }
        wert = wert * 8 + (c - '0');
      }
      // Three octal digits can reach 0777, so values above 255 stay as text.
      if (oktal && wert < 256) {
        r += static_cast<char>(wert);
        i += 3;
        continue;
      }
    }
    r += s[i];
  }
  return r;
}

// Splits on runs of spaces and tabs; empty fields never appear.
std::vector<std::string_view> felder(std::string_view zeile) {
  std::vector<std::string_view> r;
  size_t i = 0;
  while (i < zeile.size()) {
    while (i < zeile.size() && (zeile[i] == ' ' || zeile[i] == '\t')) ++i;
    size_t j = i;
    while (j < zeile.size() && zeile[j] != ' ' && zeile[j] != '\t') ++j;
    if (j > i) r.push_back(zeile.substr(i, j - i));
    i = j;
  }
  return r;
}

}  // namespace

std::string Daten() {
  std::string d = umgebung("KOVRA_DATEN");
  return d.empty() ? "/var/lib/norva-security" : d;
}

std::string Hosts() {
  std::string h = umgebung("KOVRA_HOSTS");
  return h.empty() ? "/etc/hosts" : h;
}

std::string InstallOrt() { return "/opt/norva-security/norva-security"; }

std::string Programm() {
  std::string pfad;
  char puffer[PATH_MAX];
  // One byte stays free in the buffer; readlink does not terminate the string, so n gives its
  // length.
  ssize_t n = ::readlink("/proc/self/exe", puffer, sizeof puffer - 1);
  if (n > 0) {
    pfad.assign(puffer, static_cast<size_t>(n));
  } else {
    // The first command-line argument as given.
    std::string cmd = liesKlein("/proc/self/cmdline");
    // cmdline separates arguments with NUL, so the part before the first NUL is argv[0].
    pfad = cmd.substr(0, cmd.find('\0'));
  }
  if (pfad.empty()) return pfad;
  std::string echt = echterPfad(pfad);
  // Links are resolved when possible; a path that cannot be resolved is returned unchanged.
  return echt.empty() ? pfad : echt;
}

std::string Saeubere(std::string_view pfad) { return saeubereMit(pfad, '/'); }

std::string ImSystem(std::string_view wurzel, std::string_view pfad) {
  // Example: root "/mnt/sys" and "/etc/passwd" give "/mnt/sys/etc/passwd".
  if (wurzel.empty() || saeubereMit(wurzel, '/') == "/") return saeubereMit(pfad, '/');
  return verbinde(wurzel, pfad);
}

bool Unter(std::string_view pfad, std::string_view basis) {
  // An empty base contains nothing; it does not stand for the current folder.
  if (basis.empty()) return false;
  return unterMit(saeubereMit(pfad, '/'), saeubereMit(basis, '/'), '/');
}

bool UnterWindows(std::string_view pfad, std::string_view basis) {
  if (basis.empty()) return false;
  auto vorbereiten = [](std::string_view s) {
    std::string t(s);
    for (char& c : t) {
      if (c == '/') c = '\\';
    }
    return basis::Klein(saeubereMit(t, '\\'));
  };
  return unterMit(vorbereiten(pfad), vorbereiten(basis), '\\');
}

bool Systemverzeichnis(std::string_view pfad) {
  static constexpr std::array<std::string_view, 7> kSystem{"/usr", "/bin", "/sbin", "/lib",
                                                           "/lib64", "/boot", "/etc"};
  for (auto s : kSystem) {
    if (Unter(pfad, s)) return true;
  }
  std::string ort = InstallOrt();
  // The folder holding the installed program also counts as a system folder.
  return Unter(pfad, ort.substr(0, ort.find_last_of('/')));
}

bool Vorhanden(const std::string& pfad) {
  struct stat st{};
  // stat follows links, so a link to a directory counts as present.
  return !pfad.empty() && ::stat(pfad.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<Benutzer> AlleBenutzer(std::string_view wurzel) {
  const std::string defs = liesKlein(ImSystem(wurzel, "/etc/login.defs"));
  // Defaults of 1000 and 60000 apply when login.defs is missing or lacks the keys.
  const uint64_t uidMin = loginDefsWert(defs, "UID_MIN", 1000);
  const uint64_t uidMax = loginDefsWert(defs, "UID_MAX", 60000);

  std::vector<Benutzer> r;
  std::set<std::string> gesehen;
  std::istringstream ein(liesKlein(ImSystem(wurzel, "/etc/passwd")));
  std::string zeile;
  while (std::getline(ein, zeile)) {
    // name:passwort:uid:gid:gecos:home:shell
    auto f = basis::Teile(zeile, ':');
    // Only lines with exactly seven fields and a name count; lines starting with # are skipped.
    if (f.size() != 7 || f[0].empty() || f[0].front() == '#') continue;
    auto uid = basis::ParseInt(f[2]);
    if (!uid || *uid < 0) continue;
    const auto u = static_cast<uint64_t>(*uid);
    // uid 0 is always kept; other accounts only within the limits, so 999 is dropped with the
    // defaults.
    if (u != 0 && (u < uidMin || u > uidMax)) continue;
    if (!loginShell(f[6])) continue;
    if (f[5].empty() || f[5].front() != '/') continue;
    std::string home = saeubereMit(f[5], '/');
    // A home of "/" would make the whole system a user folder, so such accounts are skipped.
    if (home == "/") continue;
    std::string pfad = ImSystem(wurzel, home);
    struct stat st{};
    // lstat: a home that is a link, or is missing under this root, is not taken.
    if (::lstat(pfad.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Users sharing one home are listed once, as the first of them in passwd order.
    if (!gesehen.insert(pfad).second) continue;
    // The name comes from the last part of the home path, not from the passwd name field.
    r.push_back(Benutzer{home.substr(home.find_last_of('/') + 1), pfad});
  }
  return r;
}

std::vector<std::string> Temp(std::string_view wurzel) {
  std::vector<std::string> k{ImSystem(wurzel, "/tmp"), ImSystem(wurzel, "/var/tmp"),
                             ImSystem(wurzel, "/dev/shm")};
  std::string tmpdir = umgebung("TMPDIR");
  // TMPDIR comes from the running process and is not joined to wurzel; a relative value is
  // ignored.
  if (!tmpdir.empty() && tmpdir.front() == '/') k.push_back(saeubereMit(tmpdir, '/'));
  return vorhandene(k);
}

std::vector<std::string> Benutzerorte(const Benutzer& b) {
  return benutzerOrdner(b, {kDownloads, kDesktop, kDokumente}, {".config/autostart"});
}

std::vector<std::string> Dokumentorte(const Benutzer& b) {
  return benutzerOrdner(b, {kDokumente, kDesktop, kBilder}, {});
}

std::vector<std::string> SystemEchtzeitorte(std::string_view wurzel) {
  return vorhandene({ImSystem(wurzel, "/etc/xdg/autostart"), ImSystem(wurzel, "/tmp"),
                     ImSystem(wurzel, "/var/tmp"), ImSystem(wurzel, "/dev/shm")});
}

std::vector<std::string> VollscanAusnahmen(std::string_view wurzel) {
  // Pseudo systems, runtime folders and the agent's own data are always excluded.
  std::vector<std::string> r{ImSystem(wurzel, "/proc"), ImSystem(wurzel, "/sys"),
                             ImSystem(wurzel, "/dev"), ImSystem(wurzel, "/run"),
                             saeubereMit(Daten(), '/')};
  // A mount under a path already excluded adds nothing.
  auto schonDrin = [&r](const std::string& p) {
    for (const auto& a : r) {
      if (Unter(p, a)) return true;
    }
    return false;
  };
  // Content already reachable through an earlier mount: same device, and
  // the earlier mount's root contains this one's (a bind mount, or the same
  // file system mounted twice). Subvolumes of one device with separate
  // roots (btrfs "/@" and "/@home") are both kept.
  std::vector<Einhaengung> behalten;
  for (const auto& e : LiesMountinfo(liesKlein(ImSystem(wurzel, "/proc/self/mountinfo")))) {
    // Pseudo and remote types are dropped outright and never enter behalten, so they never hide a
    // later mount.
    bool weglassen = PseudoOderEntfernt(e.Typ);
    if (!weglassen) {
      for (const auto& f : behalten) {
        // Example: once device 8:2 with root / is kept, a later 8:2 mount with root /data at /srv
        // is excluded as already reachable.
        if (f.Geraet == e.Geraet && Unter(e.Wurzel, f.Wurzel)) {
          weglassen = true;
          break;
        }
      }
    }
    if (!weglassen) {
      behalten.push_back(e);
      continue;
    }
    std::string ort = ImSystem(wurzel, e.Ort);
    // The root mount is never excluded, even when its type is listed.
    if (saeubereMit(e.Ort, '/') == "/" || schonDrin(ort)) continue;
    r.push_back(ort);
  }
  return r;
}

std::vector<std::string> FesteLaufwerke(std::string_view wurzel) { return {ImSystem(wurzel, "/")}; }

std::vector<Einhaengung> LiesMountinfo(std::string_view text) {
  std::vector<Einhaengung> r;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    auto f = felder(text.substr(i, j - i));
    i = j + 1;
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    if (f.size() < 9) continue;
    // Optional fields start at index 6 and end at the lone "-", which is followed by the type and
    // the source.
    size_t trenner = 6;
    while (trenner < f.size() && f[trenner] != "-") ++trenner;
    // Lines lacking the separator, or lacking a type and source after it, are skipped.
    if (trenner + 2 >= f.size()) continue;
    Einhaengung e;
    e.Geraet = std::string(f[2]);
    e.Wurzel = entschluessele(f[3]);
    e.Ort = entschluessele(f[4]);
    e.Typ = std::string(f[trenner + 1]);
    e.Quelle = entschluessele(f[trenner + 2]);
    // Only absolute mount points are kept.
    if (e.Ort.empty() || e.Ort.front() != '/') continue;
    r.push_back(std::move(e));
  }
  return r;
}

bool PseudoOderEntfernt(std::string_view typ) {
  static const std::set<std::string_view> kTypen{
      // Pseudo file systems: kernel views, no files of their own.
      "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
      "tracefs", "configfs", "fusectl", "pstore", "bpf", "mqueue", "hugetlbfs", "binfmt_misc",
      "autofs", "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs", "nfsd", "fuse.gvfsd-fuse",
      "fuse.portal", "fuse.lxcfs",
      // Remote file systems: scanned on the machine that holds them.
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
      "fuse.glusterfs", "9p", "fuse.sshfs", "sshfs", "davfs", "fuse.davfs", "fuse.rclone",
      "fuse.s3fs", "lustre", "coda", "gfs2", "ocfs2"};
  return kTypen.count(typ) > 0;
}

std::vector<std::pair<std::string, std::string>> LiesUserDirs(std::string_view text,
                                                              std::string_view home) {
  std::vector<std::pair<std::string, std::string>> r;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view z = basis::Trimme(text.substr(i, j - i));
    i = j + 1;
    if (z.empty() || z.front() == '#') continue;
    auto gleich = z.find('=');
    if (gleich == std::string_view::npos) continue;
    std::string schluessel(basis::Trimme(z.substr(0, gleich)));
    std::string_view wert = basis::Trimme(z.substr(gleich + 1));
    // Only double-quoted values are read; unquoted or single-quoted ones are skipped.
    if (wert.size() < 2 || wert.front() != '"' || wert.back() != '"') continue;
    wert = wert.substr(1, wert.size() - 2);
    // The file is shell syntax; a backslash quotes the next character.
    std::string w;
    for (size_t k = 0; k < wert.size(); ++k) {
      // A lone backslash at the end is kept as text.
      if (wert[k] == '\\' && k + 1 < wert.size()) ++k;
      w += wert[k];
    }
    std::string pfad;
    // Only $HOME and a leading $HOME/ are expanded, so "$HOME/Downloads" becomes the home plus
    // /Downloads; other variables and relative values are skipped.
    if (w == "$HOME") {
      pfad = saeubereMit(home, '/');
    } else if (basis::BeginntMit(w, "$HOME/")) {
      pfad = verbinde(home, std::string_view(w).substr(6));
    } else if (!w.empty() && w.front() == '/') {
      pfad = saeubereMit(w, '/');
    } else {
      continue;
    }
    r.emplace_back(std::move(schluessel), std::move(pfad));
  }
  return r;
}

}  // namespace norva::pfade
