// Ransomware protection: decoy files and mass-change detection.
//
// A `Waechter` lays out a hidden decoy file in every protected folder and
// raises the suspicion "koeder" as soon as one is changed, renamed or
// replaced. It also judges every file written in those folders by its first
// 64 KiB; when 25 different files turn into high-entropy data of no known
// format within 30 seconds it raises "massenaenderung" (at most once in 300
// seconds). It sees changes only through `Aenderung`, which the real-time
// watcher's raw events reach, and reports through the `melden` callback.
//
// Threads: `Aenderung` may be called from any thread and never blocks (it
// takes the lock for a few map look-ups and queues work). One worker thread,
// started by `Start` and joined by `Stop`, does all reading, hashing,
// writing of decoys, the look for the suspected process and the calls of
// `melden`; `melden` is never called with the lock held and never from
// `Aenderung`'s caller. `Start`, `Stop` and `KoederEntfernen` are serialised
// among themselves; `melden` must not call them.
//
// Users own the protected folders, so everything found there is hostile:
// decoy work goes through one folder handle reached without following
// users' links (see quarantaene/ort.h), a decoy place holding anything but
// a regular file with one link counts as a changed decoy and is replaced by
// a fresh file of root's making, and no read waits on a FIFO or reads more
// than it needs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/basis/kontext.h"

namespace norva::ransomware {

// The decoy's name in every protected folder. The leading dot hides it.
inline constexpr std::string_view kKoederName = ".!Norva-Security-Koeder.docx";

// Length of the sliding window of suspicious writes.
inline constexpr std::chrono::seconds kFenster{30};
// Distinct files in the window that raise a mass-change suspicion.
inline constexpr size_t kSchwelle = 25;
// Least distance between two mass-change suspicions.
inline constexpr std::chrono::seconds kPause{300};
// Paths reported with a mass-change suspicion at most.
inline constexpr size_t kMaxPfade = 20;
// Entries of the work queue; further changes are dropped.
inline constexpr size_t kQueueGroesse = 2048;

// A suspected process.
struct Prozess {
  std::string Name;  // "name": the program's file name
  int64_t PID = 0;   // "pid"
};

// A suspicion, as `melden` receives it.
struct Verdacht {
  std::vector<std::string> Pfade;  // the decoy, or up to 20 paths of the window
  int64_t Anzahl = 0;              // files affected (1 for a decoy)
  int64_t ZeitraumS = 1;           // time span in seconds, at least 1
  std::string Grund;               // "koeder" or "massenaenderung"
  std::optional<ransomware::Prozess> Prozess;
};

// What the worker has done since `Start` (for the benchmark).
struct Statistik {
  uint64_t Verworfen = 0;  // changes dropped because the queue was full
  uint64_t Beurteilt = 0;  // changed files judged
  uint64_t Geprueft = 0;   // decoy checks done
  int64_t CpuNs = 0;       // the worker's processor time
};

struct Optionen {
  // The clock of the window and of the pause between suspicions; empty:
  // the steady clock. Tests drive it by hand.
  std::function<basis::Uhr::time_point()> uhr;
  // How long after it was queued a changed file is judged, and a decoy
  // checked (writes of a burst settle first). They count from the moment
  // of queueing, so a backlog is worked off without waiting again.
  std::chrono::milliseconds verzoegerungDatei{200};
  std::chrono::milliseconds verzoegerungKoeder{300};
  // How long after a decoy was deleted or renamed all decoys are laid out
  // again.
  std::chrono::milliseconds wiederAnlegen{10000};
  // Where the processes are looked up ("/proc"); empty: none are.
  std::string proc = "/proc";
  // How long the look for the suspected process may take at most.
  std::chrono::milliseconds prozessFrist{2000};
};

class Waechter {
 public:
  using Melden = std::function<void(const Verdacht&)>;

  // `statePfad`: the decoy list, "koeder.json" in the data directory.
  Waechter(std::string statePfad, Melden melden, Optionen o = {});
  ~Waechter();  // Stop(false)
  Waechter(const Waechter&) = delete;
  Waechter& operator=(const Waechter&) = delete;

  // Remembers the folders, lays out the decoys (an intact one is kept, any
  // other is rewritten without a suspicion), saves the decoy list and
  // starts the worker. A running watcher is stopped first (decoys kept).
  void Start(const std::vector<std::string>& ordner);
  // Ends and joins the worker and a pending re-creation; with
  // `koederEntfernen` the decoys and the decoy list are removed.
  void Stop(bool koederEntfernen);
  // One raw change: written (created or written), renamed (the old name),
  // removed. Never blocks; does nothing while stopped.
  void Aenderung(const std::string& pfad, bool geschrieben, bool umbenannt, bool entfernt);
  // Removes every decoy known now or listed in the decoy list (only paths
  // whose last element is the decoy name), then the list itself. Works
  // without `Start` (uninstallation).
  void KoederEntfernen();

  Statistik Stand() const;

 private:
  struct Eintrag {
    char art;  // 'K' check a decoy, 'A' judge a changed file
    std::string pfad;
    basis::Uhr::time_point faellig;
  };
  struct Schreiben {
    std::string pfad;
    basis::Uhr::time_point zeit;
  };

  basis::Uhr::time_point jetzt() const;
  void koederAnlegen();
  void speichern(const std::vector<std::string>& pfade);
  void arbeiter();
  void pruefeKoeder(const std::string& pfad);
  void zaehle(const std::string& pfad);
  void alarm(Verdacht v);
  bool stelle(char art, const std::string& pfad, std::chrono::milliseconds verzoegerung);  // under mu_
  void alarmStellen(const std::string& pfad);                                               // under mu_

  const std::string statePfad_;
  const Melden melden_;
  const Optionen opt_;
  const std::string inhalt_;  // the decoy content
  const std::string hash_;    // its SHA-256, lower-case hex

  std::mutex ablauf_;  // serialises Start, Stop, KoederEntfernen

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool laeuft_ = false;
  bool stop_ = false;
  std::map<std::string, std::string> koeder_;  // decoy path -> expected SHA-256
  std::vector<std::string> orte_;
  std::deque<Schreiben> fenster_;
  std::unordered_map<std::string, size_t> imFenster_;  // path -> entries in fenster_
  std::optional<basis::Uhr::time_point> letzter_;
  std::deque<Eintrag> pruefen_;
  std::unordered_set<std::string> wartend_;  // art + path of every queued entry
  std::deque<std::string> alarme_;           // decoys renamed away, reported first
  std::optional<basis::Uhr::time_point> wiederAnlegenUm_;
  Statistik stand_;
  std::thread arbeiter_;
};

// Removes the decoys listed in `statePfad` and the list (uninstallation).
void KoederEntfernen(const std::string& statePfad);

}  // namespace norva::ransomware
