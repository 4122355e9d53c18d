// Running other programs.
//
// `Lauf` runs a program directly (no shell; arguments are passed as they
// are) with a time limit and returns its standard output and standard error
// together, interleaved in the order written. Three outcomes:
//   - the time limit passed: the output so far, exit code 0, ErrZeitlimit;
//   - the child ended: its output and exit code (-1 when it was ended by a
//     signal, also when the caller's context ended and it was killed), no
//     error; a non-zero exit code is no error;
//   - it could not be run: exit code 0 and the error.
//
// On Linux the child runs in its own process group; when the time limit
// passes or the caller's context ends, the whole group is killed. It gets
// only standard input, output and error: the input text through a pipe (or
// /dev/null when the text is empty), output and error into one pipe. After
// the child has ended, its output is collected for at most 2 seconds more
// (a process it left behind may hold the pipe open). Every child is reaped.
//
// `Starte` starts a program without pipes (all three standard descriptors on
// /dev/null), in its own process group, and returns at once. A process-wide
// reaper thread waits for such children so none stays a zombie; it is joined
// when the program exits (children still running then are left to the
// system). All functions may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"

namespace norva::ausfuehren {

// "zeitlimit überschritten"
extern const basis::Fehler ErrZeitlimit;

struct Ergebnis {
  std::string Ausgabe;
  int Exitcode = 0;
  std::optional<basis::Fehler> Fehler;
};

Ergebnis Lauf(const basis::Kontext& ctx, basis::Uhr::duration zeitlimit, std::string_view eingabe,
              const std::string& programm, const std::vector<std::string>& args);

// `Lauf` without outer context and input; the output with surrounding white
// space removed.
Ergebnis Text(basis::Uhr::duration zeitlimit, const std::string& programm,
              const std::vector<std::string>& args);

basis::Status Starte(const std::string& programm, const std::vector<std::string>& args);

}  // namespace norva::ausfuehren
