// Heuristic analyses of scripts, Office macros, PDF documents and shortcut
// files, called by `heuristik` for the types "skript", "office" (only when
// the document carries a VBA project), "pdf" and "lnk". Each adds its
// findings to the score `w` with wertung::finde. `inhalt` of the input is the
// kept beginning of the content, for "office" the extracted macro text.
#pragma once

#include <string_view>

#include "agent/engine/heuristik.h"

namespace norva::engine {

// Whether the PowerShell checks apply to a script: by the extension of
// `name` or by the word "powershell" in the first MiB of `inhalt`.
bool psKontext(std::string_view name, std::string_view inhalt);

void hSkript(const heuristikEingabe& e, bool powershell, wertung& w);
void hMakro(const heuristikEingabe& e, wertung& w);
void hPDF(const heuristikEingabe& e, wertung& w);
void hLNK(const heuristikEingabe& e, wertung& w);

}  // namespace norva::engine
