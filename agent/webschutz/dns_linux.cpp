// Flushing the resolver caches that would otherwise keep answering with the
// addresses of domains the new block points away.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/basis/format.h"
#include "agent/basis/text.h"
#include "agent/pfade/pfade.h"
#include "agent/webschutz/webschutz.h"

namespace norva::webschutz {

namespace {

// lstat does not follow links, so any entry at the path counts, even a dangling symlink.
bool vorhanden(const std::string& pfad) {
  struct stat st {};
  return ::lstat(pfad.c_str(), &st) == 0;
}

// The service runs with a small PATH; the resolvers' tools live in sbin.
std::optional<std::string> findeProgramm(const std::string& wurzel, const std::string& name) {
  // The first hit in this order wins, so for example /usr/bin/resolvectl is run before
  // /bin/resolvectl.
  for (const char* ordner : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string p = pfade::ImSystem(wurzel, std::string(ordner) + "/" + name);
    struct stat st {};
    // stat follows links, so a symlink to an executable counts. It must be a regular file with at
    // least one execute bit set.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return p;
  }
  return std::nullopt;
}

void fuehreAus(const DNSUmgebung& u, const std::string& programm, const std::vector<std::string>& args) {
  const ausfuehren::Ergebnis e =
      u.lauf ? u.lauf(kDNSZeitlimit, programm, args) : ausfuehren::Text(kDNSZeitlimit, programm, args);
  // Results are never passed back to the caller. Without a log they are dropped.
  if (!u.log) return;
  std::string befehl = programm;
  for (const std::string& a : args) befehl += " " + a;
  // Three outcomes are logged: the program could not run, it ended with a nonzero code (with its
  // trimmed output), or it succeeded.
  if (e.Fehler) {
    u.log(basis::Format("DNS-Cache leeren: %s: %w", befehl, *e.Fehler));
  } else if (e.Exitcode != 0) {
    u.log(
        basis::Format("DNS-Cache leeren: %s: Exitcode %d: %s", befehl, e.Exitcode, basis::Trimme(e.Ausgabe)));
  } else {
    u.log(basis::Format("DNS-Cache geleert: %s", befehl));
  }
}

}  // namespace

// The two resolvers are handled independently. Each is flushed only when both its runtime marker
// and its program are found under u.wurzel.
void DNSLeeren(const DNSUmgebung& u) {
  if (vorhanden(pfade::ImSystem(u.wurzel, "/run/systemd/resolve"))) {
    if (auto p = findeProgramm(u.wurzel, "resolvectl")) fuehreAus(u, *p, {"flush-caches"});
  }
  if (vorhanden(pfade::ImSystem(u.wurzel, "/run/nscd/socket")) ||
      vorhanden(pfade::ImSystem(u.wurzel, "/var/run/nscd/socket"))) {
    if (auto p = findeProgramm(u.wurzel, "nscd")) fuehreAus(u, *p, {"-i", "hosts"});
  }
}

}  // namespace norva::webschutz
