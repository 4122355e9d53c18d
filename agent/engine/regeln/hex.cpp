/*
 * Turns the text of a hexadecimal byte pattern into a flat list of elements (fixed or
 * nibble-masked bytes, bounded jumps, one level of byte alternatives), measures its least and
 * greatest match length, picks the best run of fully fixed bytes as an anchor, and verifies the
 * list against a byte window. parseHex trims braces and white space and hands the rest to
 * parseHexFolge, which recurses once per parenthesised group. It then rejects empty patterns and
 * jumps at the edges, and stores folgeLaenge's bounds. atom scores windows of fixed runs with
 * Guete and records how many bytes may precede each. hexFolge backtracks over jumps and
 * alternatives under a step counter shared by the whole recursion.
 */
#include "agent/engine/regeln/hex.h"

#include <algorithm>
#include <array>
#include <limits>

#include "agent/basis/format.h"

namespace norva::engine::regeln {

namespace {

using basis::Fehler;
using basis::Resultat;

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Only valid for a, b >= 0: comparing with kMax64 - b avoids the signed overflow a + b could
// cause, so folgeLaenge and atom stop at kMax64 instead of wrapping.
int64_t plus(int64_t a, int64_t b) {  // saturating, both >= 0
  return a > kMax64 - b ? kMax64 : a + b;
}

// Digit value 0 to 15, 16 for the wildcard '?', -1 for anything else; parseHexFolge turns 16 into
// a zero mask nibble.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c == '?') return 16;
  return -1;
}

// Decimal number as a jump bound; the messages follow the usual
// "strconv.Atoi" wording of rule tooling.
Resultat<int64_t> zahl(std::string_view s) {
  // An empty string, a lone sign or any non-digit after the sign is invalid syntax; the message
  // repeats the whole input s.
  auto fehler = [&](const char* grund) {
    return Fehler::Neu(basis::Format("strconv.Atoi: parsing %q: %s", s, grund));
  };
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return fehler("invalid syntax");
  uint64_t v = 0;
  bool zuGross = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return fehler("invalid syntax");
    // v is unsigned, so v * 10 could wrap silently; flagging before the multiply (v above 2^63 /
    // 10) and after the add (v above 2^63) catches every value beyond 2^63, while the loop still
    // reads to the end so syntax errors win.
    if (v > (uint64_t{1} << 63) / 10) zuGross = true;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > (uint64_t{1} << 63)) zuGross = true;
  }
  // 2^63 itself is allowed only with a minus sign, where 0 - v casts to INT64_MIN; negative bounds
  // are rejected later in sprung.
  if (zuGross || (!neg && v > static_cast<uint64_t>(kMax64))) return fehler("value out of range");
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Turns the text between brackets into min and max: "5" gives 5 to 5, "-7" gives 0 to 7, "3-"
// gives 3 to 3 + kHexSprungOffen = 1027. Only the first '-' splits, so "--3" reads an upper bound
// of -3 and fails the n <= m check.
Resultat<hexElem> sprung(std::string_view innen) {
  int64_t n = 0, m = 0;
  size_t strich = innen.find('-');
  if (strich == std::string_view::npos) {
    auto r = zahl(innen);
    if (!r.ok()) return r.fehler();
    n = m = *r;
  } else {
    std::string_view a = innen.substr(0, strich), b = innen.substr(strich + 1);
    if (!a.empty()) {
      auto r = zahl(a);
      if (!r.ok()) return r.fehler();
      n = *r;
    }
    if (b.empty()) {
      // Checked before the addition so n + kHexSprungOffen cannot overflow; the common check below
      // then rejects "65000-", since 66024 > kHexSprungMax.
      if (n < 0 || n > kHexSprungMax) return Fehler::Neu("hex: Sprung ungültig");
      m = n + kHexSprungOffen;
    } else {
      auto r = zahl(b);
      if (!r.ok()) return r.fehler();
      m = *r;
    }
  }
  if (n < 0 || n > m || m > kHexSprungMax) return Fehler::Neu("hex: Sprung ungültig");
  hexElem e;
  e.art = hexElem::Sprung;
  e.min = n;
  e.max = m;
  return e;
}

}  // namespace

