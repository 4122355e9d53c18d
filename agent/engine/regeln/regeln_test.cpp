/*
 * Tests loading and compiling of rules. Each rejection reason is checked by compiling one rule
 * alone and reading the first kept reason. Further tests cover merge order, metadata
 * normalisation, target refinement, anchor choice, UTF-16 conversion, rules that need no pattern,
 * read limits, the cap on reasons and the memory estimate.
 */
#include "agent/engine/regeln/regeln.h"

#include <gtest/gtest.h>

namespace norva::engine::regeln {

using formate::kTypAnzahl;
using formate::Typ;

namespace {

// A refused file records a test failure with the loader's message and returns an empty list, so
// the test continues with an empty set instead of dereferencing an error.
std::vector<Regel> lade(std::string_view json) {
  auto r = LadeRegelJSON(json);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.fehler().Meldung());
  return r.ok() ? *r : std::vector<Regel>{};
}

// Compiles a single file as the only list, so no merging takes place.
std::shared_ptr<const Regelsatz> satz(std::string_view json) { return Kompiliere({lade(json)}); }

// Compiles one rule (JSON object text) and returns "ok" or its reason.
std::string grund(const std::string& regel) {
  // "ok" means nothing was rejected. "?" would mean a rejection with no kept reason, which the cap
  // of 50 cannot cause for the first rule.
  auto rs = satz("{\"regeln\":[" + regel + "]}");
  if (rs->Stat.Verworfen == 0) return "ok";
  return rs->Stat.Gruende.empty() ? "?" : rs->Stat.Gruende[0];
}

// Each reason is prefixed by the rule identifier and ": ". Worked bounds: "4D 5A [4093] 00" spans
// 2 + 4093 + 1 = 4096 = kMaxSpanne and passes, while [4096] spans 4099 and fails. A u32 at offset
// 4092 passes but 4093 does not. A non-object record gets an empty identifier, hence ": regel…".
// Wrongly typed members such as text 7 or max_offset "10" and 1.5 surface as load errors.
TEST(Kompiliere, VerwerfungsGruende) {
  struct Fall {
    std::string regel;
    std::string grund;
  } faelle[] = {
      {R"({"id":"r","muster":[]})", "r: keine Muster"},
      {R"({"id":"r","ziel":"exe","muster":[{"text":"Evil!"}]})", "r: unbekanntes Ziel \"exe\""},
      {R"({"id":"r","ziel":"pe, skript","muster":[{"text":"Evil!"}]})", "ok"},
      {R"({"id":"r","muster":[{"text":"Evil!","hex":"4D5A"}]})", "r: muster 0: genau eines von text, text_i, hex"},
      {R"({"id":"r","muster":[{"text":"Evil!"},{"wide":true}]})", "r: muster 1: genau eines von text, text_i, hex"},
      {R"({"id":"r","muster":[{"text":""}]})", "r: muster 0: leerer Text"},
      {R"({"id":"r","muster":[{"hex":"4D 5"}]})", "r: muster 0: hex: halbes Byte"},
      {R"({"id":"r","muster":[{"hex":"4D 5A [4096] 00"}]})", "r: muster 0: hex zu lang"},
      {R"({"id":"r","muster":[{"hex":"4D 5A [4093] 00"}]})", "ok"},
      {R"({"id":"r","muster":[{"hex":"4D 5A )" + [] {
         // 4100 zero-length jumps add nothing to maxLen, but their element count exceeds
         // kMaxSpanne, so the pattern is refused on that count alone.
         std::string s;
         for (int i = 0; i < 4100; ++i) s += "[0] ";
         return s;
       }() + R"(00"}]})",
       "r: muster 0: hex zu lang"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"anzahl":{"mindestens":[1]}}})",
       "r: mindestens \"[…]\""},
      {R"({"id":"r","muster":[{"id":"$a","text":"Evil!"},{"id":"$a","text":"Good!"}]})",
       "r: doppelte Muster-ID $a"},
      {R"({"id":"r","muster":[{"text":"Evil!"},{"id":"$_0","text":"Good!"}]})", "r: doppelte Muster-ID $_0"},
      {R"({"id":"r","muster":[{"text":"MZ"}]})", "ok"},
      {R"({"id":"r","muster":[{"text":"aa"}]})", "r: muster $_0: zu kurz"},
      {R"({"id":"r","muster":[{"text_i":"x"}]})", "ok"},
      {R"({"id":"r","muster":[{"text":"a","wide":true}]})", "ok"},
      {R"({"id":"r","muster":[{"id":"$h","hex":"90 90 ?? 90"}]})", "r: muster $h: kein Anker (Güte 3)"},
      {R"({"id":"r","muster":[{"id":"$h","hex":"?? 4?"}]})", "r: muster $h: kein Anker (Güte 0)"},
      {R"({"id":"r","muster":[{"id":"$h","hex":"41 ?? 42"}]})", "r: muster $h: kein Anker (Güte 4)"},
      {R"({"id":"r","ziel":"skript","muster":[{"text":"Evil!"}],"bedingung":{"und":[{"magic":"pe"},{"muster":"$_0"}]}})",
       "r: Bedingung widerspricht dem Ziel"},
      {R"({"id":"r","ziel":"skript","muster":[{"text":"Evil!"}],"bedingung":{"oder":[{"magic":"pe"},{"muster":"$_0"}]}})",
       "ok"},
      {R"({"id":"r","ziel":"skript","muster":[{"text":"Evil!"}],"bedingung":{"u16":{"offset":0,"wert":23117}}})",
       "r: Bedingung widerspricht dem Ziel"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"und":[]}})", "r: leere Liste"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"muster":"$x"}})", "r: unbekanntes Muster $x"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"muster":"$x*"}})", "r: keine Muster für $x*"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"magic":"exe"}})", "r: magic \"exe\" unbekannt"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"u32":{"offset":4093}}})",
       "r: offset außerhalb des Kopfs"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"u32":{"offset":4092}}})", "ok"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"u8":{"offset":-1}}})",
       "r: offset außerhalb des Kopfs"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"u8":{"offset":9223372036854775807}}})",
       "r: offset außerhalb des Kopfs"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{}})", "r: Bedingungsknoten mit 0 Angaben"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"magic":"pe","groesse_max":5}})",
       "r: Bedingungsknoten mit 2 Angaben"},
      {R"({"id":"r","muster":[{"text":"Evil!"},{"text":"Good!"},{"text":"Bad!!"}],"bedingung":{"anzahl":{"mindestens":4}}})",
       "r: mindestens 4 von 3"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"anzahl":{"mindestens":"viele"}}})",
       "r: mindestens \"viele\""},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"anzahl":{"mindestens":true}}})",
       "r: mindestens \"true\""},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"anzahl":{"mindestens":"0x1"}}})", "ok"},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"anzahl":{"mindestens":"99999999999999999999"}}})",
       "r: mindestens \"99999999999999999999\""},
      {R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":{"anzahl":{"von":["$q"]}}})", "r: unbekanntes Muster $q"},
      {R"({"id":"r","muster":[{"text":"Evil!"},{"text":"Good!"}],"bedingung":{"treffer":{"muster":"*","mindestens":2}}})",
       "r: treffer: genau ein Muster"},
      {R"({"id":"r","muster":[{"text":7}]})", "r: text: Text erwartet"},
      {R"({"id":"r","max_offset":"10","muster":[{"text":"Evil!"}]})", "r: max_offset: ganze Zahl erwartet"},
      {R"({"id":"r","max_offset":1.5,"muster":[{"text":"Evil!"}]})", "r: max_offset: ganze Zahl erwartet"},
      {R"({"name":"Ohne.ID","muster":[]})", "Ohne.ID: keine Muster"},
      {R"(17)", ": regel: Objekt erwartet"},
  };
  // Each failure prints the offending rule text.
  for (const Fall& f : faelle) EXPECT_EQ(grund(f.regel), f.grund) << f.regel;
}

