#include "agent/engine/formate/pe.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "agent/engine/formate/bytesicht.h"

namespace norva::engine::formate {

namespace {

const basis::Fehler ErrKeinPE = basis::Fehler::Neu("pe: kein gültiger PE-Kopf");

constexpr uint64_t kDosKopf = 64;
constexpr uint64_t kCoffKopf = 24;  // "PE\0\0" and the COFF file header
constexpr uint64_t kAbschnittKopf = 40;
constexpr uint64_t kDeskriptor = 20;
constexpr uint32_t kMagicPE32 = 0x10b;
constexpr uint32_t kMagicPE32Plus = 0x20b;
constexpr size_t kPEMaxThunks = 65536;

basis::Fehler kaputt(const char* was) { return basis::Fehler::Mit(was, ErrKeinPE); }

// Where each RVA lies in the file: the section table turned into disjoint
// ranges, each owned by the first section (in table order) that covers it,
// so that a look-up is a binary search instead of a walk over up to 65,535
// sections for each of thousands of import names.
class rvaKarte {
 public:
  explicit rvaKarte(const PEDatei& pe) : pe_(pe) {
    // Sweep over the range boundaries with the set of covering sections.
    std::vector<std::pair<uint64_t, int64_t>> grenzen;  // (RVA, +index+1 opens / -(index+1) closes)
    for (size_t i = 0; i < pe.abschnitte.size(); ++i) {
      const PEAbschnitt& a = pe.abschnitte[i];
      if (a.rohGroesse == 0) continue;
      const auto k = static_cast<int64_t>(i) + 1;
      grenzen.push_back({a.virtAdresse, k});
      grenzen.push_back({uint64_t{a.virtAdresse} + a.rohGroesse, -k});
    }
    std::sort(grenzen.begin(), grenzen.end());
    std::set<size_t> offen;
    for (size_t j = 0; j < grenzen.size();) {
      const uint64_t hier = grenzen[j].first;
      for (; j < grenzen.size() && grenzen[j].first == hier; ++j) {
        const int64_t k = grenzen[j].second;
        if (k > 0) {
          offen.insert(static_cast<size_t>(k - 1));
        } else {
          offen.erase(static_cast<size_t>(-k - 1));
        }
      }
      if (offen.empty() || j == grenzen.size()) continue;
      const size_t erster = *offen.begin();
      if (!bereiche_.empty() && bereiche_.back().bis == hier && bereiche_.back().abschnitt == erster) {
        bereiche_.back().bis = grenzen[j].first;
      } else {
        bereiche_.push_back({hier, grenzen[j].first, erster});
      }
    }
  }

  // Where `rva` lies in the file (in the headers or in the raw data of the
  // first section that holds it) and how many bytes of that region follow it.
  bool Region(uint32_t rva, uint64_t& offset, uint64_t& rest) const {
    if (rva < pe_.kopfGroesse) {
      offset = rva;
      rest = pe_.kopfGroesse - rva;
      return true;
    }
    auto it = std::upper_bound(bereiche_.begin(), bereiche_.end(), uint64_t{rva},
                               [](uint64_t r, const bereich& b) { return r < b.von; });
    if (it == bereiche_.begin()) return false;
    --it;
    if (rva >= it->bis) return false;
    const PEAbschnitt& a = pe_.abschnitte[it->abschnitt];
    const uint64_t innen = uint64_t{rva} - a.virtAdresse;
    offset = uint64_t{a.rohOffset} + innen;
    rest = a.rohGroesse - innen;
    return true;
  }

 private:
  struct bereich {
    uint64_t von, bis;  // [von, bis)
    size_t abschnitt;
  };
  const PEDatei& pe_;
  std::vector<bereich> bereiche_;  // sorted, disjoint
};

// Reads up to `maximal` bytes at `rva`, at least `mindestens`; cut at the end
// of the region the RVA lies in.
bool liesRva(const Leser& ra, int64_t groesse, const rvaKarte& karte, uint64_t rva, uint64_t mindestens,
             uint64_t maximal, std::string& ziel) {
  if (rva > UINT32_MAX) return false;
  uint64_t offset = 0, rest = 0;
  if (!karte.Region(static_cast<uint32_t>(rva), offset, rest)) return false;
  if (groesse < 0 || offset >= static_cast<uint64_t>(groesse)) return false;
  const uint64_t n = std::min({maximal, rest, static_cast<uint64_t>(groesse) - offset});
  if (n < mindestens) return false;
  return LadeBereich(ra, groesse, offset, n, maximal, ziel);
}

// Reads the names of one thunk array starting at `pos`; false when broken.
bool liesThunks(const Leser& ra, int64_t groesse, PEDatei& pe, const rvaKarte& karte, uint64_t pos,
                size_t& gesehen) {
  const uint64_t thunk = pe.plus ? 8 : 4;
  const uint64_t ordinal = pe.plus ? (uint64_t{1} << 63) : (uint64_t{1} << 31);
  std::string block, name;
  for (;;) {
    // Thunks in blocks of up to 64 entries.
    if (!liesRva(ra, groesse, karte, pos, thunk, 64 * thunk, block)) return false;
    const Bytesicht b(block);
    const size_t anzahl = block.size() / thunk;
    for (size_t k = 0; k < anzahl; ++k) {
      const uint64_t t = pe.plus ? *b.U64(k * thunk) : *b.U32(k * thunk);
      if (t == 0) return true;
      if (++gesehen > kPEMaxThunks) return false;
      if (t & ordinal) continue;
      if (pe.importe.size() >= kPEMaxImporte) return false;
      // Hint (2 bytes), then the NUL-terminated name.
      if (!liesRva(ra, groesse, karte, t & 0x7fffffffu, 3, 2 + kPEMaxNamenLaenge, name)) return false;
      const size_t ende = name.find('\0', 2);
      if (ende == std::string::npos) return false;
      pe.importe.push_back(name.substr(2, ende - 2));
    }
    pos += anzahl * thunk;
  }
}

// Reads the import directory into pe.importe; false when it is broken.
bool liesImporte(const Leser& ra, int64_t groesse, PEDatei& pe) {
  const PEVerzeichnis v = pe.Verzeichnis(kPEVerzeichnisImport);
  if (v.rva == 0) return true;
  const rvaKarte karte(pe);
  std::string puffer;
  size_t gesehen = 0;
  for (size_t i = 0; i < kPEMaxBibliotheken; ++i) {
    if (!liesRva(ra, groesse, karte, uint64_t{v.rva} + i * kDeskriptor, kDeskriptor, kDeskriptor, puffer)) {
      return false;
    }
    const Bytesicht d(puffer);
    const uint32_t ilt = *d.U32(0);
    const uint32_t iat = *d.U32(16);
    if (ilt == 0 && *d.U32(4) == 0 && *d.U32(8) == 0 && *d.U32(12) == 0 && iat == 0) return true;
    const uint64_t pos = ilt != 0 ? ilt : iat;
    if (pos != 0 && !liesThunks(ra, groesse, pe, karte, pos, gesehen)) return false;
  }
  return false;
}

}  // namespace

PEVerzeichnis PEDatei::Verzeichnis(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= verzeichnisse.size()) return {};
  return verzeichnisse[static_cast<size_t>(index)];
}