// tiefe 0 is the top level and 1 the inside of a group; the loop stops at ')' or '|' without
// consuming it, so the caller sees which one ended the alternative.
Resultat<hexFolgeErgebnis> parseHexFolge(std::string_view s, int tiefe) {
  hexFolgeErgebnis out;
  while (!s.empty()) {
    char c = s[0];
    if (c == ')' || c == '|') break;
    if (c == '[') {
      if (tiefe > 0) return Fehler::Neu("hex: Sprung in Alternative");
      // Searches the whole remaining text, so the next ']' anywhere closes the jump; its contents
      // go to sprung unchanged.
      size_t zu = s.find(']');
      if (zu == std::string_view::npos) return Fehler::Neu("hex: ] fehlt");
      auto e = sprung(s.substr(1, zu - 1));
      if (!e.ok()) return e.fehler();
      out.elems.push_back(std::move(e).wert());
      s.remove_prefix(zu + 1);
      continue;
    }
    if (c == '(') {
      if (tiefe > 0) return Fehler::Neu("hex: verschachtelte Alternative");
      hexElem g;
      g.art = hexElem::Alternativen;
      s.remove_prefix(1);
      // Each pass parses one alternative and consumes the separator from rest: '|' starts another
      // pass and ')' ends the group. "(|5A)" thus yields an empty alternative and one of one byte;
      // running out of text means the ')' never came.
      for (;;) {
        auto teil = parseHexFolge(s, tiefe + 1);
        if (!teil.ok()) return teil.fehler();
        if (teil->rest.empty()) return Fehler::Neu("hex: Klammer fehlt");
        g.alts.push_back(std::move(teil->elems));
        char ende = teil->rest[0];
        s = teil->rest.substr(1);
        if (ende == ')') break;
      }
      out.elems.push_back(std::move(g));
      continue;
    }
    int hi = nibble(c);
    if (hi < 0) return Fehler::Neu("hex: ungültiges Zeichen");
    if (s.size() < 2) return Fehler::Neu("hex: halbes Byte");
    int lo = nibble(s[1]);
    if (lo < 0) return Fehler::Neu("hex: ungültiges Zeichen");
    hexElem e;
    e.art = hexElem::Byte;
    e.maske = static_cast<uint8_t>((hi == 16 ? 0x00 : 0xF0) | (lo == 16 ? 0x00 : 0x0F));
    e.wert = static_cast<uint8_t>(((hi == 16 ? 0 : hi) << 4) | (lo == 16 ? 0 : lo));
    out.elems.push_back(e);
    s.remove_prefix(2);
  }
  out.rest = s;
  return out;
}

namespace {

// A group spans from its shortest to its longest alternative; a group with no alternatives counts
// as 0 to 0.
std::pair<int64_t, int64_t> elemLaenge(const hexElem& e) {
  if (e.art == hexElem::Byte) return {1, 1};
  if (e.art == hexElem::Sprung) return {e.min, e.max};
  int64_t amin = kMax64, amax = 0;
  for (const auto& a : e.alts) {
    auto [l, h] = folgeLaenge(a);
    amin = std::min(amin, l);
    amax = std::max(amax, h);
  }
  if (e.alts.empty()) amin = 0;
  return {amin, amax};
}

}  // namespace

// Example: AA [2-4] (BB | CC DD) EE gives 1 + 2 + 1 + 1 = 5 and 1 + 4 + 2 + 1 = 8.
std::pair<int64_t, int64_t> folgeLaenge(const std::vector<hexElem>& elems) {
  int64_t lo = 0, hi = 0;
  for (const hexElem& e : elems) {
    auto [l, h] = elemLaenge(e);
    lo = plus(lo, l);
    hi = plus(hi, h);
  }
  return {lo, hi};
}

// Trims all six white-space kinds at both ends, then drops at most one '}' at the end and one '{'
// at the front, each on its own; inside, only space, tab, CR and LF are removed, so a vertical tab
// between digits reaches nibble as an invalid character.
Resultat<hexMuster> parseHex(std::string_view text) {
  std::string_view t = text;
  auto weiss = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!t.empty() && weiss(t.front())) t.remove_prefix(1);
  while (!t.empty() && weiss(t.back())) t.remove_suffix(1);
  if (!t.empty() && t.back() == '}') t.remove_suffix(1);
  if (!t.empty() && t.front() == '{') t.remove_prefix(1);
  std::string s;
  s.reserve(t.size());
  for (char c : t) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s.push_back(c);
  }
  auto f = parseHexFolge(s, 0);
  if (!f.ok()) return f.fehler();
  // A ')' or '|' left over at the top level has no group it could close.
  if (!f->rest.empty()) return Fehler::Neu("hex: unerwartetes Zeichen");
  hexMuster m;
  m.elems = std::move(f->elems);
  if (m.elems.empty()) return Fehler::Neu("hex: leer");
  if (m.elems.front().art == hexElem::Sprung || m.elems.back().art == hexElem::Sprung) {
    return Fehler::Neu("hex: Sprung am Rand");
  }
  std::tie(m.minLen, m.maxLen) = folgeLaenge(m.elems);
  return m;
}

// A repeated single value returns 1 + size ("aa" gives 3, ten zero bytes 11), capped at 100001
// beyond 100000 bytes; otherwise "MZ" gives 2 + 3 + 3 = 8. The loop stops once summe passes
// 1000000, which keeps the int sum bounded for huge inputs.
int Guete(std::string_view bytes) {
  static constexpr std::array<uint8_t, 18> haeufig = {0x00, 0x01, 0x02, 0x04, 0x08, 0x0A, 0x0D, 0x10, 0x20,
                                                      0x40, 0x48, 0x80, 0x89, 0x8B, 0x90, 0xCC, 0xE8, 0xFF};
  std::array<bool, 256> gesehen{};
  int verschieden = 0;
  for (unsigned char c : bytes) {
    if (!gesehen[c]) {
      gesehen[c] = true;
      ++verschieden;
    }
  }
  if (verschieden == 1 && bytes.size() > 1) {
    return bytes.size() > 100000 ? 100001 : verschieden + static_cast<int>(bytes.size());
  }
  int summe = 0;
  for (unsigned char c : bytes) {
    summe += std::find(haeufig.begin(), haeufig.end(), c) != haeufig.end() ? 1 : 3;
    if (summe > 1000000) break;
  }
  return verschieden + summe;
}

