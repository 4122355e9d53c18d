/*
 * Parses a thin Mach-O in three loads. The 4-byte magic fixes byte order and width, and the full
 * header gives the command count and the area length. The load command area, capped at
 * kMachOMaxKommandos, is then walked command by command. Only segment commands are looked into,
 * and each of their sections yields a name, segment, size and file offset.
 */
#include "agent/engine/formate/macho.h"

#include "agent/engine/formate/bytesicht.h"

namespace norva::engine::formate {

namespace {

const basis::Fehler ErrKeinMachO = basis::Fehler::Neu("macho: kein gültiger Mach-O-Kopf");

basis::Fehler kaputt(const char* was) { return basis::Fehler::Mit(was, ErrKeinMachO); }

constexpr uint32_t kMagic32 = 0xfeedface;
constexpr uint32_t kMagic64 = 0xfeedfacf;
constexpr uint32_t kSegment32 = 0x1;   // LC_SEGMENT
constexpr uint32_t kSegment64 = 0x19;  // LC_SEGMENT_64

std::string bisNul(std::string_view feld) { return std::string(feld.substr(0, feld.find('\0'))); }

}  // namespace

basis::Resultat<MachODatei> LiesMachO(const Leser& ra, int64_t groesse) {
  std::string kennung;
  if (!LadeBereich(ra, groesse, 0, 4, 4, kennung)) return kaputt("macho: zu kurz");
  const uint32_t magic = *Bytesicht(kennung).U32(0);
  MachODatei m;
  if (magic == kMagic32 || magic == kMagic64) {
    m.grossEndian = false;
  } else if (__builtin_bswap32(magic) == kMagic32 || __builtin_bswap32(magic) == kMagic64) {
    m.grossEndian = true;
  } else {
    return kaputt("macho: keine Mach-O-Kennung");
  }
  m.bit64 = magic == kMagic64 || __builtin_bswap32(magic) == kMagic64;
  // mach_header_64 adds a 4-byte reserved field to the 28-byte 32-bit header.
  const uint64_t kopfLaenge = m.bit64 ? 32 : 28;

  std::string kopf;
  if (!LadeBereich(ra, groesse, 0, kopfLaenge, kopfLaenge, kopf)) return kaputt("macho: Kopf abgeschnitten");
  const Bytesicht k(kopf, m.grossEndian);
  m.cpu = *k.U32(4);
  m.dateityp = *k.U32(12);
  const uint32_t anzahl = *k.U32(16);
  const uint32_t laenge = *k.U32(20);
  m.flags = *k.U32(24);

  std::string kommandos;
  if (!LadeBereich(ra, groesse, kopfLaenge, laenge, kMachOMaxKommandos, kommandos)) {
    return kaputt("macho: Ladekommandos");
  }
  const Bytesicht c(kommandos, m.grossEndian);
  uint64_t pos = 0;
  for (uint32_t i = 0; i < anzahl; ++i) {
    const auto cmd = c.U32(pos);
    const auto groesseKmd = c.U32(pos + 4);
    // A cmdsize below 8 could not hold cmd and cmdsize, and a cmdsize of 0 would also leave pos
    // unchanged.
    if (!cmd || !groesseKmd || *groesseKmd < 8 || !c.Hat(pos, *groesseKmd)) {
      return kaputt("macho: Ladekommando");
    }
    if (*cmd == kSegment32 || *cmd == kSegment64) {
      const bool s64 = *cmd == kSegment64;
      const uint64_t segKopf = s64 ? 72 : 56;
      const uint64_t abKopf = s64 ? 80 : 68;
      // Example: a 64-bit segment with two sections needs a cmdsize of at least 72 + 2·80 = 232;
      // this check keeps every section read below inside the command, which Hat already confirmed
      // lies in the loaded area.
      const auto n = c.U32(pos + (s64 ? 64 : 48));
      // nsects < 2^32 and abKopf < 2^7: no overflow in 64 bits.
      if (!n || segKopf + uint64_t{*n} * abKopf > *groesseKmd) return kaputt("macho: Segment");
      for (uint64_t j = 0; j < *n; ++j) {
        const uint64_t b = pos + segKopf + j * abKopf;
        MachOAbschnitt a;
        // With no NUL in a 16-byte name field, find gives npos and the whole field is kept.
        a.name = bisNul(*c.Teil(b, 16));
        a.segment = bisNul(*c.Teil(b + 16, 16));
        a.groesse = s64 ? *c.U64(b + 40) : uint64_t{*c.U32(b + 36)};
        a.offset = *c.U32(b + (s64 ? 48 : 40));
        m.abschnitte.push_back(std::move(a));
      }
    }
    pos += *groesseKmd;
  }
  return m;
}

}  // namespace norva::engine::formate
