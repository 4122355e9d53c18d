// Exclusions: own directories, extensions and path patterns.
//
// `ausgenommen` decides for a path and the engine options whether the path
// must not be checked; the first rule that hits excludes:
//   1. the path lies at or below one of `EigeneOrte`;
//   2. its extension (from the last "." of the last element, lower-cased) is
//      listed in `AusnahmeEndungen` ("exe", ".exe" and "*.exe" all mean
//      ".exe"; entries are trimmed and compared ignoring case; "*" alone hits
//      files without an extension);
//   3. `PfadPasst` holds for one of `AusnahmePfade`.
// Digest exclusions are applied by the check itself after hashing.
//
// Path patterns: a plain path excludes that file or folder and everything
// below it; "folder/*" (no other wildcard) the folder and everything below;
// otherwise a glob where "*" matches any run of characters and "?" any one
// character, both crossing separators, and "[a-z]" / "[^a-z]" a class. A glob
// excludes a path when it matches the whole path or one of its parent
// folders. A malformed class ("[" never closed, "[]") matches nothing.
//
// On Linux paths and patterns compare case-sensitively with "/" (and a
// backslash is an ordinary character). The Windows form, for the Windows
// layer, treats "\" and "/" alike and ignores (ASCII) case.
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace norva::engine {

struct Optionen;

// True if the path must not be checked under the options (Linux form).
bool ausgenommen(const std::string& pfad, const Optionen& opt);

// True if the pattern excludes the path (Linux form).
bool PfadPasst(std::string_view muster, std::string_view pfad);

// The Windows forms of the two rules above.
bool ausgenommenWindows(const std::string& pfad, const Optionen& opt);
bool PfadPasstWindows(std::string_view muster, std::string_view pfad);

// The glob match of a whole text: "*", "?", "[...]"; every other character
// stands for itself. Works on UTF-8 characters. False for a malformed class.
bool GlobPasst(std::string_view muster, std::string_view text);

}  // namespace norva::engine