// 200 nested "nicht" around a single pattern reference exceed the condition parser's nesting
// limit.
TEST(Kompiliere, TiefeBedingungWirdVerworfen) {
  std::string bed = R"({"muster":"$_0"})";
  for (int i = 0; i < 200; ++i) bed = R"({"nicht":)" + bed + "}";
  EXPECT_EQ(grund(R"({"id":"r","muster":[{"text":"Evil!"}],"bedingung":)" + bed + "}"),
            "r: bedingung: zu tief verschachtelt");
}

TEST(Kompiliere, RiesigeBedingungWirdVerworfen) {
  // Every "*" reference walks all 2,000 patterns; 600 of them exceed the
  // work a single rule may cost.
  std::string muster, oder;
  for (int i = 0; i < 2000; ++i) muster += (i ? "," : "") + std::string("{\"text\":\"Muster") + std::to_string(i) + "\"}";
  for (int i = 0; i < 600; ++i) oder += (i ? "," : "") + std::string("{\"muster\":\"*\"}");
  EXPECT_EQ(grund(R"({"id":"r","muster":[)" + muster + R"(],"bedingung":{"oder":[)" + oder + "]}}"),
            "r: Bedingung zu groß");
  // The same 2,000 patterns with one "*" and one named reference stay within the budget, so the
  // limit is on evaluation work, not on pattern count.
  EXPECT_EQ(grund(R"({"id":"r","muster":[)" + muster + R"(],"bedingung":{"oder":[{"muster":"*"},{"muster":"$_7"}]}})"),
            "ok");
}

