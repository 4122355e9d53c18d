/*
 * Builds the agent's default parts: a ransomware watcher adapter around ransomware::Waechter,
 * inert autostart and update parts, and one inert task per name. The adapter forwards changes and
 * control calls to the wrapped watcher and passes its suspicions to whatever callback Melden last
 * set.
 */
#include <mutex>

#include "agent/dienst/agent.h"
#include "agent/dienst/teile_inert.h"
#include "agent/pfade/pfade.h"
#include "agent/ransomware/ransomware.h"

namespace norva::dienst {

namespace {

// StandardTeile appends one task per name in this order, so these eight names give eight inert
// tasks.
constexpr const char* kAufgabenNamen[] = {"ui",          "taktSchleife",     "ereignisSchleife",
                                          "signaturSchleife", "planerSchleife", "autostartSchleife",
                                          "checkSchleife",    "updateWache"};

// The decoy and mass-change watcher; suspicions go where the agent said.
class Ransomware final : public RansomwareWaechter {
 public:
  explicit Ransomware(std::string statePfad)
      : w_(std::move(statePfad), [this](const Verdacht& v) { melde(v); }) {}

  void Aenderung(const std::string& pfad, bool geschrieben, bool umbenannt, bool entfernt) override {
    w_.Aenderung(pfad, geschrieben, umbenannt, entfernt);
  }
  void Start(const std::vector<std::string>& ordner) override { w_.Start(ordner); }
  void Stop(bool koederEntfernen) override { w_.Stop(koederEntfernen); }
  void KoederEntfernen() override { w_.KoederEntfernen(); }
  void Melden(std::function<void(const Verdacht&)> melden) override {
    std::lock_guard l(mu_);
    melden_ = std::move(melden);
  }

 private:
  // Copies the callback under the lock and calls it outside, so Melden never waits on a running
  // report; suspicions arriving before Melden are dropped.
  void melde(const Verdacht& v) {
    std::function<void(const Verdacht&)> f;
    {
      std::lock_guard l(mu_);
      f = melden_;
    }
    if (f) f(v);
  }

  std::mutex mu_;
  std::function<void(const Verdacht&)> melden_;
  // Last: its worker, which calls melde(), ends before the rest goes.
  ransomware::Waechter w_;
};

}  // namespace

Teile StandardTeile() {
  Teile t;
  t.Ransomware = std::make_shared<Ransomware>(pfade::Daten() + "/koeder.json");
  t.Autostart = std::make_shared<InerterAutostartWaechter>();
  t.Updater = std::make_shared<InerterUpdater>();
  for (const char* name : kAufgabenNamen) t.Aufgaben.emplace_back(name, std::make_shared<InerteAufgabe>(name));
  return t;
}

}  // namespace norva::dienst
