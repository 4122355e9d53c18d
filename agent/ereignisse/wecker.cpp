#include "agent/ereignisse/wecker.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace norva::ereignisse {

namespace {

using Uhr = std::chrono::steady_clock;

class FadenWecker final : public Wecker {
 public:
  FadenWecker() : faden_([this](std::stop_token halt) { schleife(halt); }) {}

  ~FadenWecker() override {
    faden_.request_stop();
    faden_.join();
  }

  void Starte(std::chrono::milliseconds dauer, std::function<void()> f) override {
    {
      std::lock_guard l(mu_);
      f_ = std::move(f);
      faellig_ = Uhr::now() + dauer;
      ++stand_;
    }
    cv_.notify_all();
  }

  void Stoppe() override {
    {
      std::lock_guard l(mu_);
      f_ = nullptr;
      ++stand_;
    }
    cv_.notify_all();
  }

 private:
  void schleife(std::stop_token halt) {
    std::unique_lock l(mu_);
    while (!halt.stop_requested()) {
      if (!f_) {
        cv_.wait(l, halt, [&] { return f_ != nullptr; });
        continue;
      }
      // Woken early when the timer is armed anew or stopped: then the wait
      // starts over with whatever is pending now.
      const uint64_t stand = stand_;
      if (cv_.wait_until(l, halt, faellig_, [&] { return stand_ != stand; })) continue;
      if (halt.stop_requested()) break;
      auto f = std::move(f_);
      f_ = nullptr;
      // Run without the lock: `f` may take a lock under which its owner
      // calls Starte or Stoppe.
      l.unlock();
      f();
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::function<void()> f_;  // the pending call, empty when none
  Uhr::time_point faellig_;  // when `f_` is due
  uint64_t stand_ = 0;       // counts Starte and Stoppe, to notice either while waiting
  std::jthread faden_;       // last: starts after, and is joined before, the fields above go
};

}  // namespace

std::unique_ptr<Wecker> NeuerWecker() { return std::make_unique<FadenWecker>(); }

}  // namespace norva::ereignisse