// Only unparsable JSON, a list at the top level or a non-list "regeln" fail the whole load. "{}"
// yields an empty list.
TEST(LadeRegelJSON, NurKaputtesJsonScheitertGanz) {
  EXPECT_FALSE(LadeRegelJSON("{\"regeln\": [").ok());
  EXPECT_FALSE(LadeRegelJSON("[1,2]").ok());
  EXPECT_FALSE(LadeRegelJSON("{\"regeln\": 5}").ok());
  auto leer = LadeRegelJSON("{}");
  ASSERT_TRUE(leer.ok());
  EXPECT_TRUE(leer->empty());
  // Member names are matched regardless of case, as the rule tooling writes them.
  auto r = LadeRegelJSON(R"({"Regeln":[{"ID":"a","Name":"A","Muster":[{"Text":"Evil!","Wide":true}]}]})");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ID, "a");
  EXPECT_TRUE((*r)[0].Muster[0].Wide);
}

// Rule a fails on its second pattern "aa" after its first pattern compiled. The checks confirm
// that none of a's atoms or patterns remain and that b gets rule number 0 and pattern index 0.
TEST(Kompiliere, EinFehlerVerwirftNurDieRegel) {
  auto rs = satz(R"({"regeln":[
    {"id":"a","muster":[{"text":"Alpha1"},{"text":"aa"}]},
    {"id":"b","muster":[{"text":"Beta22"}]}]})");
  EXPECT_EQ(rs->Anzahl(), 1u);
  EXPECT_EQ(rs->Stat.Verworfen, 1);
  ASSERT_EQ(rs->atome.size(), 1u);  // no anchor of "Alpha1" left behind
  EXPECT_EQ(rs->anker[0], "beta22");
  EXPECT_EQ(rs->muster[0].regel, 0u);
  EXPECT_EQ(rs->regeln[0].meta.ID, "b");
}

// x from the second list replaces x at position 0, and z is appended after y. Pattern 0 therefore
// holds the replacement's text.
TEST(Kompiliere, ZusammenfuehrenNachKennung) {
  auto eingebaut = lade(R"({"regeln":[
    {"id":"x","name":"Alt","muster":[{"text":"Old!!"}]},
    {"id":"y","name":"Y","muster":[{"text":"Yes!!"}]}]})");
  auto version = lade(R"({"regeln":[
    {"id":"z","name":"Z","muster":[{"text":"Zed!!"}]},
    {"id":"x","name":"Neu","muster":[{"text":"New!!"}]}]})");
  auto rs = Kompiliere({eingebaut, version});
  ASSERT_EQ(rs->Anzahl(), 3u);
  EXPECT_EQ(rs->Stat.Regeln, 3);
  EXPECT_EQ(rs->regeln[0].meta.ID, "x");
  EXPECT_EQ(rs->regeln[0].meta.Name, "Neu");
  EXPECT_EQ(rs->regeln[1].meta.ID, "y");
  EXPECT_EQ(rs->regeln[2].meta.ID, "z");
  EXPECT_EQ(rs->muster[0].varianten[0], "New!!");
}

