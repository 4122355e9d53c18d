/*
 * Writes and reads the decoy list as a JSON array of strings with a small encoder and parser of
 * its own. ListeText writes one quoted path per line and escapes quote, backslash and control
 * bytes. LiesListe moves a Leser cursor through '[', either ']' or quoted texts separated by
 * commas, then ']' with only whitespace after it. Any other shape, or more than kMaxListe entries,
 * gives nothing.
 */
#include "agent/ransomware/liste.h"

#include <cstdint>

#include "agent/basis/text.h"

namespace norva::ransomware {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void schreibeText(std::string& aus, const std::string& s) {
  aus += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': aus += "\\\""; break;
      case '\\': aus += "\\\\"; break;
      case '\n': aus += "\\n"; break;
      case '\r': aus += "\\r"; break;
      case '\t': aus += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          aus += "\\u00";
          aus += kHex[c >> 4];
          aus += kHex[c & 15];
        } else {
          aus += static_cast<char>(c);
        }
    }
  }
  aus += '"';
}

// A cursor i_ over t_ that only moves forward. nimm skips whitespace first and consumes the
// character only when it matches.
class Leser {
 public:
  explicit Leser(std::string_view t) : t_(t) {}

  void leer() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
  }
  bool nimm(char c) {
    leer();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool amEnde() {
    leer();
    return i_ == t_.size();
  }

  // A text after its opening quote.
  std::optional<std::string> text() {
    std::string s;
    while (i_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return s;
      if (c < 0x20) return std::nullopt;
      if (c != '\\') {
        s += static_cast<char>(c);
        continue;
      }
      if (i_ >= t_.size()) return std::nullopt;
      switch (t_[i_++]) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          uint32_t wert = *cp;
          if (wert >= 0xD800 && wert < 0xDC00) {
            // A high surrogate needs its low half.
            if (i_ + 2 > t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') return std::nullopt;
            i_ += 2;
            auto tief = hex4();
            if (!tief || *tief < 0xDC00 || *tief > 0xDFFF) return std::nullopt;
            wert = 0x10000 + ((wert - 0xD800) << 10) + (*tief - 0xDC00);
          } else if (wert >= 0xDC00 && wert < 0xE000) {
            return std::nullopt;
          }
          basis::Utf8Anhaengen(s, wert);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<uint32_t> hex4() {
    // i_ never passes the end of t_, so the subtraction cannot wrap; fewer than 4 characters left
    // is an error.
    if (t_.size() - i_ < 4) return std::nullopt;
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_++];
      w <<= 4;
      if (c >= '0' && c <= '9') {
        w |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        w |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        w |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return w;
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

std::string ListeText(const std::vector<std::string>& pfade) {
  // Each entry goes on its own line with a comma after all but the last, so "[\"a\",]" can never
  // be written.
  if (pfade.empty()) return "[]\n";
  std::string aus = "[\n";
  for (size_t i = 0; i < pfade.size(); ++i) {
    aus += "  ";
    schreibeText(aus, pfade[i]);
    aus += i + 1 < pfade.size() ? ",\n" : "\n";
  }
  aus += "]\n";
  return aus;
}

std::optional<std::vector<std::string>> LiesListe(std::string_view text) {
  Leser l(text);
  if (!l.nimm('[')) return std::nullopt;
  std::vector<std::string> pfade;
  // An empty array must also be followed by nothing but whitespace.
  if (l.nimm(']')) return l.amEnde() ? std::make_optional(pfade) : std::nullopt;
  for (;;) {
    if (!l.nimm('"')) return std::nullopt;
    auto s = l.text();
    // The limit is checked before the push, so exactly kMaxListe entries are accepted and one more
    // is refused.
    if (!s || pfade.size() >= kMaxListe) return std::nullopt;
    pfade.push_back(std::move(*s));
    // After a comma the loop needs an opening quote again, so a trailing comma fails.
    if (l.nimm(',')) continue;
    if (l.nimm(']')) break;
    return std::nullopt;
  }
  if (!l.amEnde()) return std::nullopt;
  return pfade;
}

}  // namespace norva::ransomware
