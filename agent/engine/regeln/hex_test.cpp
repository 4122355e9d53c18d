/*
 * Tests for the hexadecimal patterns: the exact message for each malformed form, equal results for
 * spaced, braced and lowercase spellings, match length bounds, Guete scores, anchor choice with
 * its preceding lengths, three-valued verification and the step budget.
 */
#include "agent/engine/regeln/hex.h"

#include <gtest/gtest.h>

namespace norva::engine::regeln {
namespace {

using namespace std::string_literals;

// Collapses a parse result to "ok" or the message so each expectation fits one table column.
std::string fehlerVon(std::string_view muster) {
  auto r = parseHex(muster);
  return r.ok() ? "ok" : r.fehler().Meldung();
}

// Traces: "4D 5" ends after one digit; "[65000-]" becomes 65000 to 66024, past kHexSprungMax; the
// 20-digit bound overflows in zahl; "4D | 5A" stops the top-level sequence at '|', which parseHex
// then finds left over; "{ }" trims to nothing.
TEST(ParseHex, Fehlertexte) {
  struct Fall {
    const char* muster;
    const char* meldung;
  } faelle[] = {
      {"4D 5", "hex: halbes Byte"},
      {"4D 5G", "hex: ungültiges Zeichen"},
      {"4D\v5A", "hex: ungültiges Zeichen"},
      {"[4] 4D", "hex: Sprung am Rand"},
      {"4D [4]", "hex: Sprung am Rand"},
      {"4D [2-1] 5A", "hex: Sprung ungültig"},
      {"4D [65537] 5A", "hex: Sprung ungültig"},
      {"4D [65000-] 5A", "hex: Sprung ungültig"},
      {"4D [99999999999999999999-] 5A", "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
      {"4D [x] 5A", "strconv.Atoi: parsing \"x\": invalid syntax"},
      {"4D [] 5A", "strconv.Atoi: parsing \"\": invalid syntax"},
      {"4D [--3] 5A", "hex: Sprung ungültig"},
      {"4D [3 5A", "hex: ] fehlt"},
      {"4D (5A | 90 [2] 00) 00", "hex: Sprung in Alternative"},
      {"4D (5A | (90)) 00", "hex: verschachtelte Alternative"},
      {"4D (5A 00", "hex: Klammer fehlt"},
      {"4D 5A )", "hex: unerwartetes Zeichen"},
      {"4D | 5A", "hex: unerwartetes Zeichen"},
      {"", "hex: leer"},
      {"{ }", "hex: leer"},
      {"4D [65536] 5A", "ok"},
      {"4D [65535-65536] 5A", "ok"},
      {"4D (|5A) 00", "ok"},
      {"{4D 5A}", "ok"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(fehlerVon(f.muster), f.meldung) << f.muster;
}

// Both spellings must give the same two fully fixed bytes, so braces and spaces are dropped and
// digits are read regardless of case.
TEST(ParseHex, SchreibweisenGleich) {
  auto a = parseHex("{ 4D 5A }");
  auto b = parseHex("4d5a");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  ASSERT_EQ(a->elems.size(), 2u);
  ASSERT_EQ(b->elems.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a->elems[i].wert, b->elems[i].wert);
    EXPECT_EQ(a->elems[i].maske, 0xFF);
    EXPECT_EQ(b->elems[i].maske, 0xFF);
  }
  EXPECT_EQ(a->elems[0].wert, 0x4D);
}

// Traces: [3-] spans 3 to 1027, giving 1 + 3 + 1 = 5 and 1 + 1027 + 1 = 1029; [-7] spans 0 to 7;
// the empty alternative makes (| 5A 00) span 0 to 2; two maximal jumps give 3 + 2 * 65536 =
// 131075.
TEST(ParseHex, SprungFormenUndLaengen) {
  struct Fall {
    const char* muster;
    int64_t minLen, maxLen;
  } faelle[] = {
      {"AA [2-4] (BB | CC DD) EE", 5, 8},
      {"4D [3-] 5A", 5, 1029},
      {"4D [-7] 5A", 2, 9},
      {"4D [5] 5A", 7, 7},
      {"4D (| 5A 00) 00", 2, 4},
      {"AA [65536] BB [65536] CC", 131075, 131075},
  };
  for (const Fall& f : faelle) {
    auto m = parseHex(f.muster);
    ASSERT_TRUE(m.ok()) << f.muster;
    EXPECT_EQ(m->minLen, f.minLen) << f.muster;
    EXPECT_EQ(m->maxLen, f.maxLen) << f.muster;
  }
}

// "\xFC\xE8" scores 2 distinct values plus 3 for 0xFC and 1 for 0xE8 = 6; a single "x" skips the
// repeated-value branch, so 1 + 3 = 4; empty input gives 0.
TEST(Guete, Tabelle) {
  struct Fall {
    std::string bytes;
    int guete;
  } faelle[] = {
      {"MZ", 8},
      {"aa", 3},
      {"x", 4},
      {std::string("\xFC\xE8", 2), 6},
      {std::string("\x00\x00\x00\x60\x89\xE5\x31", 7), 18},
      {std::string(10, '\0'), 11},
      {"", 0},
  };
  for (const Fall& f : faelle) EXPECT_EQ(Guete(f.bytes), f.guete) << f.bytes;
}

// The wildcard splits the pattern into the runs FC E8 (quality 6) and the seven bytes after it
// (18); the latter wins and is preceded by 2 + 1 bytes.
TEST(HexAtom, BesterLaufGewinnt) {
  auto m = parseHex("FC E8 ?? 00 00 00 60 89 E5 31");
  ASSERT_TRUE(m.ok());
  auto a = m->atom();
  EXPECT_EQ(a.bytes, std::string("\x00\x00\x00\x60\x89\xE5\x31", 7));
  EXPECT_EQ(a.vorMin, 3);
  EXPECT_EQ(a.vorMax, 3);
}

// The run AA alone loses to the four-byte run, which follows 1 + 2 + 1 = 4 to 1 + 4 + 2 = 7 bytes.
TEST(HexAtom, VorLaengenUeberSpruengeUndAlternativen) {
  auto m = parseHex("AA [2-4] (BB | CC DD) 11 22 33 44");
  ASSERT_TRUE(m.ok());
  auto a = m->atom();
  EXPECT_EQ(a.bytes, "\x11\x22\x33\x44");
  EXPECT_EQ(a.vorMin, 4);
  EXPECT_EQ(a.vorMax, 7);
}

TEST(HexAtom, LangerLaufFenster) {
  // 40 fixed bytes: windows of 32 from each start; the one without the
  // common byte at the front wins.
  std::string hex = "00";
  std::string erwartet;
  // Bytes 0x31 to 0x57 follow the 00, giving one 40-byte run with windows starting at 0 to 8.
  for (int i = 1; i < 40; ++i) {
    char b[4];
    snprintf(b, sizeof b, "%02X", 0x30 + i);
    hex += b;
  }
  auto m = parseHex(hex);
  ASSERT_TRUE(m.ok());
  auto a = m->atom();
  EXPECT_EQ(a.bytes.size(), 32u);
  // The window starting at 1 is the earliest without the 00, so 1 byte precedes it.
  EXPECT_EQ(static_cast<uint8_t>(a.bytes[0]), 0x31);
  EXPECT_EQ(a.vorMin, 1);
  EXPECT_EQ(a.vorMax, 1);
}

TEST(HexAtom, OhneFesteBytesLeer) {
  // Partly masked bytes such as 4? and ?A never start a run, so no window is scored.
  auto m = parseHex("?? 4? [2] ?A");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->atom().bytes.empty());
}

// Starts a fresh step counter for each call, as hexFolge expects.
int folge(std::string_view muster, std::string_view fenster, int64_t pos, bool final) {
  auto m = parseHex(muster);
  EXPECT_TRUE(m.ok()) << muster;
  int schritte = 0;
  return hexFolge(m->elems, fenster, pos, final, schritte);
}

// Traces: ?A matches 0x0A since only the low nibble is compared; a missing second byte gives -1
// until final makes it 0; AA [1-3] BB on AA BB fails because the jump needs at least one byte;
// "(BB | ) EE" matches AA EE through the empty alternative.
TEST(HexFolge, Tabelle) {
  struct Fall {
    const char* muster;
    std::string fenster;
    bool final;
    int erwartet;
  } faelle[] = {
      {"4D ?A", "\x4D\x5A"s, false, 1},
      {"4D ?A", "\x4D\x0A"s, false, 1},
      {"4D ?A", "\x4D\x5B"s, false, 0},
      {"4D ?A", "\x4D"s, false, -1},
      {"4D ?A", "\x4D"s, true, 0},
      {"4? A5", "\x4F\xA5"s, true, 1},
      {"AA [1-3] BB", "\xAA\x00\x00\xBB"s, true, 1},
      {"AA [1-3] BB", "\xAA\xBB"s, true, 0},
      {"AA [1-3] BB", "\xAA\x00\x00"s, false, -1},
      {"AA [1-3] BB", "\xAA\x00\x00"s, true, 0},
      {"AA (BB | CC DD) EE", "\xAA\xCC\xDD\xEE"s, true, 1},
      {"AA (BB | CC DD) EE", "\xAA\xCC"s, false, -1},
      {"AA (BB | CC DD) EE", "\xAA\xCC"s, true, 0},
      {"AA (BB | ) EE", "\xAA\xEE"s, true, 1},
      {"AA [0-2] ()", "\xAA"s, true, 1},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(folge(f.muster, f.fenster, 0, f.final), f.erwartet) << f.muster << " final=" << f.final;
  }
}

// Ten jumps of 21 choices each allow 21^10 paths; the shared counter stops the search and ends
// above kHexSchrittBudget.
TEST(HexFolge, SchrittBudgetBeendetRueckverfolgung) {
  // Ten jumps of 0-20 over bytes that never match at the end: far more than
  // 20,000 combinations, so the budget decides "no match".
  std::string muster = "AA";
  for (int i = 0; i < 10; ++i) muster += " [0-20] 00";
  muster += " BB";
  std::string fenster(1, '\xAA');
  fenster += std::string(400, '\0');
  auto m = parseHex(muster);
  ASSERT_TRUE(m.ok());
  int schritte = 0;
  EXPECT_EQ(hexFolge(m->elems, fenster, 0, true, schritte), 0);
  EXPECT_GT(schritte, kHexSchrittBudget);
}

}  // namespace
}  // namespace norva::engine::regeln
