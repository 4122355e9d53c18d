/*
 * ASCII-only text helpers over string views: case mapping and comparison, trimming, splitting,
 * hexadecimal both ways, whole-text integer parsing and UTF-8 encoding of one code point. The
 * three byte predicates in the anonymous namespace are shared by the case and trim functions, so
 * bytes from 0x80 up pass through unchanged.
 */
#include "agent/basis/text.h"

#include <charconv>

namespace norva::basis {

namespace {
// Only 'A'..'Z' move; a byte of 0x80 or more fails the range test whether char is signed or
// unsigned, so UTF-8 sequences stay intact.
char klein(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char gross(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool weiss(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string Klein(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = klein(c);
  return r;
}

std::string Gross(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = gross(c);
  return r;
}

bool GleichOhneGross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (klein(a[i]) != klein(b[i])) return false;
  }
  return true;
}

bool BeginntMit(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndetMit(std::string_view s, std::string_view e) {
  // The size test must come first: with e longer than s, s.size() - e.size() would wrap round and
  // substr would throw std::out_of_range.
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// The result is a view into the caller's buffer, so that text must outlive it; all-blank input
// gives an empty view.
std::string_view Trimme(std::string_view s) {
  while (!s.empty() && weiss(s.front())) s.remove_prefix(1);
  while (!s.empty() && weiss(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> Teile(std::string_view s, char trenner) {
  std::vector<std::string> r;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(trenner, start);
    if (p == std::string_view::npos) {
      r.emplace_back(s.substr(start));
      return r;
    }
    r.emplace_back(s.substr(start, p - start));
    // Skipping past the separator keeps a trailing one as an empty last piece: "a,b," gives "a",
    // "b", "".
    start = p + 1;
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char ziffern[] = "0123456789abcdef";
  std::string r(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    r[2 * i] = ziffern[p[i] >> 4];
    r[2 * i + 1] = ziffern[p[i] & 15];
  }
  return r;
}

std::string Hex(std::string_view b) { return Hex(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

std::optional<std::string> AusHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto wert = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string r(hex.size() / 2, '\0');
  for (size_t i = 0; i < r.size(); ++i) {
    int h = wert(hex[2 * i]), l = wert(hex[2 * i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    // Example: "aF" gives h = 10 and l = 15, so the byte is 175; the first bad digit drops
    // everything decoded so far.
    r[i] = static_cast<char>(h * 16 + l);
  }
  return r;
}

std::optional<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // std::from_chars accepts a leading '-' but not '+', so a plus is skipped here and "+7" is
  // parsed from "7".
  size_t start = (s[0] == '+') ? 1 : 0;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || start == s.size()) return std::nullopt;
  // Without this, "+-1" would pass as -1, because from_chars accepts the '-' after the skipped
  // plus.
  if (start == 1 && s.size() > 1 && s[1] == '-') return std::nullopt;
  return v;
}

void Utf8Anhaengen(std::string& aus, uint32_t cp) {
  if (cp < 0x80) {
    aus += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example: cp 0xE4 gives 0xC0 | 3, then 0x80 | 0x24.
    aus += static_cast<char>(0xC0 | (cp >> 6));
    aus += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    aus += static_cast<char>(0xE0 | (cp >> 12));
    aus += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    aus += static_cast<char>(0xF0 | (cp >> 18));
    aus += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    aus += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    aus += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace norva::basis