basis::Resultat<PEDatei> LiesPE(const Leser& ra, int64_t groesse) {
  if (groesse < static_cast<int64_t>(kDosKopf)) return kaputt("pe: zu kurz");
  std::string dos;
  if (!LadeBereich(ra, groesse, 0, kDosKopf, kDosKopf, dos)) return kaputt("pe: DOS-Kopf");
  const Bytesicht d(dos);
  if (dos[0] != 'M' || dos[1] != 'Z') return kaputt("pe: keine MZ-Kennung");
  const uint64_t lfanew = *d.U32(0x3c);

  std::string coff;
  if (!LadeBereich(ra, groesse, lfanew, kCoffKopf, kCoffKopf, coff)) return kaputt("pe: COFF-Kopf");
  if (coff.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return kaputt("pe: keine PE-Kennung");
  const Bytesicht c(coff);
  PEDatei pe;
  pe.maschine = *c.U16(4);
  const uint16_t anzahl = *c.U16(6);
  const uint16_t optGroesse = *c.U16(20);
  pe.merkmale = *c.U16(22);

  std::string opt;
  const uint64_t optAb = lfanew + kCoffKopf;
  if (!LadeBereich(ra, groesse, optAb, optGroesse, UINT16_MAX, opt)) return kaputt("pe: optionaler Kopf");
  const Bytesicht o(opt);
  const auto magic = o.U16(0);
  if (!magic || (*magic != kMagicPE32 && *magic != kMagicPE32Plus)) return kaputt("pe: unbekannter optionaler Kopf");
  pe.plus = *magic == kMagicPE32Plus;
  const uint64_t anzahlFeld = pe.plus ? 108 : 92;
  const auto kopfGroesse = o.U32(60);
  const auto dirAnzahl = o.U32(anzahlFeld);
  if (!kopfGroesse || !dirAnzahl) return kaputt("pe: optionaler Kopf zu kurz");
  pe.kopfGroesse = *kopfGroesse;
  const uint64_t dirAb = anzahlFeld + 4;
  const uint64_t passen = (opt.size() - dirAb) / 8;
  const uint64_t dirs = std::min<uint64_t>({*dirAnzahl, 16, passen});
  for (uint64_t i = 0; i < dirs; ++i) {
    pe.verzeichnisse.push_back({*o.U32(dirAb + 8 * i), *o.U32(dirAb + 8 * i + 4)});
  }

  std::string tabelle;
  const uint64_t tabAb = optAb + optGroesse;
  const uint64_t tabLaenge = uint64_t{anzahl} * kAbschnittKopf;
  if (!LadeBereich(ra, groesse, tabAb, tabLaenge, tabLaenge, tabelle)) return kaputt("pe: Abschnittstabelle");
  const Bytesicht t(tabelle);
  pe.abschnitte.reserve(anzahl);
  for (uint64_t i = 0; i < anzahl; ++i) {
    const uint64_t b = i * kAbschnittKopf;
    PEAbschnitt a;
    a.name = std::string(*t.Teil(b, 8));
    while (!a.name.empty() && a.name.back() == '\0') a.name.pop_back();
    a.virtGroesse = *t.U32(b + 8);
    a.virtAdresse = *t.U32(b + 12);
    a.rohGroesse = *t.U32(b + 16);
    a.rohOffset = *t.U32(b + 20);
    a.merkmale = *t.U32(b + 36);
    pe.abschnitte.push_back(std::move(a));
  }

  pe.importeVollstaendig = liesImporte(ra, groesse, pe);
  return pe;
}

}  // namespace norva::engine::formate
