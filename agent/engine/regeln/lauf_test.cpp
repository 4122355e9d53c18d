/*
 * Exercises the streaming rule run of the regeln engine. Rules are loaded from JSON and compiled
 * into a Regelsatz. A run taken with NimmLauf is fed content piece by piece through Schreibe and
 * finished with Ende, which returns the matching rules with their pattern locations. The helpers
 * satz and lauf wrap that order of calls, and lauf turns the hits into a compact "id@off;…"
 * string. Targeted tests cover piece boundaries, case folding, whole-word and UTF-16LE checks, hex
 * gaps, the byte limit grenze, max_offset, counter saturation, anchor keys, import patterns, reuse
 * and concurrent runs. A differential test compares the run with Referenz, a plain matcher, over
 * random rule files and contents while switching the prefilter, SIMD and window-reserve settings
 * of the compiled set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "agent/engine/regeln/regeln.h"

namespace norva::engine::regeln {

using formate::Typ;
using formate::TypName;

namespace {

using basis::Json;
using namespace std::string_literals;

// Loads and compiles one rule file, failing the current test if loading fails or any rule is
// dropped, and prints the first drop reason. On a load error it still compiles an empty list, so
// the caller always gets a set back.
std::shared_ptr<const Regelsatz> satz(std::string_view json) {
  auto r = LadeRegelJSON(json);
  EXPECT_TRUE(r.ok());
  auto rs = Kompiliere({r.ok() ? *r : std::vector<Regel>{}});
  EXPECT_EQ(rs->Stat.Verworfen, 0) << (rs->Stat.Gruende.empty() ? "" : rs->Stat.Gruende[0]);
  return rs;
}

// Feeds `stuecke` in order and returns "id@off,id@off;…" of the hits.
std::string lauf(const Regelsatz& rs, const std::vector<std::string>& stuecke, int64_t grenze = -1,
                 Typ typ = Typ::Daten) {
  // The whole content is needed by Ende for the size and for the header view of its first 4096
  // bytes. The pieces are written separately so that matches across piece boundaries are
  // exercised.
  std::string ganz;
  for (const auto& s : stuecke) ganz += s;
  // A negative grenze means no limit. With 100, only bytes at offsets 0 to 99 take part, as the
  // limit cases in Randfaelle show.
  auto l = rs.NimmLauf();
  l->grenze = grenze;
  for (const auto& s : stuecke) l->Schreibe(s);
  std::string out;
  // Each hit is printed as the rule ID followed by its location strings, which already carry the
  // "@0x…" form, e.g. "cs@0x2"; hits are joined with ";".
  for (const RegelTreffer& t : l->Ende(static_cast<int64_t>(ganz.size()), typ, std::string_view(ganz).substr(0, 4096))) {
    if (!out.empty()) out += ";";
    out += t.Regel.ID;
    for (const auto& m : t.Muster) out += m;
  }
  return out;
}

// Six single-pattern rules, one per matching feature: exact text, case-insensitive text, whole
// word, hex with a 2 to 4 byte gap, a start limited to offset 10, and whole-word UTF-16LE text.
const char* kRegeln = R"({"regeln":[
  {"id":"cs","name":"CS","muster":[{"text":"Evil"}]},
  {"id":"ci","name":"CI","muster":[{"text_i":"Evil"}]},
  {"id":"fw","name":"FW","muster":[{"text":"Bad1","fullword":true}]},
  {"id":"hx","name":"HX","muster":[{"hex":"4D 5A [2-4] 50 45"}]},
  {"id":"mo","name":"MO","max_offset":10,"muster":[{"text":"Off10"}]},
  {"id":"wd","name":"WD","muster":[{"text":"Wide","wide":true,"fullword":true}]}
]})";

// Limit example: with 94 dots, "MZ" is at 94, the gap at 96 and 97, and "PE" at 98 and 99, so the
// pattern fits below 100 and reports 0x5e. With 95 dots, "E" lands on byte 100 and the candidate
// fails.
TEST(Lauf, Randfaelle) {
  auto rs = satz(kRegeln);
  struct Fall {
    std::vector<std::string> stuecke;
    int64_t grenze;
    std::string erwartet;
  } faelle[] = {
      // An anchor split across two pieces is found.
      {{"xxEv", "il"}, -1, "cs@0x2;ci@0x2"},
      // Case decides for "text", not for "text_i".
      {{"EVIL"}, -1, "ci@0x0"},
      // Whole word at the very end counts; a letter in the next piece spoils it.
      {{"xx Bad1"}, -1, "fw@0x3"},
      {{"xx Bad1", "z"}, -1, ""},
      {{"xx Bad1", " "}, -1, "fw@0x3"},
      {{"_Bad1 "}, -1, ""},
      // Hex pattern past the end of a piece is decided by the next one.
      {{"MZ\x01\x02", "\x03PE"}, -1, "hx@0x0"},
      {{"MZ\x01\x02\x03P"}, -1, ""},
      // Limit: bytes after 100 are ignored, candidates needing them fail.
      {{std::string(96, '.') + "MZ..P", "E"}, 100, ""},
      {{std::string(95, '.') + "MZ..PE"}, 100, ""},
      {{std::string(94, '.') + "MZ..PE"}, 100, "hx@0x5e"},
      {{std::string(96, '.') + "Evil"}, 100, "cs@0x60;ci@0x60"},
      // max_offset 10: start 10 counts, start 11 does not.
      {{std::string(10, '.') + "Off10"}, -1, "mo@0xa"},
      {{std::string(11, '.') + "Off10"}, -1, ""},
      // UTF-16LE whole word, neighbours as 16-bit units.
      {{"W\0i\0d\0e\0"s}, -1, "wd@0x0"},
      {{"a\0W\0i\0d\0e\0"s}, -1, ""},
      {{"aW\0i\0d\0e\0"s}, -1, "wd@0x1"},
      {{"W\0i\0d\0e\0"s, "x"}, -1, "wd@0x0"},
      {{"W\0i\0d\0e\0"s, "x\0"s}, -1, ""},
      // Offsets: 0 as "@0x0", 4096 as "@0x1000".
      {{std::string(4096, '.') + "Evil"}, -1, "cs@0x1000;ci@0x1000"},
  };
  // Every case runs with the prefilter on and off, so both ways of finding anchors must give the
  // same hits.
  for (bool filter : {true, false}) {
    // The switch lives on the shared compiled set, so it is flipped here between runs, in a
    // single-threaded test.
    const_cast<Regelsatz&>(*rs).mitVorfilter = filter;
    for (const Fall& f : faelle) {
      std::string name;
      // The failure message shows the piece boundaries as bracketed pieces.
      for (const auto& s : f.stuecke) name += "[" + s + "]";
      EXPECT_EQ(lauf(*rs, f.stuecke, f.grenze), f.erwartet) << name << " filter=" << filter;
    }
  }
}

// Per-pattern counts saturate at 65535, so a minimum of 65535 is reached and 65536 never is. The
// reference below clamps to 65535 in the same way.
TEST(Lauf, ZaehlerBleibtBei65535) {
  auto rs = satz(R"({"regeln":[
    {"id":"a","muster":[{"text_i":"ab"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":65535}}},
    {"id":"b","muster":[{"text_i":"ab"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":65536}}}]})");
  std::string text;
  // 140000 bytes with 70000 occurrences of "ab" at even offsets, since "ba" never matches.
  for (int i = 0; i < 70000; ++i) text += "ab";
  EXPECT_EQ(lauf(*rs, {text}), "a@0x0");
}

// Text anchors are keyed by their rarest four bytes; an anchor that also
// begins like nine others (found through the trie there) is still counted
// once per occurrence, also at the very beginning and end of the content.
TEST(Lauf, VersetzterSchluesselZaehltEinmal) {
  // schluesselStart gives the offset of the four-byte key inside an anchor; for the four-byte
  // "echo" it can only be 0.
  EXPECT_EQ(schluesselStart("echo"), 0u);
  EXPECT_EQ(schluesselStart("from impacket"), 7u);                   // "pack"
  EXPECT_EQ(std::string_view("echo \"ssh-rsa ").substr(schluesselStart("echo \"ssh-rsa "), 4), "sh-r");
  // Nine anchors "echo" (keyed at their beginning, so walked through the
  // trie) and one that begins with "echo" but is keyed further on.
  std::string regeln = R"({"regeln":[)";
  // echos collects the expected hits of the nine echo rules, each located at offset 0.
  std::string echos;
  for (int i = 0; i < 9; ++i) {
    regeln += R"({"id":"e)" + std::to_string(i) + R"(","muster":[{"text_i":"echo"}]},)";
    echos += "e" + std::to_string(i) + "@0x0;";
  }
  // The two rules with the long anchor need three and four occurrences. Each content below holds
  // it exactly three times, so only ssh fires.
  regeln += R"({"id":"ssh","muster":[{"text_i":"echo 'ssh-rsa "}],"bedingung":{"treffer":{"muster":"$_0","mindestens":3}}},)";
  regeln += R"({"id":"ssh4","muster":[{"text_i":"echo 'ssh-rsa "}],"bedingung":{"treffer":{"muster":"$_0","mindestens":4}}}]})";
  auto rs = satz(regeln);
  ASSERT_EQ(rs->Anzahl(), 11u);
  // Atom 9 follows the nine echo atoms, and its positive vorVon shows a key placed behind the
  // anchor's beginning.
  ASSERT_GT(rs->filter.vorVon[9], 0u);
  // Upper-case "SSH" checks that text_i folding also applies when the anchor is found through its
  // shifted key.
  const std::string z = "echo 'SSH-rsa ";
  for (bool filter : {true, false}) {
    const_cast<Regelsatz&>(*rs).mitVorfilter = filter;
    // The anchor occurs at the start, in the middle and at the very end. "echo 3x" adds a further
    // "echo" only for the echo rules, which are still reported once each, at 0x0.
    EXPECT_EQ(lauf(*rs, {z + "echo 3x " + z + std::string(100, '.') + z}), echos + "ssh@0x0") << filter;
    // The same three occurrences in three pieces. The first piece ends inside "echo 'S", so the
    // shifted key must be joined across pieces without a second count.
    EXPECT_EQ(lauf(*rs, {z.substr(0, 7), z.substr(7) + z, z}), echos + "ssh@0x0") << filter;
  }
}

// Every anchor of a type whose anchors are all long has a second key, so the
// run for that type tests every second position only; each occurrence is
// still counted once, at even and at odd offsets, and runs that test every
// position do not count it twice either.
TEST(Lauf, ZweiterSchluesselZaehltEinmal) {
  // The pe rules have only anchors of six and seven bytes, so their filter steps by two. elf mixes
  // a long anchor with short ones that are checked per position up to length four. pdf has
  // seventeen two-byte anchors and steps by one.
  auto rs = satz(R"({"regeln":[
    {"id":"eins","ziel":"pe","muster":[{"text_i":"Qz-9abc"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":1}}},
    {"id":"zwei","ziel":"pe","muster":[{"text_i":"Qz-9abc"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":2}}},
    {"id":"kurz","ziel":"elf","muster":[{"text":"ab"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":1}}},
    {"id":"vier","ziel":"elf","muster":[{"text_i":"wxyz"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":1}}},
    {"id":"vier2","ziel":"elf","muster":[{"text_i":"wxyz"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":2}}},
    {"id":"b","ziel":"pe","muster":[{"text_i":"z-9axy"}]},
    {"id":"viele","ziel":"pdf","muster":[{"text":"a1"},{"text":"b2"},{"text":"c3"},{"text":"d4"},{"text":"e5"},
      {"text":"f6"},{"text":"g7"},{"text":"h8"},{"text":"i9"},{"text":"j0"},{"text":"k1"},{"text":"l2"},
      {"text":"m3"},{"text":"n4"},{"text":"o5"},{"text":"p6"},{"text":"q7"}]}]})");
  // The second key of the first pattern ("z-9a") is the first key of "b".
  ASSERT_EQ(rs->Anzahl(), 7u);
  const auto& pe = rs->filterNachTyp[static_cast<size_t>(Typ::PE)];
  const auto& elf = rs->filterNachTyp[static_cast<size_t>(Typ::ELF)];
  const auto& pdf = rs->filterNachTyp[static_cast<size_t>(Typ::PDF)];
  EXPECT_TRUE(pe.schritt == 2 && !pe.kurz);
  EXPECT_TRUE(elf.schritt == 2 && elf.kurz && elf.kurzBis == 4);  // "ab" and "wxyz" are short there
  EXPECT_EQ(pdf.schritt, 1);                                       // seventeen short keys
  // Shifting the content by 0 to 39 bytes puts each anchor at even and odd offsets and at every
  // position relative to the 13-byte pieces.
  for (size_t vorne = 0; vorne < 40; ++vorne) {
    // "qZ-9ABC" matches eins once but not zwei. "ab" matches kurz case-sensitively. "wXyz" matches
    // vier once but not vier2.
    const std::string inhalt = std::string(vorne, '.') + "qZ-9ABC..ab.wXyz" + std::string(100, '.');
    struct Fall {
      int typ;
      Typ ende;
      const char* erwartet;
    } faelle[] = {{-1, Typ::PE, "eins;"}, {static_cast<int>(Typ::PE), Typ::PE, "eins;"},
                  {-1, Typ::ELF, "kurz;vier;"}, {static_cast<int>(Typ::ELF), Typ::ELF, "kurz;vier;"}};
    // The typ field is passed to NimmLauf, either as -1 or as the type's index. Both must report
    // the same rules for the type given to Ende.
    for (const Fall& f : faelle) {
      for (bool simd : {true, false}) {
        // Each case runs with and without vector instructions.
        const_cast<Regelsatz&>(*rs).mitSimd = simd;
        auto l = rs->NimmLauf(f.typ);
        // 13-byte pieces are an odd size, so piece boundaries fall at both parities.
        for (size_t i = 0; i < inhalt.size(); i += 13) l->Schreibe(std::string_view(inhalt).substr(i, 13));
        std::string out;
        for (const RegelTreffer& t : l->Ende(static_cast<int64_t>(inhalt.size()), f.ende, inhalt)) out += t.Regel.ID + ";";
        EXPECT_EQ(out, f.erwartet) << "vorne " << vorne << " typ " << f.typ << " simd " << simd;
      }
    }
  }
}

// Without "Evil" in the content, a rule fires only through a condition that needs no pattern:
// klein through the size limit, kopf through the header value, pe through the type.
TEST(Lauf, NurImmerRegelnOhneTreffer) {
  auto rs = satz(R"({"regeln":[
    {"id":"klein","muster":[{"text":"Evil"}],"bedingung":{"groesse_max":10}},
    {"id":"muster","muster":[{"text":"Evil"}]},
    {"id":"kopf","muster":[{"text":"Evil"}],"bedingung":{"u16":{"offset":1,"wert":16706,"be":true}}},
    {"id":"pe","muster":[{"text":"Evil"}],"bedingung":{"magic":"pe"}}]})");
  EXPECT_EQ(lauf(*rs, {"xyz"}), "klein");
  // 16706 is 0x4142, the bytes "AB" read big-endian at offset 1 of "xABz".
  EXPECT_EQ(lauf(*rs, {"xABz"}), "klein;kopf");
  EXPECT_EQ(lauf(*rs, {"xyz"}, -1, Typ::PE), "klein;pe");
  // Eleven bytes exceed groesse_max 10, so klein drops out as well.
  EXPECT_EQ(lauf(*rs, {"0123456789a"}), "");
  // A rule whose target leaves the type out is not reported.
  EXPECT_EQ(lauf(*rs, {"xyz"}, -1, Typ::Medien), "");
}

// Import patterns count only when their name is in the import list given to Ende, matched exactly
// or with folded case for text_i, and also occurs in the content. A null list means no pattern
// marked import counts.
TEST(Lauf, ImportMusterZaehlenNurAlsImportierterName) {
  auto rs = satz(R"({"regeln":[
    {"id":"imp","muster":[{"id":"$a","text":"WriteProcessMemory","import":true},{"id":"$b","text":"Hollow"}],
     "bedingung":{"und":[{"muster":"$a"},{"muster":"$b"}]}},
    {"id":"nocase","muster":[{"text_i":"virtualallocex","import":true}]}]})");
  // Offsets: "Hollow" at 0, "WriteProcessMemory" at 7, "VirtualAllocEx" at 26, which is 0x1a.
  const std::string inhalt = "Hollow WriteProcessMemory VirtualAllocEx";
  const std::vector<std::string> keine;
  const std::vector<std::string> genau = {"CloseHandle", "WriteProcessMemory", "VirtualAllocEx"};
  const std::vector<std::string> laenger = {"WriteProcessMemoryEx", "VirtualAllocExNuma"};
  const std::vector<std::string> andereSchreibung = {"writeprocessmemory", "VIRTUALALLOCEX"};
  struct Fall {
    const char* was;
    const std::vector<std::string>* importe;
    std::string inhalt;
    std::string erwartet;
  } faelle[] = {
      {"no import table", nullptr, inhalt, ""},
      {"exported or named, not imported", &keine, inhalt, ""},
      {"imported", &genau, inhalt, "imp@0x0@0x7;nocase@0x1a"},
      {"a longer import name is another function", &laenger, inhalt, ""},
      {"case counts only for text_i", &andereSchreibung, inhalt, "nocase@0x1a"},
      // The name must still be in the content, as every pattern.
      {"imported but not in the content", &genau, "Hollow", ""},
  };
  // SCOPED_TRACE labels each failure with the case description.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    auto l = rs->NimmLauf();
    l->Schreibe(f.inhalt);
    std::string out;
    // The import list is the last argument of Ende.
    for (const RegelTreffer& t : l->Ende(static_cast<int64_t>(f.inhalt.size()), Typ::PE, f.inhalt, f.importe)) {
      if (!out.empty()) out += ";";
      out += t.Regel.ID;
      for (const auto& m : t.Muster) out += m;
    }
    EXPECT_EQ(out, f.erwartet);
  }
  // A run reused after an import pattern was dropped starts clean.
  auto l = rs->NimmLauf();
  l->Schreibe("Hollow");
  // Only "Hollow" is in the content, so imp lacks $a and no rule fires, even though the import
  // list names the function.
  EXPECT_TRUE(l->Ende(6, Typ::PE, "Hollow", &genau).empty());
}

// Only plain text, exact or case-insensitive, can be an import pattern. Hex or wide text marked
// import makes the compiler drop the rule and leaves mitImport off.
TEST(Lauf, ImportNurMitText) {
  for (const char* muster : {R"({"hex":"41 42 43","import":true})", R"({"text":"Abc","wide":true,"import":true})"}) {
    SCOPED_TRACE(muster);
    auto r = LadeRegelJSON(std::string(R"({"regeln":[{"id":"x","muster":[)") + muster + "]}]}");
    ASSERT_TRUE(r.ok());
    auto rs = Kompiliere({*r});
    EXPECT_EQ(rs->Stat.Verworfen, 1);
    EXPECT_FALSE(rs->mitImport);
  }
  // mitImport follows whether a kept pattern is marked import.
  EXPECT_TRUE(satz(R"({"regeln":[{"id":"x","muster":[{"text":"Abc","import":true}]}]})")->mitImport);
  EXPECT_FALSE(satz(R"({"regeln":[{"id":"x","muster":[{"text":"Abc"}]}]})")->mitImport);
}

// Six patterns occur, but only five locations are kept, in order of first offset rather than
// pattern order: P5 at 0, P1 at 4, P3 at 8, P0 at 12 and P2 at 16. P4 at 20 and the repeat of P1
// are left out.
TEST(Lauf, FundstellenHoechstensFuenfInOffsetReihenfolge) {
  auto rs = satz(R"({"regeln":[{"id":"r","muster":[
    {"text":"P0!!"},{"text":"P1!!"},{"text":"P2!!"},{"text":"P3!!"},{"text":"P4!!"},{"text":"P5!!"}]}]})");
  EXPECT_EQ(lauf(*rs, {"P5!!P1!!P3!!P0!!P2!!P4!!P1!!"}), "r@0x0@0x4@0x8@0xc@0x10");
}

// Each lauf call takes a run and drops it at the end. Repeated calls with the same content must
// give identical hits, and a later unrelated content must give none.
TEST(Lauf, WiederverwendungNachFreigeben) {
  auto rs = satz(kRegeln);
  const std::string a = lauf(*rs, {"xxEvil MZ..PE Bad1"});
  EXPECT_EQ(a, "cs@0x2;ci@0x2;hx@0x7;fw@0xe");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lauf(*rs, {"xxEvil MZ..PE Bad1"}), a);
  EXPECT_EQ(lauf(*rs, {"nothing"}), "");
}

// Two runs held at the same time are different objects with separate state: "Evil" hits cs and ci,
// "EVIL" only ci.
TEST(Lauf, PoolGibtVerschiedeneLaeufe) {
  auto rs = satz(kRegeln);
  auto a = rs->NimmLauf();
  auto b = rs->NimmLauf();
  EXPECT_NE(a.get(), b.get());
  a->Schreibe("Evil");
  b->Schreibe("EVIL");
  EXPECT_EQ(a->Ende(4, Typ::Daten, "Evil").size(), 2u);
  EXPECT_EQ(b->Ende(4, Typ::Daten, "EVIL").size(), 1u);
}

// Four threads each make 200 runs from one compiled set, with content split at offset 100, and all
// must match the single-threaded result. A thread stores its first differing result and stops.
TEST(Lauf, GleichzeitigeLaeufeAusEinemPool) {
  auto rs = satz(kRegeln);
  const std::string inhalt = "xxEvil MZ..PE Bad1 " + std::string(5000, '.') + " EVIL";
  const std::string erwartet = lauf(*rs, {inhalt});
  std::vector<std::string> ergebnisse(4);
  {
    // jthreads join when this block ends, so ergebnisse is complete before it is checked.
    std::vector<std::jthread> faeden;
    for (size_t t = 0; t < ergebnisse.size(); ++t) {
      faeden.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          std::string r = lauf(*rs, {inhalt.substr(0, 100), inhalt.substr(100)});
          if (r != erwartet) {
            ergebnisse[t] = r;
            return;
          }
        }
        ergebnisse[t] = erwartet;
      });
    }
  }
  for (const auto& r : ergebnisse) EXPECT_EQ(r, erwartet);
}

// ---- Differential test against a plain reference matcher ------------------

// The reference: every occurrence of every anchor found by plain search over
// the whole (limited) content; patterns verified on the whole content; no
// automaton, no window, no pieces.
struct Referenz {
  // The compiled set whose anchors, patterns and rules the reference reuses; inhalt is the content
  // already cut to the limit.
  const Regelsatz& rs;
  std::string inhalt;

  // Word bytes for whole-word checks are letters, digits and underscore.
  static bool wort(uint8_t c) { return std::isalnum(c) || c == '_'; }

  // Tests variant v of a text pattern at start s, then checks neighbours for fullword. Wide
  // neighbours are 16-bit units that count as word units only with a zero high byte. For
  // "a\0W\0i\0d\0e\0", s is 2 and the unit 'a',0 before it spoils the match. With a trailing "x"
  // alone, s+n+1 is not below g, so there is no check after and the match stands.
  bool text(const musterK& p, size_t v, int64_t s) const {
    const std::string& var = p.varianten[v];
    const int64_t n = static_cast<int64_t>(var.size()), g = static_cast<int64_t>(inhalt.size());
    // Starts before 0 or running past the end never match.
    if (s < 0 || s + n > g) return false;
    for (int64_t i = 0; i < n; ++i) {
      uint8_t a = static_cast<uint8_t>(inhalt[static_cast<size_t>(s + i)]);
      uint8_t b = static_cast<uint8_t>(var[static_cast<size_t>(i)]);
      if (p.nocase ? std::tolower(a) != std::tolower(b) : a != b) return false;
    }
    if (!p.fullword) return true;
    auto at = [&](int64_t o) { return static_cast<uint8_t>(inhalt[static_cast<size_t>(o)]); };
    if (p.wide[v]) {
      if (s >= 2 && wort(at(s - 2)) && at(s - 1) == 0) return false;
      if (s + n + 1 < g && wort(at(s + n)) && at(s + n + 1) == 0) return false;
    } else {
      if (s >= 1 && wort(at(s - 1))) return false;
      if (s + n < g && wort(at(s + n))) return false;
    }
    return true;
  }

  // Mirrors Ende. It counts occurrences per pattern with their first start and clamps counts to 16
  // bits. It orders rules by first pattern start, with the always-rules after them, and reports
  // each rule once if its target, size limit and condition allow.
  std::vector<RegelTreffer> ende(int64_t groesse, Typ typ, std::string_view kopf) const {
    std::vector<uint32_t> anzahl(rs.muster.size(), 0);
    std::vector<int64_t> erst(rs.muster.size(), 0);
    // zaehle keeps the smallest start per pattern as its location and counts each call once.
    auto zaehle = [&](int32_t m, int64_t s) {
      if (anzahl[m] == 0 || s < erst[m]) erst[m] = s;
      ++anzahl[m];
    };
    // Anchors are searched in a lower-cased copy of the content. Exact case and word checks then
    // run on the original through text or hexFolge.
    std::string klein = inhalt;
    for (char& c : klein) c = static_cast<char>(std::tolower(static_cast<uint8_t>(c)));
    for (size_t a = 0; a < rs.atome.size(); ++a) {
      const atomK& at = rs.atome[a];
      const musterK& p = rs.muster[static_cast<size_t>(at.muster)];
      const std::string& anker = rs.anker[a];
      for (size_t von = 0; von + anker.size() <= klein.size(); ++von) {
        if (klein.compare(von, anker.size(), anker) != 0) continue;
        const int64_t anf = static_cast<int64_t>(von);
        // A direct atom is counted at the anchor position without further verification.
        if (at.direkt) {
          // A maxOffset of 0 or less means no limit. With max_offset 10, a start at 10 counts and
          // one at 11 does not.
          if (!(p.maxOffset >= 1 && anf > p.maxOffset)) zaehle(at.muster, anf);
          continue;
        }
        // The pattern start lies vorMin to vorMax bytes before the anchor. Candidates are tried
        // from the earliest start, and the first that verifies ends the search for this
        // occurrence, counted only if it is within maxOffset.
        for (int64_t s = anf - at.vorMax; s <= anf - at.vorMin; ++s) {
          if (s < 0) continue;
          bool passt;
          if (p.hex) {
            int schritte = 0;
            // Only a result of 1 from hexFolge is taken as a match at s.
            passt = hexFolge(p.hex->elems, inhalt, s, true, schritte) == 1;
          } else {
            passt = text(p, at.variante, s);
          }
          if (!passt) continue;
          if (!(p.maxOffset >= 1 && s > p.maxOffset)) zaehle(at.muster, s);
          break;
        }
      }
    }
    // Counts saturate at 65535 because conditions read them as 16-bit values.
    std::vector<uint16_t> z16(rs.muster.size());
    std::vector<int32_t> beruehrt;
    for (size_t m = 0; m < rs.muster.size(); ++m) {
      z16[m] = static_cast<uint16_t>(std::min<uint32_t>(anzahl[m], 65535));
      if (anzahl[m]) beruehrt.push_back(static_cast<int32_t>(m));
    }
    // stable_sort keeps pattern-index order among patterns with the same first start.
    std::stable_sort(beruehrt.begin(), beruehrt.end(), [&](int32_t a, int32_t b) { return erst[a] < erst[b]; });
    std::vector<uint32_t> reihe;
    for (int32_t m : beruehrt) reihe.push_back(rs.muster[static_cast<size_t>(m)].regel);
    // Rules in immer are appended after the rules with counted patterns, so they are evaluated
    // even without any hit. gesehen keeps each rule to one evaluation.
    reihe.insert(reihe.end(), rs.immer.begin(), rs.immer.end());
    std::vector<bool> gesehen(rs.regeln.size());
    std::vector<RegelTreffer> out;
    for (uint32_t r : reihe) {
      if (gesehen[r]) continue;
      gesehen[r] = true;
      const regelK& k = rs.regeln[r];
      // ziel is a bit mask over types, and bit typ must be set.
      if (!(k.ziel >> static_cast<int>(typ) & 1)) continue;
      // A maxGroesse of 0 means unlimited. The size compared is the full content size, not the
      // limited one.
      if (k.maxGroesse != 0 && k.maxGroesse < groesse) continue;
      if (!wahr(k.bed, z16.data(), groesse, typ, kopf)) continue;
      RegelTreffer t;
      t.Regel = k.meta;
      // Locations follow the same first-start order, at most five per rule.
      for (int32_t m : beruehrt) {
        if (rs.muster[static_cast<size_t>(m)].regel == r && t.Muster.size() < 5) t.Muster.push_back(Fundstelle(erst[m]));
      }
      out.push_back(std::move(t));
    }
    return out;
  }
};

// Produces random rule files and contents from one seed, so a failing seed can be rerun. The seed
// also picks the mode: for seed 7, 7%4 is 3, so lang is off, and 7%8 is 7, so nurLange is on.
struct Erzeuger {
  std::mt19937_64 zufall;
  bool lang;      // only texts of four bytes or more: anchors without short ones
  bool nurLange;  // only texts of five to eight bytes: filters that test every second position
  explicit Erzeuger(uint64_t saat) : zufall(saat), lang(saat % 4 < 2), nurLange(saat % 8 == 7) {}

  int64_t zahl(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(zufall); }
  bool muenze(int prozent = 50) { return zahl(0, 99) < prozent; }

  static constexpr const char* kZeichen = "abAB_x";
  // Content bytes. Hex patterns and text characters draw from overlapping sets so that matches
  // actually occur.
  static constexpr uint8_t kBytes[] = {'a', 'b', 'A', 'B', '_', 'x', 0x00, 0x90, ' '};

  std::string text(int lo, int hi) {
    std::string s;
    for (int64_t i = zahl(lo, hi); i > 0; --i) s.push_back(kZeichen[zahl(0, 5)]);
    return s;
  }
  std::string hexByte() {
    char b[3];
    snprintf(b, sizeof b, "%02X", kBytes[zahl(0, 8)]);
    // About 15% of hex bytes get one of their two digits replaced by '?'.
    if (muenze(15)) b[zahl(0, 1)] = '?';
    return b;
  }
  // A first byte, then one to six parts, then a last byte. Each part is a single byte, a jump
  // [a-b] with a from 0 to 3 and b up to 3 above it, or a group of up to three alternatives of
  // zero to two bytes each.
  std::string hex() {
    std::string h = hexByte();
    for (int64_t i = zahl(1, 6); i > 0; --i) {
      int64_t art = zahl(0, 9);
      if (art < 6) {
        h += " " + hexByte();
      } else if (art < 8) {
        int64_t a = zahl(0, 3);
        h += " [" + std::to_string(a) + "-" + std::to_string(a + zahl(0, 3)) + "] " + hexByte();
      } else {
        h += " (";
        for (int64_t k = zahl(1, 3); k > 0; --k) {
          for (int64_t j = zahl(0, 2); j > 0; --j) h += hexByte();
          if (k > 1) h += "|";
        }
        h += ")";
      }
    }
    return h + " " + hexByte();
  }
  Json muster(int i) {
    Json m = Json::object();
    // Odd indices get ids $p…, even ones $q…, so the wildcard $p* in conditions covers only some
    // patterns.
    m["id"] = (i % 2 ? "$p" : "$q") + std::to_string(i);
    int64_t art = zahl(0, 9);
    // In nurLange mode, texts are five to eight bytes and never wide or hex, so every anchor of
    // the set is long.
    if (nurLange) {
      m[art < 5 ? "text" : "text_i"] = text(5, 8);
      if (muenze(30)) m["fullword"] = true;
      return m;
    }
    if (art < 3) {
      m["text"] = text(lang ? 4 : 2, 5);
    } else if (art < 6) {
      m["text_i"] = text(lang ? 4 : 1, lang ? 6 : 4);
    } else {
      m["hex"] = hex();
      return m;
    }
    if (muenze(25)) m["wide"] = true;
    if (muenze(30)) m["ascii"] = true;
    if (muenze(30)) m["fullword"] = true;
    return m;
  }
  std::string ref(const Json& muster) {
    int64_t a = zahl(0, 9);
    if (a == 0) return "*";
    if (a == 1) return "$p*";
    return muster[static_cast<size_t>(zahl(0, static_cast<int64_t>(muster.size()) - 1))]["id"];
  }
  // From depth 2 on, only cases 0 to 7 are drawn; none of them nests, which bounds the depth. Case
  // 8 negates, 9 is "oder", and 10 and 11 are "und".
  Json bed(const Json& muster, int tiefe) {
    Json b = Json::object();
    int64_t art = zahl(0, tiefe > 1 ? 7 : 11);
    switch (art) {
      case 0: case 1: case 2: b["muster"] = ref(muster); break;
      case 3: {
        Json a = Json::object();
        a["mindestens"] = muenze() ? Json("alle") : Json(zahl(0, 1));
        if (muenze()) a["von"] = Json::array({ref(muster), ref(muster)});
        b["anzahl"] = a;
        break;
      }
      // treffer always refers to the rule's first pattern.
      case 4: b["treffer"] = Json{{"muster", muster[0]["id"]}, {"mindestens", zahl(0, 3)}}; break;
      case 5: b[muenze() ? "groesse_max" : "groesse_min"] = zahl(0, 200); break;
      case 6: b["magic"] = TypName(static_cast<uint8_t>(zahl(0, 9))); break;
      case 7: b[muenze() ? "u8" : "u16"] = Json{{"offset", zahl(0, 3)}, {"wert", zahl(0, 255)}, {"be", muenze()}}; break;
      case 8: b["nicht"] = bed(muster, tiefe + 1); break;
      default: {
        Json l = Json::array();
        for (int64_t k = zahl(1, 3); k > 0; --k) l.push_back(bed(muster, tiefe + 1));
        b[art == 9 ? "oder" : "und"] = l;
      }
    }
    return b;
  }
  // One to five rules, ids counting down so each is unique. Each has one to three patterns and, by
  // chance, max_offset, max_groesse, either a condition or a plain mindestens, and a target of one
  // random type plus pe.
  Json regelDatei() {
    Json regeln = Json::array();
    for (int64_t r = zahl(1, 5); r > 0; --r) {
      Json regel = Json::object();
      regel["id"] = "r" + std::to_string(r);
      regel["name"] = "R" + std::to_string(r);
      Json muster = Json::array();
      for (int64_t i = zahl(1, 3), k = 0; k < i; ++k) muster.push_back(this->muster(static_cast<int>(k)));
      regel["muster"] = muster;
      if (muenze(20)) regel["max_offset"] = zahl(1, 150);
      if (muenze(10)) regel["max_groesse"] = zahl(1, 300);
      if (muenze(60)) {
        regel["bedingung"] = bed(muster, 0);
      } else if (muenze()) {
        regel["mindestens"] = zahl(0, 3);
      }
      if (muenze(30)) regel["ziel"] = TypName(static_cast<uint8_t>(zahl(0, 9))) + ",pe";
      regeln.push_back(regel);
    }
    return Json{{"regeln", regeln}};
  }
  std::string inhalt() {
    std::string s;
    // Mostly up to 300 bytes, one content in ten up to 3000, so longer contents span many pieces.
    const int64_t n = muenze(10) ? zahl(0, 3000) : zahl(0, 300);
    for (int64_t i = 0; i < n; ++i) s.push_back(static_cast<char>(kBytes[zahl(0, 8)]));
    return s;
  }
};

// Prints ID, name and locations of each hit, so a mismatch shows the whole list.
std::string text(const std::vector<RegelTreffer>& t) {
  std::string out;
  for (const auto& r : t) {
    out += r.Regel.ID + "(" + r.Regel.Name + ")";
    for (const auto& m : r.Muster) out += m;
    out += ";";
  }
  return out;
}

// For 1500 seeds and four contents each, the run must give exactly the reference's hits. The
// counters make sure the random sets reach every filter variant under test.
TEST(Lauf, DifferenzZurReferenz) {
  int faelle = 0, mitTreffer = 0, ohneKurze = 0, versetzt = 0, schritt2 = 0, schritt2Kurz = 0;
  for (uint64_t saat = 1; saat <= 1500; ++saat) {
    Erzeuger e(saat);
    const std::string datei = e.regelDatei().dump();
    auto geladen = LadeRegelJSON(datei);
    ASSERT_TRUE(geladen.ok());
    auto rs = Kompiliere({*geladen});
    // Sets where every rule was dropped have nothing to run.
    if (rs->Anzahl() == 0) continue;
    ohneKurze += !rs->filter.kurz;
    versetzt += std::any_of(rs->filter.vorVon.begin(), rs->filter.vorVon.end(), [](uint32_t v) { return v > 0; });
    schritt2 += std::any_of(rs->filterNachTyp.begin(), rs->filterNachTyp.end(),
                            [](const vorfilter& f) { return f.schritt == 2; });
    schritt2Kurz += std::any_of(rs->filterNachTyp.begin(), rs->filterNachTyp.end(),
                                [](const vorfilter& f) { return f.schritt == 2 && f.kurz; });
    // A random window reserve from 0 to 40 bytes.
    const_cast<Regelsatz&>(*rs).fensterReserve = e.zahl(0, 40);
    // Both ways of finding anchors: the filter with the trie, and the automaton.
    const_cast<Regelsatz&>(*rs).mitVorfilter = saat % 2 == 0;
    // With the filter, every other set tests its positions without vector instructions.
    const_cast<Regelsatz&>(*rs).mitSimd = saat % 4 == 0;
    for (int wdh = 0; wdh < 4; ++wdh) {
      const std::string inhalt = e.inhalt();
      const int64_t grenze = e.muenze(25) ? e.zahl(0, 200) : -1;
      // Half the time type 1, otherwise any type from 0 to 9.
      const Typ typ = static_cast<Typ>(e.muenze() ? 1 : e.zahl(0, 9));
      const std::string_view kopf = std::string_view(inhalt).substr(0, 4096);
      // The reference sees the content cut to grenze, while the run gets the pieces with its own
      // limit set.
      Referenz ref{*rs, grenze >= 0 ? inhalt.substr(0, static_cast<size_t>(std::min<int64_t>(grenze, inhalt.size()))) : inhalt};
      const std::string erwartet = text(ref.ende(static_cast<int64_t>(inhalt.size()), typ, kopf));
      // Runs taken for the type look only for the anchors of rules aimed at it.
      auto l = e.muenze() ? rs->NimmLauf(static_cast<int>(typ)) : rs->NimmLauf();
      l->grenze = grenze;
      for (size_t pos = 0; pos < inhalt.size();) {
        // One piece in five is 0 to 3 bytes, so empty pieces also occur; the others are 1 to 64
        // bytes.
        size_t n = static_cast<size_t>(e.muenze(20) ? e.zahl(0, 3) : e.zahl(1, 64));
        n = std::min(n, inhalt.size() - pos);
        // Writing stops once the run's position has reached its limit.
        if (!(l->grenze >= 0 && l->pos >= l->grenze)) l->Schreibe(std::string_view(inhalt).substr(pos, n));
        pos += n;
      }
      const std::string ist = text(l->Ende(static_cast<int64_t>(inhalt.size()), typ, kopf));
      ++faelle;
      if (!erwartet.empty()) ++mitTreffer;
      ASSERT_EQ(ist, erwartet) << "saat " << saat << " filter " << rs->mitVorfilter << " simd " << rs->mitSimd << " grenze " << grenze << "\nregeln " << datei;
    }
  }
  // Coverage checks: enough cases, at least a fifth of them with hits, and over 100 sets for each
  // filter variant.
  EXPECT_GT(faelle, 3000);
  EXPECT_GT(mitTreffer, faelle / 5);
  EXPECT_GT(ohneKurze, 100);
  EXPECT_GT(versetzt, 100);  // sets with anchors keyed behind their beginning
  EXPECT_GT(schritt2, 100);  // sets whose filter for some type tests every second position
  EXPECT_GT(schritt2Kurz, 100);  // … and looks for short anchors at every position
}

}  // namespace
}  // namespace norva::engine::regeln
