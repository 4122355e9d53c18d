// The places a quick scan walks: where malware is dropped, started from or
// left to run.
//
// Both functions read the system at each call and keep nothing, so they may
// be called from any thread. Nothing fails: places that are missing or
// cannot be read are left out. The list may name files (running programs,
// extra paths) as well as folders, and paths that no longer exist; the
// walk checks files directly and passes over what is gone.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::scanner {

// The quick-scan locations, in this order:
//   1. for every user of pfade::AlleBenutzer, that user's pfade::Benutzerorte
//      (downloads, desktop, documents, ~/.config/autostart);
//   2. pfade::Temp, then pfade::SystemEchtzeitorte;
//   3. the running programs (`laufendeProgramme` of <wurzel>/proc);
//   4. what `zusatz` returns, if it is set (the agent gives the programs of
//      the autostart entries).
// Empty entries and repeats (exact text) are dropped; the first stays where
// it is. `wurzel` stands for "/", as in pfade; tests pass a fixture tree.
std::vector<std::string> SchnellOrte(const std::function<std::vector<std::string>()>& zusatz,
                                     std::string_view wurzel = "/");

// The program files of the running processes outside the system folders
// (pfade::Systemverzeichnis), each once, in ascending process id order.
// Read from the links <proc>/<pid>/exe; processes that ended meanwhile or
// whose link may not be read (kernel threads, other users' processes when
// not root) are left out. A program whose file was deleted while it runs is
// named by the path it had.
std::vector<std::string> laufendeProgramme(std::string_view proc = "/proc");

}  // namespace norva::scanner
