/*
 * Parses an ELF file's identification, file header and program header table, and counts its
 * sections. Every read goes through LadeBereich and stays within the file size. The header is
 * loaded once and read through a Bytesicht in the file's byte order; Lage supplies the field
 * offsets for the class, and Leseart reads address-sized words. Section header 0 is loaded before
 * the counts are used, because e_phnum 0xffff and e_shnum 0 defer to its sh_info and sh_size.
 */
#include "agent/engine/formate/elf.h"

#include "agent/engine/formate/bytesicht.h"

namespace norva::engine::formate {

namespace {

const basis::Fehler ErrKeinELF = basis::Fehler::Neu("elf: kein gültiger ELF-Kopf");

basis::Fehler kaputt(const char* was) { return basis::Fehler::Mit(was, ErrKeinELF); }

constexpr uint16_t kPNXNum = 0xffff;

// Field offsets that differ between the classes.
struct Lage {
  uint64_t kopf, phoff, shoff, phentsize, phnum, shentsize, shnum;
  uint64_t phGroesse, phFlags, phOffset, phFilesz;
  uint64_t shGroesse, shSize, shInfo;
};
// Values follow Lage's field order. A 32-bit program header is 32 bytes with p_flags at 24; a
// 64-bit one is 56 bytes with p_flags at 4.
constexpr Lage kLage32{52, 28, 32, 42, 44, 46, 48, 32, 24, 4, 16, 40, 20, 28};
constexpr Lage kLage64{64, 32, 40, 54, 56, 58, 60, 56, 4, 8, 32, 64, 32, 44};

struct Leseart {
  const Lage& l;
  bool k64;
  std::optional<uint64_t> Wort(const Bytesicht& s, uint64_t o) const {
    if (k64) return s.U64(o);
    auto v = s.U32(o);
    if (!v) return std::nullopt;
    return uint64_t{*v};
  }
};

}  // namespace

basis::Resultat<ELFDatei> LiesELF(const Leser& ra, int64_t groesse) {
  std::string ident;
  // The 16 identification bytes; the limit is 16 as well.
  if (!LadeBereich(ra, groesse, 0, 16, 16, ident)) return kaputt("elf: zu kurz");
  if (ident.compare(0, 4, "\x7f" "ELF") != 0) return kaputt("elf: keine ELF-Kennung");
  const uint8_t klasse = static_cast<uint8_t>(ident[4]);
  const uint8_t daten = static_cast<uint8_t>(ident[5]);
  if ((klasse != 1 && klasse != 2) || (daten != 1 && daten != 2)) return kaputt("elf: unbekannte Klasse");
  ELFDatei elf;
  elf.klasse64 = klasse == 2;
  elf.grossEndian = daten == 2;
  const Leseart a{elf.klasse64 ? kLage64 : kLage32, elf.klasse64};
  const Lage& l = a.l;

  std::string kopf;
  if (!LadeBereich(ra, groesse, 0, l.kopf, l.kopf, kopf)) return kaputt("elf: Kopf abgeschnitten");
  const Bytesicht k(kopf, elf.grossEndian);
  // These reads need no checks because `kopf` holds exactly l.kopf bytes and every offset in Lage
  // lies inside it.
  elf.typ = *k.U16(16);
  elf.maschine = *k.U16(18);
  const uint64_t phoff = *a.Wort(k, l.phoff);
  const uint64_t shoff = *a.Wort(k, l.shoff);
  const uint16_t phentsize = *k.U16(l.phentsize);
  uint64_t phnum = *k.U16(l.phnum);
  const uint16_t shentsize = *k.U16(l.shentsize);
  uint64_t shnum = *k.U16(l.shnum);

  // Section header 0 carries the real counts when they do not fit the header.
  std::optional<std::string> null;
  // Entry 0 is loaded only when the declared entry size can hold a full section header; otherwise
  // `null` stays empty.
  if (shoff != 0 && shentsize >= l.shGroesse) {
    std::string s;
    if (LadeBereich(ra, groesse, shoff, l.shGroesse, l.shGroesse, s)) null = std::move(s);
  }
  if (phnum == kPNXNum) {
    if (!null) return kaputt("elf: Segmentzahl nicht lesbar");
    // The program header count comes from sh_info of section header 0.
    phnum = *Bytesicht(*null, elf.grossEndian).U32(l.shInfo);
  }

  if (phnum > 0) {
    if (phentsize < l.phGroesse) return kaputt("elf: Segmentkopf zu klein");
    // LadeBereich also rejects tables larger than kELFMaxTabelle.
    const uint64_t laenge = phnum * phentsize;  // phnum < 2^32, phentsize < 2^16
    std::string tabelle;
    if (!LadeBereich(ra, groesse, phoff, laenge, kELFMaxTabelle, tabelle)) {
      return kaputt("elf: Segmenttabelle");
    }
    const Bytesicht t(tabelle, elf.grossEndian);
    elf.segmente.reserve(phnum);
    for (uint64_t i = 0; i < phnum; ++i) {
      // Because phentsize ≥ l.phGroesse and the table holds phnum × phentsize bytes, every field
      // read below stays inside it.
      const uint64_t b = i * phentsize;
      ELFSegment s;
      s.typ = *t.U32(b);
      s.flags = *t.U32(b + l.phFlags);
      s.offset = *a.Wort(t, b + l.phOffset);
      s.dateiGroesse = *a.Wort(t, b + l.phFilesz);
      elf.segmente.push_back(s);
    }
  }

  if (shoff == 0) {
    elf.abschnitte = 0;
  } else if (shentsize >= l.shGroesse) {
    bool bekannt = true;
    // When the header says 0, the real count is sh_size of entry 0; if that entry could not be
    // loaded, `abschnitte` stays empty.
    if (shnum == 0) {
      bekannt = null.has_value();
      if (null) shnum = *a.Wort(Bytesicht(*null, elf.grossEndian), l.shSize);
    }
    // The table counts only if it lies wholly within the file.
    uint64_t laenge = 0;
    // shnum can be a 64-bit sh_size, so the product may overflow: 2^60 × 64 does.
    if (bekannt && !__builtin_mul_overflow(shnum, uint64_t{shentsize}, &laenge) &&
        ImBereich(shoff, laenge, static_cast<uint64_t>(groesse))) {
      elf.abschnitte = shnum;
    }
  }
  return elf;
}

}  // namespace norva::engine::formate
