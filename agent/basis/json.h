// JSON helpers on nlohmann's ordered JSON.
//
// Objects keep their members in insertion order, so records written field by
// field come out in field order. Output never throws: invalid UTF-8 in a text
// (a path from the disk, say) is written with U+FFFD in place of the bad
// bytes instead of failing the whole document. Parsing returns a Fehler for
// malformed input instead of throwing.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/basis/fehler.h"

namespace norva::basis {

using Json = nlohmann::ordered_json;

// Two-space indentation, as every JSON file of the program is written.
std::string JsonText(const Json& j);
// Compact form, one line.
std::string JsonKompakt(const Json& j);
// Parses `text`; a syntax error becomes a Fehler with the parser's message.
Resultat<Json> ParseJson(std::string_view text);

// The member `name` of object `obj`: an exact match first, otherwise the
// first member whose name equals `name` ignoring ASCII case. Null if `obj`
// is no object or has no such member.
const Json* Mitglied(const Json& obj, std::string_view name);

// An object with the members of `m` in sorted key order.
Json SortiertesObjekt(const std::map<std::string, Json>& m);

// Whether raw JSON text opens more than `grenze` arrays and objects inside
// each other, checked before a parser sees it: the parser keeps a frame per
// open level, so a text of nothing but "[" would cost gigabytes. Brackets
// inside strings do not count; malformed text may be miscounted, which does
// not matter because the parser rejects it.
bool TextTieferAls(std::string_view text, int grenze);

}  // namespace norva::basis
