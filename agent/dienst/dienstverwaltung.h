// The machine's service manager, as installing and removing the service
// needs it.
//
// Linux form: systemd, reached by running "systemctl" (found through PATH)
// with a time limit. Without a running systemd (no /run/systemd/system:
// chroots, containers, machines booted otherwise) only the unit-file
// operations work, offline; the caller asks `Laeuft` first. Tests put a
// recording fake "systemctl" first on PATH and pass a folder of their own
// as the root. Calls block for at most their limit; any thread.
#pragma once

#include <memory>
#include <string>

#include "agent/basis/fehler.h"

namespace norva::dienst {

class Dienstverwaltung {
 public:
  virtual ~Dienstverwaltung() = default;
  // Whether the service manager runs, so that units can be started.
  virtual bool Laeuft() = 0;
  // Reads the unit files again (after one was written or removed).
  virtual basis::Status NeuLaden() = 0;
  // Whether the unit runs (or is starting); false when that is unknown.
  virtual bool Aktiv(const std::string& unit) = 0;
  // Stops the unit and waits until it has stopped.
  virtual basis::Status Stoppe(const std::string& unit) = 0;
  // Lets the unit start at every boot; works offline.
  virtual basis::Status Aktiviere(const std::string& unit) = 0;
  // Undoes `Aktiviere`; works offline.
  virtual basis::Status Deaktiviere(const std::string& unit) = 0;
  virtual basis::Status Starte(const std::string& unit) = 0;
};

// systemd through "systemctl", for the system below `wurzel` ("/" is the
// running one; another root is passed to the unit-file operations as
// "--root=").
std::unique_ptr<Dienstverwaltung> Systemd(std::string wurzel = "/");

}  // namespace norva::dienst
