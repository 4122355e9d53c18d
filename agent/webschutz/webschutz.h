// Web protection: known malicious domains pointed at 0.0.0.0 through a block
// in the hosts file that this program alone manages.
//
// The block, each line ended by the platform's line end (LF on Linux, CR LF
// for the Windows layer):
//   # >>> Norva Security (automatisch verwaltet, bitte nicht bearbeiten)
//   0.0.0.0 <domain>            one line per domain, in list order
//   # <<< Norva Security
// A line opens or closes the block when, with surrounding white space
// removed, it begins with the first 20 characters of those marker lines;
// whatever follows them does not matter.
//
// Everything outside the block stays byte for byte as it was, line ends,
// NUL bytes and a missing final line break included. Only when the block is
// appended to content without a final line break is one line end added
// before it, and that one stays when the block is removed again.
//
// Threads: the pure functions may be called from anywhere. `Schreibe` calls
// are serialised process-wide (they share one temporary file per hosts
// file); `DNSLeeren` blocks for at most 15 s per program it runs.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/basis/fehler.h"
#include "agent/webschutz/dateiaufrufe.h"

namespace norva::webschutz {

inline constexpr std::string_view kStartZeile =
    "# >>> Norva Security (automatisch verwaltet, bitte nicht bearbeiten)";
inline constexpr std::string_view kEndZeile = "# <<< Norva Security";
// What a trimmed line must begin with to open or close the block.
inline constexpr std::string_view kStartMarke = kStartZeile.substr(0, 20);
inline constexpr std::string_view kEndMarke = kEndZeile.substr(0, 20);
// The line end this build writes into the hosts file.
inline constexpr std::string_view kZeilenende = "\n";

// The management server the program talks to when no other is configured,
// fixed at build time (the build setting NORVA_SERVER_URL). Its registered
// domain is never blocked.
extern const std::string_view kStandardServerURL;

// The registered domain of kStandardServerURL's host: its last two labels
// ("norva-security.invalid" for the default setting). Two labels are right
// for such a host; a host under a public suffix of two labels (co.uk) would
// need a third.
std::string_view ServerDomain();

// The 14 names that are never blocked, nor any subdomain of them, in this
// order: "localhost", ServerDomain(), then the domains of Microsoft,
// Windows, Windows Update, Apple, iCloud, Google, Google APIs, Debian,
// Ubuntu, Fedora, GitHub and Cloudflare.
const std::array<std::string_view, 14>& NieGesperrt();
// True if `d` is one of NieGesperrt() or ends in "." followed by one.
bool NieSperren(std::string_view d);

// A domain list line (without its line end) longer than 1 MiB.
extern const basis::Fehler ErrZeileZuLang;  // "Zeile länger als 1 MiB"

inline constexpr size_t kHoechsteZeile = size_t{1} << 20;
// A hosts file larger than this is refused rather than rewritten.
inline constexpr size_t kHoechsteHostsDatei = size_t{64} << 20;

// True if `d` is acceptable in the block: 4 to 253 bytes with at least one
// ".", none at either end; not an IPv4 or IPv6 address; every label 1 to 63
// bytes of a-z, 0-9, "-" and "_", with no "-" at either end. Upper case and
// anything outside ASCII make it invalid.
bool GueltigeDomain(std::string_view d);
// GueltigeDomain(d) && !NieSperren(d): what may go into the block.
bool Sperrbar(std::string_view d);

// Reads a domain list (outside input: the signature set's "domains.txt").
// Per line, with LF, CR LF or a lone CR as line end: surrounding white space
// is removed, the rest lower-cased (ASCII); empty lines and lines beginning
// with "#" are skipped; only the text up to the first space or tab counts.
// Invalid domains, never-blocked ones and repeats are skipped. Returns the
// accepted domains in file order, at most `hoechstens` (0 gives none); the
// rest of the file is not read once that many are taken.
//
// Fails when the file cannot be opened (ErrNichtVorhanden when missing), is
// not a regular file (ErrKeineRegulaereDatei; opened with O_NONBLOCK so a
// FIFO never blocks), cannot be read, or holds a line longer than 1 MiB
// before `hoechstens` domains are taken (ErrZeileZuLang). On failure the
// domains read so far are dropped: the caller leaves the hosts file alone.
basis::Resultat<std::vector<std::string>> LeseDomains(const std::string& pfad, size_t hoechstens);

// `inhalt` with the managed block removed. Lines end after each "\n" and
// keep their own line end; marker lines are dropped, and so is every line
// between a start and an end marker. A start marker without an end marker
// drops everything after it. Content without a block comes back unchanged.
std::string OhneBlock(std::string_view inhalt);

// The managed block for `domains` in the given order, every line ended by
// `zeilenende` ("\n" on Linux, "\r\n" for Windows). The domains are written
// as given; NeuerInhalt passes only Sperrbar ones.
std::string Block(const std::vector<std::string>& domains, std::string_view zeilenende);

// What `Schreibe` makes of the hosts content `inhalt`: OhneBlock(inhalt),
// and when any of `domains` is Sperrbar, `zeilenende` if that content is
// not empty and does not end in "\n", then the block of the Sperrbar ones
// in their order. The others are left out: the list normally comes from
// LeseDomains, which has dropped them already, but whatever a caller
// passes, no line break or never-blocked name reaches the hosts file.
// Applying it twice changes nothing more.
std::string NeuerInhalt(std::string_view inhalt, const std::vector<std::string>& domains,
                        std::string_view zeilenende);

// Outcome of `Schreibe`: whether the hosts file's bytes changed, and an
// error. Both may be set: the direct write failed and the old content could
// not be written back either.
struct Geschrieben {
  bool geaendert = false;
  std::optional<basis::Fehler> fehler;
};

// Writes the block of `domains` into the hosts file `hosts` (an empty list,
// or one without a Sperrbar domain, removes the block). `sicherung` is the
// backup path ("hosts.sicherung" in the data directory), empty for none.
//
//   1. Read `hosts` (O_NONBLOCK; not a regular file is an error; a missing
//      file counts as empty). A read error: nothing changed, the error.
//   2. New content = NeuerInhalt(old, domains, kZeilenende). Same bytes as
//      now: nothing changed, no error (nothing is written).
//   3. Backup: if `sicherung` is set and nothing exists there, the old
//      content without the block is written to it (SchreibeAtomar, folders
//      created); an existing backup is never replaced. Errors are ignored.
//   4. Temporary route: "<hosts>.kovra-neu" created exclusively without
//      following links (a stale one removed first), given the hosts file's
//      permission bits (0644 when it is new), written, flushed, closed,
//      renamed over `hosts`, and the folder flushed. Any failure up to and
//      including closing removes the temporary file and returns the error
//      with nothing changed; the hosts file is not touched.
//   5. Only when the rename failed (EBUSY on a bind-mounted hosts file, as
//      in containers) is the new content written into `hosts` in place:
//      from offset 0 over the old bytes, then cut to the new length, then
//      flushed; the file is never truncated first. If that fails, the old
//      content is written back the same way: nothing changed, the error.
//      If writing back fails too: changed, with the error.
//
// `io` is the seam to the file system; tests pass one that fails a step.
Geschrieben Schreibe(const std::string& hosts, const std::string& sicherung,
                     const std::vector<std::string>& domains, Dateiaufrufe& io = Systemaufrufe());

// How `DNSLeeren` looks at and acts on the system. The defaults are the
// running system; tests pass a fixture tree and a fake runner.
struct DNSUmgebung {
  // The folder that stands for "/" when looking for the resolvers' run
  // folders and their programs.
  std::string wurzel = "/";
  // Runs a program with a time limit (empty: ausfuehren::Text).
  std::function<ausfuehren::Ergebnis(basis::Uhr::duration, const std::string&,
                                     const std::vector<std::string>&)>
      lauf;
  // Receives one line per program run (empty: dropped).
  std::function<void(const std::string&)> log;
};

inline constexpr std::chrono::seconds kDNSZeitlimit{15};

// Flushes the local resolver caches after the hosts file changed. Linux:
// "resolvectl flush-caches" when systemd-resolved is active (its folder
// /run/systemd/resolve exists) and resolvectl is installed, and
// "nscd -i hosts" when nscd runs (its socket exists) and nscd is installed;
// each with a limit of 15 s. Programs are looked for in /usr/local/sbin,
// /usr/local/bin, /usr/sbin, /usr/bin, /sbin and /bin. Neither is needed:
// what is missing is skipped, and outcomes are only logged.
void DNSLeeren(const DNSUmgebung& u = {});

}  // namespace norva::webschutz
