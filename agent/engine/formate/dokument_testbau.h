// Test helpers: VBA module streams, OLE2 compound documents and RTF
// documents with embedded objects, built in memory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norva::engine::formate::testbau {

inline void le16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}
inline void setze32(std::string& s, size_t an, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[an + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A compressed container holding `text` as literal-only chunks (each chunk
// at most 3,600 bytes, every eighth byte a zero flag byte).
inline std::string VbaModul(const std::string& text) {
  std::string c(1, '\x01');
  for (size_t a = 0; a < text.size(); a += 3600) {
    const std::string teil = text.substr(a, 3600);
    std::string d;
    for (size_t i = 0; i < teil.size(); ++i) {
      if (i % 8 == 0) d.push_back('\0');
      d.push_back(teil[i]);
    }
    le16(c, 0xB000u | static_cast<uint32_t>(d.size() + 2 - 3));
    c += d;
  }
  return c;
}

// UTF-16LE of ASCII text.
inline std::string Utf16(const std::string& s) {
  std::string u;
  for (char c : s) {
    u.push_back(c);
    u.push_back('\0');
  }
  return u;
}

// An OLE2 compound document (512-byte sectors, no mini stream: the cut-off
// is 0) holding `stroeme` (name, bytes) in the root storage. With
// `verstreut`, the sectors of the streams are interleaved, so no stream
// lies in one contiguous run.
inline std::string OleDokument(const std::vector<std::pair<std::string, std::string>>& stroeme,
                               bool verstreut = false) {
  constexpr size_t S = 512;
  constexpr uint32_t kFrei = 0xFFFFFFFF, kEnde = 0xFFFFFFFE, kFat = 0xFFFFFFFD;
  std::vector<std::vector<std::string>> teile;  // sectors per stream
  for (const auto& [name, daten] : stroeme) {
    std::vector<std::string> ss;
    for (size_t a = 0; a < daten.size(); a += S) {
      std::string t = daten.substr(a, S);
      t.resize(S, '\0');
      ss.push_back(t);
    }
    teile.push_back(ss);
  }
  // Sector 0: FAT; sector 1: directory; then the streams.
  std::vector<std::string> sektoren(2);
  std::vector<uint32_t> fat = {kFat, kEnde};
  std::vector<std::vector<uint32_t>> nummern(teile.size());
  size_t rest = 1;
  for (size_t runde = 0; rest > 0; ++runde) {
    rest = 0;
    for (size_t k = 0; k < teile.size(); ++k) {
      const size_t von = verstreut ? runde : 0;
      const size_t bis = verstreut ? runde + 1 : teile[k].size();
      if (!verstreut && runde > 0) continue;
      for (size_t i = von; i < bis && i < teile[k].size(); ++i) {
        nummern[k].push_back(static_cast<uint32_t>(sektoren.size()));
        sektoren.push_back(teile[k][i]);
        fat.push_back(kEnde);
      }
      if (verstreut && runde + 1 < teile[k].size()) rest = 1;
    }
  }
  for (const auto& n : nummern) {
    for (size_t i = 0; i + 1 < n.size(); ++i) fat[n[i]] = n[i + 1];
  }
  fat.resize(S / 4, kFrei);
  std::string f;
  for (uint32_t v : fat) le32(f, v);
  sektoren[0] = f;
  // Directory: root entry, then one entry per stream (a simple chain of
  // right siblings).
  std::string dir;
  auto eintrag = [&](const std::string& name, uint8_t typ, uint32_t start, uint32_t groesse, uint32_t rechts,
                     uint32_t kind) {
    std::string e = Utf16(name);
    e.resize(64, '\0');
    le16(e, static_cast<uint32_t>((name.size() + 1) * 2));
    e.push_back(static_cast<char>(typ));
    e.push_back('\1');
    le32(e, kFrei);   // left
    le32(e, rechts);  // right
    le32(e, kind);    // child
    e.resize(116, '\0');
    le32(e, start);
    le32(e, groesse);
    le32(e, 0);
    dir += e;
  };
  eintrag("Root Entry", 5, kEnde, 0, kFrei, stroeme.empty() ? kFrei : 1);
  for (size_t k = 0; k < stroeme.size(); ++k) {
    const uint32_t rechts = k + 1 < stroeme.size() ? static_cast<uint32_t>(k + 2) : kFrei;
    eintrag(stroeme[k].first, 2, nummern[k].empty() ? kEnde : nummern[k][0],
            static_cast<uint32_t>(stroeme[k].second.size()), rechts, kFrei);
  }
  dir.resize(S, '\0');  // up to 3 streams fit
  sektoren[1] = dir;

  std::string h("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  h.resize(24, '\0');
  le16(h, 0x3E);
  le16(h, 3);
  le16(h, 0xFFFE);
  le16(h, 9);   // sector shift
  le16(h, 6);   // mini sector shift
  h.resize(44, '\0');
  le32(h, 1);      // FAT sectors
  le32(h, 1);      // directory start
  le32(h, 0);
  le32(h, 0);      // mini stream cut-off: every stream in regular sectors
  le32(h, kEnde);  // miniFAT start
  le32(h, 0);
  le32(h, kEnde);  // DIFAT start
  le32(h, 0);
  le32(h, 0);  // DIFAT[0]: sector 0 is the FAT
  while (h.size() < S) le32(h, kFrei);
  for (const std::string& s : sektoren) h += s;
  return h;
}

// An RTF document embedding `objekt` as hex digits of an \objdata group,
// with line breaks every 64 digits.
inline std::string RtfMit(const std::string& objekt) {
  static const char* kHex = "0123456789abcdef";
  std::string r = "{\\rtf1\\ansi{\\object\\objemb{\\*\\objclass Word.Document.8}{\\*\\objdata\n";
  for (size_t i = 0; i < objekt.size(); ++i) {
    const auto b = static_cast<unsigned char>(objekt[i]);
    r.push_back(kHex[b >> 4]);
    r.push_back(kHex[b & 15]);
    if (i % 32 == 31) r += "\r\n";
  }
  r += "}}}\n";
  return r;
}

// The stream of a module whose source is `quelle`, preceded by some
// performance-cache bytes as real documents have.
inline std::string ModulStrom(const std::string& quelle) {
  return std::string(37, '\xCC') + VbaModul("Attribute VB_Name = \"Modul1\"\r\n" + quelle);
}

}  // namespace norva::engine::formate::testbau
