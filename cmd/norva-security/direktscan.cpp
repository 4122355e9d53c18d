#include <dirent.h>
#include <sys/stat.h>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// The walk hands files to the workers through a window of at most
// kFenster files in walk order; each result is printed as soon as every file
// before it is done, so the output is exactly that of a sequential scan and
// one slow file holds up the printing, not the workers. The worker that
// finishes the file at the head prints; a walk that filled the window waits
// until kNachschub places are free, so it is woken once per batch of files,
// not once per file.
constexpr size_t kFenster = 1024;
constexpr size_t kNachschub = 256;

struct Eintrag {
  std::string pfad;
  std::string zeile;  // the detection line, empty if nothing was found
  bool fertig = false;
};

}  // namespace

int DirektScan(const std::vector<std::string>& pfade, Umgebung& u) {
  auto eng = engine::Engine::Neu(nullptr);
  if (auto satz = LadeSatz()) eng->SetzeSatz(std::move(satz));
  const unsigned arbeiter = arbeiterZahl();

  int64_t dateien = 0, funde = 0;
  const basis::Kontext pruefung = basis::Kontext::Hintergrund();
  auto pruefe = [&](const std::string& pfad) {
    engine::Ergebnis r = eng->PruefeDatei(pruefung, pfad);
    if (!r.Erkennung_) return std::string();
    return pfad + ": " + r.Erkennung_->Name + " " + basis::JsonKompakt(r.Erkennung_->AlsJson()) + "\n";
  };
  auto gib = [&](const std::string& zeile) {
    ++dateien;
    if (zeile.empty()) return;
    ++funde;
    u.aus << zeile;
  };

  if (arbeiter <= 1) {
    for (const std::string& p : pfade) {
      GeheBaum(p, [&](const std::string& datei) {
        if (u.ctx.Beendet()) return false;
        gib(pruefe(datei));
        return true;
      });
      if (u.ctx.Beendet()) break;
    }
  } else {
    std::mutex mu;
    std::condition_variable arbeitDa, ergebnisDa;
    std::deque<Eintrag> fenster;
    size_t kopfNr = 0;     // walk number of fenster.front()
    size_t naechste = 0;   // next walk number to hand out
    bool schluss = false;  // no more files come (walk done or cancelled)
    bool wegWartet = false;  // the walk waits for room or for the end
    // Prints the finished files at the head of the window and wakes the
    // walk when it can go on; `mu` is held.
    auto gibFertige = [&] {
      while (!fenster.empty() && fenster.front().fertig) {
        gib(fenster.front().zeile);
        fenster.pop_front();
        ++kopfNr;
      }
      if (wegWartet && (fenster.size() + kNachschub <= kFenster || fenster.empty())) ergebnisDa.notify_one();
    };
    std::vector<std::jthread> faeden;
    for (unsigned k = 0; k < arbeiter; ++k) {
      faeden.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mu);
        for (;;) {
          arbeitDa.wait(lock, [&] { return naechste < kopfNr + fenster.size() || schluss; });
          if (naechste >= kopfNr + fenster.size()) return;  // nothing left and nothing comes
          const size_t nr = naechste++;
          const std::string pfad = fenster[nr - kopfNr].pfad;
          lock.unlock();
          std::string zeile = pruefe(pfad);
          lock.lock();
          Eintrag& e = fenster[nr - kopfNr];
          e.zeile = std::move(zeile);
          e.fertig = true;
          if (nr == kopfNr) gibFertige();
        }
      });
    }
    for (const std::string& p : pfade) {
      GeheBaum(p, [&](const std::string& datei) {
        if (u.ctx.Beendet()) return false;
        std::unique_lock<std::mutex> lock(mu);
        if (fenster.size() >= kFenster) {
          wegWartet = true;
          ergebnisDa.wait(lock, [&] { return fenster.size() + kNachschub <= kFenster; });
          wegWartet = false;
        }
        fenster.push_back(Eintrag{datei, {}, false});
        arbeitDa.notify_one();
        return true;
      });
      if (u.ctx.Beendet()) break;
    }
    {
      std::unique_lock<std::mutex> lock(mu);
      // Cancelled: files not yet handed out are dropped, the ones being
      // checked are finished and printed.
      if (u.ctx.Beendet()) fenster.resize(naechste - kopfNr);
      schluss = true;
      arbeitDa.notify_all();
      gibFertige();  // the files dropped may have been all that held the head
      wegWartet = true;
      ergebnisDa.wait(lock, [&] { return fenster.empty(); });
      wegWartet = false;
    }
    faeden.clear();  // joins the workers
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
