// The change-notification facility under the real-time watcher: one watch
// per folder (not recursive) and one stream of events about the entries of
// the watched folders and about the folders themselves.
//
// Linux form: inotify (beobachter_linux.cpp). A watch is taken on a folder
// the caller has opened without following links, so a link anywhere on the
// folder's path cannot send it elsewhere. The same folder watched twice (by
// another name, or again) gives the same `Kennung`.
//
// Threads: `Beobachte` and `Vergiss` may be called from any thread while one
// other thread waits in `Warte`; `Wecke` from any thread at any time. The
// owner destroys the facility only after every caller has returned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"

namespace norva::echtzeit {

// Kinds of change, the bits of `Meldung::Op` and `Aenderung::Op`; several
// may be set.
inline constexpr uint32_t kErstellt = 1;     // created, or moved in under this name
inline constexpr uint32_t kGeschrieben = 2;  // written to, or closed after writing
inline constexpr uint32_t kEntfernt = 4;     // removed
inline constexpr uint32_t kUmbenannt = 8;    // moved away; the path is the old name
inline constexpr uint32_t kAttribute = 16;   // status changed (mode, owner, times)

// A resource of the system is used up: the per-user number of watches
// (ENOSPC from inotify), or descriptors (EMFILE, ENFILE). Wrapped by the
// error that names the folder.
extern const basis::Fehler ErrSystemgrenze;  // "Systemgrenze erreicht"

// One event as the facility delivers it.
struct Meldung {
  int Kennung = -1;        // the watch, as `Beobachte` returned it; -1 with `Ueberlauf`
  std::string Name;        // the entry of the watched folder (one name, no "/");
                           // empty when the event is about the folder itself
  uint32_t Op = 0;         // kinds of change of the entry
  bool Ordner = false;     // the entry is a folder
  bool Weg = false;        // the watched folder itself was moved or removed, or
                           // its watch ended; `Name` is empty
  bool Ueberlauf = false;  // the facility lost events
};

class Beobachter {
 public:
  virtual ~Beobachter() = default;

  // Watches the folder open as `fd` (opened without following links) whose
  // path is `pfad`. Errors wrap ErrSystemgrenze when a resource of the
  // system is used up.
  virtual basis::Resultat<int> Beobachte(int fd, const std::string& pfad) = 0;
  // Drops a watch; unknown or already ended watches are ignored.
  virtual void Vergiss(int kennung) = 0;
  // Waits until events are there and appends them to `aus` (true), or until
  // `Wecke` has been called (false). An error means the facility can no
  // longer deliver events.
  virtual basis::Resultat<bool> Warte(std::vector<Meldung>& aus) = 0;
  // Makes the current and every later `Warte` return false.
  virtual void Wecke() = 0;
};

// The platform's facility. Fails when it cannot be created (inotify_init1).
basis::Resultat<std::unique_ptr<Beobachter>> NeuerBeobachter();

}  // namespace norva::echtzeit
