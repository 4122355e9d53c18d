#include "agent/engine/ausnahmen.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/basis/text.h"
#include "agent/engine/engine.h"
#include "agent/pfade/pfade.h"

namespace norva::engine {

namespace {

// ---- Glob ------------------------------------------------------------------

// Characters are Unicode code points; a byte that is not valid UTF-8 stands
// for itself as a value above the Unicode range, so it only matches itself.
using Zeichen = uint32_t;
// An invalid byte b becomes 0x110000 + b, above every code point and distinct for each byte value.
constexpr Zeichen kFremdesByte = 0x110000;

std::vector<Zeichen> dekodiere(std::string_view s) {
  std::vector<Zeichen> r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    Zeichen z = 0;
    Zeichen min = 0;
    // ASCII passes through as its own value.
    if (b < 0x80) {
      r.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1, z = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, z = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, z = b & 0x07, min = 0x10000;
    } else {
      // Lone continuation bytes and lead bytes 0xF8 to 0xFF cannot start a character.
      r.push_back(kFremdesByte + b);
      ++i;
      continue;
    }
    // All n continuation bytes must be present: a lone 0xC3 at the end fails here and becomes a
    // foreign byte.
    bool gut = i + n < s.size();
    for (size_t k = 1; gut && k <= n; ++k) {
      const auto f = static_cast<uint8_t>(s[i + k]);
      if ((f & 0xC0) != 0x80) {
        gut = false;
      } else {
        z = (z << 6) | (f & 0x3F);
      }
    }
    // Overlong forms (C0 80 decodes to 0, below the minimum 0x80), values above 0x10FFFF and
    // surrogates are rejected. In that case only the lead byte is consumed, and the following
    // bytes are decoded on their own.
    if (gut && z >= min && z <= 0x10FFFF && !(z >= 0xD800 && z <= 0xDFFF)) {
      r.push_back(z);
      i += n + 1;
    } else {
      r.push_back(kFremdesByte + b);
      ++i;
    }
  }
  return r;
}

struct Element {
  enum Art : uint8_t { Zeichen_, Eines, Stern, Klasse } art = Zeichen_;
  Zeichen z = 0;
  bool verneint = false;
  std::vector<std::pair<Zeichen, Zeichen>> bereiche;