// The first rule has no id, so its name serves. Severity and certainty are compared
// case-sensitively, so "Hoch" falls back to "mittel" and "SICHER" to "verdacht".
TEST(Kompiliere, MetadatenNormalisiert) {
  auto rs = satz(R"({"regeln":[
    {"name":"N1","schwere":"Hoch","sicherheit":"SICHER","muster":[{"text":"Evil!"}]},
    {"id":"i2","name":"N2","schwere":"kritisch","sicherheit":"sicher","kategorie":"pua","autor":"A",
     "quelle":"Q","lizenz":"L","referenz":"R","muster":[{"text":"Evil!"}]}]})");
  ASSERT_EQ(rs->Anzahl(), 2u);
  EXPECT_EQ(rs->regeln[0].meta.ID, "N1");
  EXPECT_EQ(rs->regeln[0].meta.Schwere, "mittel");
  EXPECT_EQ(rs->regeln[0].meta.Sicherheit, "verdacht");
  const RegelMeta& m = rs->regeln[1].meta;
  EXPECT_EQ(m.Schwere, "kritisch");
  EXPECT_EQ(m.Sicherheit, "sicher");
  EXPECT_EQ(m.Kategorie + m.Autor + m.Quelle + m.Lizenz + m.Referenz, "puaAQLR");
}

// No ziel and "alle" both give 511. pe and medien give bits 1 and 9. Rule d's offset-0 u32 is a
// value exeTyp maps to ELF (bit 2). Rule e's value, with be set, is one exeTyp maps to Mach-O (bit
// 3), since that branch ignores byte order. Rule f keeps the smaller of 1000 and 500.
TEST(Kompiliere, ZielUndVerfeinerung) {
  auto rs = satz(R"({"regeln":[
    {"id":"a","muster":[{"text":"Evil!"}]},
    {"id":"b","ziel":"alle","muster":[{"text":"Evil!"}]},
    {"id":"c","ziel":" pe , medien ","muster":[{"text":"Evil!"}]},
    {"id":"d","muster":[{"text":"Evil!"}],"bedingung":{"und":[{"u32":{"offset":0,"wert":1179403647}},{"muster":"*"}]}},
    {"id":"e","muster":[{"text":"Evil!"}],"bedingung":{"und":[{"u32":{"offset":0,"wert":3405691582,"be":true}},{"muster":"*"}]}},
    {"id":"f","max_groesse":1000,"muster":[{"text":"Evil!"}],"bedingung":{"und":[{"groesse_max":500},{"muster":"*"}]}}
  ]})");
  ASSERT_EQ(rs->Anzahl(), 6u);
  EXPECT_EQ(rs->regeln[0].ziel, 511u);
  EXPECT_EQ(rs->regeln[1].ziel, 511u);
  EXPECT_EQ(rs->regeln[2].ziel, 2u | 512u);
  EXPECT_EQ(rs->regeln[3].ziel, 4u);
  EXPECT_EQ(rs->regeln[4].ziel, 8u);
  EXPECT_EQ(rs->regeln[5].maxGroesse, 500);
}

