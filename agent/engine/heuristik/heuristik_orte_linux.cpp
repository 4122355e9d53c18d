// The users' download folders on Linux: XDG_DOWNLOAD_DIR from
// ~/.config/user-dirs.dirs of every folder in /home, of /root and of $HOME.
// The answer is kept for five minutes so that a scan does not read these
// files once per executable.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "agent/basis/datei.h"
#include "agent/engine/heuristik/heuristik.h"

namespace norva::engine::heuristik {

namespace {

void ausHome(const std::string& home, std::vector<std::string>& ziel) {
  auto text = basis::LiesDatei(home + "/.config/user-dirs.dirs", 64 << 10);
  if (!text.ok()) return;
  std::string ordner = xdgDownloadOrdner(*text, home);
  if (!ordner.empty()) ziel.push_back(std::move(ordner));
}

std::vector<std::string> suche() {
  std::vector<std::string> homes = {"/root"};
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') homes.emplace_back(h);
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/home"), closedir);
  if (d) {
    while (const dirent* e = readdir(d.get())) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      homes.push_back("/home/" + n);
    }
  }
  std::vector<std::string> ordner;
  for (const std::string& h : homes) ausHome(h, ordner);
  return ordner;
}

}  // namespace

std::vector<std::string> downloadOrdner() {
  static std::mutex mu;
  static std::vector<std::string> stand;
  static std::chrono::steady_clock::time_point zuletzt;
  static bool gesucht = false;
  std::lock_guard<std::mutex> sperre(mu);
  const auto jetzt = std::chrono::steady_clock::now();
  if (!gesucht || jetzt - zuletzt > std::chrono::minutes(5)) {
    stand = suche();
    zuletzt = jetzt;
    gesucht = true;
  }
  return stand;
}

}  // namespace norva::engine::heuristik
