/*
 * Searches a proc-style tree for the process that holds the most of the reported paths or their
 * folders. It builds a set of targets, then for each numeric entry except ausser reads the cwd
 * link and every fd link and counts the distinct targets matched. The highest count wins, and a
 * tie at the top names none. The deadline is checked before each process, so a scan cut short
 * still gives a result from what was seen. The winner's name is the base name of its exe link,
 * with comm as the fallback.
 */
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <set>

#include "agent/basis/datei.h"
#include "agent/ransomware/prozess.h"

namespace norva::ransomware {

namespace {

struct OrdnerZu {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Ordner = std::unique_ptr<DIR, OrdnerZu>;

// readlink does not terminate the text. A result that fills the whole buffer may be cut short, so
// it is refused, as are empty and failed reads.
std::optional<std::string> ziel(const std::string& link) {
  char puffer[4096];
  const ssize_t n = ::readlink(link.c_str(), puffer, sizeof(puffer));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(puffer)) return std::nullopt;
  return std::string(puffer, static_cast<size_t>(n));
}

// Only a whole positive decimal name counts, so "self" and other entries are skipped.
std::optional<int64_t> nummer(const char* name) {
  int64_t n = 0;
  const char* ende = name;
  while (*ende) ++ende;
  auto [p, ec] = std::from_chars(name, ende, n);
  if (ec != std::errc() || p != ende || n <= 0) return std::nullopt;
  return n;
}

// "/a/b" gives "/a", "/a" gives "/", and a path without a slash gives an empty string, which is
// not added.
std::string ordnerVon(const std::string& pfad) {
  const size_t s = pfad.rfind('/');
  if (s == std::string::npos) return {};
  return s == 0 ? "/" : pfad.substr(0, s);
}

std::string nameVon(const std::string& proc, int64_t pid) {
  const std::string basis = proc + "/" + std::to_string(pid);
  if (auto exe = ziel(basis + "/exe")) {
    std::string n = *exe;
    // A program deleted while it runs.
    if (n.ends_with(" (deleted)")) n.resize(n.size() - 10);
    const size_t s = n.rfind('/');
    if (s != std::string::npos) n = n.substr(s + 1);
    if (!n.empty()) return n;
  }
  // Reads at most 64 bytes and strips the trailing newline; an empty name makes FindeProzess
  // return nothing.
  if (auto comm = basis::LiesDatei(basis + "/comm", 64)) {
    std::string n = *comm;
    while (!n.empty() && n.back() == '\n') n.pop_back();
    return n;
  }
  return {};
}

}  // namespace

std::optional<Prozess> FindeProzess(const std::string& proc, const std::vector<std::string>& pfade, int64_t ausser,
                                    std::chrono::milliseconds frist) {
  if (proc.empty() || pfade.empty()) return std::nullopt;
  const auto bis = std::chrono::steady_clock::now() + frist;
  std::set<std::string> gesucht(pfade.begin(), pfade.end());
  for (const std::string& p : pfade) {
    // Adds the folders, so a process that holds a folder open or works in it also counts.
    if (std::string o = ordnerVon(p); !o.empty()) gesucht.insert(std::move(o));
  }

  Ordner d(::opendir(proc.c_str()));
  if (!d) return std::nullopt;
  int64_t bester = 0;
  size_t besteZahl = 0;
  bool gleich = false;
  while (dirent* e = ::readdir(d.get())) {
    if (std::chrono::steady_clock::now() > bis) break;
    auto pid = nummer(e->d_name);
    if (!pid || *pid == ausser) continue;
    const std::string basis = proc + "/" + e->d_name;
    // A set of distinct targets, so a file open twice counts once.
    std::set<std::string> gehalten;
    if (auto cwd = ziel(basis + "/cwd"); cwd && gesucht.count(*cwd)) gehalten.insert(*cwd);
    Ordner fds(::opendir((basis + "/fd").c_str()));
    if (fds) {
      while (dirent* f = ::readdir(fds.get())) {
        if (f->d_name[0] == '.') continue;
        auto z = ziel(basis + "/fd/" + f->d_name);
        if (z && gesucht.count(*z)) gehalten.insert(*z);
      }
    }
    if (gehalten.empty()) continue;
    // Only a strictly higher count takes the lead and clears a tie, and an equal count marks one.
    // Example: counts 1 then 1 give a tie and no name; a later 2 names that process.
    if (gehalten.size() > besteZahl) {
      besteZahl = gehalten.size();
      bester = *pid;
      gleich = false;
    } else if (gehalten.size() == besteZahl) {
      gleich = true;
    }
  }
  if (besteZahl == 0 || gleich) return std::nullopt;
  std::string name = nameVon(proc, bester);
  if (name.empty()) return std::nullopt;
  return Prozess{std::move(name), bester};
}

}  // namespace norva::ransomware
