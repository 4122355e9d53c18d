/*
 * Melde appends under mu_ and then fires the current Weckruf; ab copies the matching entries under
 * the same lock, then sleeps on the Weckruf it saw there. Because Melde installs a fresh Weckruf
 * before firing the old one, a waiter that read neu_ before an entry was added is always woken. A
 * waiter that reads neu_ after the entry was added already finds that entry in l_. Waiting and
 * firing use only each Weckruf's own mutex, never mu_.
 */
#include "agent/meldungen/hub.h"

#include <atomic>
#include <chrono>

namespace norva::meldungen {

Hub::Hub() : neu_(std::make_shared<Weckruf>()) {}

void Hub::Melde(std::string stufe, i18n::Text titel, std::string ziel, i18n::Text text) {
  std::shared_ptr<Weckruf> gefeuert;
  {
    std::lock_guard l(mu_);
    // Numbers start at 1 and only grow, even after old entries are dropped.
    ++nr_;
    l_.push_back(Meldung{nr_, std::chrono::system_clock::now(), std::move(stufe), std::move(titel),
                         std::move(text), std::move(ziel)});
    // Trims from the front so the newest 100 remain; the 101st Melde drops number 1.
    if (l_.size() > MaxMeldungen) l_.erase(l_.begin(), l_.end() - MaxMeldungen);
    // The old wake-up is fired outside mu_, so woken waiters do not queue on the hub lock.
    gefeuert = std::move(neu_);
    neu_ = std::make_shared<Weckruf>();
  }
  {
    // Setting the flag under the Weckruf's mutex means a waiter cannot test the predicate and
    // start sleeping between the set and the notify.
    std::lock_guard l(gefeuert->mu);
    gefeuert->gefeuert = true;
  }
  gefeuert->cv.notify_all();
}

Hub::Abruf Hub::Ab(int64_t nr, basis::Uhr::duration warte) const { return ab(nullptr, nr, warte); }

Hub::Abruf Hub::Ab(const basis::Kontext& ctx, int64_t nr, basis::Uhr::duration warte) const {
  return ab(&ctx, nr, warte);
}

Hub::Abruf Hub::ab(const basis::Kontext* ctx, int64_t nr, basis::Uhr::duration warte) const {
  // One timer for the whole call: waking up and finding nothing new does
  // not restart it.
  const auto bis = basis::Uhr::now() + warte;
  for (;;) {
    Abruf a;
    std::shared_ptr<Weckruf> weck;
    {
      std::lock_guard l(mu_);
      for (const Meldung& m : l_) {
        if (m.Nr > nr) a.Liste.push_back(m);
      }
      a.Nr = nr_;
      weck = neu_;
    }
    // Something new, or a zero or negative wait: return at once.
    if (!a.Liste.empty() || warte <= basis::Uhr::duration::zero()) return a;
    if (ctx != nullptr && ctx->Beendet()) return a;

    auto grenze = bis;
    auto abgebrochen = std::make_shared<std::atomic<bool>>(false);
    basis::Kontext::Registrierung reg;
    if (ctx != nullptr) {
      // An earlier context deadline shortens this round's wait.
      if (auto f = ctx->Frist(); f && *f < grenze) grenze = *f;
      // The callback holds its own shared_ptr copies; it sets abgebrochen under weck->mu for the
      // same reason Melde does.
      reg = ctx->BeiEnde([weck, abgebrochen] {
        {
          std::lock_guard l(weck->mu);
          abgebrochen->store(true);
        }
        weck->cv.notify_all();
      });
    }
    bool gefeuert;
    {
      std::unique_lock l(weck->mu);
      // A wake-up by cancellation alone counts as not fired, so the call returns empty.
      gefeuert = weck->cv.wait_until(l, grenze, [&] { return weck->gefeuert || abgebrochen->load(); }) &&
                 weck->gefeuert;
    }
    // After a real wake-up the loop reads again; a caller ahead of the hub's number finds nothing
    // and waits again, still bounded by bis.
    if (!gefeuert) return Abruf{{}, a.Nr};  // timer, or the request ended
  }
}

std::vector<Meldung> Hub::Letzte(int n) const {
  std::vector<Meldung> r;
  std::lock_guard l(mu_);
  // n of zero or below returns nothing, because the size check fails at once.
  for (auto it = l_.rbegin(); it != l_.rend() && static_cast<int64_t>(r.size()) < n; ++it) r.push_back(*it);
  return r;
}

}  // namespace norva::meldungen
