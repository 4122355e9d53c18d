#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "agent/basis/format.h"
#include "agent/basis/json.h"
#include "agent/engine/engine.h"
#include "cmd/norva-security/befehle.h"
#include "cmd/norva-security/satz.h"
#include "agent/i18n/sprache.h"

namespace norva::cmd {

using i18n::W;

namespace {

// Returns false if the walk must stop.
bool gehe(const std::string& pfad, const std::function<bool(const std::string&)>& besuche) {
  struct stat st{};
  if (::lstat(pfad.c_str(), &st) != 0) return true;
  if (S_ISREG(st.st_mode)) return besuche(pfad);
  if (!S_ISDIR(st.st_mode)) return true;
  std::vector<std::string> namen;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(pfad.c_str()), ::closedir);
    if (!d) return true;
    while (struct dirent* e = ::readdir(d.get())) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      namen.emplace_back(e->d_name);
    }
  }
  std::sort(namen.begin(), namen.end());
  const std::string vorne = (!pfad.empty() && pfad.back() == '/') ? pfad : pfad + "/";
  for (const std::string& n : namen) {
    if (!gehe(vorne + n, besuche)) return false;
  }
  return true;
}

}  // namespace

void GeheBaum(const std::string& wurzel, const std::function<bool(const std::string&)>& besuche) {
  gehe(wurzel, besuche);
}

int DirektScan(const std::vector<std::string>& pfade, Umgebung& u) {
  auto eng = engine::Engine::Neu(nullptr);
  if (auto satz = LadeSatz()) eng->SetzeSatz(std::move(satz));

  int64_t dateien = 0, funde = 0;
  const basis::Kontext pruefung = basis::Kontext::Hintergrund();
  for (const std::string& p : pfade) {
    GeheBaum(p, [&](const std::string& datei) {
      if (u.ctx.Beendet()) return false;
      ++dateien;
      engine::Ergebnis r = eng->PruefeDatei(pruefung, datei);
      if (r.Erkennung_) {
        ++funde;
        u.aus << datei << ": " << r.Erkennung_->Name << " " << basis::JsonKompakt(r.Erkennung_->AlsJson())
              << "\n";
      }
      return true;
    });
    if (u.ctx.Beendet()) break;
  }
  u.aus << basis::Format("%d %s, %d %s (%s)", dateien, W("Dateien", "files"), funde, W("Funde", "detections"),
                         W("ohne Dienst: nur gemeldet", "without service: report only"))
        << "\n";
  u.aus.flush();
  if (u.ctx.Beendet()) {
    u.err << W("Fehler: ", "Error: ") << W("abgebrochen", "cancelled") << "\n";
    return 1;
  }
  return funde > 0 ? 1 : 0;
}

}  // namespace norva::cmd
