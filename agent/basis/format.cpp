/*
 * Formats a pattern with a list of typed arguments. FormatListe scans the pattern, parses flags,
 * width and precision into a Spez, and passes each placeholder with the next argument to
 * einsetzen, which picks a rendering by verb and argument type and then pads it with polster.
 * Mismatches are written inline as "%!verb(value)" markers instead of failing. KurzeZahl gives the
 * %v form of a double and Quote the %q form; both are also called from einsetzen.
 */
#include "agent/basis/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace norva::basis {

namespace {

// breite and genau stay -1 when the placeholder gives none; verb defaults to 'v'.
struct Spez {
  bool links = false;
  bool null = false;
  bool plus = false;
  int breite = -1;
  int genau = -1;
  char verb = 'v';
};

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx) as one character; e.g. "äö" is
// 4 bytes but 2 characters, so width 6 adds 4 spaces.
std::string polster(std::string s, const Spez& sp, bool zahl) {
  if (sp.breite < 0) return s;
  // Width counts characters (code points), not bytes, as in Go.
  size_t laenge = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++laenge;
  }
  if (laenge >= static_cast<size_t>(sp.breite)) return s;
  size_t fehlt = static_cast<size_t>(sp.breite) - laenge;
  // Left justification takes precedence over the zero flag and pads with spaces on the right.
  if (sp.links) return s + std::string(fehlt, ' ');
  // Zeros go after any sign: "-42" at width 5 becomes "-0042".
  if (sp.null && zahl) {
    size_t vorz = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.substr(0, vorz) + std::string(fehlt, '0') + s.substr(vorz);
  }
  return std::string(fehlt, ' ') + s;
}

std::string festkomma(double d, int genau) {
  char puf[512];
  // An absent precision (-1) means 6 digits, as printf's %f.
  std::snprintf(puf, sizeof puf, "%.*f", genau < 0 ? 6 : genau, d);
  return puf;
}

// Renders either integer alternative in the given base; any other alternative yields an empty
// string.
std::string ganz(const FormatArg::Wert& w, int basis) {
  char puf[80];
  if (auto* i = std::get_if<int64_t>(&w)) {
    auto r = std::to_chars(puf, puf + sizeof puf, *i, basis);
    return std::string(puf, r.ptr);
  }
  if (auto* u = std::get_if<uint64_t>(&w)) {
    auto r = std::to_chars(puf, puf + sizeof puf, *u, basis);
    return std::string(puf, r.ptr);
  }
  return {};
}

// The plain %v text of each alternative; the last branch is the Fehler alternative, which prints
// its message.
std::string natuerlich(const FormatArg::Wert& w) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return KurzeZahl(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else {
          return v.Meldung();
        }
      },
      w);
}

