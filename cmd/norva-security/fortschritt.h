// The progress line `scan` draws on a terminal while the service scans.
//
// It goes to standard error only, so standard output carries the same
// bytes whether or not anyone watches. The line is redrawn in place at
// every poll and erased before the final line.
#pragma once

#include <chrono>
#include <string>

#include "agent/helfer/ansicht.h"

namespace norva::cmd {

// True when `fd` is a terminal and TERM does not say "dumb".
bool FortschrittAnzeigen(int fd);
// The terminal's width in columns, 80 when it cannot be asked.
int TerminalBreite(int fd);

// One line of at most `breite` - 1 columns: a bar, the percentage, the
// files, the elapsed time and as much of the end of the current path as
// fits. Control characters of the path are shown as "?", so a file name
// cannot steer the terminal.
std::string FortschrittZeile(const helfer::LaufenderScan& s, std::chrono::seconds verstrichen, int breite);

// Terminal codes: back to the line start, then the line, clearing the rest.
inline std::string Zeichne(const std::string& zeile) { return "\r" + zeile + "\x1b[K"; }
inline constexpr const char* kLoesche = "\r\x1b[K";

}  // namespace norva::cmd
