/*
 * Thin layer over nlohmann ordered JSON: dumps that replace invalid UTF-8, a parse that returns a
 * Fehler instead of throwing, member lookup with an ASCII-case fallback, sorted objects and a
 * bracket-depth check on raw text.
 */
#include "agent/basis/json.h"

#include "agent/basis/text.h"

namespace norva::basis {

std::string JsonText(const Json& j) {
  // ensure_ascii false writes non-ASCII text as raw UTF-8 rather than as escapes.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string JsonKompakt(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Resultat<Json> ParseJson(std::string_view text) {
  try {
    // Parses the whole range, so trailing text after a complete value also fails.
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Fehler::Neu(std::string("JSON: ") + e.what());
  }
}

const Json* Mitglied(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(name));
  if (it != obj.end()) return &*it;
  // Scans in insertion order, so with members Name then name, a lookup of NAME yields Name.
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (GleichOhneGross(i.key(), name)) return &i.value();
  }
  return nullptr;
}

Json SortiertesObjekt(const std::map<std::string, Json>& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

bool TextTieferAls(std::string_view text, int grenze) {
  int tiefe = 0;
  bool inText = false, maskiert = false;
  for (char c : text) {
    if (inText) {
      if (maskiert) {
        maskiert = false;
      } else if (c == '\\') {
        maskiert = true;
      } else if (c == '"') {
        inText = false;
      }
      continue;
    }
    if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      if (++tiefe > grenze) return true;
    } else if ((c == ']' || c == '}') && tiefe > 0) {
      --tiefe;
    }
  }
  return false;
}

}  // namespace norva::basis
