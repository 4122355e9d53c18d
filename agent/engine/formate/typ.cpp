// File type recognition from the head of the content and the name.
#include "agent/engine/formate/typ.h"

#include <cstring>
#include <array>

#include "agent/basis/text.h"

namespace norva::engine::formate {

namespace {

constexpr std::array<const char*, kTypAnzahl> typNamen = {"daten",  "pe",  "elf", "macho",  "skript",
                                                          "office", "pdf", "lnk", "archiv", "medien"};

constexpr std::array<std::string_view, 14> ooxmlEndungen = {
    ".docx", ".docm", ".dotm", ".dotx", ".xlsx", ".xlsm", ".xltm",
    ".xlsb", ".pptx", ".pptm", ".potm", ".ppsm", ".xlam", ".ppam"};

constexpr std::array<std::string_view, 18> skriptEndungen = {
    ".js",  ".py",  ".pl",  ".sh",  ".ps1", ".php",  ".vbe",  ".wsf",     ".vbs",
    ".cmd", ".bat", ".hta", ".jse", ".jar", ".psm1", ".scpt", ".command", ".applescript"};

template <size_t N>
bool enthaelt(const std::array<std::string_view, N>& liste, std::string_view s) {
  for (std::string_view e : liste) {
    if (e == s) return true;
  }
  return false;
}

// True if `kopf` holds `muster` at `ab` (and is long enough for it).
bool an(std::string_view kopf, size_t ab, std::string_view muster) {
  return kopf.size() >= ab + muster.size() && kopf.compare(ab, muster.size(), muster) == 0;
}
bool vorne(std::string_view kopf, std::string_view muster) { return an(kopf, 0, muster); }

// True if `muster` lies wholly within the first `bereich` bytes.
bool inDenErsten(std::string_view kopf, size_t bereich, std::string_view muster) {
  return kopf.substr(0, bereich).find(muster) != std::string_view::npos;
}

uint8_t byteAn(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// Width of the valid UTF-8 sequence at `i` (2 to 4), or 0 if it does not
// decode: a stray continuation byte, an overlong form, a surrogate, a value
// above U+10FFFF, or a sequence cut off by the end.
size_t utf8Breite(std::string_view s, size_t i) {
  const uint8_t b0 = byteAn(s, i);
  size_t breite = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    breite = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    breite = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    breite = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < breite) return 0;
  const uint8_t b1 = byteAn(s, i + 1);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t k = 2; k < breite; ++k) {
    const uint8_t b = byteAn(s, i + k);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return breite;
}

bool istMedien(std::string_view kopf, const std::string& end) {
  static constexpr std::string_view vier[] = {
      std::string_view("\x89PNG", 4),         "GIF8", "RIFF", "OggS", "fLaC",
      std::string_view("\x1A\x45\xDF\xA3", 4), "wOFF", "wOF2",
      std::string_view("\x00\x00\x01\xBA", 4), std::string_view("\x00\x00\x01\xB3", 4),
      std::string_view("II*\x00", 4),         std::string_view("MM\x00*", 4),
      "8BPS",                                 std::string_view("\x30\x26\xB2\x75", 4)};
  if (vorne(kopf, "\xFF\xD8\xFF")) return true;
  for (std::string_view m : vier) {
    if (vorne(kopf, m)) return true;
  }
  if (vorne(kopf, "ID3") || vorne(kopf, "FLV")) return true;
  if (kopf.size() >= 8 && an(kopf, 4, "ftyp")) return true;
  if (kopf.size() >= 2 && byteAn(kopf, 0) == 0xFF && byteAn(kopf, 1) >= 0xE0 && (end == ".mp3" || end == ".aac")) {
    return true;
  }
  return false;
}

}  // namespace

std::string TypName(uint8_t t) { return t < kTypAnzahl ? typNamen[t] : "daten"; }
std::string TypName(Typ t) { return TypName(static_cast<uint8_t>(t)); }

std::optional<Typ> TypAusName(std::string_view name) {
  for (size_t i = 0; i < typNamen.size(); ++i) {
    if (name == typNamen[i]) return static_cast<Typ>(i);
  }
  return std::nullopt;
}

bool Ausfuehrbar(Typ t) { return t == Typ::PE || t == Typ::ELF || t == Typ::MachO; }

std::string endung(std::string_view name) {
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/' || c == '\\') return {};
    if (c == '.') return basis::Klein(name.substr(i - 1));
  }
  return {};
}

bool skriptEndung(std::string_view name) { return enthaelt(skriptEndungen, endung(name)); }

