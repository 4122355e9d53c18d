// The users' download folders, which the facade hands to the heuristics
// for the finding "unsigned program in a download folder". Folders named
// "Downloads" are known to the heuristics by name; this finds the others
// (a localised name, a folder elsewhere).
//
// The users are those of agent/pfade (`pfade::AlleBenutzer`); each user's
// download folder is the one ~/.config/user-dirs.dirs names, read with
// `pfade::LiesUserDirs`. A folder that is the home itself marks nothing.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norva::engine {

// The download folder named in the text of a user-dirs.dirs file
// (XDG_DOWNLOAD_DIR="$HOME/…" or an absolute path), with $HOME replaced by
// `home`; empty when the file names none, or names the home itself.
std::string xdgDownloadOrdner(std::string_view datei, std::string_view home);

// Every user's download folder, for the system under `wurzel` (the folder
// that stands for "/"; tests pass a fixture tree). Users without one are
// left out; nothing fails.
std::vector<std::string> DownloadOrdner(std::string_view wurzel = "/");

// The folders as one engine keeps them: looked up on first use, and again
// on the first use once `gueltig` has passed, so that a scan does not read
// the users' files once per file. Safe from any number of threads; the
// lookup runs outside the lock (two threads may both look up once the
// folders are stale, and the later answer stays).
class Downloadorte {
 public:
  explicit Downloadorte(std::string wurzel = "/",
                        std::chrono::steady_clock::duration gueltig = std::chrono::minutes(5));
  Downloadorte(const Downloadorte&) = delete;
  Downloadorte& operator=(const Downloadorte&) = delete;

  std::shared_ptr<const std::vector<std::string>> Aktuell() const;

 private:
  const std::string wurzel_;
  const std::chrono::steady_clock::duration gueltig_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const std::vector<std::string>> stand_;  // nullptr until the first lookup
  mutable std::chrono::steady_clock::time_point gesucht_;          // when `stand_` was looked up
};

}  // namespace norva::engine