  bool passt(Zeichen c) const {
    switch (art) {
      case Zeichen_: return c == z;
      case Eines: return true;
      case Klasse: {
        bool drin = false;
        for (const auto& [lo, hi] : bereiche) {
          if (lo <= c && c <= hi) {
            drin = true;
            break;
          }
        }
        // A negated class matches exactly the characters outside its ranges.
        return drin != verneint;
      }
      // Stars are handled by the matcher and never by comparing a character.
      case Stern: return false;
    }
    return false;
  }
};

// Nothing for a malformed class.
std::optional<std::vector<Element>> zerlege(std::string_view muster) {
  const std::vector<Zeichen> m = dekodiere(muster);
  std::vector<Element> r;
  size_t i = 0;
  while (i < m.size()) {
    Element e;
    if (m[i] == '*') {
      e.art = Element::Stern;
      ++i;
      // Consecutive stars collapse into one, since "**" matches nothing more than "*".
      if (!r.empty() && r.back().art == Element::Stern) continue;
    } else if (m[i] == '?') {
      e.art = Element::Eines;
      ++i;
    } else if (m[i] == '[') {
      e.art = Element::Klasse;
      ++i;
      if (i < m.size() && m[i] == '^') {
        e.verneint = true;
        ++i;
      }
      bool zu = false;
      while (i < m.size()) {
        // "]" right after "[" or "[^" closes the class at once, leaving it empty, so "[]" is
        // malformed.
        if (m[i] == ']') {
          zu = true;
          ++i;
          break;
        }
        const Zeichen lo = m[i];
        // A "-" just before "]" is literal, so "[a-]" holds "a" and "-".
        if (i + 2 < m.size() && m[i + 1] == '-' && m[i + 2] != ']') {
          e.bereiche.emplace_back(lo, m[i + 2]);
          i += 3;
        } else {
          e.bereiche.emplace_back(lo, lo);
          ++i;
        }
      }
      // An unclosed or empty class makes the whole pattern invalid, and callers treat that as no
      // match.
      if (!zu || e.bereiche.empty()) return std::nullopt;
    } else {
      e.z = m[i];
      ++i;
    }
    r.push_back(std::move(e));
  }
  return r;
}

// Whole-text match; on a mismatch after a "*" the star takes one more
// character and the rest is tried again.
bool passt(const std::vector<Element>& m, const Zeichen* t, size_t n) {
  size_t mi = 0, ti = 0;
  size_t sternM = SIZE_MAX, sternT = 0;
  // Example: "a*c" against "abc": "a" matches and the star records ti = 1; "c" fails on "b", so
  // the star takes "b", and "c" then matches the last character.
  while (ti < n) {
    if (mi < m.size() && m[mi].art == Element::Stern) {
      sternM = mi++;
      sternT = ti;
    } else if (mi < m.size() && m[mi].passt(t[ti])) {
      ++mi;
      ++ti;
    } else if (sternM != SIZE_MAX) {
      mi = sternM + 1;
      ti = ++sternT;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi].art == Element::Stern) ++mi;
  return mi == m.size();
}

bool hatPlatzhalter(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// ---- The two forms -----------------------------------------------------------

struct Form {
  bool windows;

  bool unter(std::string_view pfad, std::string_view basis) const {
    return windows ? pfade::UnterWindows(pfad, basis) : pfade::Unter(pfad, basis);
  }

  // Windows accepts both separators; Linux accepts only "/".
  bool trenner(char c) const { return c == '/' || (windows && c == '\\'); }

  std::string normal(std::string_view s) const {
    if (!windows) return std::string(s);
    std::string r(s);
    for (char& c : r) {
      if (c == '\\') c = '/';
    }
    // After backslashes become slashes, Windows paths are compared without regard to case.
    return basis::Klein(r);
  }
};

bool pfadPasst(const Form& f, std::string_view musterRoh, std::string_view pfadRoh) {
  // An empty pattern never matches, so a blank entry excludes nothing.
  if (musterRoh.empty()) return false;
  const std::string muster = f.normal(musterRoh);
  const std::string pfad = f.normal(pfadRoh);

  if (basis::EndetMit(muster, "/*")) {
    std::string_view ordner = std::string_view(muster).substr(0, muster.size() - 2);
    if (!hatPlatzhalter(ordner)) return f.unter(pfad, ordner.empty() ? std::string_view("/") : ordner);
  }

  auto elemente = zerlege(muster);
  if (!elemente) return false;
  const std::vector<Zeichen> text = dekodiere(pfad);
  if (passt(*elemente, text.data(), text.size())) return true;
  // A wildcard-free pattern that is not the whole path is taken as a folder, so "/var/log" also
  // excludes "/var/log/a/b".
  if (!hatPlatzhalter(muster)) return f.unter(pfad, muster);

  // Parent folders, the longest first.
  for (size_t n = text.size(); n-- > 0;) {
    if (text[n] == '/' && passt(*elemente, text.data(), n)) return true;
  }
  return false;
}

// The extension of the last path element, from its last ".", lower-cased.
std::string endung(const Form& f, std::string_view pfad) {
  size_t anfang = 0;
  for (size_t i = pfad.size(); i-- > 0;) {
    if (f.trenner(pfad[i])) {
      anfang = i + 1;
      break;
    }
  }
  const std::string_view name = pfad.substr(anfang);
  const size_t punkt = name.rfind('.');
  // No dot in the last element gives an empty extension, while "a/b.TAR.gz" gives ".gz".
  if (punkt == std::string_view::npos) return {};
  return basis::Klein(name.substr(punkt));
}

bool endungPasst(std::string_view eintragRoh, const std::string& ext) {
  const std::string e = basis::Klein(basis::Trimme(eintragRoh));
  if (e.empty()) return false;
  // "gz", ".gz" and "*.gz" all match the extension ".gz"; entries are trimmed and lower-cased in
  // both forms.
  if (e == ext || "." + e == ext) return true;
  return e.front() == '*' && std::string_view(e).substr(1) == ext;
}

// Own locations are tried first, then extensions (computed only when that list is not empty), then
// patterns; the first hit decides.
bool ausgenommenIn(const Form& f, const std::string& pfad, const Optionen& opt) {
  for (const std::string& ort : opt.EigeneOrte) {
    if (f.unter(pfad, ort)) return true;
  }
  if (!opt.AusnahmeEndungen.empty()) {
    const std::string ext = endung(f, pfad);
    for (const std::string& e : opt.AusnahmeEndungen) {
      if (endungPasst(e, ext)) return true;
    }
  }
  for (const std::string& m : opt.AusnahmePfade) {
    if (pfadPasst(f, m, pfad)) return true;
  }
  return false;
}

constexpr Form kLinux{false};
constexpr Form kWindows{true};

}  // namespace

// A bare glob over the whole text, without the folder rules of PfadPasst and without Windows
// normalisation.
bool GlobPasst(std::string_view muster, std::string_view text) {
  auto elemente = zerlege(muster);
  if (!elemente) return false;
  const std::vector<Zeichen> t = dekodiere(text);
  return passt(*elemente, t.data(), t.size());
}

// These entry points only choose the Linux or Windows Form.
bool ausgenommen(const std::string& pfad, const Optionen& opt) { return ausgenommenIn(kLinux, pfad, opt); }
bool PfadPasst(std::string_view muster, std::string_view pfad) { return pfadPasst(kLinux, muster, pfad); }

bool ausgenommenWindows(const std::string& pfad, const Optionen& opt) {
  return ausgenommenIn(kWindows, pfad, opt);
}
bool PfadPasstWindows(std::string_view muster, std::string_view pfad) { return pfadPasst(kWindows, muster, pfad); }

}  // namespace norva::engine