// Five patterns yield six atoms because the last one has an ASCII and a UTF-16 variant. Only the
// short case-insensitive pattern without fullword is direkt. The 40-byte text gets a 32-byte
// anchor, so it is not direkt, and it sets maxSpanne to 40. The UTF-16 anchor is "a\0b\0" at
// variant 1 with spanne 4.
TEST(Kompiliere, AnkerUndDirekt) {
  auto rs = satz(R"({"regeln":[{"id":"a","muster":[
    {"text_i":"EvilThing"},
    {"text_i":"EvilThing","fullword":true},
    {"text":"EvilThing"},
    {"text_i":"0123456789012345678901234567890123456789"},
    {"text":"Ab","wide":true,"ascii":true}]}]})");
  ASSERT_EQ(rs->atome.size(), 6u);
  EXPECT_TRUE(rs->atome[0].direkt);
  EXPECT_FALSE(rs->atome[1].direkt);
  EXPECT_FALSE(rs->atome[2].direkt);
  EXPECT_FALSE(rs->atome[3].direkt);
  EXPECT_EQ(rs->anker[0], "evilthing");
  EXPECT_EQ(rs->anker[3].size(), 32u);
  EXPECT_EQ(rs->anker[4], "ab");
  EXPECT_EQ(rs->anker[5], std::string("a\0b\0", 4));
  EXPECT_EQ(rs->atome[5].variante, 1);
  EXPECT_EQ(rs->muster[4].spanne, 4);
  EXPECT_EQ(rs->maxSpanne, 40);
}

// Uses one two-, one three- and one four-byte UTF-8 character; the last becomes a surrogate pair.
TEST(Kompiliere, WideUtf16) {
  auto rs = satz(R"({"regeln":[{"id":"a","muster":[{"text":"ä€😀","wide":true}]}]})");
  ASSERT_EQ(rs->Anzahl(), 1u);
  EXPECT_EQ(rs->muster[0].varianten[0], std::string("\xE4\x00\xAC\x20\x3D\xD8\x00\xDE", 8));
}

// Rules 0, 2, 3 and 5 can hold without a hit: a size bound alone, a negation, an Oder with a magic
// alternative, and a hit count of at least 0. Rules b and e require a pattern hit.
TEST(Kompiliere, ImmerUndBrauchtMuster) {
  auto rs = satz(R"({"regeln":[
    {"id":"a","muster":[{"text":"Evil!"}],"bedingung":{"groesse_max":100}},
    {"id":"b","muster":[{"text":"Evil!"}]},
    {"id":"c","muster":[{"text":"Evil!"}],"bedingung":{"nicht":{"muster":"*"}}},
    {"id":"d","muster":[{"text":"Evil!"}],"bedingung":{"oder":[{"muster":"*"},{"magic":"pe"}]}},
    {"id":"e","muster":[{"text":"Evil!"}],"bedingung":{"und":[{"muster":"*"},{"magic":"pe"}]}},
    {"id":"f","muster":[{"text":"Evil!"}],"bedingung":{"treffer":{"muster":"$_0","mindestens":0}}}
  ]})");
  EXPECT_EQ(rs->immer, (std::vector<uint32_t>{0, 2, 3, 5}));
}

