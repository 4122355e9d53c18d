// Reaching a file's folder as root without being steered by users' links.
//
// The quarantine deletes and writes files in folders that users control. A
// path string checked once and used later lets a user swap a folder for a
// link in between and have root delete or write elsewhere. So every folder
// on the way is opened from its parent by descriptor without following
// links, and the final operation runs on the name inside the opened folder.
//
// Links on the way: a link is followed only when the link itself and the
// folder holding it are both owned by root (uid 0) — a user can create
// neither, so such a link is part of the system's layout (/lib, /var/run).
// Every other link is refused with ErrVerknuepfung. The mode of the holding
// folder is not looked at: in a world-writable folder with the sticky bit
// (/tmp) a user cannot replace root's link, and a root folder without it is
// already a hole of its own.
//
// The pure naming rules are in ort.cpp, the descriptor walk in ort_linux.cpp.
#pragma once

#include <sys/stat.h>

#include <string>

#include "agent/basis/datei.h"
#include "agent/basis/fehler.h"

namespace norva::quarantaene {

// An absolute path cut into its folder and final name.
struct OrtTeile {
  std::string Ordner;  // "/" for a file in the root
  std::string Name;    // never empty, "." or ".."
};

// Fails with ErrPfadNichtAbsolut for a relative path and for one holding a
// NUL byte (the system would cut it there); with ErrKeineRegulaereDatei when
// the path names a folder ("", "/", "x/", "x/.", "x/..").
basis::Resultat<OrtTeile> TeilePfad(const std::string& pfad);

// The n-th name to try for `name` when it is taken: n = 0 gives `name`,
// n > 0 inserts " (n)" before the extension (from the last dot of the name
// on; a name without a dot gets the number at its end).
std::string Kandidat(const std::string& name, int n);

// `ordner` joined with `name`, without doubling the root's slash.
std::string Verbinde(const std::string& ordner, const std::string& name);

// Opens the absolute folder path `ordner` one element at a time as
// described above. With `anlegen`, missing folders are made (mode 0755,
// owned by the owner of the folder they are made in). The descriptor is
// opened for reading, so it can be flushed.
basis::Resultat<basis::Fd> OeffneOrdner(const std::string& ordner, bool anlegen);

// Opens `name` in `ordner` for reading, as the regular file `vorher` (a
// status query of the name without following links) showed: a link, pipe
// or device swapped in is refused before it is read or waited on
// (ErrKeineRegulaereDatei), another regular file too (ErrAusgetauscht).
// `st` receives the opened file's status. Messages leave the name to the
// caller.
basis::Resultat<basis::Fd> OeffneQuelle(int ordner, const std::string& name, const struct stat& vorher,
                                        struct stat& st);

// Deletes the entry `name` in the folder `ordner`. When the system refuses
// because the file is immutable or append-only, those flags are cleared and
// the deletion is tried once more; if that fails too the flags are put back
// and the second error is returned.
basis::Status entferne(int ordner, const std::string& name);

}  // namespace norva::quarantaene
