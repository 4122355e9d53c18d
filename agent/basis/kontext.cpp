/*
 * Implements the cancellation tree: copies of a Kontext share one Knoten holding the end reason,
 * deadline and pending callbacks under its mutex. A child subscribes to its parent through
 * BeiEnde, so ending a node runs callbacks that end its children with the same reason. A deadline
 * is never timed; Fehler, Beendet and Warte compare it with the clock and end the node once it has
 * passed.
 */
#include "agent/basis/kontext.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace norva::basis {

const Fehler ErrAbgebrochen = Fehler::Neu("abgebrochen");
const Fehler ErrFristAbgelaufen = Fehler::Neu("Frist abgelaufen");

struct Kontext::Knoten {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<basis::Fehler> grund;
  std::optional<Uhr::time_point> frist;
  uint64_t naechsteId = 1;
  std::map<uint64_t, std::function<void()>> rueckrufe;
  // A child keeps its parent alive: dropping the handle of a middle context
  // must not cut its descendants off from cancellations further up. Declared
  // before `amElternteil`, so the parent outlives the unregistration.
  std::shared_ptr<Knoten> eltern;
  Registrierung amElternteil;

  // Ends the node with `g` unless it has ended already. Runs the callbacks
  // outside the lock.
  void beende(const basis::Fehler& g) {
    std::map<uint64_t, std::function<void()>> zuRufen;
    {
      std::lock_guard l(mu);
      if (grund) return;
      grund = g;
      // Swapping the map out empties it, so each callback runs at most once; running them after
      // unlocking lets a child's callback lock this node again to read the reason.
      zuRufen.swap(rueckrufe);
    }
    cv.notify_all();
    for (auto& [id, r] : zuRufen) r();
  }

  // Under `mu`: marks a passed deadline. Returns true if the caller must
  // run `beende` (done outside the lock by the caller).
  bool fristVorbei(Uhr::time_point jetzt) const { return !grund && frist && jetzt >= *frist; }
};

struct Kontext::Registrierung::Daten {
  std::weak_ptr<Knoten> knoten;
  uint64_t id = 0;
};

Kontext::Registrierung::Registrierung() = default;
Kontext::Registrierung::Registrierung(Registrierung&&) noexcept = default;
Kontext::Registrierung& Kontext::Registrierung::operator=(Registrierung&& o) noexcept {
  if (this != &o) {
    // Moving the old registration into a local lets its destructor unregister the old callback
    // after the new data is in place.
    Registrierung alt(std::move(*this));
    d_ = std::move(o.d_);
  }
  return *this;
}
Kontext::Registrierung::~Registrierung() {
  if (!d_) return;
  if (auto k = d_->knoten.lock()) {
    std::lock_guard l(k->mu);
    // Erasing an id that beende has already swapped out does nothing.
    k->rueckrufe.erase(d_->id);
  }
}

Kontext Kontext::Hintergrund() {
  static const std::shared_ptr<Knoten> wurzel = std::make_shared<Knoten>();
  return Kontext(wurzel);
}

Kontext Kontext::Kind() const {
  auto kind = std::make_shared<Knoten>();
  {
    std::lock_guard l(k_->mu);
    kind->frist = k_->frist;
  }
  std::weak_ptr<Knoten> schwach = kind;
  // Weak pointers keep the parent's callback map from owning the child; if either node is gone the
  // callback does nothing. If the parent has already ended, BeiEnde runs this at once and the
  // child is returned ended.
  auto reg = BeiEnde([schwach, eltern = std::weak_ptr<Knoten>(k_)] {
    auto k = schwach.lock();
    auto e = eltern.lock();
    if (!k || !e) return;
    std::optional<basis::Fehler> g;
    {
      std::lock_guard l(e->mu);
      g = e->grund;
    }
    k->beende(g ? *g : ErrAbgebrochen);
  });
  kind->eltern = k_;
  kind->amElternteil = std::move(reg);
  return Kontext(kind);
}

Kontext Kontext::MitZeitpunkt(Uhr::time_point zeitpunkt) const {
  Kontext kind = Kind();
  std::lock_guard l(kind.k_->mu);
  // Only an earlier time replaces the inherited deadline: a 2h child of a 1h parent keeps 1h.
  if (!kind.k_->frist || zeitpunkt < *kind.k_->frist) kind.k_->frist = zeitpunkt;
  return kind;
}

Kontext Kontext::MitFrist(Uhr::duration dauer) const { return MitZeitpunkt(Uhr::now() + dauer); }

void Kontext::Abbrechen() const { Abbrechen(ErrAbgebrochen); }
void Kontext::Abbrechen(const basis::Fehler& grund) const { k_->beende(grund); }

std::optional<basis::Fehler> Kontext::Fehler() const {
  bool vorbei;
  {
    std::lock_guard l(k_->mu);
    if (k_->grund) return k_->grund;
    vorbei = k_->fristVorbei(Uhr::now());
  }
  if (vorbei) {
    // Ended outside the lock because beende takes it; the reason is re-read because another thread
    // may have ended the node first, and that reason wins.
    k_->beende(ErrFristAbgelaufen);
    std::lock_guard l(k_->mu);
    return k_->grund;
  }
  return std::nullopt;
}

bool Kontext::Beendet() const { return Fehler().has_value(); }

std::optional<Uhr::time_point> Kontext::Frist() const {
  std::lock_guard l(k_->mu);
  return k_->frist;
}

bool Kontext::Warte(Uhr::duration dauer) const {
  const auto bis = Uhr::now() + dauer;
  {
    std::unique_lock l(k_->mu);
    auto grenze = bis;
    // Waking at the deadline, not only at bis, lets the Beendet call below mark it as passed.
    if (k_->frist && *k_->frist < grenze) grenze = *k_->frist;
    k_->cv.wait_until(l, grenze, [&] { return k_->grund.has_value(); });
    if (k_->grund) return true;
  }
  return Beendet();
}

basis::Fehler Kontext::WarteEnde() const {
  for (;;) {
    if (auto f = Fehler()) return *f;
    Warte(std::chrono::hours(24));
  }
}

Kontext::Registrierung Kontext::BeiEnde(std::function<void()> rueckruf) const {
  Registrierung reg;
  Beendet();  // marks a passed deadline first
  {
    std::lock_guard l(k_->mu);
    if (!k_->grund) {
      uint64_t id = k_->naechsteId++;
      k_->rueckrufe.emplace(id, std::move(rueckruf));
      reg.d_ = std::make_unique<Registrierung::Daten>();
      reg.d_->knoten = k_;
      reg.d_->id = id;
      return reg;
    }
  }
  // Already ended: the callback runs at once on the calling thread, and the returned handle
  // unregisters nothing.
  rueckruf();
  return reg;
}

bool Pause(const Kontext& ctx, Uhr::duration dauer) { return !ctx.Warte(dauer); }

}  // namespace norva::basis
