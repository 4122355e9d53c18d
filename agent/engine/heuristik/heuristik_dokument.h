// Heuristic analyses of scripts, Office macros, PDF documents and shortcut
// files, called by `heuristik` for the types "skript", "office" (only when
// the document carries a VBA project), "pdf" and "lnk". Each adds its
// findings to the score `w` with wertung::finde. `inhalt` of the input is the
// kept beginning of the content, for "office" the extracted macro text.
// Patterns come from the named table (muster.h).
#pragma once

#include <string_view>

#include "agent/engine/heuristik/heuristik.h"
#include "agent/engine/heuristik/muster.h"

namespace norva::engine::heuristik {

// Whether the PowerShell checks apply to a script: by the extension of
// `name` or by the word "powershell" in the first MiB of `inhalt`.
bool psKontext(std::string_view name, std::string_view inhalt);

// Scripts: a UTF-16LE text (byte-order mark FF FE) loses its zero bytes;
// then the PowerShell checks (when `powershell`) and the general checks.
void hSkript(const heuristikEingabe& e, bool powershell, wertung& w);
void hPowerShell(const Utf8Text& text, wertung& w);
void hSkriptAllgemein(const Utf8Text& text, wertung& w);
// Macro text of a document that has macros.
void hMakro(const heuristikEingabe& e, wertung& w);
// PDF: JavaScript, opening actions, /Launch in the first 4 MiB.
void hPDF(const heuristikEingabe& e, wertung& w);
// Shortcut files: interpreters named in the first 2 MiB.
void hLNK(const heuristikEingabe& e, wertung& w);

}  // namespace norva::engine::heuristik