std::string einsetzen(const Spez& sp, const FormatArg& a) {
  const auto& w = a.wert();
  // istZahl later decides whether zero padding may apply.
  const bool istZahl = std::holds_alternative<int64_t>(w) || std::holds_alternative<uint64_t>(w) ||
                       std::holds_alternative<double>(w);
  std::string s;
  switch (sp.verb) {
    case 'd':
      if (std::holds_alternative<int64_t>(w) || std::holds_alternative<uint64_t>(w)) {
        s = ganz(w, 10);
        // s is never empty here because to_chars writes at least one digit.
        if (sp.plus && s[0] != '-') s = "+" + s;
      } else {
        s = "%!d(" + natuerlich(w) + ")";
      }
      break;
    case 'x':
      if (auto* t = std::get_if<std::string>(&w)) {
        static const char z[] = "0123456789abcdef";
        for (unsigned char c : *t) {
          // Each byte becomes two hex digits, high nibble first, e.g. 0xab gives "ab".
          s += z[c >> 4];
          s += z[c & 15];
        }
      } else if (auto* i = std::get_if<int64_t>(&w); i && *i < 0) {
        // Negates without signed overflow: -(i+1) fits in int64 for every negative i, and the +1
        // is added after the cast to unsigned, so INT64_MIN gives 8000000000000000 and -255 gives
        // "-ff".
        s = "-" + ganz(FormatArg::Wert(static_cast<uint64_t>(-(*i + 1)) + 1), 16);
      } else if (std::holds_alternative<int64_t>(w) || std::holds_alternative<uint64_t>(w)) {
        s = ganz(w, 16);
      } else {
        s = "%!x(" + natuerlich(w) + ")";
      }
      break;
    case 'f':
    case 'F':
      if (auto* d = std::get_if<double>(&w)) {
        s = festkomma(*d, sp.genau);
      } else if (istZahl) {
        // An integer under %f is not printed in fixed point but reported as "%!f(n)".
        double d2 = std::holds_alternative<int64_t>(w) ? static_cast<double>(std::get<int64_t>(w))
                                                       : static_cast<double>(std::get<uint64_t>(w));
        s = "%!f(" + std::to_string(static_cast<int64_t>(d2)) + ")";
      } else {
        s = "%!f(" + natuerlich(w) + ")";
      }
      // The plus flag is skipped for negative values and for "%!" markers.
      if (sp.plus && !s.empty() && s[0] != '-' && s[0] != '%') s = "+" + s;
      break;
    case 'q':
      s = Quote(natuerlich(w));
      break;
    case 'w':
      if (auto* f = std::get_if<Fehler>(&w)) {
        s = f->Meldung();
      } else {
        s = "%!w(" + natuerlich(w) + ")";
      }
      break;
    case 's':
    case 'v':
      // With a precision, %v prints a double in fixed point, e.g. "%.2v" of 3.14159 gives "3.14".
      if (sp.verb == 'v' && sp.genau >= 0 && std::holds_alternative<double>(w)) {
        s = festkomma(std::get<double>(w), sp.genau);
      } else {
        s = natuerlich(w);
        if (sp.verb == 's' && sp.genau >= 0) {
          // Truncates to genau characters: i stops at the lead byte of character genau+1, so a
          // multi-byte character is never cut, e.g. "%.1s" of "äb" keeps the two bytes of "ä".
          size_t n = 0, i = 0;
          for (; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
              if (n == static_cast<size_t>(sp.genau)) break;
              ++n;
            }
          }
          s.resize(i);
        }
      }
      break;
    default:
      // An unknown verb prints as "%!z(value)" for verb z.
      s = std::string("%!") + sp.verb + "(" + natuerlich(w) + ")";
  }
  // Only numbers under numeric verbs get zero padding; %s or %q of a number, and any marker for a
  // non-number, are padded with spaces.
  return polster(std::move(s), sp, istZahl && sp.verb != 's' && sp.verb != 'q');
}

}  // namespace

