// Inert stand-ins for components that are not built yet. Each does
// nothing, and the comment on it names the component that replaces it.
#pragma once

#include <string>

#include "agent/dienst/teile.h"

namespace norva::dienst {

// A ransomware watcher that does nothing (tests of other parts; the
// default is the watcher of agent/ransomware).
class InerterRansomwareWaechter final : public RansomwareWaechter {
 public:
  void Aenderung(const std::string&, bool, bool, bool) override {}
  void Start(const std::vector<std::string>&) override {}
  void Stop(bool) override {}
  void KoederEntfernen() override {}
  void Melden(std::function<void(const Verdacht&)>) override {}
};

// Replaced by the autostart monitor of agent/autostart. Knows no entries.
class InerterAutostartWaechter final : public AutostartWaechter {
 public:
  std::vector<std::string> Programme() override { return {}; }
};

// Replaced by the signed self-update of agent/update. Never rolls back.
class InerterUpdater final : public Updater {
 public:
  bool BeimStart() override { return false; }
};

// Replaced by the HTTPS client of agent/protokoll. Sends nothing.
class InerterServerClient final : public ServerClient {};

// A background task that only waits for the end of the agent's run. Stands
// for the local interface server (agent/ui), the heartbeat and event loops
// (server synchronisation), the signature loop, the scan planner, the
// autostart and security-check loops and the update guard until each is
// built; `name` says which.
class InerteAufgabe final : public Aufgabe {
 public:
  explicit InerteAufgabe(std::string name) : name_(std::move(name)) {}
  void Lauf(const basis::Kontext& ctx) override { (void)ctx.WarteEnde(); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace norva::dienst
