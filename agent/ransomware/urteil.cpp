#include "agent/ransomware/urteil.h"

#include <array>

#include "agent/engine/heuristik/heuristik.h"

namespace norva::ransomware {

namespace {

using namespace std::string_view_literals;

// Headers of formats whose content is compressed or encrypted by design.
// Order as the list grew; the first ones are the most frequent.
constexpr std::array kFormate = {
    "PK\x03\x04"sv,            // ZIP, Office documents
    "\xFF\xD8\xFF"sv,          // JPEG
    "\x89PNG"sv,               // PNG
    "%PDF"sv,                  //
    "\x1F\x8B"sv,              // gzip
    "GIF8"sv,                  //
    "7z\xBC\xAF"sv,            // 7-Zip
    "Rar!"sv,                  //
    "RIFF"sv,                  // WAV, AVI, WebP
    "ID3"sv,                   // MP3
    "OggS"sv,                  //
    "fLaC"sv,                  //
    "\x1A\x45\xDF\xA3"sv,      // Matroska, WebM
    "\xD0\xCF\x11\xE0"sv,      // OLE (old Office)
    "MZ"sv,                    // Windows programs
    "\x7F" "ELF"sv,            //
    "BZh"sv,                   // bzip2
    "\xFD" "7zXZ"sv,           // xz
    "\x28\xB5\x2F\xFD"sv,      // Zstandard
    "wOF"sv,                   // web fonts
    "SQLite"sv,                //
    "\x00\x00\x00"sv,          //
    "8BPS"sv,                  // Photoshop
    "II*\x00"sv,               // TIFF, little-endian
    "MM\x00*"sv,               // TIFF, big-endian
};

}  // namespace

const std::string& KoederInhalt() {
  static const std::string inhalt = [] {
    std::string s =
        "Norva Security: Dies ist eine Köderdatei zur Erkennung von Erpressungssoftware. Bitte nicht verändern.\n"
        "Norva Security: This is a decoy file for ransomware detection. Please do not change it.\n";
    const std::string zeile =
        "Angebot Rechnung Protokoll Besprechung Termin Quartal Budget Projekt Bericht Vertrag Kunde Lieferung\n";
    for (int i = 0; i < 200; ++i) s += zeile;
    return s;
  }();
  return inhalt;
}

bool BekanntesFormat(std::string_view kopf) {
  for (std::string_view f : kFormate) {
    if (kopf.starts_with(f)) return true;
  }
  // MP4, MOV, HEIC, 3GP: a box size, then "ftyp".
  return kopf.size() >= 8 && kopf.substr(4, 4) == "ftyp";
}

bool Verschluesselt(std::string_view kopf) {
  if (kopf.size() > kLeseGrenze) kopf = kopf.substr(0, kLeseGrenze);
  if (kopf.size() < kMindestLaenge || BekanntesFormat(kopf)) return false;
  return engine::heuristik::Entropie(kopf) >= kEntropieSchwelle;
}

}  // namespace norva::ransomware
