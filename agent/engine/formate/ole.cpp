/*
 * Parses an OLE2 compound document held in memory. `lade` checks the header, takes the sector
 * size, collects FAT sector numbers from the header's DIFAT entries and the DIFAT chain, and
 * builds the FAT. `stroeme` then reads the directory as a sector chain; the root entry supplies
 * the mini stream and miniFAT, and each stream entry is assembled through `miniKette` or `kette`
 * depending on its size compared with `miniGrenze_`. `lade` must succeed before `stroeme` is
 * called, and every chain walk is capped by the sector count.
 */
#include "agent/engine/formate/ole.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "agent/engine/formate/bytesicht.h"

namespace norva::engine::formate {
namespace {

// Numbers above this are the format's special markers, such as end of chain or free, and never
// address a sector.
constexpr uint32_t kMaxRegulaer = 0xFFFFFFFA;  // higher values are markers
constexpr uint32_t kEndeKette = 0xFFFFFFFE;

class dokument {
 public:
  explicit dokument(std::string_view d) : d_(d), s_(d) {}

  bool lade() {
    // Besides the signature, at least one header sector must be present.
    if (d_.size() < 512 || d_.substr(0, 8) != kOleSignatur) return false;
    const auto shift = s_.U16(30);
    const auto miniShift = s_.U16(32);
    // Only 512- or 4096-byte sectors and 64-byte mini sectors are accepted.
    if (!shift || (*shift != 9 && *shift != 12) || !miniShift || *miniShift != 6) return false;
    sektor_ = size_t{1} << *shift;
    // The header occupies the first sector-sized slot. Example: a 3,072-byte file with 512-byte
    // sectors gives (3072-512)/512 = 5 sectors, numbered 0 to 4.
    sektoren_ = (d_.size() - std::min(d_.size(), sektor_)) / sektor_;
    verzeichnisStart_ = s_.U32(48).value_or(kEndeKette);
    miniGrenze_ = s_.U32(56).value_or(4096);
    miniFatStart_ = s_.U32(60).value_or(kEndeKette);
    // DIFAT: 109 entries in the header, then the DIFAT sector chain.
    std::vector<uint32_t> fatSektoren;
    // Unused header DIFAT entries, those above kMaxRegulaer, are skipped.
    for (size_t i = 0; i < 109; ++i) {
      const uint32_t s = s_.U32(76 + 4 * i).value_or(0xFFFFFFFF);
      if (s <= kMaxRegulaer) fatSektoren.push_back(s);
    }
    uint32_t difat = s_.U32(68).value_or(kEndeKette);
    const size_t proSektor = sektor_ / 4;
    // Each DIFAT sector holds proSektor-1 FAT sector numbers, and its last entry names the next
    // DIFAT sector. The step cap ends a chain that loops.
    for (size_t schritte = 0; difat <= kMaxRegulaer && schritte <= sektoren_; ++schritte) {
      auto off = offset(difat);
      if (!off) break;
      for (size_t i = 0; i + 1 < proSektor; ++i) {
        const uint32_t s = s_.U32(*off + 4 * i).value_or(0xFFFFFFFF);
        if (s <= kMaxRegulaer) fatSektoren.push_back(s);
      }
      difat = s_.U32(*off + 4 * (proSektor - 1)).value_or(kEndeKette);
    }
    // More FAT entries than sectors in the content are never needed.
    for (uint32_t s : fatSektoren) {
      // Stops once the FAT covers every content sector plus one sector's worth, so repeated FAT
      // sector numbers cannot grow it without bound.
      if (fat_.size() >= sektoren_ + proSektor) break;
      auto off = offset(s);
      if (!off) continue;
      for (size_t i = 0; i < proSektor; ++i) fat_.push_back(s_.U32(*off + 4 * i).value_or(kEndeKette));
    }
    return true;
  }

  // The bytes of the chain from `start`, at most `laenge` bytes.
  std::string kette(uint32_t start, uint64_t laenge) const {
    std::string aus;
    uint32_t s = start;
    // Sectors are appended until the length is met; the last one is cut to the remaining length. A
    // chain pointing to itself repeats a sector until the step cap or `laenge` stops it.
    for (size_t schritte = 0; s <= kMaxRegulaer && schritte <= sektoren_ && aus.size() < laenge; ++schritte) {
      auto off = offset(s);
      if (!off) break;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sektor_, laenge - aus.size()));
      aus.append(d_.substr(static_cast<size_t>(*off), n));
      // A sector beyond the FAT's end ends the chain.
      s = s < fat_.size() ? fat_[s] : kEndeKette;
    }
    return aus;
  }