bool istText(std::string_view b) {
  if (b.size() >= 2 && byteAn(b, 0) == 0xFF && byteAn(b, 1) == 0xFE) return true;
  if (b.find('\0') != std::string_view::npos) return false;
  size_t schlecht = 0;
  size_t i = 0;
  while (i < b.size()) {
    // Eight printable ASCII bytes (0x20 to 0x7F) at a time.
    if (i + 8 <= b.size()) {
      uint64_t w;
      std::memcpy(&w, b.data() + i, 8);
      constexpr uint64_t kHoch = 0x8080808080808080ull, kTief = ~kHoch;
      // With the high bits cleared, adding 0x60 carries into no other byte
      // and sets the high bit exactly of the bytes from 0x20 up; the same
      // way the high bit of each zero byte of x: line feeds and tabs.
      const uint64_t t = (w & kTief) + 0x6060606060606060ull;
      auto nullen = [](uint64_t x) { return ~(((x & kTief) + kTief) | x) & kHoch; };
      const uint64_t gut = (t & ~w) | nullen(w ^ 0x0A0A0A0A0A0A0A0Aull) | nullen(w ^ 0x0909090909090909ull);
      if ((gut & kHoch) == kHoch) {
        i += 8;
        continue;
      }
    }
    const uint8_t c = byteAn(b, i);
    if (c < 0x20) {
      if (c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D && c != 0x1B) ++schlecht;
      ++i;
    } else if (c < 0x80) {
      ++i;
    } else if (size_t w = utf8Breite(b, i); w > 0) {
      i += w;
    } else {
      if (b.size() - i < 4) break;  // a character cut off by the end of the head
      ++schlecht;
      ++i;
    }
  }
  return 2 * b.size() >= 100 * schlecht;
}

TypErkennung ErkenneTyp(std::string_view kopf, std::string_view name) {
  using std::string_view;
  if (kopf.size() > kKopfGroesse) kopf = kopf.substr(0, kKopfGroesse);
  const size_t n = kopf.size();
  if (n == 0) return {Typ::Daten, ArchivArt::Keins};
  if (vorne(kopf, "MZ")) return {Typ::PE, ArchivArt::Keins};
  if (vorne(kopf,
            "\x7F"
            "ELF"))
    return {Typ::ELF, ArchivArt::Keins};
  if (vorne(kopf, "\xFE\xED\xFA\xCE") || vorne(kopf, "\xFE\xED\xFA\xCF") || vorne(kopf, "\xCE\xFA\xED\xFE") ||
      vorne(kopf, "\xCF\xFA\xED\xFE")) {
    return {Typ::MachO, ArchivArt::Keins};
  }
  if (vorne(kopf, "\xCA\xFE\xBA\xBE")) {
    // Universal binaries give a small architecture count here; Java class
    // files, which start the same way, give their version (45 and above).
    if (n >= 8 && kopf[4] == 0 && kopf[5] == 0 && kopf[6] == 0 && byteAn(kopf, 7) >= 1 && byteAn(kopf, 7) <= 19) {
      return {Typ::MachO, ArchivArt::Keins};
    }
    return {Typ::Daten, ArchivArt::Keins};
  }
  if (vorne(kopf, string_view("\x4C\x00\x00\x00\x01\x14\x02\x00", 8))) return {Typ::LNK, ArchivArt::Keins};
  if (vorne(kopf, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return {Typ::Office, ArchivArt::Keins};
  if (vorne(kopf, "{\\rt")) return {Typ::Office, ArchivArt::Keins};
  const std::string end = endung(name);
  if (vorne(kopf, "PK\x03\x04")) {
    if (enthaelt(ooxmlEndungen, end) || inDenErsten(kopf, 200, "[Content_Types].xml")) {
      return {Typ::Office, ArchivArt::Zip};
    }
    return {Typ::Archiv, ArchivArt::Zip};
  }
  if (vorne(kopf, "PK\x05\x06") || vorne(kopf, "PK\x07\x08")) return {Typ::Archiv, ArchivArt::Zip};
  if (vorne(kopf, "\x1F\x8B")) return {Typ::Archiv, ArchivArt::Gzip};
  if (n > 261 && an(kopf, 257, "ustar")) return {Typ::Archiv, ArchivArt::Tar};
  if (vorne(kopf, "7z\xBC\xAF\x27\x1C") || vorne(kopf, "Rar!\x1A\x07") ||
      vorne(kopf, string_view("\xFD" "7zXZ\x00", 6))) {
    return {Typ::Archiv, ArchivArt::Anderes};
  }
  if (vorne(kopf, "BZh") || vorne(kopf, "\x28\xB5\x2F\xFD") || vorne(kopf, "MSCF")) {
    return {Typ::Archiv, ArchivArt::Anderes};
  }
  if (inDenErsten(kopf, 1024, "%PDF-")) return {Typ::PDF, ArchivArt::Keins};
  if (istMedien(kopf, end)) return {Typ::Medien, ArchivArt::Keins};
  if (istText(kopf)) return {Typ::Skript, ArchivArt::Keins};
  return {Typ::Daten, ArchivArt::Keins};
}

}  // namespace norva::engine::formate
