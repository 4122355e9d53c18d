// Cancellation contexts.
//
// A `Kontext` is a cheap handle (copies share state) to a node in a tree of
// cancellation scopes. Cancelling a node cancels all of its descendants; a
// node may also carry a deadline, inherited by its children. The reason of a
// cancellation is an error value: `ErrAbgebrochen` for an explicit cancel,
// `ErrFristAbgelaufen` for a passed deadline, or what the canceller passed.
//
// Long or blocking operations take a `const Kontext&` and check `Fehler()`
// once per unit of work, or wait with `Warte`, which returns early when the
// context ends. All methods are safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "agent/basis/fehler.h"

namespace norva::basis {

extern const Fehler ErrAbgebrochen;      // "abgebrochen"
extern const Fehler ErrFristAbgelaufen;  // "Frist abgelaufen"

using Uhr = std::chrono::steady_clock;

class Kontext {
 public:
  // The root context: never cancelled, no deadline.
  static Kontext Hintergrund();

  // A child that ends when this one ends or when it is cancelled itself.
  Kontext Kind() const;
  // A child that additionally ends after `dauer` (or at `zeitpunkt`).
  Kontext MitFrist(Uhr::duration dauer) const;
  Kontext MitZeitpunkt(Uhr::time_point zeitpunkt) const;

  // Cancels this context and its descendants. The first reason wins.
  void Abbrechen() const;
  void Abbrechen(const basis::Fehler& grund) const;

  // True once the context has ended (cancelled or deadline passed).
  bool Beendet() const;
  // The reason the context ended, or nothing while it is alive.
  std::optional<basis::Fehler> Fehler() const;
  // The deadline, if any.
  std::optional<Uhr::time_point> Frist() const;

  // Waits until the context ends or `dauer` has passed. True if it ended.
  bool Warte(Uhr::duration dauer) const;
  // Waits until the context ends. Returns its reason.
  basis::Fehler WarteEnde() const;

  // Runs `rueckruf` once when the context ends (at once if it already has).
  // The registration is undone when the returned handle is destroyed. A
  // callback that has already started may still be running then, so it must
  // only touch state that it co-owns (shared_ptr) or that outlives it. It
  // must not block. A passed deadline fires callbacks when it is observed
  // (by Fehler, Beendet or Warte on this context), not on its own.
  class Registrierung {
   public:
    Registrierung();  // defined where Daten is complete
    Registrierung(Registrierung&&) noexcept;
    Registrierung& operator=(Registrierung&&) noexcept;
    ~Registrierung();
    Registrierung(const Registrierung&) = delete;
    Registrierung& operator=(const Registrierung&) = delete;

   private:
    friend class Kontext;
    struct Daten;
    std::unique_ptr<Daten> d_;
  };
  [[nodiscard]] Registrierung BeiEnde(std::function<void()> rueckruf) const;

  struct Knoten;

 private:
  explicit Kontext(std::shared_ptr<Knoten> k) : k_(std::move(k)) {}
  std::shared_ptr<Knoten> k_;
};

// Waits until `dauer` has passed or the context ends (whichever is first).
// False if the context ended.
bool Pause(const Kontext& ctx, Uhr::duration dauer);

}  // namespace norva::basis
