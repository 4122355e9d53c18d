// Protected files of the data directory and its access rights.
//
// Linux form: the data directory belongs to the agent's user (root) with
// mode 0711, so other users may open "lokal.token" by name but cannot list
// the directory; its subfolders are 0700, every protected file 0600 and a
// readable file 0644. Every file is written through basis::SchreibeAtomar
// (exclusive ".neu" file without following links, flush, rename, folder
// flush; writers of one target serialised).
#pragma once

#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::konfig {

// Cause of every refusal by `Absichern`; test with `f.Ist(ErrUnsicheresVerzeichnis)`.
extern const basis::Fehler ErrUnsicheresVerzeichnis;

// "lokal.token" and "admin.token" in the data directory.
std::string LokalTokenPfad();
std::string AdminTokenPfad();

// Writes a file that only the agent's user may read (0600), creating
// missing folders on the way (0700). On any error the target stays as it was.
basis::Status SchreibeGeschuetzt(const std::string& pfad, std::string_view daten);

// Writes a file that every local user may read (0644).
basis::Status SchreibeLesbar(const std::string& pfad, std::string_view daten);

// Creates the data directory (`pfade::Daten()`) with its parents if missing
// and protects it: mode 0711, and group and other rights removed from every
// folder and file below it except "lokal.token". Refuses, with an error
// whose cause is ErrUnsicheresVerzeichnis, a data directory that is a
// symbolic link or no directory, belongs to another user than the
// process's, or is writable by group or others.
basis::Status Absichern();
basis::Status Absichern(const std::string& ordner);

}  // namespace norva::konfig
