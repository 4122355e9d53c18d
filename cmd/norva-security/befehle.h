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

// Checks every regular file below the given absolute paths and prints each
// detection and a summary. Returns the exit code (1 if anything was found).
int DirektScan(const std::vector<std::string>& pfade, Umgebung& u);

}  // namespace norva::cmd
