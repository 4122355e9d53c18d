// Heuristics: a score built from properties that malware tends to have.
// The facade turns 60 points or more into a detection.
//
// `heuristik` checks the name (right-to-left override, double extension) and
// hands the content to the analysis of its type: executables here (hPE, hELF,
// hMachO), scripts and documents in heuristik_dokument.h. Executables are read
// through `ra` only: headers, import tables and at most 4 MiB per examined
// section or segment. Nothing here fails: content that cannot be parsed adds
// at most the finding for a broken PE header. Nothing here reads the file
// system: the caller hands in the content and the users' download folders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine/formate/leser.h"
#include "agent/engine/formate/typ.h"

namespace norva::engine::heuristik {

struct heuristikEingabe {
  std::string name;                    // base name (last element of a member's name)
  std::string pfad;                    // full path on disk; empty for archive members
  formate::Typ typ = formate::Typ::Daten;
  int64_t groesse = 0;
  const formate::Leser* ra = nullptr;  // the whole content
  std::string_view inhalt;             // kept beginning, or the macro text for office
  bool makro = false;                  // office: a VBA project was found
  // The users' download folders, which the caller looks up (the facade
  // through agent/pfade); a file below one lies in a download folder.
  std::span<const std::string> downloadOrdner;
};

struct wertung {
  int punkte = 0;
  std::vector<std::string> gruende;
  std::string name;
  int hoechstes = 0;

  // Records one finding: adds the weight, appends the reason, and takes the
  // name if the weight is strictly higher than the highest so far.
  void finde(int gewicht, std::string grund, std::string_view befund) {
    punkte += gewicht;
    gruende.push_back(std::move(grund));
    if (gewicht > hoechstes) {
      hoechstes = gewicht;
      name = std::string(befund);
    }
  }
};

wertung heuristik(const heuristikEingabe& e);

// Shannon entropy in bits per byte; 0 for no bytes.
double Entropie(std::string_view daten);
// Entropy of up to 4 MiB at `offset`; 0 for laenge < 1. A read error ends the
// region early: only the bytes read enter the calculation.
double abschnittEntropie(const formate::Leser& ra, int64_t offset, int64_t laenge);
inline constexpr int64_t kAbschnittGrenze = 4194304;

// Download and temp folders: after turning backslashes into slashes and
// lower-casing, the path contains "/downloads/", "/temp/", "/tmp/",
// "/appdata/local/temp/", "/var/tmp/" or "/dev/shm/", or lies below one of
// `weitere` (compared the same way), such as the users' download folders
// under other names. Lexical; nothing is read.
bool ortGefaehrdet(std::string_view pfad, std::span<const std::string> weitere);

// The analyses of executables; each adds its findings to `w`.
void hPE(const heuristikEingabe& e, wertung& w);
void hELF(const heuristikEingabe& e, wertung& w);
void hMachO(const heuristikEingabe& e, wertung& w);

}  // namespace norva::engine::heuristik
