// Arbitrary content against a fixed rule set: feeding the content in pieces
// of any size gives the same hits as feeding it whole. The first input byte
// chooses the piece sizes and the rule set (with or without anchors shorter
// than four bytes), the second the read limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/engine/regeln/regeln.h"

using namespace norva::engine::regeln;
using norva::engine::formate::Typ;

namespace {

const char* kRegeln = R"({"regeln":[
  {"id":"t","muster":[{"text":"Evil"},{"text_i":"malware","fullword":true}],"mindestens":1},
  {"id":"w","muster":[{"text":"cmd.exe","wide":true,"ascii":true,"fullword":true}]},
  {"id":"h","muster":[{"hex":"4D 5A [2-40] 50 45 00 00"},{"hex":"E8 ?? ?? ?? ?? (58 | 5B 5B | 59) 8B 45 FC"}],
   "bedingung":{"oder":[{"muster":"$_0"},{"treffer":{"muster":"$_1","mindestens":2}}]}},
  {"id":"o","max_offset":64,"muster":[{"hex":"7F 45 4C 46 [0-8] 02"}]},
  {"id":"k","muster":[{"text_i":"x"}],"bedingung":{"und":[{"anzahl":{"mindestens":"alle"}},{"u16":{"offset":0,"wert":23117}}]}},
  {"id":"g","muster":[{"text":"Evil"}],"bedingung":{"und":[{"groesse_max":100},{"nicht":{"muster":"*"}}]}},
  {"id":"j","muster":[{"hex":"41 42 [0-4] (43 | 44 45) [1-3] 46 47 48"}]}
]})";

std::shared_ptr<const Regelsatz> baue(const char* json);

// Only anchors of four bytes or more: the filter's prefix table path.
const char* kRegelnLang = R"({"regeln":[
  {"id":"t","muster":[{"text":"Evil"},{"text_i":"malware","fullword":true}],"mindestens":1},
  {"id":"w","muster":[{"text":"cmd.exe","wide":true,"ascii":true,"fullword":true}]},
  {"id":"h","muster":[{"hex":"4D 5A [2-40] 50 45 00 00"},{"hex":"E8 ?? ?? ?? ?? (58 | 5B 5B | 59) 8B 45 FC F0"}],
   "bedingung":{"oder":[{"muster":"$_0"},{"treffer":{"muster":"$_1","mindestens":2}}]}},
  {"id":"o","max_offset":64,"muster":[{"hex":"7F 45 4C 46 [0-8] 02"}]},
  {"id":"a","muster":[{"text_i":"Evil0"},{"text_i":"evil1"},{"text_i":"EVIL2"},{"text":"Evil3"},{"text_i":"evil4"},
   {"text_i":"evil5"},{"text_i":"evil6"},{"text_i":"evil7"},{"text_i":"evil8"},{"text_i":"evil9"}]},
  {"id":"j","muster":[{"hex":"41 42 [0-4] (43 | 44 45) [1-3] 46 47 48 49"}]}
]})";

// Only anchors of five bytes or more: the filter of the type tests every
// second position.
const char* kRegelnSehrLang = R"({"regeln":[
  {"id":"t","muster":[{"text":"Evil!"},{"text_i":"malware","fullword":true}],"mindestens":1},
  {"id":"w","muster":[{"text":"cmd.exe","wide":true,"ascii":true,"fullword":true}]},
  {"id":"h","muster":[{"hex":"4D 5A 90 00 03 [2-40] 50 45 00 00 4C"},{"hex":"E8 ?? ?? ?? ?? (58 | 5B 5B | 59) 8B 45 FC F0 33"}],
   "bedingung":{"oder":[{"muster":"$_0"},{"treffer":{"muster":"$_1","mindestens":2}}]}},
  {"id":"o","max_offset":64,"muster":[{"hex":"7F 45 4C 46 02 [0-8] 02"}]},
  {"id":"a","muster":[{"text_i":"Evil0"},{"text_i":"evil1"},{"text_i":"EVIL2"},{"text":"Evil3"},{"text_i":"evil4"},
   {"text_i":"evil5"},{"text_i":"evil6"},{"text_i":"evil7"},{"text_i":"evil8"},{"text_i":"evil9"}]},
  {"id":"j","muster":[{"hex":"41 42 [0-4] (43 | 44 45) [1-3] 46 47 48 49 4A"}]}
]})";

const Regelsatz& satz(int art) {
  static std::shared_ptr<const Regelsatz> kurz = baue(kRegeln);
  static std::shared_ptr<const Regelsatz> ohneKurze = baue(kRegelnLang);
  static std::shared_ptr<const Regelsatz> nurLange = baue(kRegelnSehrLang);
  if (!kurz->filter.kurz || ohneKurze->filter.kurz) abort();
  if (nurLange->filterNachTyp[static_cast<size_t>(Typ::PE)].schritt != 2) abort();
  return art == 3 ? *nurLange : art == 2 ? *ohneKurze : *kurz;
}

std::shared_ptr<const Regelsatz> baue(const char* json) {
  auto r = LadeRegelJSON(json);
  if (!r.ok()) abort();
  auto s = Kompiliere({*r});
  if (s->Stat.Verworfen != 0) {
    fprintf(stderr, "%s\n", s->Stat.Gruende[0].c_str());
    abort();
  }
  const_cast<Regelsatz&>(*s).fensterReserve = 8;  // trim the window often
  return s;
}

std::string ergebnis(const std::vector<RegelTreffer>& t) {
  std::string s;
  for (const auto& r : t) {
    s += r.Regel.ID;
    for (const auto& m : r.Muster) s += m;
    s += ";";
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  if (n < 2) return 0;
  const unsigned stueck = (daten[0] & 0x3F) % 17 + 1;
  const int64_t grenze = daten[1] < 128 ? -1 : (daten[1] - 128) * 4;
  std::string_view inhalt(reinterpret_cast<const char*>(daten + 2), n - 2);
  const Regelsatz& rs = satz(daten[0] >> 6);
  const auto groesse = static_cast<int64_t>(inhalt.size());
  const auto kopf = inhalt.substr(0, 4096);

  auto ganz = rs.NimmLauf();
  ganz->grenze = grenze;
  ganz->Schreibe(inhalt);
  const std::string a = ergebnis(ganz->Ende(groesse, Typ::PE, kopf));
  ganz.reset();

  // In pieces, with the filter of the type (which may test every second
  // position only): the same result.
  auto teile = rs.NimmLauf(static_cast<int>(Typ::PE));
  teile->grenze = grenze;
  for (size_t i = 0; i < inhalt.size(); i += stueck) teile->Schreibe(inhalt.substr(i, stueck));
  const std::string b = ergebnis(teile->Ende(groesse, Typ::PE, kopf));
  if (a != b) abort();
  return 0;
}
