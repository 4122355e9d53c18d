// What the agent needs of the components that are built around it.
//
// Each interface holds only the calls the agent core makes today; the
// component that implements it for real widens it as it arrives. Until
// then the agent runs with the inert parts of teile_inert.h, which do
// nothing and say so in their names.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"
#include "agent/ransomware/ransomware.h"

namespace norva::dienst {

// A ransomware suspicion and its suspected process, as the watcher
// reports them.
using Prozess = ransomware::Prozess;
using Verdacht = ransomware::Verdacht;

// Decoys and mass-change detection.
class RansomwareWaechter {
 public:
  virtual ~RansomwareWaechter() = default;
  // One raw change in a watched folder: written (created or written),
  // renamed (the old name) or removed.
  virtual void Aenderung(const std::string& pfad, bool geschrieben, bool umbenannt, bool entfernt) = 0;
  // Lays out the decoys in these folders and starts watching.
  virtual void Start(const std::vector<std::string>& ordner) = 0;
  // Stops watching; with `koederEntfernen` the decoy files are removed.
  virtual void Stop(bool koederEntfernen) = 0;
  // Removes the decoys and their list, also those of an earlier run
  // (uninstallation); stops watching first.
  virtual void KoederEntfernen() = 0;
  // Where suspicions go, from the watcher's own thread; set once by the
  // agent after construction, before `Start`.
  virtual void Melden(std::function<void(const Verdacht&)> melden) = 0;
};

// The autostart monitor.
class AutostartWaechter {
 public:
  virtual ~AutostartWaechter() = default;
  // The program files of the current autostart entries, in their order
  // (what a quick scan checks in addition to its folders).
  virtual std::vector<std::string> Programme() = 0;
};

// Self-update.
class Updater {
 public:
  virtual ~Updater() = default;
  // Settles a pending program update at start; true when it has just
  // rolled back to the previous program (the agent must restart).
  virtual bool BeimStart() = 0;
};

// The management-server client of an enrolled device.
class ServerClient {
 public:
  virtual ~ServerClient() = default;
};

// One of the background tasks that `Lauf` starts: runs until `ctx` ends.
class Aufgabe {
 public:
  virtual ~Aufgabe() = default;
  virtual void Lauf(const basis::Kontext& ctx) = 0;
};

}  // namespace norva::dienst
