// File types as the engine sees them, and their recognition from the first
// bytes of the content and the name.
//
// Recognition looks only at the head (at most the first 4,096 bytes of the
// content; longer input is cut) and at the base name; it never fails, and
// anything it does not recognise is "daten". The order of the tests matters:
// executables first, then documents and archives by their magic bytes, PDF,
// media, and finally text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::engine::formate {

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

// At most this many bytes of the content are looked at.
inline constexpr size_t kKopfGroesse = 4096;

// "daten", "pe", …; "daten" for numbers outside the table.
std::string TypName(Typ t);
std::string TypName(uint8_t t);
// The type for a name of the table ("pe", "skript", …; exact, lower case);
// nothing for any other text. Rule files name their target types this way.
std::optional<Typ> TypAusName(std::string_view name);
// True for pe, elf and macho.
bool Ausfuehrbar(Typ t);

// The container format of an archive (or of an OOXML document, which is a
// ZIP container). ZIP, gzip and tar are opened; the others are only named.
enum class ArchivArt : uint8_t {
  Keins,  // not a container
  Zip,
  Gzip,
  Tar,
  Anderes,  // 7z, RAR, xz, bzip2, Zstandard or CAB: not opened
};

struct TypErkennung {
  Typ typ = Typ::Daten;
  ArchivArt archiv = ArchivArt::Keins;
};

// Recognises the type from `kopf` (at most the first 4,096 bytes of the
// content; longer input is cut) and the base name `name`.
TypErkennung ErkenneTyp(std::string_view kopf, std::string_view name);

// True if the bytes look like text: a UTF-16LE byte-order mark, or no zero
// byte and at most 2 % bad characters (control bytes other than tab, line
// feed, form feed, carriage return and escape; undecodable UTF-8). An
// undecodable sequence cut off by the end of the bytes is forgiven.
bool istText(std::string_view bytes);

// The extension of a name: from the last "." of its last path element ("/"
// or "\" end an element) to the end, lower-cased; empty without a dot.
std::string endung(std::string_view name);

// True if `name` ends in a script extension (any case).
bool skriptEndung(std::string_view name);

}  // namespace norva::engine::formate
