// The walk over a file tree that every scan shares.
//
// `Gehe` visits the regular files below each root: a root that is a regular
// file is visited itself; a root that is a folder is walked depth first,
// the entries of each folder in byte order of their names. Links are never
// followed, and a root that is itself a link yields nothing. Folders are
// opened from their parent's descriptor without following links
// (openat with O_DIRECTORY|O_NOFOLLOW), so a folder swapped for a link
// during the walk is not followed either. FIFOs, sockets and devices are
// never opened.
//
// Memory and descriptors stay bounded however deep the tree: the walk
// keeps one folder's names per level and one open folder. Going back up
// reopens the parent through ".." and checks that it is still the folder it
// came from (device and inode); if the tree was moved meanwhile the rest of
// that root is given up rather than walked in a place it was not asked to.
//
// Folders that vanish or cannot be listed are passed over; names are
// handed on byte for byte (invalid UTF-8 and line feeds included).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/basis/kontext.h"

namespace norva::scanner {

struct GehRegeln {
  // A folder below a root that is not to be entered (the root itself is
  // never tested). May be empty.
  std::function<bool(const std::string& ordner)> ausgeschlossen;
  // An entry that is the mount point of a file system the walk must not
  // enter, tested by its path before anything is asked of it (a hung
  // network mount would hang even the status query). May be empty.
  std::function<bool(const std::string& pfad)> fremderOrt;
  // A folder on such a file system, by the device of the opened folder.
  // May be empty.
  std::function<bool(dev_t geraet)> fremdesGeraet;
};

// Visits every regular file; `besuche` returns false to stop the whole
// walk. The walk also stops, between two entries, when `ctx` ends.
void Gehe(const basis::Kontext& ctx, const std::vector<std::string>& wurzeln, const GehRegeln& regeln,
          const std::function<bool(const std::string& datei)>& besuche);

}  // namespace norva::scanner