// Takes the shortest round-trip digits from to_chars in scientific form, then lays them out:
// exponents below -4 or from 6 up stay in e-notation, others are written positionally.
std::string KurzeZahl(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // Shortest round-trip digits in scientific form: d.ddde±x.
  char puf[64];
  auto r = std::to_chars(puf, puf + sizeof puf, d, std::chars_format::scientific);
  std::string sci(puf, r.ptr);
  bool neg = sci[0] == '-';
  std::string rumpf = neg ? sci.substr(1) : sci;
  auto e = rumpf.find('e');
  std::string mant = rumpf.substr(0, e);
  // Example: 1234567 gives "1.234567e+06", so ziffern is "1234567" and exp is 6.
  int exp = std::stoi(rumpf.substr(e + 1));
  std::string ziffern;
  for (char c : mant) {
    if (c != '.') ziffern += c;
  }
  std::string out;
  if (exp < -4 || exp >= 6) {
    // %e form with at least two exponent digits.
    out = ziffern.substr(0, 1);
    if (ziffern.size() > 1) out += "." + ziffern.substr(1);
    char ex[16];
    // The exponent is printed with at least two digits, so 1e6 gives "1e+06" and 1e100 gives
    // "1e+100".
    std::snprintf(ex, sizeof ex, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ex;
  } else if (exp < 0) {
    // E.g. 0.0001 has ziffern "1" and exp -4, giving "0." + "000" + "1".
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + ziffern;
  } else {
    // There are exp+1 digits before the point: 123456 (exp 5) uses all six with no point, and
    // 100000 (ziffern "1") is filled with five zeros.
    size_t punkt = static_cast<size_t>(exp) + 1;
    if (ziffern.size() <= punkt) {
      out = ziffern + std::string(punkt - ziffern.size(), '0');
    } else {
      out = ziffern.substr(0, punkt) + "." + ziffern.substr(punkt);
    }
  }
  return neg ? "-" + out : out;
}

// Printable ASCII is copied, quotes, backslash and C control characters are escaped, and valid
// UTF-8 sequences are copied unchanged. Any byte that does not start a valid sequence is written
// as \xNN, and scanning resumes at the next byte.
std::string Quote(std::string_view s) {
  std::string r = "\"";
  static const char z[] = "0123456789abcdef";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\a': r += "\\a"; break;
        case '\b': r += "\\b"; break;
        case '\f': r += "\\f"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        case '\v': r += "\\v"; break;
        default:
          // Other control bytes and DEL become \x with two lower-case hex digits, e.g. 0x01 gives
          // \x01.
          if (c < 0x20 || c == 0x7f) {
            r += "\\x";
            r += z[c >> 4];
            r += z[c & 15];
          } else {
            r += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Validate one UTF-8 sequence; invalid bytes are written as \xNN.
    size_t n = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 0;
    // The lead byte sets the length: C2..DF two bytes, E0..EF three, F0..F4 four. Bytes 80..C1 get
    // 0, and F5..FF get 3 but are rejected here by c < 0xF5; a sequence running past the end is
    // also rejected.
    bool gut = n > 0 && c < 0xF5 && i + n <= s.size();
    uint32_t cp = 0;
    if (gut) {
      cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < n; ++k) {
        unsigned char f = static_cast<unsigned char>(s[i + k]);
        if ((f & 0xC0) != 0x80) {
          gut = false;
          break;
        }
        cp = (cp << 6) | (f & 0x3F);
      }
      if (gut) {
        // Rejects overlong three- and four-byte forms, code points above 10FFFF and surrogates
        // D800..DFFF; overlong two-byte forms were already excluded by the C2 lower bound. E.g. ED
        // A0 80 decodes to D800 and is rejected.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
          gut = false;
        }
      }
    }
    // Only the lead byte is escaped, and the following bytes are examined again, so the cut-off
    // "\xe2\x82" gives \xe2 and then \x82.
    if (!gut) {
      r += "\\x";
      r += z[c >> 4];
      r += z[c & 15];
      ++i;
      continue;
    }
    r.append(s.substr(i, n));
    i += n;
  }
  r += "\"";
  return r;
}

// Placeholders consume arguments in order; arg is the index of the next unused one.
std::string FormatListe(std::string_view m, const std::vector<FormatArg>& args) {
  std::string out;
  size_t arg = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] != '%') {
      out += m[i];
      continue;
    }
    // "%%" writes one percent sign and consumes no argument.
    if (i + 1 < m.size() && m[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spez sp;
    size_t j = i + 1;
    // Flags may repeat and come in any order before the width.
    for (; j < m.size(); ++j) {
      if (m[j] == '-') sp.links = true;
      else if (m[j] == '0') sp.null = true;
      else if (m[j] == '+') sp.plus = true;
      else break;
    }
    while (j < m.size() && m[j] >= '0' && m[j] <= '9') {
      sp.breite = (sp.breite < 0 ? 0 : sp.breite) * 10 + (m[j] - '0');
      // Width is capped at 10000 and precision at 1000, which keeps long digit runs from
      // overflowing int or asking for huge padding.
      if (sp.breite > 10000) sp.breite = 10000;
      ++j;
    }
    if (j < m.size() && m[j] == '.') {
      ++j;
      // A "." without digits means precision 0.
      sp.genau = 0;
      while (j < m.size() && m[j] >= '0' && m[j] <= '9') {
        sp.genau = sp.genau * 10 + (m[j] - '0');
        if (sp.genau > 1000) sp.genau = 1000;
        ++j;
      }
    }
    // A pattern ending inside a placeholder writes "%!(NOVERB)" and stops.
    if (j >= m.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = m[j];
    i = j;
    // A missing argument shows its verb, so "%s und %d" with one argument ends in "%!d(MISSING)".
    if (arg >= args.size()) {
      out += std::string("%!") + sp.verb + "(MISSING)";
      continue;
    }
    out += einsetzen(sp, args[arg++]);
  }
  // Leftover arguments are appended in natural form, separated by commas.
  if (arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = arg; k < args.size(); ++k) {
      if (k > arg) out += ", ";
      out += natuerlich(args[k].wert());
    }
    out += ")";
  }
  return out;
}

}  // namespace norva::basis
