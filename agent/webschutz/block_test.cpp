/*
 * Pins the managed block's byte layout, and how OhneBlock and NeuerInhalt treat markers, line ends
 * and refused domains. The tables trace single inputs to exact outputs. The last test checks that
 * NeuerInhalt is idempotent and that an empty domain list undoes it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/webschutz/webschutz.h"

namespace norva::webschutz {
namespace {

using namespace std::string_literals;

// Start and end lines with a bare LF, used to build inputs that hold a marker line outside a full
// block.
const std::string kStartLF = std::string(kStartZeile) + "\n";
const std::string kEndeLF = std::string(kEndZeile) + "\n";

TEST(BlockTest, MarkerUndZeilenExakt) {
  EXPECT_EQ(Block({"a.example", "b.example"}, "\n"),
            "# >>> Norva Security (automatisch verwaltet, bitte nicht bearbeiten)\n"
            "0.0.0.0 a.example\n"
            "0.0.0.0 b.example\n"
            "# <<< Norva Security\n");
  EXPECT_EQ(Block({"a.example"}, "\r\n"),
            "# >>> Norva Security (automatisch verwaltet, bitte nicht bearbeiten)\r\n"
            "0.0.0.0 a.example\r\n"
            "# <<< Norva Security\r\n");
  EXPECT_EQ(kStartMarke, "# >>> Norva Security");
  EXPECT_EQ(kEndMarke, "# <<< Norva Security");
}

// Markers are found on trimmed lines by prefix, so indentation and trailing text still match. An
// unclosed start drops everything after it, and a lone end line drops only itself. A lone CR is no
// line break, so 'a\r...\rb\r' is one kept line.
TEST(OhneBlockTest, Tabelle) {
  const std::string lf = Block({"a.example", "b.example"}, "\n");
  const std::string crlf = Block({"a.example", "b.example"}, "\r\n");
  struct Fall {
    const char* name;
    std::string inhalt;
    std::string erwartet;
  } faelle[] = {
      {"leer", "", ""},
      {"ohne Block unverändert", "127.0.0.1 localhost\r\n# Kommentar\n\n::1 x",
       "127.0.0.1 localhost\r\n# Kommentar\n\n::1 x"},
      {"LF-Block am Ende", "127.0.0.1 localhost\n" + lf, "127.0.0.1 localhost\n"},
      {"CR-LF-Block in der Mitte", "a\r\n" + crlf + "b\r\n", "a\r\nb\r\n"},
      {"nur der Block", lf, ""},
      {"Marker eingerückt und mit Zusatz",
       "a\n  \t# >>> Norva Security alt\n0.0.0.0 x.example\n   # <<< Norva Security (v1)  \nb\n", "a\nb\n"},
      {"Ende ohne Zeilenumbruch", "a\n" + kStartLF + "0.0.0.0 x.example\n" + std::string(kEndZeile), "a\n"},
      {"Start ohne Ende verwirft alles danach", "a\n" + kStartLF + "0.0.0.0 x.example\n127.0.0.1 lokal\n",
       "a\n"},
      {"Ende ohne Start: nur die Endzeile fällt", "a\n" + kEndeLF + "b\n", "a\nb\n"},
      {"zwei Blöcke", "a\n" + lf + "b\n" + crlf + "c", "a\nb\nc"},
      {"Marker nicht am Zeilenanfang zählt nicht", "x # >>> Norva Security\ny\n",
       "x # >>> Norva Security\ny\n"},
      {"nur Teil des Markers", "# >>> Norva Securit\n", "# >>> Norva Securit\n"},
      {"NUL-Bytes draußen bleiben", "a\0b\n"s + lf + "\0\n"s, "a\0b\n\0\n"s},
      {"nur CR: eine einzige Zeile", "a\r" + std::string(kStartZeile) + "\rb\r",
       "a\r" + std::string(kStartZeile) + "\rb\r"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(OhneBlock(f.inhalt), f.erwartet) << f.name;
  }
}

// A missing final line break is added before the block in the requested line end, while existing
// CR-LF lines stay. An old block is replaced, and domains Sperrbar refuses are left out. With none
// left, the text stays as it was, without the added line end.
TEST(NeuerInhaltTest, Tabelle) {
  const std::vector<std::string> d = {"a.example", "b.example"};
  const std::string lf = Block(d, "\n");
  const std::string crlf = Block(d, "\r\n");
  struct Fall {
    const char* name;
    std::string inhalt;
    std::vector<std::string> domains;
    std::string zeilenende;
    std::string erwartet;
  } faelle[] = {
      {"leere Datei", "", d, "\n", lf},
      {"mit Zeilenumbruch am Ende", "a\n", d, "\n", "a\n" + lf},
      {"ohne Zeilenumbruch am Ende", "a", d, "\n", "a\n" + lf},
      {"ohne Zeilenumbruch, Windows", "a", d, "\r\n", "a\r\n" + crlf},
      {"CR-LF-Datei behält ihre Zeilenenden", "a\r\nb\r\n", d, "\n", "a\r\nb\r\n" + lf},
      {"alter Block wird ersetzt", "a\n" + Block({"alt.example"}, "\r\n") + "b\n", d, "\n", "a\nb\n" + lf},
      {"leere Liste entfernt", "a\n" + lf + "b", {}, "\n", "a\nb"},
      {"ungültige und nie gesperrte fallen weg",
       "a\n",
       {"a.example", "Boese.example", "x.github.com", "b.example\n# <<< Norva Security", "b.example"},
       "\n",
       "a\n" + lf},
      {"keine erlaubte: kein Block und kein Zeilenende", "a", {"localhost", "1.2.3.4"}, "\n", "a"},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(NeuerInhalt(f.inhalt, f.domains, f.zeilenende), f.erwartet) << f.name;
  }
}

TEST(NeuerInhaltTest, ZweimalAngewandtAendertNichtsMehr) {
  const std::vector<std::string> d = {"a.example", "b.example"};
  for (std::string inhalt : {"", "a", "a\n", "a\r", "a\r\n\r\n", "  "}) {
    const std::string einmal = NeuerInhalt(inhalt, d, "\n");
    // The second application finds the first block and replaces it with the same bytes.
    EXPECT_EQ(NeuerInhalt(einmal, d, "\n"), einmal) << inhalt;
    // Removing gives back what was outside, plus the line end put before the block.
    const std::string entfernt = NeuerInhalt(einmal, {}, "\n");
    // 'a' and 'a\r' do not end in LF, so removal leaves 'a\n' and 'a\r\n'; the empty text and
    // 'a\n' come back unchanged.
    const bool zeilenende = !inhalt.empty() && inhalt.back() != '\n';
    EXPECT_EQ(entfernt, zeilenende ? inhalt + "\n" : inhalt) << inhalt;
  }
}

}  // namespace
}  // namespace norva::webschutz
