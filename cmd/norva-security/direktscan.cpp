#include <dirent.h>
#include <sys/stat.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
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

namespace {

// Workers for the direct scan: the processors this process may run on.
unsigned arbeiterZahl() {
  cpu_set_t menge;
  CPU_ZERO(&menge);
  if (::sched_getaffinity(0, sizeof menge, &menge) == 0) {
    int n = CPU_COUNT(&menge);
    if (n > 0) return static_cast<unsigned>(std::min(n, 64));
  }
  return 1;
}

// Files are checked in blocks: the walk collects a block in order, the
// workers check it in parallel, and the lines are printed in walk order, so
// the output is exactly that of a sequential scan.
constexpr size_t kBlock = 256;

}  // namespace

int DirektScan(const std::vector<std::string>& pfade, Umgebung& u) {
  auto eng = engine::Engine::Neu(nullptr);
  if (auto satz = LadeSatz()) eng->SetzeSatz(std::move(satz));
  const unsigned arbeiter = arbeiterZahl();

  int64_t dateien = 0, funde = 0;
  const basis::Kontext pruefung = basis::Kontext::Hintergrund();
  std::vector<std::string> block;
  std::vector<std::string> zeilen;

  auto pruefeBlock = [&] {
    zeilen.assign(block.size(), std::string());
    auto pruefeEine = [&](size_t i) {
      engine::Ergebnis r = eng->PruefeDatei(pruefung, block[i]);
      if (r.Erkennung_) {
        zeilen[i] = block[i] + ": " + r.Erkennung_->Name + " " + basis::JsonKompakt(r.Erkennung_->AlsJson()) + "\n";
      }
    };
    if (arbeiter <= 1 || block.size() <= 1) {
      for (size_t i = 0; i < block.size(); ++i) pruefeEine(i);
    } else {
      std::atomic<size_t> naechste{0};
      std::vector<std::jthread> faeden;
      const unsigned n = static_cast<unsigned>(std::min<size_t>(arbeiter, block.size()));
      for (unsigned k = 0; k < n; ++k) {
        faeden.emplace_back([&] {
          for (size_t i; (i = naechste.fetch_add(1)) < block.size();) pruefeEine(i);
        });
      }
    }  // the jthreads are joined here
    for (const std::string& z : zeilen) {
      if (z.empty()) continue;
      ++funde;
      u.aus << z;
    }
    dateien += static_cast<int64_t>(block.size());
    block.clear();
  };

  for (const std::string& p : pfade) {
    GeheBaum(p, [&](const std::string& datei) {
      if (u.ctx.Beendet()) return false;
      block.push_back(datei);
      if (block.size() >= kBlock) pruefeBlock();
      return true;
    });
    if (u.ctx.Beendet()) break;
  }
  if (!u.ctx.Beendet()) pruefeBlock();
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
