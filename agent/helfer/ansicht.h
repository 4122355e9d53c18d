// The agent's state view as the command line shows it.
//
// The view comes from whatever answers on the local port, so nothing here
// trusts its shape: a missing member or one of the wrong type leaves out
// or empties what depends on it, and never fails.
#pragma once

#include <optional>
#include <string>

#include "agent/basis/json.h"

namespace norva::helfer {

// A JSON value in its natural form: a text as it is, true or false, a
// number in its shortest general form (exponent form from one million on),
// a missing value (or null) as "<nil>"; lists and objects compactly.
std::string Natuerlich(const basis::Json* wert);

// The lines of `status` for a state view, each with its line end: the
// overall state, the account, the modules, the signatures and the problems.
std::string StatusText(const basis::Json& ansicht);

// The running scan of a state view ("status"."scan" when it is an object).
struct LaufenderScan {
  double fortschritt = 0;  // 0 .. 1; 0 when missing or no number
  std::string dateien;     // natural form of its file count
  std::string aktuell;     // the path being checked, "" when not given
};
std::optional<LaufenderScan> Laufend(const basis::Json& ansicht);

// "\r%5.1f %%  %v %s   ": the scan's progress as `scan` prints it.
std::string ZwischenZeile(const LaufenderScan& s);
// "\rFertig: <files> Dateien, <threats> Bedrohungen" with its line end,
// from "status"."letzter_scan".
std::string FertigZeile(const basis::Json& ansicht);

}  // namespace norva::helfer
