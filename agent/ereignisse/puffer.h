// The persistent event buffer: "ereignisse.json" in the data directory.
//
// A `Puffer` keeps the events for the management server in memory, oldest
// first and at most `kMaxEreignisse` (the oldest are dropped silently), and
// in its file, a compact JSON array replaced atomically (mode 0600, flushed
// to disk before the rename, folder flushed after it). Urgent kinds
// ("bedrohung", "ransomware_verdacht") are on disk when `Hinzu` returns and
// fire `Sofort`; every other change schedules one save `kSpeicherVerzug`
// after the first change since the last save, so a burst costs one write.
// A crash loses at most the ordinary events of that delay.
//
// Threads: every method may be called from any thread at the same time.
// `mu_` guards the list and the schedule only; a save copies the list (the
// events themselves are shared, immutable) and writes outside it, under
// `schreibMu_`, so appending never waits for the disk except for an urgent
// event's own save. Saves are serialised and each writes the list as it is
// when that save starts, so the file never goes back to an older content.
// A save finds nothing to do when the list has not changed since the last
// successful one. Write errors are not reported: the events stay in memory
// and the next save writes them again, while the previous file stays intact.
//
// The buffer owns its timer (one thread); the destructor joins it and drops
// a pending delayed save, so the owner calls `Speichern` at stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/basis/json.h"
#include "agent/basis/signal.h"
#include "agent/ereignisse/ereignis.h"
#include "agent/ereignisse/wecker.h"

namespace norva::ereignisse {

// Events kept at most; a file holding more is cut to the newest.
inline constexpr size_t kMaxEreignisse = 5000;
// From the first ordinary change after a save to the delayed save.
inline constexpr std::chrono::milliseconds kSpeicherVerzug{2000};
// The largest buffer file read at start (5000 events of up to about 13 KiB
// each); a larger one counts as damaged.
inline constexpr size_t kMaxDateiBytes = 64u << 20;

// True for the kinds that are saved and signalled at once.
bool Dringend(const std::string& art);

class Puffer {
 public:
  // The buffer with the events read from `pfad`. A missing, unreadable,
  // oversized or undecodable file gives an empty buffer, overwritten at the
  // next save; nothing is reported. `wecker` runs the delayed save (null: a
  // timer thread of the buffer's own).
  static std::unique_ptr<Puffer> Neu(std::string pfad, std::unique_ptr<Wecker> wecker = nullptr);
  ~Puffer();

  Puffer(const Puffer&) = delete;
  Puffer& operator=(const Puffer&) = delete;

  // Appends a new event of kind `art` (fresh id, current UTC time) and
  // returns it. An urgent kind is written to the file before this returns
  // and then fires `Sofort`; any other kind schedules the delayed save.
  Ereignis Hinzu(std::string art, std::map<std::string, basis::Json> daten);
  // Copies of the oldest `n` events (fewer if fewer are kept), oldest first.
  std::vector<Ereignis> Naechste(size_t n) const;
  // Removes the events with these ids; ids not kept (already dropped by the
  // limit, say) are ignored. Schedules the delayed save if any was removed.
  void Gesendet(const std::vector<std::string>& ids);
  // Cancels a scheduled save and writes the file now.
  void Speichern();
  // Fired after an urgent event is on disk; several before one wait wake
  // the waiter once.
  basis::Signal& Sofort() { return sofort_; }

  size_t Anzahl() const;
  // Successful writes of the file since the buffer was made.
  uint64_t Schreibvorgaenge() const { return schreibvorgaenge_.load(); }

 private:
  // One kept event with its JSON text, encoded once when it is added.
  struct Eintrag {
    Ereignis e;
    std::string json;
  };
  using Liste = std::deque<std::shared_ptr<const Eintrag>>;

  Puffer(std::string pfad, std::unique_ptr<Wecker> wecker);

  // Arms the timer unless a save is scheduled already; `mu_` held.
  void spaeterSpeichern();
  // The timer's call for schedule `plan`: saves unless it was cancelled.
  void faellig(uint64_t plan);
  // Writes the current list unless it is on disk already.
  void speichern();

  const std::string pfad_;
  basis::Signal sofort_;

  mutable std::mutex mu_;
  Liste l_;             // oldest first, at most kMaxEreignisse
  uint64_t stand_ = 0;  // counts changes of `l_`
  uint64_t plan_ = 0;   // the scheduled save's number, 0 when none
  uint64_t letzterPlan_ = 0;

  std::mutex schreibMu_;
  std::optional<uint64_t> gespeichert_;  // `stand_` of the last successful write
  std::atomic<uint64_t> schreibvorgaenge_{0};

  std::unique_ptr<Wecker> wecker_;  // reset first in the destructor
};

}  // namespace norva::ereignisse
