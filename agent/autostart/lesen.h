// Parsers of the files the collectors read, and the careful reading itself.
//
// Everything here takes text that someone else wrote (users' homes, spool
// folders): no parser fails on NUL bytes or invalid UTF-8, a line is cut at
// kMaxZeile bytes (continuations included) and a file at kMaxDatei.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::autostart {

inline constexpr size_t kMaxDatei = 1u << 20;  // bytes read of one file
inline constexpr size_t kMaxZeile = 64u << 10; // bytes kept of one (joined) line

// The logical lines of `text`: a line ending in "\" joins the next (the
// backslash and the line break dropped); each cut at kMaxZeile.
std::vector<std::string> Zeilen(std::string_view text);

// The non-empty, non-comment lines of a shell start file, trimmed.
std::vector<std::string> ShellBefehle(std::string_view text);

// The libraries named in ld.so.preload (white space or ':' between them,
// '#' to the end of the line a comment).
std::vector<std::string> PreloadBibliotheken(std::string_view text);

// The command of an XDG autostart file's [Desktop Entry]: `Exec` with the
// string escapes resolved and field codes removed ("%%" kept as "%").
// Nothing for Hidden=true, X-GNOME-Autostart-enabled=false or no Exec.
std::optional<std::string> DesktopBefehl(std::string_view text);

// The command field of one crontab line; nothing for comments, empty
// lines and variable assignments. `mitBenutzer`: a user field follows the
// time fields (/etc/crontab, /etc/cron.d). `anacron`: the line is
// "period delay id command".
std::optional<std::string> CronBefehl(std::string_view zeile, bool mitBenutzer, bool anacron = false);

// What a unit file and its drop-ins (already in the order they apply)
// say about starting a program.
struct Unit {
  std::vector<std::string> ExecStart;  // prefixes "-@:+!" removed
  std::string Startet;                 // Unit= of [Timer], [Socket] or [Path]; "" when not set
};
Unit LiesUnit(std::string_view text, const std::vector<std::string>& dropins = {});

// Reads a regular file: opened without following a link at its last
// element and without blocking (a FIFO or device is passed over), at most
// `grenze` bytes. Nothing when it cannot be read, is not a regular file,
// or (with `ganz`) is longer than `grenze`.
std::optional<std::string> LiesRegulaer(const std::string& pfad, size_t grenze = kMaxDatei,
                                        bool ganz = false);

// `pfad` as seen inside `wurzel`: each link followed with absolute targets
// taken inside the root and ".." never leaving it. Returns the path inside
// the root ("/etc/x"); nothing after 40 links.
std::optional<std::string> Innen(std::string_view wurzel, std::string_view pfad);

// The names in a folder (not "." and ".."), sorted; empty when unreadable.
std::vector<std::string> Namen(const std::string& ordner);

// ---- Scheduled tasks of the Windows layer (pure parts) ----

// Data beginning with FF FE as UTF-16LE re-encoded as UTF-8 (a lone
// surrogate becomes U+FFFD), the first encoding="UTF-16" turned into
// encoding="UTF-8"; other data unchanged.
std::string utf16ZuUtf8(std::string_view daten);

// The command lines of a task file: Command, a space and Arguments of each
// Exec under Actions, trimmed, empty ones left out. Nothing when the file
// does not parse.
std::optional<std::vector<std::string>> AufgabeBefehle(std::string_view daten);

}  // namespace norva::autostart
