// A one-shot timer for delayed work, with a thread of its own.
//
// `Starte` arms the timer: after `dauer` it calls `f` once on the timer's
// thread. Arming it again before then replaces the pending call; `Stoppe`
// drops it. Neither waits for a call that is already running, so both may be
// called while holding a lock that the call itself takes. The destructor
// drops a pending call, waits for a running one to return and joins the
// thread. All methods are safe to call from any thread except from within
// `f` (which must not destroy the timer).
//
// The interface lets tests replace the clock with a timer they fire by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace norva::ereignisse {

class Wecker {
 public:
  virtual ~Wecker() = default;
  virtual void Starte(std::chrono::milliseconds dauer, std::function<void()> f) = 0;
  virtual void Stoppe() = 0;
};

// The timer on a thread of its own, waiting on the steady clock.
std::unique_ptr<Wecker> NeuerWecker();

}  // namespace norva::ereignisse