// Only fully fixed bytes (maske 0xFF) extend a run, and any other element closes it. vorLo/vorHi
// accumulate the lengths of all earlier elements, so laufLo/laufHi hold how many bytes may precede
// the run.
hexMuster::Anker hexMuster::atom() const {
  Anker best;
  int bestG = -1;
  int64_t vorLo = 0, vorHi = 0;  // lengths before the current element
  std::string lauf;
  int64_t laufLo = 0, laufHi = 0;
  auto schliesse = [&]() {
    if (lauf.empty()) return;
    const size_t n = lauf.size();
    // Windows of up to kMaxAtom bytes start at each k until one reaches the run's end: a 40-byte
    // run gives starts 0 to 8, a run of 32 or fewer only start 0. The strict > keeps the earliest
    // window when quality is equal.
    for (size_t k = 0;; ++k) {
      size_t ende = std::min(k + kMaxAtom, n);
      std::string_view fenster(lauf.data() + k, ende - k);
      int g = Guete(fenster);
      if (g > bestG) {
        bestG = g;
        best.bytes.assign(fenster);
        best.vorMin = plus(laufLo, static_cast<int64_t>(k));
        best.vorMax = plus(laufHi, static_cast<int64_t>(k));
      }
      if (ende == n) break;
    }
    lauf.clear();
  };
  for (const hexElem& e : elems) {
    if (e.art == hexElem::Byte && e.maske == 0xFF) {
      if (lauf.empty()) {
        laufLo = vorLo;
        laufHi = vorHi;
      }
      lauf.push_back(static_cast<char>(e.wert));
    } else {
      schliesse();
    }
    auto [l, h] = elemLaenge(e);
    vorLo = plus(vorLo, l);
    vorHi = plus(vorHi, h);
  }
  // Closes a run that reaches the pattern's end; with no fixed byte at all, best keeps its empty
  // bytes.
  schliesse();
  return best;
}

namespace {

// A jump or group element tries each choice and recurses on the remaining elements, so its branch
// returns directly instead of continuing the loop; reaching the end of elems is a match. -1 beats
// 0 only when some branch ran out of bytes and final is false.
int folge(const std::vector<hexElem>& elems, size_t i, std::string_view w, int64_t pos, bool final,
          int& schritte) {
  const int64_t n = static_cast<int64_t>(w.size());
  for (; i < elems.size(); ++i) {
    // Once schritte exceeds the budget, every level returns 0; it is checked again after each
    // recursive call so the unwinding stops at once.
    if (++schritte > kHexSchrittBudget) return 0;
    const hexElem& e = elems[i];
    if (e.art == hexElem::Byte) {
      if (pos >= n) return final ? 0 : -1;
      if ((static_cast<uint8_t>(w[static_cast<size_t>(pos)]) & e.maske) != e.wert) return 0;
      ++pos;
    } else if (e.art == hexElem::Sprung) {
      bool offen = false;
      // Gaps are tried shortest first; a gap past the window end ends the loop, since longer ones
      // would pass it too. AA [1-3] BB on AA 00 00, not final: gap 1 fails on 00, gap 2 needs a
      // fourth byte and gives -1.
      for (int64_t g = e.min; g <= e.max; ++g) {
        if (pos + g > n) {
          if (!final) offen = true;
          break;
        }
        int r = folge(elems, i + 1, w, pos + g, final, schritte);
        if (r == 1) return 1;
        if (r == -1) offen = true;
        if (schritte > kHexSchrittBudget) return 0;
      }
      return offen ? -1 : 0;
    } else {
      bool offen = false;
      for (const auto& alt : e.alts) {
        bool passt = true;
        int64_t p = pos;
        // Alternatives hold only plain bytes, so they are compared bytewise without counting
        // steps; an empty alternative matches zero bytes.
        for (const hexElem& b : alt) {
          if (p >= n) {
            if (!final) offen = true;
            passt = false;
            break;
          }
          if ((static_cast<uint8_t>(w[static_cast<size_t>(p)]) & b.maske) != b.wert) {
            passt = false;
            break;
          }
          ++p;
        }
        if (!passt) continue;
        int r = folge(elems, i + 1, w, p, final, schritte);
        if (r == 1) return 1;
        if (r == -1) offen = true;
        if (schritte > kHexSchrittBudget) return 0;
      }
      return offen ? -1 : 0;
    }
  }
  return 1;
}

}  // namespace

int hexFolge(const std::vector<hexElem>& elems, std::string_view fenster, int64_t pos, bool final,
             int& schritte) {
  // A negative start is no match rather than an out-of-range index.
  if (pos < 0) return 0;
  return folge(elems, 0, fenster, pos, final, schritte);
}

}  // namespace norva::engine::regeln
