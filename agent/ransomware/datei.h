// File access in folders that users control.
//
// Decoy work runs on a folder descriptor reached without following users'
// links (quarantaene::OeffneOrdner) and on names inside it, so a folder
// swapped for a link in between cannot steer root elsewhere. Nothing here
// waits on a FIFO, opens a device or writes through a name a user made:
// the decoy is always written as a fresh file and renamed into place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/basis/datei.h"
#include "agent/basis/fehler.h"

namespace norva::ransomware {

// What a decoy place holds.
enum class Platz {
  Fehlt,     // nothing
  Datei,     // a regular file with one link; `inhalt` holds its first bytes
  Fremd,     // a link, FIFO, folder, device, socket or a file with several links
  Unlesbar,  // something that could not be looked at
};

struct Befund {
  Platz platz = Platz::Unlesbar;
  std::string inhalt;
};

// Looks at `name` in the folder `ordner` and reads at most `hoechstens`
// bytes of it when it is a regular file with one link.
Befund LiesKoeder(int ordner, const std::string& name, size_t hoechstens);

// Writes `inhalt` as a new file in `ordner`, owned by the folder's owner
// with mode 0644, flushed, and renames it over `name` (a link there is
// replaced, never followed). A folder at `name` stays and is an error.
basis::Status SchreibeKoeder(int ordner, const std::string& name, std::string_view inhalt);

// Deletes the entry `name` of `ordner` (a link itself, never its target).
basis::Status EntferneKoeder(int ordner, const std::string& name);

// The first `hoechstens` bytes of the regular file `pfad`; nothing for a
// link, FIFO, device, folder or a file that cannot be read.
std::optional<std::string> LiesAnfang(const std::string& pfad, size_t hoechstens);

}  // namespace norva::ransomware
