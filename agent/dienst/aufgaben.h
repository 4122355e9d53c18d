// The agent's threads: the background tasks of a run and the tasks that
// commands and updates start.
//
// Every thread started here is owned by the set and joined: `Warte` joins
// those that end within a time budget and names the ones that do not; the
// destructor joins whatever is left. Once `Schliessen` was called, `Starte`
// refuses new work with `ErrAgentStoppt`, so nothing new starts while the
// agent is stopping. Safe from any thread; a task may itself call `Starte`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"
#include "agent/basis/signal.h"

namespace norva::dienst {

// New work (a scan, a command, an update) was refused because the agent stops.
inline const basis::Fehler ErrAgentStoppt = basis::Fehler::Neu("agent_stoppt");

class Aufgaben {
 public:
  Aufgaben() = default;
  Aufgaben(const Aufgaben&) = delete;
  Aufgaben& operator=(const Aufgaben&) = delete;
  ~Aufgaben();

  // Runs `arbeit` in a new thread named `name` (for the log).
  basis::Status Starte(std::string name, std::function<void()> arbeit);
  // From now on `Starte` refuses.
  void Schliessen();
  bool Geschlossen() const;
  // Joins every task that ends within `hoechstens`; returns the names of
  // those still running (empty when all were joined).
  std::vector<std::string> Warte(std::chrono::milliseconds hoechstens);
  // Tasks started and not yet joined.
  size_t Anzahl() const;

 private:
  struct Eintrag {
    std::string name;
    bool fertig = false;
    std::thread t;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<Eintrag> l_;
  bool geschlossen_ = false;
};

// A stop request that carries the error `Lauf` is to return. The first
// request wins; later ones are dropped without waiting, so a task that asks
// to stop never blocks on a full slot.
class Beenden {
 public:
  void Sende(const basis::Fehler& f);
  // The error, once one was sent.
  std::optional<basis::Fehler> Wert() const;
  // Waits until a request arrives or `ctx` ends; the request, or nothing.
  std::optional<basis::Fehler> Warte(const basis::Kontext& ctx);

 private:
  mutable std::mutex mu_;
  std::optional<basis::Fehler> f_;
  basis::Signal da_;
};

}  // namespace norva::dienst
