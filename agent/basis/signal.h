// Wake-up signals.
//
// A `Signal` is a queue of capacity one: `Sende` never blocks and sets the
// signal if it is not set yet; `Warte` waits until the signal is set (and
// clears it), a time has passed, or a context has ended, whichever is first.
// Several sends before one wait wake the waiter once.
#pragma once

#include <condition_variable>
#include <mutex>

#include "agent/basis/kontext.h"

namespace norva::basis {

class Signal {
 public:
  enum class Grund { Signal, Zeit, Ende };

  void Sende();
  // Clears the signal without waiting; true if it was set.
  bool Nimm();
  // Waits for the signal, at most `dauer`, and not past the end of `ctx`.
  Grund Warte(const Kontext& ctx, Uhr::duration dauer);
  // Waits for the signal or the end of `ctx`.
  Grund Warte(const Kontext& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool gesetzt_ = false;
};

}  // namespace norva::basis
