/*
 * Tracks worker threads and a one-shot stop request. Each started thread lives in a list entry,
 * which it marks fertig under mu_ before notifying cv_. Warte moves the finished entries out and
 * joins them outside the lock, repeating until the list is empty or the time budget runs out. The
 * destructor closes the set and joins every remaining thread without a limit. Beenden keeps only
 * the first error and raises its signal once that error is stored.
 */
#include "agent/dienst/aufgaben.h"

#include <algorithm>

namespace norva::dienst {

Aufgaben::~Aufgaben() {
  std::list<Eintrag> rest;
  {
    std::lock_guard l(mu_);
    geschlossen_ = true;
    rest.swap(l_);
  }
  for (Eintrag& e : rest) {
    if (e.t.joinable()) e.t.join();
  }
}

basis::Status Aufgaben::Starte(std::string name, std::function<void()> arbeit) {
  std::lock_guard l(mu_);
  if (geschlossen_) return ErrAgentStoppt;
  Eintrag& e = l_.emplace_back();
  e.name = std::move(name);
  // The list node stays where it is until the thread was joined, so the
  // thread may refer to its own entry.
  Eintrag* selbst = &e;
  e.t = std::thread([this, selbst, arbeit = std::move(arbeit)] {
    arbeit();
    {
      std::lock_guard l2(mu_);
      selbst->fertig = true;
    }
    cv_.notify_all();
  });
  return {};
}

void Aufgaben::Schliessen() {
  std::lock_guard l(mu_);
  geschlossen_ = true;
}

bool Aufgaben::Geschlossen() const {
  std::lock_guard l(mu_);
  return geschlossen_;
}

std::vector<std::string> Aufgaben::Warte(std::chrono::milliseconds hoechstens) {
  const auto bis = std::chrono::steady_clock::now() + hoechstens;
  std::unique_lock l(mu_);
  for (;;) {
    // Join the finished ones outside the lock: their threads take it once
    // more on the way out.
    std::list<Eintrag> fertig;
    for (auto it = l_.begin(); it != l_.end();) {
      auto naechster = std::next(it);
      // splice moves the node without copying it, so the entry's address stays valid.
      if (it->fertig) fertig.splice(fertig.end(), l_, it);
      it = naechster;
    }
    if (!fertig.empty()) {
      l.unlock();
      for (Eintrag& e : fertig) e.t.join();
      l.lock();
      continue;
    }
    if (l_.empty()) return {};
    // A timeout with nothing finished ends the loop and names the tasks still running. A zero
    // budget still joins those already finished.
    if (cv_.wait_until(l, bis, [&] {
          return std::any_of(l_.begin(), l_.end(), [](const Eintrag& e) { return e.fertig; });
        })) {
      continue;
    }
    std::vector<std::string> offen;
    for (const Eintrag& e : l_) offen.push_back(e.name);
    return offen;
  }
}

size_t Aufgaben::Anzahl() const {
  std::lock_guard l(mu_);
  return l_.size();
}

void Beenden::Sende(const basis::Fehler& f) {
  {
    std::lock_guard l(mu_);
    if (f_) return;
    f_ = f;
  }
  da_.Sende();
}

std::optional<basis::Fehler> Beenden::Wert() const {
  std::lock_guard l(mu_);
  return f_;
}

std::optional<basis::Fehler> Beenden::Warte(const basis::Kontext& ctx) {
  for (;;) {
    if (auto f = Wert()) return f;
    // When ctx ends, the stored error, if any, is still returned.
    if (da_.Warte(ctx) == basis::Signal::Grund::Ende) return Wert();
  }
}

}  // namespace norva::dienst
