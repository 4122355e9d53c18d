/*
 * Finds each \objdata control word in RTF text and decodes the hex digits after it into one byte
 * string per occurrence, skipping whitespace and stopping at the first other character or once the
 * decoded total reaches grenze.
 */
#include "agent/engine/formate/rtf.h"

namespace norva::engine::formate {
namespace {

int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> RtfObjekte(std::string_view rtf, size_t grenze) {
  std::vector<std::string> aus;
  if (rtf.substr(0, 5) != "{\\rtf") return aus;
  constexpr std::string_view kWort = "\\objdata";
  size_t gesamt = 0;
  size_t pos = 0;
  while (gesamt < grenze) {
    const size_t m = rtf.find(kWort, pos);
    if (m == std::string_view::npos) break;
    size_t i = m + kWort.size();
    // The control word ends at a non-letter (one optional blank belongs to it).
    if (i < rtf.size() && ((rtf[i] >= 'a' && rtf[i] <= 'z') || (rtf[i] >= 'A' && rtf[i] <= 'Z'))) {
      // A longer control word such as \objdataX is no match; the search resumes just after the
      // matched text.
      pos = i;
      continue;
    }
    std::string objekt;
    int hoch = -1;
    // gesamt counts bytes of earlier objects, so the limit is on the sum: grenze 10 with 8 already
    // decoded allows 2 more bytes.
    for (; i < rtf.size() && gesamt + objekt.size() < grenze; ++i) {
      const char c = rtf[i];
      if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
      const int v = hexWert(c);
      if (v < 0) break;
      if (hoch < 0) {
        hoch = v;
      } else {
        objekt.push_back(static_cast<char>(hoch << 4 | v));
        hoch = -1;
      }
    }
    pos = i;
    gesamt += objekt.size();
    if (!objekt.empty()) aus.push_back(std::move(objekt));
  }
  return aus;
}

}  // namespace norva::engine::formate
