/*
 * Tests content type recognition and its helpers. A parameter table feeds ErkenneTyp pairs of head
 * bytes and names, covering each magic check, its boundary and truncated forms, and the order in
 * which the checks run. Separate tests cover the 4096-byte cut of the head, the text heuristic
 * istText (byte by byte and by its 2 % threshold), the extension helpers, and the mapping between
 * type numbers and names.
 */
#include "agent/engine/formate/typ.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>

namespace norva::engine::formate {
namespace {

// Builds a byte string from ints so heads with zero bytes and bytes above 0x7F can be written as
// plain lists.
std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int x : bytes) s.push_back(static_cast<char>(x));
  return s;
}

// `text` placed at `offset` in a head of `laenge` bytes filled with `fuell`.
std::string an(size_t laenge, size_t offset, const std::string& text, char fuell = 'a') {
  // `offset` must not be beyond `laenge`, or replace throws; text reaching past the end makes the
  // string longer.
  std::string s(laenge, fuell);
  s.replace(offset, text.size(), text);
  return s;
}

// One recognition case: the name of the case, the head, the file name, and the expected type and
// archive kind.
struct TypFall {
  const char* fall;
  std::string kopf;
  std::string name;
  Typ typ;
  ArchivArt archiv;
};
// GoogleTest calls PrintTo to show a parameter, so failure messages print the case name instead of
// raw bytes.
void PrintTo(const TypFall& f, std::ostream* os) { *os << f.fall; }

class ErkenneTypTest : public testing::TestWithParam<TypFall> {};

TEST_P(ErkenneTypTest, Erkennt) {
  const TypFall& f = GetParam();
  const TypErkennung e = ErkenneTyp(f.kopf, f.name);
  // Types are compared by name so a failure prints "pe" or "daten" rather than an enum number.
  EXPECT_EQ(TypName(e.typ), TypName(f.typ)) << f.fall;
  EXPECT_EQ(e.archiv, f.archiv) << f.fall;
}

// The 4-byte local-header signature plus 26 zero bytes put the entry name at offset 30. The plain
// name leaves the choice to the extension; the "[Content_Types].xml" name in kOoxmlZip ends at
// byte 49, well inside the first 200.
const std::string kPlainZip = std::string("PK\x03\x04", 4) + std::string(26, '\0') + "word/document.xml";
const std::string kOoxmlZip = std::string("PK\x03\x04", 4) + std::string(26, '\0') + "[Content_Types].xml";