  // The chain from `start` through the miniFAT within the mini stream.
  std::string miniKette(uint32_t start, uint64_t laenge) const {
    std::string aus;
    uint32_t s = start;
    const size_t miniSektoren = miniStrom_.size() / 64;
    for (size_t schritte = 0; s <= kMaxRegulaer && schritte <= miniSektoren && aus.size() < laenge; ++schritte) {
      // A mini sector number outside the mini stream ends the chain.
      if (s >= miniSektoren) break;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(64, laenge - aus.size()));
      aus.append(miniStrom_.substr(size_t{s} * 64, n));
      s = s < miniFat_.size() ? miniFat_[s] : kEndeKette;
    }
    return aus;
  }

  std::vector<OleStrom> stroeme(size_t grenze) {
    std::vector<OleStrom> aus;
    // The directory chain is read to at most the document's size, and it is parsed as 128-byte
    // entries.
    const std::string verzeichnis = kette(verzeichnisStart_, d_.size());
    const Bytesicht v(verzeichnis);
    size_t gesamt = 0;
    for (size_t e = 0; e + 128 <= verzeichnis.size(); e += 128) {
      const uint8_t typ = v.U8(e + 66).value_or(0);
      const uint32_t start = v.U32(e + 116).value_or(kEndeKette);
      const uint64_t groesse = v.U32(e + 120).value_or(0);  // high half unused up to 4 GiB
      // Only the first entry is taken as the root. Because it comes first, the mini stream and
      // miniFAT are ready before any small stream is read.
      if (typ == 5 && e == 0) {  // root entry: the mini stream
        miniStrom_ = kette(start, std::min<uint64_t>(groesse, d_.size()));
        const std::string mf = kette(miniFatStart_, d_.size());
        const Bytesicht m(mf);
        for (size_t i = 0; i + 4 <= mf.size(); i += 4) miniFat_.push_back(m.U32(i).value_or(kEndeKette));
        continue;
      }
      if (typ != 2) continue;
      // Each stream gets only what is left of `grenze`, so the total never exceeds it.
      const uint64_t laenge = std::min<uint64_t>(groesse, grenze - gesamt);
      OleStrom st;
      // The name length in bytes includes the terminator and is capped at 64. Only the low byte of
      // each UTF-16 unit is kept, and zero bytes are dropped.
      const uint16_t nameLaenge = std::min<uint16_t>(v.U16(e + 64).value_or(0), 64);
      for (size_t i = 0; i + 1 < nameLaenge; i += 2) {
        const char c = verzeichnis[e + i];
        if (c != '\0') st.name.push_back(c);
      }
      // Streams smaller than the mini cutoff live in the mini stream.
      st.daten = groesse < miniGrenze_ ? miniKette(start, laenge) : kette(start, laenge);
      gesamt += st.daten.size();
      aus.push_back(std::move(st));
      // Example: with `grenze` 100, a 1,500-byte stream yields 100 bytes, and the walk ends.
      if (gesamt >= grenze) break;
    }
    return aus;
  }

 private:
  std::optional<uint64_t> offset(uint32_t s) const {
    // Sector s starts at (s+1)*sektor_ because the header fills the first slot, even with
    // 4096-byte sectors.
    if (s >= sektoren_) return std::nullopt;
    return (uint64_t{s} + 1) * sektor_;
  }

  std::string_view d_;
  Bytesicht s_;
  size_t sektor_ = 512;
  size_t sektoren_ = 0;
  uint32_t verzeichnisStart_ = kEndeKette;
  uint32_t miniGrenze_ = 4096;
  uint32_t miniFatStart_ = kEndeKette;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::string miniStrom_;
};

}  // namespace

std::vector<OleStrom> OleStroeme(std::string_view daten, size_t grenze) {
  dokument d(daten);
  if (!d.lade()) return {};
  return d.stroeme(grenze);
}

}  // namespace norva::engine::formate
