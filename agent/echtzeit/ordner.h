// The watcher's access to the file system: looks at files and walks over
// folders, never following a link and never opening anything but folders.
//
// Linux form: ordner_linux.cpp. Folders are opened with
// O_DIRECTORY|O_NOFOLLOW|O_NONBLOCK, below a root from their parent's
// descriptor. A walk keeps one folder open and one list of subfolder names
// per level however deep the tree is; going back up it reopens the parent
// through ".." and gives up the rest of the tree if that is no longer the
// folder it came from (the tree was moved meanwhile).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/basis/kontext.h"

namespace norva::echtzeit {

// What a look at a path finds.
struct Blick {
  bool Regulaer = false;  // a regular file (not a link, FIFO, socket, device or folder)
  int64_t Groesse = 0;    // bytes
  int64_t MtimeNs = 0;    // modification time, nanoseconds since the epoch
};

// The status of `pfad` without following a link; nothing if there is none.
std::optional<Blick> Schaue(const std::string& pfad);

// Opens the folder `pfad` for a watch or a walk (not following a link in
// its last part); an invalid descriptor if it is not a folder.
basis::Fd OeffneOrdner(const std::string& pfad);

// Whether `pfad` (not following a link) still names the folder open as `fd`.
bool NochDort(const std::string& pfad, int fd);

// What a walk asks of its owner. `ebene` is a folder's level below the root
// (the root is 0).
class Gang {
 public:
  virtual ~Gang() = default;
  // A folder was reached (open as `fd` for the duration of the call); true
  // to list it.
  virtual bool Ordner(const std::string& pfad, int fd, int ebene) = 0;
  // A subfolder `name` of the listed folder `pfad`: true to enter it.
  virtual bool Betreten(const std::string& pfad, std::string_view name, int ebene) = 0;
  // The regular files of one listed folder, full paths (only for walks that
  // ask for files).
  virtual void Dateien(std::vector<std::string>&& pfade) = 0;
};

// Walks the tree below the folder `wurzel` depth first. Folders that vanish
// or cannot be listed are passed over; the walk stops between two folders
// when `ctx` ends.
void Gehe(const basis::Kontext& ctx, const std::string& wurzel, Gang& gang, bool mitDateien);

}  // namespace norva::echtzeit
