// The watcher's pure rules about names and paths; nothing here reads the
// file system.
#pragma once

#include <string>
#include <string_view>

namespace norva::echtzeit {

// Whether the subfolder `name` of a folder is left out (neither watched nor
// walked). `oben`: the folder is a location itself, watched with depth
// `tiefe`. Below a location, names of the ignore table and names beginning
// with a dot are left out; in a location itself only names of the table,
// and only when its depth is over 1. Names are compared exactly, bytes and
// case.
bool Uebergangen(std::string_view name, bool oben, int tiefe);

// Whether `pfad` ends in the ending of an unfinished download (".part",
// ".crdownload" …, any case): such a file becomes pending only under its
// final name.
bool IstUnfertig(std::string_view pfad);

// `ordner` + "/" + `name` (no doubled "/" after the root).
std::string Darunter(std::string_view ordner, std::string_view name);

}  // namespace norva::echtzeit
