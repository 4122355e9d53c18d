// The command words of the program and the direct scan.
//
// `Ausfuehren` dispatches one process's arguments and returns the exit code;
// all output goes to the given streams so tests can run it in-process.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "agent/basis/kontext.h"

namespace norva::cmd {

struct Umgebung {
  std::ostream& aus;
  std::ostream& err;
  basis::Kontext ctx;  // cancelled on SIGINT/SIGTERM
};

int Ausfuehren(const std::vector<std::string>& argv, Umgebung& u);

// The usage text (without the final line end).
std::string Hilfetext();
// "Norva Security <version> (Engine <version>)"
std::string Versionszeile();

// Error output: "Fehler: " / "Error: ", the message and a line end on the
// error stream; returns the exit code 1.
int Fehlerausgabe(Umgebung& u, const std::string& meldung);

// The commands that ask the running service (through agent/helfer).
int StatusBefehl(Umgebung& u);
int ScanBefehl(const std::vector<std::string>& args, Umgebung& u);
int OeffnenBefehl(Umgebung& u);
// Reads the key from standard input when it is given as "-".
int AnmeldenBefehl(const std::vector<std::string>& args, Umgebung& u);

// Flag help texts (German only, as every flag help).
std::string AnmeldenServerHilfe();
std::string AnmeldenSchluesselHilfe();  // a line for the flag list
std::string InstallierenSchluesselHilfe();

// Checks every regular file below the given absolute paths and prints each
// detection and a summary. Returns the exit code (1 if anything was found).
int DirektScan(const std::vector<std::string>& pfade, Umgebung& u);

}  // namespace norva::cmd
