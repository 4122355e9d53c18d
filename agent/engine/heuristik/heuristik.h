// Heuristics: a score built from properties that malware tends to have.
// The facade turns 60 points or more into a detection.
//
// `heuristik` checks the name (right-to-left override, double extension) and
// hands the content to the analysis of its type: executables here (hPE, hELF,
// hMachO), scripts and documents in heuristik_dokument.h. Executables are read
// through `ra` only: headers, import tables and at most 4 MiB per examined
// section or segment. Nothing here fails: content that cannot be parsed adds
// at most the finding for a broken PE header.
#pragma once

#include <cstdint>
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
// `weitere` (compared the same way). The one-argument form adds this
// system's download folders (`downloadOrdner`).
bool ortGefaehrdet(std::string_view pfad, const std::vector<std::string>& weitere);
bool ortGefaehrdet(std::string_view pfad);
// The users' download folders as configured for the desktop (XDG user dirs
// of every home directory); looked up at most every few minutes.
std::vector<std::string> downloadOrdner();
// The download folder named in the text of a user-dirs.dirs file
// (XDG_DOWNLOAD_DIR="$HOME/…" or an absolute path), with $HOME replaced by
// `home`; empty when the file names none.
std::string xdgDownloadOrdner(std::string_view datei, std::string_view home);

// The analyses of executables; each adds its findings to `w`.
void hPE(const heuristikEingabe& e, wertung& w);
void hELF(const heuristikEingabe& e, wertung& w);
void hMachO(const heuristikEingabe& e, wertung& w);

}  // namespace norva::engine::heuristik