// Indices used: 1 pe, 2 elf, 4 skript, 6 pdf, 7 lnk. 100 + 20 gives 120, and rule b's 10 + 10 does
// not lower it. Fullword adds 2, giving 122. Skript without max_offset reads everything (-1),
// while max_groesse 50 caps both skript cases. The lnk offset saturates at the int64 maximum.
// groesse_min references no pattern, so pdf reads everything. No ziel gives -1 for types 0 to 8
// and 0 for type 9.
TEST(Kompiliere, Lesegrenzen) {
  struct Fall {
    std::string regeln;
    std::array<int64_t, kTypAnzahl> lesen;
  } faelle[] = {
      {"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {R"({"id":"a","ziel":"pe","max_offset":100,"muster":[{"text":"01234567890123456789"}]})",
       {0, 120, 0, 0, 0, 0, 0, 0, 0, 0}},
      {R"({"id":"a","ziel":"pe","max_offset":100,"muster":[{"text":"01234567890123456789"}]},
          {"id":"b","ziel":"pe","max_offset":10,"muster":[{"text":"0123456789"}]})",
       {0, 120, 0, 0, 0, 0, 0, 0, 0, 0}},
      {R"({"id":"a","ziel":"pe,elf","max_offset":100,"muster":[{"text":"01234567890123456789","fullword":true}]})",
       {0, 122, 122, 0, 0, 0, 0, 0, 0, 0}},
      {R"({"id":"a","ziel":"skript","muster":[{"text":"Evil!"}]})", {0, 0, 0, 0, -1, 0, 0, 0, 0, 0}},
      {R"({"id":"a","ziel":"skript","max_groesse":50,"muster":[{"text":"Evil!"}]})",
       {0, 0, 0, 0, 50, 0, 0, 0, 0, 0}},
      {R"({"id":"a","ziel":"skript","max_groesse":50,"max_offset":100,"muster":[{"text":"Evil!"}]})",
       {0, 0, 0, 0, 50, 0, 0, 0, 0, 0}},
      {R"({"id":"a","ziel":"lnk","max_offset":9223372036854775807,"muster":[{"text":"Evil!"}]})",
       {0, 0, 0, 0, 0, 0, 0, 9223372036854775807, 0, 0}},
      {R"({"id":"a","ziel":"pdf","muster":[{"text":"Evil!"}],"bedingung":{"groesse_min":5}})",
       {0, 0, 0, 0, 0, 0, -1, 0, 0, 0}},
      {R"({"id":"a","muster":[{"text":"Evil!"}]})", {-1, -1, -1, -1, -1, -1, -1, -1, -1, 0}},
  };
  for (const Fall& f : faelle) {
    auto rs = satz("{\"regeln\":[" + f.regeln + "]}");
    EXPECT_EQ(rs->Stat.Verworfen, 0) << f.regeln;
    EXPECT_EQ(rs->lesen, f.lesen) << f.regeln;
  }
}

// All 60 rejections are counted but only 50 reasons kept, the last being r49's. AlsJson must emit
// "regeln" as its first key.
TEST(Kompiliere, GruendeHoechstens50) {
  std::string regeln;
  for (int i = 0; i < 60; ++i) {
    if (i) regeln += ",";
    regeln += "{\"id\":\"r" + std::to_string(i) + "\",\"muster\":[]}";
  }
  auto rs = satz("{\"regeln\":[" + regeln + "]}");
  EXPECT_EQ(rs->Stat.Verworfen, 60);
  ASSERT_EQ(rs->Stat.Gruende.size(), 50u);
  EXPECT_EQ(rs->Stat.Gruende[49], "r49: keine Muster");
  basis::Json j = rs->Stat.AlsJson();
  EXPECT_EQ(j["verworfen"], 60);
  EXPECT_EQ(j.begin().key(), "regeln");
}

// An empty set still has the automaton's root node and hands out runs that report nothing. With no
// reasons, AlsJson omits "gruende".
TEST(Kompiliere, LeereListeGibtBrauchbarenSatz) {
  auto rs = Kompiliere({});
  EXPECT_EQ(rs->Anzahl(), 0u);
  EXPECT_EQ(rs->Stat.Knoten, 1);
  auto lauf = rs->NimmLauf();
  lauf->Schreibe("irgendwas");
  EXPECT_TRUE(lauf->Ende(9, Typ::Daten, "irgendwas").empty());
  basis::Json j = rs->Stat.AlsJson();
  EXPECT_FALSE(j.contains("gruende"));
}

TEST(Kompiliere, Speicherschaetzung) {
  auto rs = satz(R"({"regeln":[{"id":"a","muster":[{"text":"abcde"},{"hex":"41 42 [2] 43 44"}]}]})");
  // 96*2 + 16*(nodes+1) + 5*edges + 4*2 + 20*2 + 1024 + 5 + 48*4
  const int64_t knoten = rs->Stat.Knoten;
  const int64_t kanten = static_cast<int64_t>(rs->ac.kantenLabel.size());
  EXPECT_EQ(rs->Stat.SpeicherKiB, (192 + 16 * (knoten + 1) + 5 * kanten + 8 + 40 + 1024 + 5 + 192) / 1024);
}

}  // namespace
}  // namespace norva::engine::regeln
