// The real-time file watcher: change notifications on a bounded set of
// folders, and the files that changed there, handed on once they have
// stopped changing.
//
// A `Waechter` watches the locations given to `Start` and their subfolders
// down to each location's depth, one watch per folder. Every raw change
// reaches `aenderung`. A created or written file becomes pending and is
// handed to `bereit` once it has matured: `ruhe` after its latest event, two
// looks 500 ms apart find the same size and modification time. A file that
// keeps changing is handed on after 180 s pending all the same, and becomes
// pending afresh with its next event. A folder that appears in a watched
// folder is watched as far as its parent's depth allows, and every file in
// its tree becomes pending, so a folder moved or unpacked in is checked
// whole, also below the watched levels.
//
// Which subfolders are watched: below a location, a folder whose name is in
// the ignore table (`Uebergangen`, regeln.h) or begins with a dot is not
// entered; in a location itself only names of the table are passed over,
// and only when the location's depth is over 1 (a profile watched with
// depth 1 still has its "AppData" and dot folders watched, but nothing
// below them). All locations' own folders are watched before any subfolder,
// so the folder limit cannot leave a location unwatched. A folder reached
// again with a greater depth keeps its one watch and counts once.
//
// Names are bytes: paths reach the callbacks as the file system spells them
// (line feeds, "|", invalid UTF-8). A path is never reported under the name
// of a folder that was moved or removed: when such a move or removal is
// seen, the folder's watch and all watches below it are dropped, and a
// folder moved in is watched afresh under its new name. (A rename above a
// location, which no watch sees, is the exception.)
//
// The watcher opens no file: its looks at a file take the status of the
// path without following links, a pending path that is not a regular file
// (a FIFO, a link, a socket) is dropped, and folders are opened with
// O_NOFOLLOW|O_NONBLOCK from their parent. FIFOs and links never block it,
// and a folder swapped for a link is never watched.
//
// Tasks: a running watcher has three tasks — the event task (reads the
// notifications, calls `aenderung`), the maturation task (a round every
// 500 ms; calls `ausschluss` and `bereit`, one file after the other) and the
// walker (watches new folders and walks their trees; calls `ausschluss`).
// `Start` itself watches the locations before it returns. `Stop` cancels the
// context handed to `bereit` and joins all three tasks: nothing the watcher
// started runs after `Stop` returns.
//
// Locks: no callback is called with the watcher's lock held. Callbacks may
// call `Grenze`, `Laeuft` and `Beobachtet`, never `Start` or `Stop` (those
// wait for the tasks the callback runs in). `Start` and `Stop` may be called
// from any thread; they are serialised.
//
// Bounds, each of which sets `Grenze` until the next `Start` when reached:
// watched folders (`Optionen::maxOrdner`), pending files (`maxOffen`), new
// folders waiting for the walker (`maxNeueOrdner`), and the system's own
// limits (watches per user, descriptors). Notifications the system lost
// (a queue overflow) are ignored and logged at most once a minute.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"
#include "agent/basis/zeit.h"
#include "agent/echtzeit/beobachter.h"

namespace norva::echtzeit {

// `Start` on a running watcher.
extern const basis::Fehler ErrLaeuftSchon;  // "Echtzeitwächter läuft bereits"

// A location to watch.
struct Ort {
  std::string Pfad;  // folder to watch
  int Tiefe = 0;     // levels of subfolders below `Pfad` watched as well; 0 = the folder only
};

// One raw change event.
struct Aenderung {
  std::string Pfad;         // full path the event is about
  uint32_t Op = 0;          // kinds of change (kErstellt …, beobachter.h)
  basis::Zeitpunkt Zeit{};  // when the watcher received the event
};

// The clock of the maturation rounds. Tests put in a hand-driven one.
class Zeitquelle {
 public:
  virtual ~Zeitquelle() = default;
  virtual basis::Uhr::time_point Jetzt() = 0;
  // Waits `dauer` or until `ctx` ends; false if it ended.
  virtual bool Warte(const basis::Kontext& ctx, basis::Uhr::duration dauer) = 0;
};

struct Optionen {
  // Most folders watched at once; further folders are not watched. The
  // benchmark raises it.
  int maxOrdner = 3000;
  // Most pending files; changes to further files are not followed.
  size_t maxOffen = 50000;
  // Most new folders waiting for the walker; further ones are not watched.
  size_t maxNeueOrdner = 1024;
  // Receives the watcher's log lines (lost notifications, limits reached,
  // a facility that stopped delivering); may be empty.
  std::function<void(const std::string&)> log;
  // Creates the notification facility at each `Start`; empty: the
  // platform's (`NeuerBeobachter`).
  std::function<basis::Resultat<std::unique_ptr<Beobachter>>()> beobachter;
  // The clock of the maturation; empty: the steady clock.
  std::shared_ptr<Zeitquelle> uhr;
};

class Waechter {
 public:
  // A matured file. Runs in the maturation task, one file after the other,
  // and may take long; `ctx` ends when `Stop` is called.
  using Bereit = std::function<void(const basis::Kontext& ctx, const std::string& pfad)>;
  // Every raw event, from the event task; must return at once. May be empty.
  using AenderungFn = std::function<void(const Aenderung&)>;
  // Whether a folder or file is excluded; such folders are not watched or
  // walked and such files not handed on. May be empty.
  using Ausschluss = std::function<bool(const std::string& pfad)>;

  // `ruhe`: how long after its latest event a file is left alone (the agent
  // passes 1.5 s).
  Waechter(Bereit bereit, AenderungFn aenderung, Ausschluss ausschluss, std::chrono::milliseconds ruhe,
           Optionen o = {});
  ~Waechter();  // Stop()
  Waechter(const Waechter&) = delete;
  Waechter& operator=(const Waechter&) = delete;

  // Creates the facility (its error is returned, and the watcher stays
  // stopped), watches the locations in order and starts the tasks.
  // Locations that do not exist or are links are passed over. Begins with
  // no pending files and `Grenze` false.
  basis::Status Start(const std::vector<Ort>& orte);
  // Cancels `bereit`'s context, joins every task and closes the facility.
  // Does nothing on a stopped watcher.
  void Stop();

  // Whether a limit was reached since the last `Start`.
  bool Grenze() const { return grenze_.load(); }
  bool Laeuft() const { return laeuft_.load(); }
  // The number of folders watched now.
  size_t Beobachtet() const { return beobachtet_.load(); }

 private:
  class Lauf;

  const Bereit bereit_;
  const AenderungFn aenderung_;
  const Ausschluss ausschluss_;
  const std::chrono::milliseconds ruhe_;
  const Optionen opt_;

  std::mutex steuer_;           // serialises Start and Stop
  std::unique_ptr<Lauf> lauf_;  // the running watcher; guarded by steuer_
  std::atomic<bool> laeuft_{false};
  std::atomic<bool> grenze_{false};
  std::atomic<size_t> beobachtet_{0};
};

}  // namespace norva::echtzeit
