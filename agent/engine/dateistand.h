// How the facade looks at a file on disk before and after checking it: the
// facts the result cache compares, and an open that cannot be redirected.
// This is the facade's only contact with the operating system's file calls;
// dateistand_linux.cpp implements it for Linux.
//
// Every function is free of state and may be called from any thread. Errors
// carry the system's message as "<call> <path>: <reason>".
#pragma once

#include <cstdint>
#include <string>

#include "agent/basis/datei.h"
#include "agent/basis/fehler.h"

namespace norva::engine {

struct DateiStand {
  bool regulaer = false;  // a regular file (not a link, folder, FIFO, device or socket)
  int64_t groesse = 0;    // bytes
  int64_t mtime = 0;      // modification time, nanoseconds since the epoch
  // The later of modification and change time (nanoseconds): the time the
  // cache compares, since an owner can set the modification time back after
  // changing a file, but not the change time.
  int64_t cacheZeit = 0;
  uint64_t geraet = 0;  // device and inode: the same file when both agree
  uint64_t knoten = 0;
};

// The entry at `pfad` itself; a symbolic link is described, not followed.
basis::Resultat<DateiStand> StandOhneLink(const std::string& pfad);
// The file `pfad` names, links followed.
basis::Resultat<DateiStand> Stand(const std::string& pfad);
// The file open as `fd`; `pfad` only names it in the error.
basis::Resultat<DateiStand> StandVon(int fd, const std::string& pfad);

// `OeffneZumLesen` found a symbolic link where it was to open a file.
inline const basis::Fehler ErrVerknuepfung = basis::Fehler::Neu("symbolische Verknüpfung");

// Opens `pfad` for reading without following a final symbolic link (then
// ErrVerknuepfung), without blocking on a FIFO, and closed on exec.
basis::Resultat<basis::Fd> OeffneZumLesen(const std::string& pfad);

}  // namespace norva::engine
