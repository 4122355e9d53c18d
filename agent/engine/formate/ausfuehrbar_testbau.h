// Test helper: builds small PE, ELF and Mach-O files in memory, with just
// the structures the readers and heuristics look at. Used by the tests and
// to make the fuzzers' seed files; not part of the engine library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace norva::engine::formate::testbau {

// Writes `v` as `n` bytes at `o` (little-endian unless `gross`), growing `s`.
inline void Setze(std::string& s, size_t o, uint64_t v, int n, bool gross = false) {
  // Missing bytes are added as zeros, so a write past the end lengthens the file and bytes already
  // present are kept.
  if (s.size() < o + static_cast<size_t>(n)) s.resize(o + static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) {
    // With `gross` the byte order is reversed. For n = 2 and v = 0x1234, `s[o]` gets 0x12 and
    // `s[o+1]` gets 0x34; without it they get 0x34 and 0x12.
    const int k = gross ? n - 1 - i : i;
    s[o + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
}
inline void Setze16(std::string& s, size_t o, uint64_t v) { Setze(s, o, v, 2); }
inline void Setze32(std::string& s, size_t o, uint64_t v) { Setze(s, o, v, 4); }

// Rounds `v` up to a multiple of `a`, which must not be zero: Ausrichten(0x1001, 0x1000) is 0x2000
// and Ausrichten(0, 0x200) is 0.
inline uint64_t Ausrichten(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// `n` bytes of entropy close to 8 bits per byte, the same for the same seed.
inline std::string Zufall(size_t n, uint32_t saat = 1) {
  // The standard fixes mt19937's output sequence, so a seed gives the same bytes on every library;
  // only the low 8 bits of each 32-bit draw are kept.
  std::mt19937 g(saat);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g() & 0xff);
  return s;
}

// `n` bytes of code-like, low-entropy content.
inline std::string Code(size_t n) {
  // A fixed 16-byte pattern, repeated and then cut to `n`, so only 16 byte values ever occur and
  // entropy stays low.
  static const std::string kStueck = "\x55\x48\x89\xe5\x48\x83\xec\x10\x89\x7d\xfc\x8b\x45\xfc\x5d\xc3";
  std::string s;
  while (s.size() < n) s += kStueck;
  s.resize(n);
  return s;
}

// ---------------------------------------------------------------- PE

inline constexpr uint32_t kCode = 0x60000020;   // code, execute, read
inline constexpr uint32_t kDaten = 0xC0000040;  // initialised data, read, write

// One section: `daten` are its raw bytes and `merkmale` goes into the section header's
// characteristics field.
struct PEAbschnittBau {
  std::string name;
  uint32_t merkmale = kCode;
  std::string daten;
};

// Baue lays out the headers, the section table and the section bodies in the order given. It
// appends an `.idata` section when `importe` is not empty, and a certificate entry when
// `zertifikat` is set.
struct PEBau {
  bool plus = false;
  std::vector<PEAbschnittBau> abschnitte;
  // Library → function names; a name "#12" is imported by ordinal 12.
  std::vector<std::pair<std::string, std::vector<std::string>>> importe;
  // When set, an 8-byte entry is appended after the last section and data directory 4 points at
  // it.
  bool zertifikat = false;

  // Offsets of some header fields in the built file, for tests that lie.
  static constexpr size_t kLfanew = 0x3c;
  // The COFF header follows the 4-byte signature at 0x40, so it starts at 0x44; the optional
  // header follows its 20 bytes at 0x58.
  static constexpr size_t kCoff = 0x44;  // Machine; NumberOfSections at +2
  static constexpr size_t kOpt = 0x58;
  // The optional header with 16 data directories is 96 + 128 bytes for PE32 and 112 + 128 for
  // PE32+.
  size_t OptGroesse() const { return plus ? 240 : 224; }
  size_t Tabelle() const { return kOpt + OptGroesse(); }
  // Each data directory is 8 bytes. For PE32, Verzeichnis(1) is 0x58 + 96 + 8 = 0xC0.
  size_t Verzeichnis(int i) const { return kOpt + (plus ? 112 : 96) + 8 * static_cast<size_t>(i); }

  std::string Baue() const {
    // A copy, so the import section can be added without changing the builder itself.
    std::vector<PEAbschnittBau> alle = abschnitte;
    const bool mitImporten = !importe.empty();
    // The zero-filled placeholder has the final size, so addresses can be assigned to every
    // section before the import bytes are written; those bytes need their own RVA.
    if (mitImporten) alle.push_back({".idata", kDaten, std::string(importGroesse(), '\0')});
    // Headers plus section table, rounded up to the 0x200 file alignment. For PE32 with one
    // section: 0x58 + 224 + 40 = 0x160, which becomes 0x200.
    const uint64_t kopf = Ausrichten(Tabelle() + alle.size() * 40, 0x200);
    std::vector<uint32_t> va(alle.size()), roh(alle.size());
    uint64_t v = 0x1000, r = kopf;
    for (size_t i = 0; i < alle.size(); ++i) {
      va[i] = static_cast<uint32_t>(v);
      roh[i] = static_cast<uint32_t>(r);
      // Virtual ranges round up to 0x1000 and take at least one page even when empty; raw ranges
      // round up to 0x200 and an empty section takes none. A 5000-byte section advances `v` by
      // 0x2000 and `r` by 0x1400.
      v += Ausrichten(std::max<size_t>(alle[i].daten.size(), 1), 0x1000);
      r += Ausrichten(alle[i].daten.size(), 0x200);
    }
    // The section's size stays importGroesse(), so the layout just computed remains valid.
    if (mitImporten) alle.back().daten = importDaten(va.back());

    std::string f(kopf, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    Setze32(f, kLfanew, 0x40);
    // The explicit length 4 keeps the two zero bytes, which would otherwise end the literal.
    f.replace(0x40, 4, std::string("PE\0\0", 4));
    Setze16(f, kCoff, plus ? 0x8664 : 0x14c);
    Setze16(f, kCoff + 2, alle.size());
    Setze16(f, kCoff + 16, OptGroesse());
    Setze16(f, kCoff + 18, 0x0102);
    Setze16(f, kOpt, plus ? 0x20b : 0x10b);
    // After the layout loop `v` is the end of the last section's virtual range, so the image size
    // covers every section.
    Setze32(f, kOpt + 56, v);     // SizeOfImage
    Setze32(f, kOpt + 60, kopf);  // SizeOfHeaders
    // NumberOfRvaAndSizes: all 16 directory slots are present.
    Setze32(f, kOpt + (plus ? 108 : 92), 16);
    if (mitImporten) {
      Setze32(f, Verzeichnis(1), va.back());
      Setze32(f, Verzeichnis(1) + 4, alle.back().daten.size());
    }
    for (size_t i = 0; i < alle.size(); ++i) {
      const size_t t = Tabelle() + 40 * i;
      // Names longer than 8 bytes are cut; shorter ones stay zero-padded because the header starts
      // out zeroed.
      f.replace(t, std::min<size_t>(alle[i].name.size(), 8), alle[i].name.substr(0, 8));
      Setze32(f, t + 8, alle[i].daten.size());
      Setze32(f, t + 12, va[i]);
      // The raw size is rounded the same way as the spacing of `roh`, so each section's raw range
      // ends where the next begins.
      Setze32(f, t + 16, Ausrichten(alle[i].daten.size(), 0x200));
      Setze32(f, t + 20, roh[i]);
      Setze32(f, t + 36, alle[i].merkmale);
    }
    for (size_t i = 0; i < alle.size(); ++i) {
      // Pads up to this section's raw offset. Offsets rise in order, so the file only grows.
      f.resize(roh[i], '\0');
      f += alle[i].daten;
      f.resize(Ausrichten(f.size(), 0x200), '\0');
    }
    if (zertifikat) {
      // This directory holds a file offset rather than an RVA, so the entry's position is the file
      // size before it is appended.
      Setze32(f, Verzeichnis(4), f.size());
      Setze32(f, Verzeichnis(4) + 4, 8);
      f += std::string("\x08\x00\x00\x00\x00\x02\x02\x00", 8);
    }
    return f;
  }

 private:
  // Thunk entries are 4 bytes in PE32 and 8 in PE32+.
  size_t thunk() const { return plus ? 8 : 4; }
  size_t importGroesse() const {
    // Counts one 20-byte descriptor per library plus a zero one. Per library it adds a
    // zero-terminated thunk array and the name padded to even length; per function it adds a
    // 2-byte hint, the name and a zero, padded to even. Ordinal entries are counted too, although
    // importDaten writes no name for them. Example, PE32, "k.dll" with "F": 40 + 8 + 6 + 4 = 58.
    size_t n = (importe.size() + 1) * 20;
    for (const auto& [bib, namen] : importe) {
      n += (namen.size() + 1) * thunk();
      n += Ausrichten(bib.size() + 1, 2);
      for (const std::string& f : namen) n += Ausrichten(2 + f.size() + 1, 2);
    }
    return n;
  }
  // Descriptors, then the thunk arrays, then hint/name entries and the
  // library names.
  std::string importDaten(uint32_t basis) const {
    std::string d(importGroesse(), '\0');
    // Thunk arrays start after the descriptors and their terminator, and the name area starts
    // after all thunk arrays.
    size_t thunks = (importe.size() + 1) * 20;
    size_t namen = thunks;
    for (const auto& imp : importe) namen += (imp.second.size() + 1) * thunk();
    for (size_t i = 0; i < importe.size(); ++i) {
      const auto& [bib, funktionen] = importe[i];
      // Both thunk fields point at the same array.
      Setze32(d, 20 * i, basis + thunks);       // OriginalFirstThunk
      Setze32(d, 20 * i + 16, basis + thunks);  // FirstThunk
      for (const std::string& f : funktionen) {
        if (!f.empty() && f[0] == '#') {
          // The top bit, 31 or 63, marks an ordinal: "#12" becomes 0x8000000C in PE32. stoul
          // throws when the text after '#' is not a number.
          const uint64_t ordinal = std::stoul(f.substr(1)) | (plus ? uint64_t{1} << 63 : uint64_t{1} << 31);
          Setze(d, thunks, ordinal, static_cast<int>(thunk()));
        } else {
          // The thunk holds the RVA of a hint/name entry. The hint stays zero, the name starts 2
          // bytes in, and its terminator comes from the zero-filled buffer.
          Setze(d, thunks, basis + namen, static_cast<int>(thunk()));
          d.replace(namen + 2, f.size(), f);
          namen += Ausrichten(2 + f.size() + 1, 2);
        }
        thunks += thunk();
      }
      // Skips the zero thunk that ends this library's array.
      thunks += thunk();  // terminating zero thunk
      // The descriptor's name field (offset 12) gets the library name, placed after that library's
      // hint/name entries.
      Setze32(d, 20 * i + 12, basis + namen);
      d.replace(namen, bib.size(), bib);
      namen += Ausrichten(bib.size() + 1, 2);
    }
    return d;
  }
};

// ---------------------------------------------------------------- ELF

struct ELFSegmentBau {
  uint32_t typ = 1;  // PT_LOAD
  uint32_t flags = 5;  // R + X
  std::string daten;
};

// The program headers follow the file header directly. Each segment's bytes start at a 16-aligned
// offset, and the requested zero section headers go at the very end.
struct ELFBau {
  bool bit64 = true;
  bool gross = false;
  uint16_t typ = 2;  // ET_EXEC
  std::vector<ELFSegmentBau> segmente;
  uint32_t abschnitte = 0;  // number of (empty) section headers at the end

  size_t Kopf() const { return bit64 ? 64 : 52; }
  size_t Phent() const { return bit64 ? 56 : 32; }
  size_t Shent() const { return bit64 ? 64 : 40; }
  // Offsets of header fields, for tests that lie.
  size_t PhoffFeld() const { return bit64 ? 32 : 28; }
  size_t ShoffFeld() const { return bit64 ? 40 : 32; }
  size_t PhnumFeld() const { return bit64 ? 56 : 44; }
  size_t ShnumFeld() const { return bit64 ? 60 : 48; }
  size_t PhentFeld() const { return bit64 ? 54 : 42; }

  std::string Baue() const {
    const int w = bit64 ? 8 : 4;
    std::string f(Kopf(), '\0');
    // The literal is split because a hex escape would also consume the 'E'.
    f.replace(0, 4, "\x7f" "ELF");
    // Class 1 or 2 and data encoding 1 or 2 as in the ELF identification; version 1.
    f[4] = bit64 ? 2 : 1;
    f[5] = gross ? 2 : 1;
    f[6] = 1;
    Setze(f, 16, typ, 2, gross);
    // e_machine is 62 (x86-64) for 64-bit files and 3 (i386) for 32-bit.
    Setze(f, 18, bit64 ? 62 : 3, 2, gross);
    Setze(f, 20, 1, 4, gross);
    // e_phoff stays 0 when there are no segments.
    Setze(f, PhoffFeld(), segmente.empty() ? 0 : Kopf(), w, gross);
    Setze(f, bit64 ? 52 : 40, Kopf(), 2, gross);
    Setze(f, PhentFeld(), Phent(), 2, gross);
    Setze(f, PhnumFeld(), segmente.size(), 2, gross);
    Setze(f, bit64 ? 58 : 46, Shent(), 2, gross);
    Setze(f, ShnumFeld(), abschnitte, 2, gross);
    // Segment data starts 16-aligned after the program header table: 64 + 3 × 56 = 232 rounds to
    // 240.
    uint64_t daten = Ausrichten(Kopf() + segmente.size() * Phent(), 16);
    f.resize(daten, '\0');
    for (size_t i = 0; i < segmente.size(); ++i) {
      const ELFSegmentBau& s = segmente[i];
      const size_t p = Kopf() + i * Phent();
      Setze(f, p, s.typ, 4, gross);
      // p_flags sits at offset 4 in a 64-bit program header and at 24 in a 32-bit one.
      Setze(f, p + (bit64 ? 4 : 24), s.flags, 4, gross);
      // The current file size is where this segment's bytes are about to be appended; p_vaddr
      // mirrors it above 0x400000.
      Setze(f, p + (bit64 ? 8 : 4), f.size(), w, gross);                 // p_offset
      Setze(f, p + (bit64 ? 16 : 8), 0x400000 + f.size(), w, gross);     // p_vaddr
      Setze(f, p + (bit64 ? 32 : 16), s.daten.size(), w, gross);         // p_filesz
      Setze(f, p + (bit64 ? 40 : 20), s.daten.size(), w, gross);         // p_memsz
      f += s.daten;
      f.resize(Ausrichten(f.size(), 16), '\0');
    }
    if (abschnitte > 0) {
      // e_shoff is written only when section headers are requested; the headers themselves are all
      // zeros.
      Setze(f, ShoffFeld(), f.size(), w, gross);
      f.resize(f.size() + abschnitte * Shent(), '\0');
    }
    return f;
  }
};

// ---------------------------------------------------------------- Mach-O

struct MachOAbschnittBau {
  std::string name;
  std::string segment = "__TEXT";
  std::string daten;
};

// Each load command is a segment command holding exactly one section. Section data follows all
// commands, each piece on a 16-byte boundary.
struct MachOBau {
  bool bit64 = true;
  bool gross = false;
  uint32_t cpu = 0x01000007;  // x86-64
  uint32_t flags = 0x200085;  // MH_NOUNDEFS | MH_DYLDLINK | MH_TWOLEVEL | MH_PIE
  std::vector<MachOAbschnittBau> abschnitte;  // one segment command each

  size_t Kopf() const { return bit64 ? 32 : 28; }
  size_t SegKopf() const { return bit64 ? 72 : 56; }
  size_t AbKopf() const { return bit64 ? 80 : 68; }

  std::string Baue() const {
    std::string f(Kopf(), '\0');
    Setze(f, 0, bit64 ? 0xfeedfacf : 0xfeedface, 4, gross);
    Setze(f, 4, cpu, 4, gross);
    Setze(f, 12, 2, 4, gross);  // MH_EXECUTE
    Setze(f, 16, abschnitte.size(), 4, gross);
    // Segment command plus one section header: 72 + 80 = 152 bytes for 64-bit, 56 + 68 = 124 for
    // 32-bit.
    const size_t kmd = SegKopf() + AbKopf();
    Setze(f, 20, abschnitte.size() * kmd, 4, gross);
    Setze(f, 24, flags, 4, gross);
    // `daten` predicts each section's file offset. It must match the second loop, which also
    // aligns to 16 before appending each section.
    size_t daten = Ausrichten(Kopf() + abschnitte.size() * kmd, 16);
    for (size_t i = 0; i < abschnitte.size(); ++i) {
      const MachOAbschnittBau& a = abschnitte[i];
      const size_t c = Kopf() + i * kmd;
      Setze(f, c, bit64 ? 0x19 : 0x1, 4, gross);
      Setze(f, c + 4, kmd, 4, gross);
      f.replace(c + 8, std::min<size_t>(a.segment.size(), 16), a.segment.substr(0, 16));
      // nsects is at 64 in a 64-bit segment command and at 48 in a 32-bit one.
      Setze(f, c + (bit64 ? 64 : 48), 1, 4, gross);  // nsects
      const size_t s = c + SegKopf();
      // Grows `f` to hold the whole section header, so the name replacements that follow overwrite
      // bytes instead of inserting them.
      f.resize(std::max(f.size(), s + AbKopf()), '\0');
      f.replace(s, std::min<size_t>(a.name.size(), 16), a.name.substr(0, 16));
      f.replace(s + 16, std::min<size_t>(a.segment.size(), 16), a.segment.substr(0, 16));
      // The section size is 8 bytes wide in 64-bit files and 4 in 32-bit ones; the offset below is
      // always 4 bytes.
      Setze(f, s + (bit64 ? 40 : 36), a.daten.size(), bit64 ? 8 : 4, gross);
      Setze(f, s + (bit64 ? 48 : 40), daten, 4, gross);
      daten = Ausrichten(daten + a.daten.size(), 16);
    }
    for (const MachOAbschnittBau& a : abschnitte) {
      f.resize(Ausrichten(f.size(), 16), '\0');
      f += a.daten;
    }
    return f;
  }
};

}  // namespace norva::engine::formate::testbau
