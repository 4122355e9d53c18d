/*
 * Reads each user's user-dirs.dirs to find a download folder other than the home or "/".
 * Downloadorte keeps the resulting list behind a mutex and looks it up again only once it is older
 * than its validity.
 */
#include "agent/engine/orte.h"

#include "agent/basis/datei.h"
#include "agent/pfade/pfade.h"

namespace norva::engine {

namespace {

// A user-dirs file is a few lines; anything longer is not one.
constexpr size_t kUserDirsGrenze = 64 << 10;

}  // namespace

std::string xdgDownloadOrdner(std::string_view datei, std::string_view home) {
  const std::string heim = pfade::Saeubere(home);
  std::string ergebnis;
  // The last assignment counts, as when the shell reads the file.
  for (const auto& [schluessel, ordner] : pfade::LiesUserDirs(datei, home)) {
    if (schluessel != "XDG_DOWNLOAD_DIR") continue;
    // Assigning the empty string on each match means a later line that names the home clears an
    // earlier folder.
    ergebnis = ordner == heim || ordner == "/" ? std::string() : ordner;
  }
  return ergebnis;
}

std::vector<std::string> DownloadOrdner(std::string_view wurzel) {
  std::vector<std::string> ordner;
  for (const pfade::Benutzer& b : pfade::AlleBenutzer(wurzel)) {
    auto text = basis::LiesDatei(b.Home + "/.config/user-dirs.dirs", kUserDirsGrenze);
    // A missing, unreadable or oversized file skips that user only.
    if (!text.ok()) continue;
    std::string o = xdgDownloadOrdner(*text, b.Home);
    if (!o.empty()) ordner.push_back(std::move(o));
  }
  return ordner;
}

Downloadorte::Downloadorte(std::string wurzel, std::chrono::steady_clock::duration gueltig)
    : wurzel_(std::move(wurzel)), gueltig_(gueltig) {}

std::shared_ptr<const std::vector<std::string>> Downloadorte::Aktuell() const {
  const auto jetzt = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> sperre(mu_);
    // A zero validity is never met, so every call looks the folders up again.
    if (stand_ && jetzt - gesucht_ < gueltig_) return stand_;
  }
  // The lookup runs unlocked, so slow file reads do not block other callers that still hold the
  // old list.
  auto neu = std::make_shared<const std::vector<std::string>>(DownloadOrdner(wurzel_));
  std::lock_guard<std::mutex> sperre(mu_);
  // If two threads both looked up, the one that stores last wins.
  stand_ = neu;
  gesucht_ = jetzt;
  return neu;
}

}  // namespace norva::engine
