// What the local interface server needs of the agent.
//
// The server holds no protection logic: every action of the browser
// application and of the command line goes through this interface, which
// the agent implements. All operations may be called from several request
// threads at once and must be safe to do so.
//
// Error texts of the operations are short codes ("pfade_fehlen",
// "unbekannte_scanart", "unbekanntes_modul", "nicht_erlaubt",
// "richtlinie_aus", "nur_administrator", …) or sentences in the process
// language; the server hands them to the client unchanged in "fehler".
#pragma once

#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"
#include "agent/basis/kontext.h"
#include "agent/meldungen/hub.h"

namespace norva::ui {

class Kern {
 public:
  virtual ~Kern() = default;

  // Enrols the device with a management server. `server` empty means the
  // configured one, or the built-in default when none is configured.
  // `admin` says whether the caller proved administrator rights (the admin
  // token); only an administrator may name any other server.
  virtual basis::Status Anmelden(const basis::Kontext& ctx, const std::string& schluessel,
                                 const std::string& name, const std::string& server, bool admin) = 0;
  // Asks for a security check in the background; returns at once.
  virtual void CheckStarten() = 0;
  // Deletes a quarantine entry.
  virtual basis::Status Loeschen(const std::string& id) = 0;
  // The notification hub that long polls wait on.
  virtual meldungen::Hub& Meldungen() = 0;
  // Switches a protection module on or off.
  virtual basis::Status ModulSchalten(const std::string& modul, bool an) = 0;
  // Cancels the running scan; true when there was one.
  virtual bool ScanAbbrechen() = 0;
  // Starts a scan of kind `art` ("schnell", "voll", "benutzer"); the job id.
  virtual basis::Resultat<std::string> ScanStarten(const std::string& art,
                                                   const std::vector<std::string>& pfade) = 0;
  // Runs a signature update and waits for it.
  virtual basis::Status SignaturenJetzt() = 0;
  // Whether the device is connected to an account.
  virtual bool Verbunden() = 0;
  // Restores a quarantine entry, with `ausnahme` also exempting the file's
  // hash; the restored path.
  virtual basis::Resultat<std::string> Wiederherstellen(const std::string& id, bool ausnahme) = 0;
  // The state view: one JSON object describing the whole agent.
  virtual basis::Json Zustand() = 0;
};

}  // namespace norva::ui
