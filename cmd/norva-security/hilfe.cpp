/*
 * Builds the texts shown to the user: the version line, the command summary with its aligned
 * descriptions, and the help strings for a few flags. Most strings pass through W, which is given
 * a German and an English wording. The three flag helps at the end are German only.
 */
#include "agent/basis/format.h"
#include "agent/version/version.h"
#include "cmd/norva-security/befehle.h"
#include "agent/i18n/sprache.h"

namespace norva::cmd {

using i18n::W;

std::string Versionszeile() {
  return std::string("Norva Security ") + version::ProgrammVersion + " (Engine " + version::EngineVersion + ")";
}

std::string Hilfetext() {
  struct Zeile {
    std::string links, text;
  };
  // A row whose left side is empty still has text, so its description is padded into the text
  // column under a long command shown alone on the row above.
  const Zeile zeilen[] = {
      {"status", W("Schutzstatus anzeigen", "Show protection status")},
      {W("scan [schnell|voll|PFAD …]", "scan [schnell|voll|PATH …]"),
       W("Scan starten (Standard: schnell)", "Start a scan (default: quick)")},
      {"oeffnen", W("Lokale Oberfläche im Browser öffnen", "Open the local app in the browser")},
      {W("anmelden SCHLÜSSEL [--server URL] [--name NAME]", "anmelden KEY [--server URL] [--name NAME]"), ""},
      {"", W("Gerät mit dem Konto verbinden", "Connect this device to your account")},
      {"installieren | deinstallieren",
       W("Dienst einrichten bzw. entfernen (Administrator)", "Install or remove the service (administrator)")},
      {"dienst [--vordergrund]", W("Systemdienst (wird vom System gestartet)", "System service (started by the OS)")},
      {"helfer", W("Sitzungshelfer (Benachrichtigungen)", "Session helper (notifications)")},
      {"version", W("Version anzeigen", "Show version")},
  };
  std::string r = std::string("Norva Security ") + version::ProgrammVersion + "\n\n";
  r += W("Aufruf: norva-security <befehl> [optionen]", "Usage: norva-security <command> [options]");
  r += "\n";
  for (const Zeile& z : zeilen) {
    r += "\n  ";
    // A row with empty text prints its left part unpadded, so a command longer than the column
    // takes a line of its own.
    if (z.text.empty()) {
      r += z.links;
    } else {
      // %-31s pads the left part to 31 columns. A longer left part is not cut and pushes its text
      // further right.
      r += basis::Format("%-31s", z.links) + z.text;
    }
  }
  return r;
}

}  // namespace norva::cmd

namespace norva::cmd {

std::string AnmeldenServerHilfe() {
  return "Server-URL (Standard: " + std::string(version::StandardServerURL()) + ")";
}

// Returns a ready-formatted entry in the same two-space, newline-tab layout that FlagSatz::Liste
// produces, for the positional key, which is not a flag.
std::string AnmeldenSchluesselHilfe() {
  return "  SCHLÜSSEL\n    \t„-“ liest den Schlüssel als eine Zeile von der Standardeingabe "
         "(so steht er nicht in der Prozessliste)\n";
}

std::string InstallierenSchluesselHilfe() {
  return "Installationsschlüssel (optional; „-“ liest ihn von der Standardeingabe)";
}

}  // namespace norva::cmd
