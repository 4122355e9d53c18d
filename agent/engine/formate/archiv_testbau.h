// Archives built in memory for tests: ZIP by hand (every field settable,
// including lying sizes, ZIP64, data descriptors and encryption flags),
// gzip and raw deflate with zlib, tar by hand (ustar, pax records, GNU long
// names, raw size fields), and incompressible bytes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norva::engine::formate::testhilfe {

// Appends the low two bytes, low byte first. le32 and le64 are built from two halves in the same
// way, so le32(0x04034b50) appends 50 4b 03 04.
inline void le16(std::string& s, uint64_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void le32(std::string& s, uint64_t v) {
  le16(s, v & 0xffff);
  le16(s, (v >> 16) & 0xffff);
}
inline void le64(std::string& s, uint64_t v) {
  le32(s, v & 0xffffffffu);
  le32(s, v >> 32);
}

// Raw deflate (for ZIP) or gzip (with header and trailer).
inline std::string Deflate(const std::string& daten, bool gzip = false, int stufe = 1) {
  // windowBits -15 produces raw deflate with no header, and 16+15 adds the gzip header and
  // trailer.
  z_stream z{};
  deflateInit2(&z, stufe, Z_DEFLATED, gzip ? 16 + 15 : -15, 8, Z_DEFAULT_STRATEGY);
  // The buffer is deflateBound plus some room, so a single deflate call with Z_FINISH can write
  // all the output. It is then cut to total_out.
  std::string aus(deflateBound(&z, daten.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(daten.data()));
  z.avail_in = static_cast<uInt>(daten.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  deflate(&z, Z_FINISH);
  aus.resize(z.total_out);
  deflateEnd(&z);
  return aus;
}
inline std::string Gzip(const std::string& daten, int stufe = 1) { return Deflate(daten, true, stufe); }

// The standard zlib CRC-32 started from 0, as ZIP headers use it. It is always taken over the
// plain data.
inline uint32_t Crc(const std::string& d) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
}

struct ZipTeil {
  ZipTeil(std::string n = {}, std::string d = {}, int m = 8)
      : name(std::move(n)), daten(std::move(d)), methode(m) {}
  std::string name;
  std::string daten;
  int methode = 8;                      // 0 stored, 8 deflated
  bool verschluesselt = false;          // flag bit 0 (data stay plain)
  bool deskriptor = false;              // sizes in a data descriptor (flag bit 3)
  bool zip64 = false;                   // sizes in the ZIP64 extra field
  // These replace only the declared sizes written in the headers. The bytes actually written stay
  // the real ones, so an archive can claim a size it does not have.
  std::optional<uint64_t> groesseDekl;  // declared sizes that lie
  std::optional<uint64_t> kompDekl;
  // When set, these bytes are written as the data unchanged, but the CRC is still computed from
  // `daten`.
  std::optional<std::string> roh;  // compressed bytes as given
  uint32_t externAttr = 0;         // e.g. a symbolic link: (0120777 << 16), made by Unix
};

// For each part, writes the local header, the data and any descriptor, and collects the central
// directory entry separately. The directory and the end record follow all the data, and each entry
// points back to its local header through the offset taken before that header was written.
inline std::string BaueZip(const std::vector<ZipTeil>& teile) {
  std::string z, cd;
  for (const ZipTeil& t : teile) {
    const std::string komp = t.roh ? *t.roh : (t.methode == 8 ? Deflate(t.daten) : t.daten);
    const uint64_t u = t.groesseDekl.value_or(t.daten.size());
    const uint64_t c = t.kompDekl.value_or(komp.size());
    const uint32_t crc = Crc(t.daten);
    // Flag bit 11 (0x800) marks names as UTF-8. Bit 0 marks encryption and bit 3 a data
    // descriptor.
    uint16_t flags = 0x800;  // names in UTF-8
    if (t.verschluesselt) flags |= 1;
    if (t.deskriptor) flags |= 8;
    const uint64_t offset = z.size();
    std::string extra;
    // ZIP64 extra field: tag 1, length 16, then the uncompressed and compressed sizes as 64-bit
    // values. The 32-bit fields are set to 0xffffffff so that a reader looks here.
    if (t.zip64) {
      le16(extra, 1);
      le16(extra, 16);
      le64(extra, u);
      le64(extra, c);
    }
    const uint32_t u32 = t.zip64 ? 0xffffffffu : static_cast<uint32_t>(u);
    const uint32_t c32 = t.zip64 ? 0xffffffffu : static_cast<uint32_t>(c);
    // Local header.
    le32(z, 0x04034b50);
    // The version needed is 45 with ZIP64 and 20 otherwise.
    le16(z, t.zip64 ? 45 : 20);
    le16(z, flags);
    le16(z, static_cast<uint64_t>(t.methode));
    le16(z, 0);
    le16(z, 0x21);
    // With a descriptor, the local header has CRC 0 and sizes 0. Under ZIP64 the 0xffffffff
    // markers stay, so the extra field is still used.
    le32(z, t.deskriptor ? 0 : crc);
    le32(z, t.deskriptor && !t.zip64 ? 0 : c32);
    le32(z, t.deskriptor && !t.zip64 ? 0 : u32);
    le16(z, t.name.size());
    le16(z, extra.size());
    z += t.name;
    z += extra;
    z += komp;
    if (t.deskriptor) {
      // The descriptor carries its signature, the CRC, then the compressed and uncompressed sizes,
      // 64-bit under ZIP64.
      le32(z, 0x08074b50);
      le32(z, crc);
      if (t.zip64) {
        le64(z, c);
        le64(z, u);
      } else {
        le32(z, c);
        le32(z, u);
      }
    }
    // Central directory entry.
    le32(cd, 0x02014b50);
    le16(cd, (3 << 8) | 45);  // made by Unix
    le16(cd, t.zip64 ? 45 : 20);
    le16(cd, flags);
    le16(cd, static_cast<uint64_t>(t.methode));
    le16(cd, 0);
    le16(cd, 0x21);
    le32(cd, crc);
    le32(cd, c32);
    le32(cd, u32);
    le16(cd, t.name.size());
    le16(cd, extra.size());
    le16(cd, 0);
    le16(cd, 0);
    le16(cd, 0);
    le32(cd, t.externAttr);
    // le32 keeps only the low 32 bits of the offset.
    le32(cd, offset);
    cd += t.name;
    cd += extra;
  }
  const uint64_t cdOffset = z.size();
  z += cd;
  // End record: disk numbers 0, the entry count twice, the size and offset of the directory, and
  // an empty comment.
  le32(z, 0x06054b50);
  le16(z, 0);
  le16(z, 0);
  le16(z, teile.size());
  le16(z, teile.size());
  le32(z, cd.size());
  le32(z, cdOffset);
  le16(z, 0);
  return z;
}

inline std::string ZipMit(const std::string& name, const std::string& daten, int methode = 8) {
  ZipTeil t;
  t.name = name;
  t.daten = daten;
  t.methode = methode;
  return BaueZip({t});
}

struct TarTeil {
  TarTeil(std::string n = {}, std::string d = {}, char t = '0', std::string l = {})
      : name(std::move(n)), daten(std::move(d)), typ(t), link(std::move(l)) {}
  std::string name;
  std::string daten;
  char typ = '0';
  std::string link;
  std::string prefix;                      // ustar prefix field
  bool gnuLangName = false;                // name in a GNU "L" entry
  std::map<std::string, std::string> pax;  // records of an "x" entry before this one
  std::optional<std::string> groesseFeld;  // raw 12-byte size field
};

// Writes at most `laenge` bytes at `an`. Since the block starts zeroed, a shorter value ends in
// NUL, while a value of the full length has no terminator.
inline void tarFeld(std::string& b, size_t an, const std::string& wert, size_t laenge) {
  b.replace(an, std::min(wert.size(), laenge), wert.substr(0, laenge));
}

// Writes fixed-width octal padded with zeros, and drops higher digits that do not fit. For
// example, oktal(10, 11) gives "00000000012".
inline std::string oktal(uint64_t v, size_t stellen) {
  std::string s(stellen, '0');
  for (size_t i = stellen; i-- > 0 && v;) {
    s[i] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
  return s;
}

inline std::string TarKopf(const std::string& name, uint64_t groesse, char typ, const std::string& link = {},
                           const std::string& prefix = {},
                           const std::optional<std::string>& groesseFeld = {}) {
  std::string b(512, '\0');
  tarFeld(b, 0, name, 100);
  tarFeld(b, 100, "0000644", 8);
  tarFeld(b, 108, "0000000", 8);
  tarFeld(b, 116, "0000000", 8);
  // The raw field is copied as given, up to 12 bytes, so tests can write size fields that are
  // malformed or not octal.
  if (groesseFeld) {
    b.replace(124, 12, groesseFeld->substr(0, 12));
  } else {
    tarFeld(b, 124, oktal(groesse, 11), 12);
  }
  tarFeld(b, 136, "00000000000", 12);
  b[156] = typ;
  tarFeld(b, 157, link, 100);
  b.replace(257, 6, std::string("ustar\0", 6));
  b.replace(263, 2, "00");
  tarFeld(b, 345, prefix, 155);
  // The checksum is the byte sum of the whole header with the checksum field counted as eight
  // spaces. It is then written as six octal digits, a NUL and a space.
  b.replace(148, 8, "        ");
  unsigned summe = 0;
  for (unsigned char c : b) summe += c;
  std::string s = oktal(summe, 6);
  b.replace(148, 8, s + std::string("\0 ", 2));
  return b;
}

// Pads the data with zeros to whole 512-byte blocks: 513 bytes become 1024, and empty data stays
// empty.
inline std::string tarDaten(const std::string& d) {
  std::string s = d;
  s.resize((d.size() + 511) / 512 * 512, '\0');
  return s;
}

// The length at the front counts its own digits. The loop looks for the fixed point: for " k=v\n"
// (5 bytes), n=6 works, since "6" plus 5 bytes is 6, giving "6 k=v\n".
inline std::string paxSatz(const std::string& k, const std::string& v) {
  const std::string rumpf = " " + k + "=" + v + "\n";
  size_t n = rumpf.size() + 1;
  while (std::to_string(n).size() + rumpf.size() != n) n++;
  return std::to_string(n) + rumpf;
}

// Pax records go in an 'x' entry placed just before their part. A GNU long name goes in an 'L'
// entry with a trailing NUL, and the part's own header then keeps only the first 99 bytes. `ende`
// adds the two zero blocks that end the archive.
inline std::string BaueTar(const std::vector<TarTeil>& teile, bool ende = true) {
  std::string t;
  for (const TarTeil& e : teile) {
    if (!e.pax.empty()) {
      std::string d;
      for (const auto& [k, v] : e.pax) d += paxSatz(k, v);
      t += TarKopf("PaxHeaders/x", d.size(), 'x');
      t += tarDaten(d);
    }
    std::string name = e.name;
    if (e.gnuLangName) {
      t += TarKopf("././@LongLink", e.name.size() + 1, 'L');
      t += tarDaten(e.name + std::string(1, '\0'));
      name = e.name.substr(0, 99);
    }
    t += TarKopf(name, e.daten.size(), e.typ, e.link, e.prefix, e.groesseFeld);
    t += tarDaten(e.daten);
  }
  if (ende) t += std::string(1024, '\0');
  return t;
}

// Bytes that do not compress: a simple generator, the same every run.
inline std::string Zufall(size_t n, uint64_t saat = 0x9e3779b97f4a7c15ull) {
  std::string s(n, '\0');
  uint64_t x = saat;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 56);
  }
  return s;
}

}  // namespace norva::engine::formate::testhilfe