// Notable boundaries: a text beginning with "MZ" is still pe because the magic checks come before
// the text check. The byte after the four-byte magic selects universal binaries only for counts 1
// to 19, so 0x34 (52), 0 and a 7-byte head give daten. The marker placed at byte 194 ends at 213,
// past the 200-byte search, so that zip stays an archive. "tar 261" fails the n > 261 test and
// falls through to text. A PDF marker at 1019 ends exactly at byte 1024 and counts; one at 1030
// does not. The mp3 and aac frame check depends on the extension, which is lower-cased first.
// Truncated heads holding a zero byte fail the text check and give daten.
INSTANTIATE_TEST_SUITE_P(
    Koepfe, ErkenneTypTest,
    testing::Values(
        TypFall{"leer", "", "a.exe", Typ::Daten, ArchivArt::Keins},
        TypFall{"pe", b({'M', 'Z', 0x90, 0x00, 0x03}), "a.exe", Typ::PE, ArchivArt::Keins},
        TypFall{"pe nur MZ", "MZ", "a", Typ::PE, ArchivArt::Keins},
        TypFall{"pe-Text", "MZ is a text line that starts like an executable\n", "notes.txt", Typ::PE,
                ArchivArt::Keins},
        TypFall{"ein M", "M", "a", Typ::Skript, ArchivArt::Keins},
        TypFall{"elf", b({0x7F, 'E', 'L', 'F', 2, 1, 1, 0}), "a", Typ::ELF, ArchivArt::Keins},
        TypFall{"elf abgeschnitten", b({0x7F, 'E', 'L', 0}), "a", Typ::Daten, ArchivArt::Keins},
        TypFall{"macho 32", b({0xFE, 0xED, 0xFA, 0xCE, 0, 0, 0, 7}), "a", Typ::MachO, ArchivArt::Keins},
        TypFall{"macho 64", b({0xFE, 0xED, 0xFA, 0xCF}), "a", Typ::MachO, ArchivArt::Keins},
        TypFall{"macho 32 le", b({0xCE, 0xFA, 0xED, 0xFE}), "a", Typ::MachO, ArchivArt::Keins},
        TypFall{"macho 64 le", b({0xCF, 0xFA, 0xED, 0xFE, 7, 0, 0, 1}), "a", Typ::MachO, ArchivArt::Keins},
        TypFall{"universal", b({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2}), "a", Typ::MachO, ArchivArt::Keins},
        TypFall{"universal 19", b({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 19}), "a", Typ::MachO, ArchivArt::Keins},
        TypFall{"java-Klasse", b({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0x34}), "A.class", Typ::Daten,
                ArchivArt::Keins},
        TypFall{"cafebabe 0 Architekturen", b({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0}), "a", Typ::Daten,
                ArchivArt::Keins},
        TypFall{"cafebabe kurz", b({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0}), "a", Typ::Daten, ArchivArt::Keins},
        TypFall{"lnk", b({0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0}), "a.lnk", Typ::LNK, ArchivArt::Keins},
        TypFall{"lnk abgeschnitten", b({0x4C, 0, 0, 0, 0x01, 0x14, 0x02}), "a.lnk", Typ::Daten,
                ArchivArt::Keins},
        TypFall{"ole2", b({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}), "a.doc", Typ::Office,
                ArchivArt::Keins},
        TypFall{"rtf", "{\\rtf1\\ansi hallo}", "a.rtf", Typ::Office, ArchivArt::Keins},
        TypFall{"zip", kPlainZip, "data.zip", Typ::Archiv, ArchivArt::Zip},
        TypFall{"zip als docx", kPlainZip, "report.docx", Typ::Office, ArchivArt::Zip},
        TypFall{"zip als DOCX", kPlainZip, "Bericht.DOCX", Typ::Office, ArchivArt::Zip},
        TypFall{"zip als xlam", kPlainZip, "x.xlam", Typ::Office, ArchivArt::Zip},
        TypFall{"zip mit Content_Types", kOoxmlZip, "data.zip", Typ::Office, ArchivArt::Zip},
        TypFall{"Content_Types nach 200 Bytes",
                std::string("PK\x03\x04", 4) + std::string(190, 'x') + "[Content_Types].xml", "data.zip",
                Typ::Archiv, ArchivArt::Zip},
        TypFall{"docx nur vor dem Schraegstrich", kPlainZip, "x.docx/inhalt", Typ::Archiv, ArchivArt::Zip},
        TypFall{"leeres zip", b({'P', 'K', 5, 6, 0, 0, 0, 0}), "a.docx", Typ::Archiv, ArchivArt::Zip},
        TypFall{"zip spanned", b({'P', 'K', 7, 8}), "a", Typ::Archiv, ArchivArt::Zip},
        TypFall{"gzip", b({0x1F, 0x8B, 8, 0}), "a.gz", Typ::Archiv, ArchivArt::Gzip},
        TypFall{"tar", an(512, 257, std::string("ustar\0", 6), '\0'), "a.tar", Typ::Archiv, ArchivArt::Tar},
        TypFall{"tar 262 Bytes", an(262, 257, "ustar"), "a.tar", Typ::Archiv, ArchivArt::Tar},
        TypFall{"tar 261 Bytes nie", an(262, 257, "ustar").substr(0, 261), "a.tar", Typ::Skript,
                ArchivArt::Keins},
        TypFall{"7z", b({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}), "a.7z", Typ::Archiv, ArchivArt::Anderes},
        TypFall{"rar", b({'R', 'a', 'r', '!', 0x1A, 0x07, 0}), "a.rar", Typ::Archiv, ArchivArt::Anderes},
        TypFall{"xz", b({0xFD, '7', 'z', 'X', 'Z', 0}), "a.xz", Typ::Archiv, ArchivArt::Anderes},
        TypFall{"bzip2", "BZh91AY&SY", "a.bz2", Typ::Archiv, ArchivArt::Anderes},
        TypFall{"zstd", b({0x28, 0xB5, 0x2F, 0xFD, 0}), "a.zst", Typ::Archiv, ArchivArt::Anderes},
        TypFall{"cab", b({'M', 'S', 'C', 'F', 0, 0, 0, 0}), "a.cab", Typ::Archiv, ArchivArt::Anderes},
        TypFall{"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "a.pdf", Typ::PDF, ArchivArt::Keins},
        TypFall{"pdf bei 1000", an(1100, 1000, "%PDF-"), "a", Typ::PDF, ArchivArt::Keins},
        TypFall{"pdf bei 1019 ganz drin", an(1100, 1019, "%PDF-"), "a", Typ::PDF, ArchivArt::Keins},
        TypFall{"pdf bei 1030 nicht", an(1100, 1030, "%PDF-"), "a", Typ::Skript, ArchivArt::Keins},
        TypFall{"jpeg", b({0xFF, 0xD8, 0xFF, 0xE0}), "a.jpg", Typ::Medien, ArchivArt::Keins},
        TypFall{"png", b({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"gif", "GIF89a", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"riff", "RIFF\x24\x08\x01\x01WAVE", "a.wav", Typ::Medien, ArchivArt::Keins},
        TypFall{"ogg", "OggS", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"flac", "fLaC", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"matroska", b({0x1A, 0x45, 0xDF, 0xA3}), "a.mkv", Typ::Medien, ArchivArt::Keins},
        TypFall{"woff", "wOFF", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"woff2", "wOF2", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"mpeg ps", b({0, 0, 1, 0xBA}), "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"mpeg video", b({0, 0, 1, 0xB3}), "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"tiff le", b({'I', 'I', 0x2A, 0}), "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"tiff be", b({'M', 'M', 0, 0x2A}), "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"psd", "8BPS", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"asf", b({0x30, 0x26, 0xB2, 0x75}), "a.wmv", Typ::Medien, ArchivArt::Keins},
        TypFall{"id3", "ID3\x04", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"flv", "FLV\x01", "a", Typ::Medien, ArchivArt::Keins},
        TypFall{"mp4", b({0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}), "a", Typ::Medien,
                ArchivArt::Keins},
        TypFall{"ftyp zu kurz", b({0, 0, 0, 0x20, 'f', 't', 'y'}), "a", Typ::Daten, ArchivArt::Keins},
        TypFall{"mp3-Rahmen", b({0xFF, 0xFB, 0x90, 0x64}), "song.mp3", Typ::Medien, ArchivArt::Keins},
        TypFall{"aac-Rahmen", b({0xFF, 0xF1, 0x50, 0x80}), "Lied.AAC", Typ::Medien, ArchivArt::Keins},
        TypFall{"mp3-Rahmen als bin", b({0xFF, 0xFB, 0x90, 0x64}), "song.bin", Typ::Daten, ArchivArt::Keins},
        TypFall{"jpeg abgeschnitten", b({0xFF, 0xD8, 0x00}), "a.jpg", Typ::Daten, ArchivArt::Keins},
        TypFall{"skript per Inhalt", "#!/bin/sh\necho hallo\n", "run", Typ::Skript, ArchivArt::Keins},
        TypFall{"utf16 text", b({0xFF, 0xFE, 'h', 0, 'i', 0}), "a.txt", Typ::Skript, ArchivArt::Keins},
        TypFall{"binaer", b({1, 2, 3, 4, 0, 5}), "a.sh", Typ::Daten, ArchivArt::Keins}),
    [](const testing::TestParamInfo<TypFall>& i) {
      // Test names may contain only letters, digits and underscores, so every other character of
      // the case name becomes '_'.
      std::string n;
      for (char c : std::string(i.param.fall))
        n.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return n;
    });

// Only the two bytes "MZ" are compared, and case matters: "Mz" is not pe and falls through to the
// text check.
TEST(ErkenneTyp, AbgeschnittenerPeKopfBleibtPe) {
  // Two bytes decide; a truncated header is still "pe" so that the
  // executable heuristics get to judge it.
  EXPECT_EQ(ErkenneTyp("MZ", "x.dll").typ, Typ::PE);
  EXPECT_EQ(ErkenneTyp(b({'M', 'Z', 0x90}), "x.dll").typ, Typ::PE);
  EXPECT_EQ(ErkenneTyp("Mz", "x.dll").typ, Typ::Skript);
}

// Content beyond the first 4096 bytes is cut off before any check, whatever length the caller
// passes.
TEST(ErkenneTyp, SiehtNurDieErsten4096Bytes) {
  // A marker past the head does not count even when the caller passes more.
  std::string lang = an(8192, 5000, "%PDF-");
  // A single control byte in a 4096-byte head is far under the 2 % limit, so the head still counts
  // as text.
  lang.replace(0, 1, std::string(1, '\x01'));
  EXPECT_EQ(ErkenneTyp(lang, "a").typ, Typ::Skript);
  std::string binaerHinten(8192, 'a');
  // The zero byte at 6000 lies past the cut, so the text check never sees it.
  binaerHinten[6000] = '\0';
  EXPECT_EQ(ErkenneTyp(binaerHinten, "a").typ, Typ::Skript);
}

// The type follows the content; skriptEndung judges the name separately, so the same binary named
// .ps1 is daten while its name still has a script extension.
TEST(ErkenneTyp, SkriptNurPerNameIstKeinSkriptTyp) {
  // The type comes from the content; the name alone makes a binary no script.
  const std::string binaer = b({0x00, 0x01, 0x02, 0x03});
  EXPECT_EQ(ErkenneTyp(binaer, "dropper.ps1").typ, Typ::Daten);
  EXPECT_TRUE(skriptEndung("dropper.ps1"));
  // A text named like a script is "skript" and has the script extension, which
  // is what makes it a cloud candidate.
  EXPECT_EQ(ErkenneTyp("Write-Host hi\r\n", "dropper.ps1").typ, Typ::Skript);
}

// One istText case: its name, the bytes, and whether they should count as text.
struct TextFall {
  const char* fall;
  std::string bytes;
  bool text;
};
void PrintTo(const TextFall& f, std::ostream* os) { *os << f.fall; }

// Puts `schlecht` control bytes at the odd positions 1, 3, 5, …; `laenge` must be greater than 2 *
// schlecht - 1.
std::string mitSchlechten(size_t laenge, size_t schlecht) {
  std::string s(laenge, 'a');
  for (size_t i = 0; i < schlecht; ++i) s[1 + 2 * i] = '\x01';
  return s;
}

// Every byte value at every place of an eight-byte block: a control
// character or a lone byte from 0x80 up counts against the text, printable
// ASCII and the five allowed controls do not.
TEST(IstText, JedesByteAnJederStelle) {
  // A 60-byte string gets the tested byte twice, at 8 + stelle and 32 + stelle, so it takes every
  // position within an eight-byte word. Two bad bytes are needed: 2 * 60 = 120 is not at least 100
  // * 2 = 200, so the string is not text. With only one, 120 >= 100 would still pass. A lone byte
  // from 0x80 up, followed by 'a', is not valid UTF-8 and lies more than four bytes before the
  // end, so it counts as bad.
  for (int stelle = 0; stelle < 8; ++stelle) {
    for (int b = 0; b < 256; ++b) {
      std::string s(60, 'a');
      s[static_cast<size_t>(8 + stelle)] = static_cast<char>(b);
      s[static_cast<size_t>(32 + stelle)] = static_cast<char>(b);
      // The same set of allowed bytes that istText checks: printable ASCII including 0x7F, plus
      // tab, line feed, form feed, carriage return and escape.
      const bool erlaubt = (b >= 0x20 && b < 0x80) || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x1B;
      EXPECT_EQ(istText(s), erlaubt) << "Byte " << b << " an Stelle " << stelle;
    }
  }
}

class IstTextTest : public testing::TestWithParam<TextFall> {};

TEST_P(IstTextTest, Entscheidet) { EXPECT_EQ(istText(GetParam().bytes), GetParam().text) << GetParam().fall; }

// The threshold is 2 * length >= 100 * bad. 1 of 50 gives 100 >= 100, which is text; 2 of 50 gives
// 100 >= 200, which is not; 2 of 100 gives 200 >= 200, which is text. One Latin-1 byte in 201
// passes, while 10 in 14 fails. UTF-8 sequences cut off in the last four bytes are forgiven, but
// overlong forms and surrogates in the middle count as bad.
INSTANTIATE_TEST_SUITE_P(
    Faelle, IstTextTest,
    testing::Values(TextFall{"ascii", "echo hallo\r\n\tx\f\x1b[0m", true},
                    TextFall{"1 von 50 schlecht", mitSchlechten(50, 1), true},
                    TextFall{"2 von 50 schlecht", mitSchlechten(50, 2), false},
                    TextFall{"2 von 100 schlecht", mitSchlechten(100, 2), true},
                    TextFall{"nullbyte", std::string("abc\0def", 7), false},
                    TextFall{"utf16 bom mit nullbytes", std::string("\xFF\xFEh\0i\0", 6), true},
                    TextFall{"utf8", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", true},
                    TextFall{"utf8 abgeschnitten am Ende", std::string(60, 'a') + "\xE2\x82", true},
                    TextFall{"utf8 vier Bytes abgeschnitten", std::string(60, 'a') + "\xF0\x9F\x98", true},
                    TextFall{"ungueltig mitten drin", std::string(20, 'a') + "\xFF\xFF" + std::string(20, 'a'), false},
                    TextFall{"ueberlang", std::string(20, 'a') + "\xC0\xAF\xC0\xAF" + std::string(20, 'a'), false},
                    TextFall{"surrogat", std::string(20, 'a') + "\xED\xA0\x80\xED\xA0\x80" + std::string(20, 'a'),
                             false},
                    TextFall{"latin1 in langem text", std::string(100, 'a') + "\xE4" + std::string(100, 'a'), true},
                    TextFall{"latin1 dicht", "\xE4\xF6\xFC\xE4\xF6\xFC\xE4\xF6\xFC\xE4 abc", false},
                    TextFall{"del zaehlt nicht", std::string(10, '\x7F'), true}),
    [](const testing::TestParamInfo<TextFall>& i) { return "f" + std::to_string(i.index); });

// The extension starts at the last dot of the last path element and is lower-cased. A separator
// after the last dot gives none; ".bashrc" is its own extension, and a trailing dot gives ".".
TEST(Endung, Namen) {
  EXPECT_EQ(endung("Bericht.DOCX"), ".docx");
  EXPECT_EQ(endung("archiv.tar.gz"), ".gz");
  EXPECT_EQ(endung("archive.tar/notes"), "");
  EXPECT_EQ(endung("ordner.x\\datei"), "");
  EXPECT_EQ(endung("datei."), ".");
  EXPECT_EQ(endung(".bashrc"), ".bashrc");
  EXPECT_EQ(endung("ohne"), "");
  EXPECT_EQ(endung(""), "");
}

// Every script extension in the list, in any case and after a path, is matched in full; "a.ps",
// "a.bat.txt", a dot inside a directory name, and a name without a dot are not.
TEST(SkriptEndung, Liste) {
  for (const char* n : {"a.js", "a.py", "a.pl", "a.sh", "a.ps1", "a.php", "a.vbe", "a.wsf", "a.vbs", "a.cmd", "a.bat",
                        "a.hta", "a.jse", "a.jar", "a.psm1", "a.scpt", "a.command", "a.applescript", "RUN.BAT",
                        "x/y.Ps1"}) {
    EXPECT_TRUE(skriptEndung(n)) << n;
  }
  for (const char* n : {"a.txt", "a.exe", "bat", "a.bat.txt", "a.bat/x", "a.", "", "a.ps"}) {
    EXPECT_FALSE(skriptEndung(n)) << n;
  }
}

// The name table follows the enum numbers. Numbers 10 and 255 lie outside it and give "daten".
// TypAusName matches exactly, so "PE" and the empty name give nothing.
TEST(Typ, NamenUndAusfuehrbar) {
  const char* namen[] = {"daten", "pe", "elf", "macho", "skript", "office", "pdf", "lnk", "archiv", "medien"};
  for (int i = 0; i < kTypAnzahl; ++i) {
    EXPECT_EQ(TypName(static_cast<uint8_t>(i)), namen[i]);
    EXPECT_EQ(TypAusName(namen[i]), static_cast<Typ>(i));
    EXPECT_EQ(Ausfuehrbar(static_cast<Typ>(i)), i >= 1 && i <= 3) << namen[i];
  }
  EXPECT_EQ(TypName(uint8_t{10}), "daten");
  EXPECT_EQ(TypName(uint8_t{255}), "daten");
  EXPECT_FALSE(TypAusName("PE").has_value());
  EXPECT_FALSE(TypAusName("").has_value());
}

}  // namespace
}  // namespace norva::engine::formate
