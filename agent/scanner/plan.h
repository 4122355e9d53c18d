// Scheduled scans: which occurrence of a schedule is due, and the key under
// which its last start is remembered.
//
// Pure functions of a schedule and a given time; no clock is read and no
// state is kept, so they may be called from any thread. Local time is the
// process's time zone (TZ, else /etc/localtime) at the time of the call.
//
// An occurrence is a day whose weekday (1 = Monday .. 7 = Sunday) is listed
// in `Tage`, at `Uhrzeit` with zero seconds. `Uhrzeit` is "H:M": split at
// the first colon into exactly two decimal integers (optional sign, leading
// zeros allowed), hour 0..23, minute 0..59; so "07:05" and "7:5" are the
// same time, and "24:00", "12:60", "7" and "12:30:00" are no time at all.
// Such a schedule, like one whose `Tage` names no weekday, never occurs and
// is never due.
//
// Clock changes: a time that a change skips (02:30 when clocks jump from
// 02:00 to 03:00) is read with the offset in force before the change, so it
// occurs an hour later on the new clock (03:30); a time that happens twice
// (02:30 when clocks go back from 03:00 to 02:00) is its first, earlier
// instance. Both rules are fixed rather than left to mktime, whose choice
// for a doubled time depends on what it was last asked, so the planner
// might otherwise fire twice in one night.
#pragma once

#include <string>

#include "agent/basis/zeit.h"
#include "agent/konfig/daten.h"

namespace norva::scanner {

// The latest occurrence of `s` that is not later than `jetzt`, looking at
// today and the 8 days before; `basis::Zeitpunkt{}` when there is none.
// Today's occurrence counts only once its time has been reached.
basis::Zeitpunkt LetzterTermin(const konfig::GeplanterScan& s, basis::Zeitpunkt jetzt);

// Whether a scan for `s` is due at `jetzt`, given when one was last started
// for it (`basis::Zeitpunkt{}` if never): the latest occurrence exists, the
// last start lies strictly before it, and it is at most 12 hours old. An
// occurrence missed by more than 12 hours is not caught up.
bool Faellig(const konfig::GeplanterScan& s, basis::Zeitpunkt letzterStart, basis::Zeitpunkt jetzt);

// The key that identifies `s`: `Art`, "@", `Uhrzeit` as written, "/", then
// every number of `Tage` in decimal, in list order, without separators
// ("voll@02:30/67"). A schedule whose time or days change gets a new key
// and so counts as never run.
std::string Schluessel(const konfig::GeplanterScan& s);

}  // namespace norva::scanner
