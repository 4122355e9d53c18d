// What the agent needs of the components that are built around it.
//
// Each interface holds only the calls the agent core makes today; the
// component that implements it for real widens it as it arrives. Until
// then the agent runs with the inert parts of teile_inert.h, which do
// nothing and say so in their names.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"
#include "agent/basis/zeit.h"

namespace norva::dienst {

// The scanner's last result as the agent restores it at start.
struct LetzterLauf {
  std::string ID;
  std::string Art;
  int64_t Dateien = 0;
  int64_t Bedrohungen = 0;
  std::chrono::milliseconds Dauer{0};
  basis::Zeitpunkt Ende{};  // the zero time when the stored text did not parse
};

// Scan jobs.
class Scanner {
 public:
  virtual ~Scanner() = default;
  // Cancels the running job, if any, and returns at once.
  virtual void Abbrechen() = 0;
  // Waits until no job runs, at most `hoechstens`; true when none runs.
  virtual bool WarteLeer(std::chrono::milliseconds hoechstens) = 0;
  virtual void SetzeLetzter(const LetzterLauf& l) = 0;
};

// The real-time file watcher.
class EchtzeitWaechter {
 public:
  virtual ~EchtzeitWaechter() = default;
  virtual void Stop() = 0;
};

// Decoys and mass-change detection.
class RansomwareWaechter {
 public:
  virtual ~RansomwareWaechter() = default;
  // Stops watching; with `koederEntfernen` the decoy files are removed.
  virtual void Stop(bool koederEntfernen) = 0;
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

// The hosts-file block of web protection.
class Webschutz {
 public:
  virtual ~Webschutz() = default;
  virtual void Schreiben() = 0;
  virtual void Entfernen() = 0;
};

// One of the background tasks that `Lauf` starts: runs until `ctx` ends.
class Aufgabe {
 public:
  virtual ~Aufgabe() = default;
  virtual void Lauf(const basis::Kontext& ctx) = 0;
};

}  // namespace norva::dienst
