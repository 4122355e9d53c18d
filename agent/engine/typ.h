// File types as the engine sees them, and their recognition from the first
// bytes of the content and the name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::engine {

enum class Typ : uint8_t {
  Daten = 0,
  PE = 1,
  ELF = 2,
  MachO = 3,
  Skript = 4,
  Office = 5,
  PDF = 6,
  LNK = 7,
  Archiv = 8,
  Medien = 9,
};
inline constexpr int kTypAnzahl = 10;

// "daten", "pe", …; "daten" for numbers outside the table.
std::string TypName(Typ t);
std::string TypName(uint8_t t);
// True for pe, elf and macho.
bool Ausfuehrbar(Typ t);

// Archive kinds: 0 none, 1 ZIP, 2 gzip, 3 tar, 4 another archive format that
// is not opened.
enum ArchivArt : int { KeinArchiv = 0, ArchivZip = 1, ArchivGzip = 2, ArchivTar = 3, ArchivAnderes = 4 };

struct TypErkennung {
  Typ typ = Typ::Daten;
  int archiv = KeinArchiv;
};

// Recognises the type from `kopf` (at most the first 4,096 bytes of the
// content; longer input is cut) and the base name `name`.
TypErkennung ErkenneTyp(std::string_view kopf, std::string_view name);

// True if `name` ends in a script extension.
bool skriptEndung(std::string_view name);

}  // namespace norva::engine
