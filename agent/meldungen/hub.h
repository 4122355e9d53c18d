// The in-process notification store.
//
// `Melde` files a notification with the next running number (1 for the first
// of the process); the hub keeps the newest 100. `Ab` returns everything after
// a number and can wait for new notifications (long polling): every `Melde`
// wakes all waiters at once. `Letzte` returns the newest ones, newest first.
// All methods are thread-safe; waiting in `Ab` happens without the lock. The
// hub is not persisted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/basis/kontext.h"
#include "agent/i18n/text.h"
#include "agent/meldungen/meldung.h"

namespace norva::meldungen {

inline constexpr size_t MaxMeldungen = 100;

class Hub {
 public:
  Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void Melde(std::string stufe, i18n::Text titel, std::string ziel, i18n::Text text);

  struct Abruf {
    std::vector<Meldung> Liste;  // numbers greater than the one asked for, oldest first
    int64_t Nr = 0;              // the hub's newest number
  };
  // Notifications after `nr`. With nothing newer and `warte` > 0 it waits
  // for the next notification, at most `warte` in total; then it returns an
  // empty list. The overload with a context also stops waiting when `ctx`
  // ends (a closed request), with an empty list.
  Abruf Ab(int64_t nr, basis::Uhr::duration warte) const;
  Abruf Ab(const basis::Kontext& ctx, int64_t nr, basis::Uhr::duration warte) const;

  // Up to `n` notifications, newest first.
  std::vector<Meldung> Letzte(int n) const;

 private:
  // A broadcast wake-up: fired once, then replaced by a fresh one. Waiters
  // co-own it, so a late context callback never touches a freed object.
  struct Weckruf {
    std::mutex mu;
    std::condition_variable cv;
    bool gefeuert = false;
  };

  Abruf ab(const basis::Kontext* ctx, int64_t nr, basis::Uhr::duration warte) const;

  mutable std::mutex mu_;
  std::vector<Meldung> l_;
  int64_t nr_ = 0;
  std::shared_ptr<Weckruf> neu_;
};

}  // namespace norva::meldungen
