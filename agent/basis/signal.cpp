#include "agent/basis/signal.h"

#include <atomic>
#include <memory>

namespace norva::basis {

void Signal::Sende() {
  {
    std::lock_guard l(mu_);
    gesetzt_ = true;
  }
  cv_.notify_all();
}

bool Signal::Nimm() {
  std::lock_guard l(mu_);
  bool war = gesetzt_;
  gesetzt_ = false;
  return war;
}

Signal::Grund Signal::Warte(const Kontext& ctx, Uhr::duration dauer) {
  const auto bis = Uhr::now() + dauer;
  // The callback may still run after `reg` is gone, so it only touches
  // shared state and the signal itself (which outlives its waiters).
  auto beendet = std::make_shared<std::atomic<bool>>(false);
  auto reg = ctx.BeiEnde([this, beendet] {
    {
      std::lock_guard l(mu_);
      beendet->store(true);
    }
    cv_.notify_all();
  });
  std::unique_lock l(mu_);
  auto grenze = bis;
  if (auto f = ctx.Frist(); f && *f < grenze) grenze = *f;
  cv_.wait_until(l, grenze, [&] { return gesetzt_ || beendet->load(); });
  if (gesetzt_) {
    gesetzt_ = false;
    return Grund::Signal;
  }
  l.unlock();
  if (beendet->load() || ctx.Beendet()) return Grund::Ende;
  return Grund::Zeit;
}

Signal::Grund Signal::Warte(const Kontext& ctx) {
  for (;;) {
    Grund g = Warte(ctx, std::chrono::hours(24));
    if (g != Grund::Zeit) return g;
  }
}

}  // namespace norva::basis
