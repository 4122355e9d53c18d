/*
 * Reads ZIP archives through a random-access Leser without loading them whole. Oeffne finds the
 * end record in the last bytes of the content, follows the ZIP64 locator when the 32-bit fields
 * are saturated, and works out a shift for data placed before the archive. Naechster then walks
 * the central directory entry by entry through a cached window; its position and its first error
 * persist across calls. OeffneEintrag checks an entry's local header and returns a zipStrom that
 * gives the stored or inflated bytes and checks their CRC-32. LiesZipMitglied adds the member
 * budget and the size and ratio limits on top, and reads one member whole.
 */
#include "agent/engine/formate/zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "agent/engine/formate/ganz.h"
#include "agent/engine/formate/mitglied.h"

namespace norva::engine::formate {

namespace {

// Record signatures, each compared with le32 of a record's first four bytes.
constexpr uint32_t kSigLokal = 0x04034b50;
constexpr uint32_t kSigZentral = 0x02014b50;
constexpr uint32_t kSigEnde = 0x06054b50;
constexpr uint32_t kSigEnde64 = 0x06064b50;
constexpr uint32_t kSigFinder64 = 0x07064b50;
// Fixed lengths of the end record, a central directory entry and a local header, not counting
// their variable name, extra and comment parts.
constexpr int64_t kEndeLaenge = 22;
constexpr int64_t kZentralLaenge = 46;
constexpr int64_t kLokalLaenge = 30;
// Size of the input chunks fed to inflate on the streaming path.
constexpr size_t kEingabe = 65536;

// Little-endian decoders; the caller must make sure the bytes are there to read.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t le64(const unsigned char* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

basis::Fehler zipFehler(const std::string& was) { return basis::Fehler::Neu("zip: " + was); }

// Reads exactly `n` bytes at `offset`, or fails.
basis::Status liesGenau(const Leser& ra, int64_t groesse, int64_t offset, void* ziel, size_t n) {
  // Requests past `groesse` are refused before any read; the unsigned compare is sound because
  // groesse - offset is not negative here.
  if (offset < 0 || offset > groesse || static_cast<uint64_t>(groesse - offset) < n) {
    return zipFehler("unerwartetes Ende");
  }
  size_t gesamt = 0;
  // LiesAn may return fewer bytes than asked, so the loop continues; a zero-byte read ends it with
  // an error instead of spinning.
  while (gesamt < n) {
    auto k = ra.LiesAn(static_cast<char*>(ziel) + gesamt, n - gesamt, offset + static_cast<int64_t>(gesamt));
    if (!k.ok()) return k.fehler();
    if (*k == 0) return zipFehler("unerwartetes Ende");
    gesamt += *k;
  }
  return {};
}

// The unpacked bytes of a stored or deflated member. Reads at most the
// declared compressed bytes; checks the CRC-32 at the end.
class zipStrom final : public MitgliedStrom {
 public:
  // `offset` is where the packed data starts, `laenge` how many packed bytes there are, `crc` the
  // expected checksum, and `groesse` the declared unpacked size.
  zipStrom(const Leser& ra, int64_t offset, uint64_t laenge, bool deflate, uint32_t crc, uint64_t groesse)
      : ra_(ra), pos_(offset), rest_(laenge), deflate_(deflate), soll_(crc), groesse_(groesse) {}
  // inflateEnd runs only when inflateInit2 succeeded.
  ~zipStrom() override {
    if (init_) inflateEnd(&z_);
  }
  // A copy would share zlib's state and end it twice.
  zipStrom(const zipStrom&) = delete;
  zipStrom& operator=(const zipStrom&) = delete;

  // Must run once, before the first Lies. A stored member needs no setup. A deflated one first
  // tries to unpack in a single call; only if that fails is a raw inflate stream set up, since
  // negative window bits mean deflate data without a zlib header.
  basis::Status starte() {
    if (!deflate_) return {};
    if (entpackeGanz()) return {};
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return zipFehler("zlib-Initialisierung");
    init_ = true;
    eingabe_.resize(kEingabe);
    return {};
  }

  // Hands over the whole unpacked member, but only before any Lies and only if its checksum
  // matches. The stream is then at its end, and further Lies calls give 0.
  std::optional<std::string> NimmGanz() override {
    if (!ganz_ || ganzPos_ != 0 || ende_ || fehler_) return std::nullopt;
    // A wrong checksum is left to Lies, which reports it.
    if (Crc32(0, ganz_->data(), ganz_->size()) != soll_) return std::nullopt;
    std::optional<std::string> r = std::move(ganz_);
    ganz_.reset();
    ende_ = true;
    return r;
  }

  // Each call gets its bytes from one of three sources: the one-call buffer, streaming inflate, or
  // stored bytes read straight from the source. The CRC runs over everything handed out. The cap
  // at UINT_MAX keeps n within zlib's uInt counters.
  basis::Resultat<size_t> Lies(char* ziel, size_t n) override {
    if (ende_) return size_t{0};
    if (fehler_) return *fehler_;
    n = std::min<size_t>(n, UINT_MAX);
    size_t k = 0;
    if (ganz_) {
      k = std::min(n, ganz_->size() - ganzPos_);
      std::memcpy(ziel, ganz_->data() + ganzPos_, k);
      ganzPos_ += k;
      if (ganzPos_ == ganz_->size()) ende_ = true;
    } else if (deflate_) {
      k = liesDeflate(ziel, n);
    } else {
      k = liesGespeichert(ziel, n);
    }
    crc_ = Crc32(crc_, ziel, k);
    // A checksum mismatch at the end turns the end into an error. This call still returns its last
    // bytes, and the next call reports the error.
    if (ende_ && crc_ != soll_) {
      ende_ = false;
      fehler_ = zipFehler("CRC-32 stimmt nicht");
    }
    // An error is returned only when this call produced no bytes, so bytes gathered before an
    // error still reach the caller first.
    if (k == 0 && fehler_) return *fehler_;
    return k;
  }

 private:
  // Copies at most the remaining packed bytes straight into `ziel`, and marks the end once rest_
  // reaches zero.
  size_t liesGespeichert(char* ziel, size_t n) {
    if (rest_ == 0) {
      ende_ = true;
      return 0;
    }
    const size_t will = static_cast<size_t>(std::min<uint64_t>(rest_, n));
    auto k = ra_.LiesAn(ziel, will, pos_);
    if (!k.ok()) {
      fehler_ = k.fehler();
      return 0;
    }
    if (*k == 0) {
      fehler_ = zipFehler("unerwartetes Ende");
      return 0;
    }
    pos_ += static_cast<int64_t>(*k);
    rest_ -= *k;
    if (rest_ == 0) ende_ = true;
    return *k;
  }

  // Reads the packed bytes and inflates them in one call. False, with the
  // stream untouched, when the member is too large or does not unpack
  // completely within its declared size (the streaming path then gives
  // exactly what zlib gives, errors included).
  bool entpackeGanz() {
    // Both the declared unpacked size and the packed size must be within kGanzGrenze.
    if (groesse_ > kGanzGrenze || rest_ > kGanzGrenze) return false;
    std::string ein(static_cast<size_t>(rest_), '\0');
    size_t gelesen = 0;
    while (gelesen < ein.size()) {
      auto k = ra_.LiesAn(ein.data() + gelesen, ein.size() - gelesen, pos_ + static_cast<int64_t>(gelesen));
      // A failed or short read also falls back to streaming, which runs into the same problem and
      // reports it.
      if (!k.ok() || *k == 0) return false;
      gelesen += *k;
    }
    ganz_ = EntpackeGanz(ein, static_cast<size_t>(groesse_), false);
    return ganz_.has_value();
  }

  // Fills `ziel` until it is full, the deflate stream ends, or an error occurs. Input is refilled
  // in chunks of at most 65,536 bytes and never beyond rest_, so reading stops at the member's
  // packed bytes. The return value is the number of bytes produced.
  size_t liesDeflate(char* ziel, size_t n) {
    z_.next_out = reinterpret_cast<Bytef*>(ziel);
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
      // Without more input inflate may still hold output; it says Z_BUF_ERROR once it has none.
      if (z_.avail_in == 0 && rest_ > 0) {
        const size_t will = static_cast<size_t>(std::min<uint64_t>(rest_, eingabe_.size()));
        auto k = ra_.LiesAn(eingabe_.data(), will, pos_);
        if (!k.ok()) {
          fehler_ = k.fehler();
          break;
        }
        if (*k == 0) {
          fehler_ = zipFehler("unerwartetes Ende");
          break;
        }
        pos_ += static_cast<int64_t>(*k);
        rest_ -= *k;
        z_.next_in = eingabe_.data();
        z_.avail_in = static_cast<uInt>(*k);
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ende_ = true;
        break;
      }
      if (r == Z_OK) continue;
      // Inside this loop avail_out is above zero, so Z_BUF_ERROR means the input ran out before
      // the deflate stream ended.
      if (r == Z_BUF_ERROR) {
        fehler_ = zipFehler("unerwartetes Ende der Daten");
        break;
      }
      fehler_ = zipFehler(z_.msg ? z_.msg : "Entpacken fehlgeschlagen");
      break;
    }
    return n - z_.avail_out;
  }

  // Only a reference is kept; the Leser must outlive the stream.
  const Leser& ra_;
  int64_t pos_;
  uint64_t rest_;
  bool deflate_;
  uint32_t soll_;
  uint64_t groesse_;
  std::optional<std::string> ganz_;  // the whole member, when inflated in one call
  size_t ganzPos_ = 0;
  uint32_t crc_ = 0;
  z_stream z_{};
  bool init_ = false;
  std::vector<unsigned char> eingabe_;
  bool ende_ = false;
  std::optional<basis::Fehler> fehler_;
};

}  // namespace

// Example: for a 1000-byte content the window is min(1000, 22 + 65,535) = 1000, so the whole
// content is read once. The search runs backwards from byte 978. It accepts the last signature
// whose comment length, read at offset 20, still fits inside the window. The entry count,
// directory size and directory offset are read at offsets 10, 12 and 16.
basis::Resultat<std::unique_ptr<ZipArchiv>> ZipArchiv::Oeffne(const Leser& ra, int64_t groesse) {
  if (groesse < kEndeLaenge) return zipFehler("kein Archiv");
  // The end record lies in the last 22 + 65,535 bytes (its comment at most).
  const int64_t fenster = std::min<int64_t>(groesse, kEndeLaenge + 65535);
  std::string schluss(static_cast<size_t>(fenster), '\0');
  if (auto s = liesGenau(ra, groesse, groesse - fenster, schluss.data(), schluss.size()); !s.ok())
    return s.fehler();
  const auto* b = reinterpret_cast<const unsigned char*>(schluss.data());
  int64_t ende = -1;  // position in `schluss`
  for (int64_t i = fenster - kEndeLaenge; i >= 0; i--) {
    if (le32(b + i) == kSigEnde && i + kEndeLaenge + le16(b + i + 20) <= fenster) {
      ende = i;
      break;
    }
  }
  if (ende < 0) return zipFehler("kein Endeintrag");
  const int64_t endePos = groesse - fenster + ende;
  const unsigned char* e = b + ende;
  uint64_t anzahl = le16(e + 10);
  uint64_t cdGroesse = le32(e + 12);
  uint64_t cdOffset = le32(e + 16);
  int64_t cdGrenze = endePos;  // the directory ends before the end record(s)

  // ZIP64: the locator lies right before the end record.
  if ((anzahl == 0xffff || cdGroesse == 0xffffffffu || cdOffset == 0xffffffffu) && endePos >= 20) {
    unsigned char f[20];
    if (liesGenau(ra, groesse, endePos - 20, f, sizeof f).ok() && le32(f) == kSigFinder64) {
      const uint64_t e64 = le64(f + 8);
      unsigned char z[56];
      if (e64 <= static_cast<uint64_t>(endePos - 20) &&
          liesGenau(ra, groesse, static_cast<int64_t>(e64), z, sizeof z).ok() && le32(z) == kSigEnde64) {
        anzahl = le64(z + 32);
        cdGroesse = le64(z + 40);
        cdOffset = le64(z + 48);
        cdGrenze = static_cast<int64_t>(e64);
      }
    }
  }
  if (cdGroesse > static_cast<uint64_t>(cdGrenze) || cdOffset > static_cast<uint64_t>(cdGrenze)) {
    return zipFehler("Verzeichnis außerhalb des Inhalts");
  }

  std::unique_ptr<ZipArchiv> za(new ZipArchiv(ra, groesse));
  za->anzahl_ = anzahl;
  // Data in front of the archive (a self-extracting program) shift every
  // offset; the directory then ends right at the end record.
  int64_t basis = 0;
  // Example: with 1000 bytes in front of the archive and the directory ending right at the end
  // record, cdGrenze = 1000 + cdOffset + cdGroesse, so verschoben = 1000.
  const int64_t verschoben = cdGrenze - static_cast<int64_t>(cdGroesse) - static_cast<int64_t>(cdOffset);
  if (anzahl > 0) {
    unsigned char sig[4];
    const bool amOrt = static_cast<int64_t>(cdOffset) + 4 <= cdGrenze &&
                       liesGenau(ra, groesse, static_cast<int64_t>(cdOffset), sig, 4).ok() &&
                       le32(sig) == kSigZentral;
    // The shift is used only when no directory signature sits at the unshifted offset; an empty
    // archive keeps basis 0.
    if (!amOrt && verschoben > 0) basis = verschoben;
  }
  za->basis_ = basis;
  za->pos_ = basis + static_cast<int64_t>(cdOffset);
  // The directory end is clamped to cdGrenze, so a size that is too large cannot push reads past
  // the end record.
  za->cdEnde_ = std::min<int64_t>(cdGrenze, za->pos_ + static_cast<int64_t>(cdGroesse));
  if (za->pos_ > cdGrenze) return zipFehler("Verzeichnis außerhalb des Inhalts");
  return za;
}

// Serves directory reads from a cached window. When the requested range lies outside the window,
// the window is reloaded at `offset` with at least n bytes and up to 65,536 or the directory end.
// A failed reload empties the window so that no old bytes are used.
basis::Status ZipArchiv::liesVerzeichnis(int64_t offset, void* ziel, size_t n) {
  const int64_t ende = offset + static_cast<int64_t>(n);  // within the directory, checked by the caller
  if (offset < fensterPos_ || ende > fensterPos_ + static_cast<int64_t>(fenster_.size())) {
    const int64_t laenge =
        std::max<int64_t>(static_cast<int64_t>(n), std::min<int64_t>(65536, cdEnde_ - offset));
    fenster_.assign(static_cast<size_t>(laenge), '\0');
    if (auto s = liesGenau(ra_, groesse_, offset, fenster_.data(), fenster_.size()); !s.ok()) {
      fenster_.clear();
      return s;
    }
    fensterPos_ = offset;
  }
  std::memcpy(ziel, fenster_.data() + (offset - fensterPos_), n);
  return {};
}

// Gives one central directory entry per call and an empty result after anzahl_ entries. Every
// failure is kept in fehler_ and returned again on later calls.
basis::Resultat<std::optional<ZipEintrag>> ZipArchiv::Naechster() {
  if (fehler_) return *fehler_;
  if (gelesen_ >= anzahl_) return std::optional<ZipEintrag>();
  auto scheitern = [&](basis::Fehler f) -> basis::Resultat<std::optional<ZipEintrag>> {
    fehler_ = f;
    return f;
  };
  // The 46 fixed bytes are read first; their name, extra and comment lengths then decide the full
  // record length, which must also fit before cdEnde_.
  unsigned char k[kZentralLaenge];
  if (pos_ + kZentralLaenge > cdEnde_) return scheitern(zipFehler("Verzeichnis abgeschnitten"));
  if (auto s = liesVerzeichnis(pos_, k, sizeof k); !s.ok()) return scheitern(s.fehler());
  if (le32(k) != kSigZentral) return scheitern(zipFehler("ungültiger Verzeichniseintrag"));
  const int64_t nameLaenge = le16(k + 28), extraLaenge = le16(k + 30), kommentarLaenge = le16(k + 32);
  const int64_t satzLaenge = kZentralLaenge + nameLaenge + extraLaenge + kommentarLaenge;
  if (pos_ + satzLaenge > cdEnde_) return scheitern(zipFehler("Verzeichnis abgeschnitten"));

  ZipEintrag e;
  e.flags = le16(k + 8);
  e.methode = le16(k + 10);
  e.crc = le32(k + 16);
  e.komprimiert = le32(k + 20);
  e.groesse = le32(k + 24);
  e.lokalOffset = le32(k + 42);
  // Only the name and the extra field are read; the comment is skipped by advancing pos_ over the
  // whole record.
  std::string rest(static_cast<size_t>(nameLaenge + extraLaenge), '\0');
  if (auto s = liesVerzeichnis(pos_ + kZentralLaenge, rest.data(), rest.size()); !s.ok()) {
    return scheitern(s.fehler());
  }
  e.name = rest.substr(0, static_cast<size_t>(nameLaenge));

  // ZIP64 extra field: the 64-bit values of the fields that are all ones, in order.
  const auto* x = reinterpret_cast<const unsigned char*>(rest.data()) + nameLaenge;
  // Walks the extra field's blocks, each with a 4-byte id and length header, and stops at a block
  // that would overrun the field. In block 1, 64-bit values are present only for the fields that
  // are saturated, in the order unpacked size, packed size, offset. Each is taken only while 8
  // bytes remain.
  for (int64_t i = 0; i + 4 <= extraLaenge;) {
    const uint16_t id = le16(x + i), laenge = le16(x + i + 2);
    if (i + 4 + laenge > extraLaenge) break;
    if (id == 0x0001) {
      const unsigned char* f = x + i + 4;
      int64_t frei = laenge;
      auto nimm = [&](uint64_t& ziel) {
        if (frei >= 8) {
          ziel = le64(f);
          f += 8;
          frei -= 8;
        }
      };
      if (e.groesse == 0xffffffffu) nimm(e.groesse);
      if (e.komprimiert == 0xffffffffu) nimm(e.komprimiert);
      if (e.lokalOffset == 0xffffffffu) nimm(e.lokalOffset);
      break;
    }
    i += 4 + laenge;
  }
  // Bit 0 of the flags marks encryption; a name ending in '/' marks a directory.
  e.verschluesselt = (e.flags & 1) != 0;
  e.ordner = !e.name.empty() && e.name.back() == '/';
  pos_ += satzLaenge;
  gelesen_++;
  return std::optional<ZipEintrag>(std::move(e));
}

// Refuses encrypted entries and every method other than 0 (stored) and 8 (deflate). The local
// header's own name and extra lengths, at 26 and 28, decide where the data starts; they may differ
// from the directory's.
basis::Resultat<std::unique_ptr<MitgliedStrom>> ZipArchiv::OeffneEintrag(const ZipEintrag& e) const {
  if (e.verschluesselt) return zipFehler("verschlüsselt");
  if (e.methode != 0 && e.methode != 8) return zipFehler("Methode nicht unterstützt");
  int64_t lokal = 0;
  // The entry's offset is checked against the content size, and adding the prefix shift is checked
  // for overflow.
  if (e.lokalOffset > static_cast<uint64_t>(groesse_) ||
      __builtin_add_overflow(basis_, static_cast<int64_t>(e.lokalOffset), &lokal)) {
    return zipFehler("lokaler Kopf außerhalb des Inhalts");
  }
  unsigned char k[kLokalLaenge];
  if (auto s = liesGenau(ra_, groesse_, lokal, k, sizeof k); !s.ok()) return s.fehler();
  if (le32(k) != kSigLokal) return zipFehler("ungültiger lokaler Kopf");
  const int64_t daten = lokal + kLokalLaenge + le16(k + 26) + le16(k + 28);
  if (daten > groesse_) return zipFehler("Daten außerhalb des Inhalts");
  auto s = std::make_unique<zipStrom>(ra_, daten, e.komprimiert, e.methode == 8, e.crc, e.groesse);
  if (auto st = s->starte(); !st.ok()) return st.fehler();
  return std::unique_ptr<MitgliedStrom>(std::move(s));
}

// Directories and encrypted entries return the default result without using the budget. Every
// other member uses one slot of restMitglieder, even if it is refused later.
ZipMitglied LiesZipMitglied(const ZipArchiv& za, const ZipEintrag& e, archivBudget& budget) {
  ZipMitglied m;
  if (e.ordner || e.verschluesselt) return m;

  budget.restMitglieder--;
  if (budget.restMitglieder < 0) {
    m.status = ZipMitgliedStatus::KeinBudget;
    return m;
  }

  const uint64_t u = e.groesse;
  const uint64_t c = e.komprimiert;
  // A declared size above kZipDeklariertGrenze, or a ratio of unpacked to packed size (integer
  // division) above kZipVerhaeltnis for a member larger than kZipVerhaeltnisAb, marks a bomb. The
  // c != 0 test avoids dividing by zero.
  if (u > static_cast<uint64_t>(kZipDeklariertGrenze) ||
      (c != 0 && u / c > static_cast<uint64_t>(kZipVerhaeltnis) &&
       u > static_cast<uint64_t>(kZipVerhaeltnisAb))) {
    m.status = ZipMitgliedStatus::Bombe;
    m.grund = std::string(kGrundVerhaeltnis) + e.name;
    return m;
  }
  // Members too large for kMitgliedGrenze, and members that fail to open, are skipped quietly with
  // the default result.
  if (u > static_cast<uint64_t>(kMitgliedGrenze)) return m;

  auto strom = za.OeffneEintrag(e);
  if (!strom.ok()) return m;
  // Size the buffer by the declared size, but not beyond what the compressed
  // bytes can give (deflate expands at most about 1032-fold).
  const uint64_t moeglich = e.methode == 8 ? (c > (UINT64_MAX >> 11) ? UINT64_MAX : c * 1032 + 64) : c;
  MitgliedDaten d = liesMitgliedGenau(**strom, budget, std::min(u, moeglich));
  strom->reset();  // closes the member before its bytes are used
  // Read errors and ZuGross leave the default result, with no data.
  switch (d.status) {
    case Gelesen::Ok:
      m.status = ZipMitgliedStatus::Gelesen;
      m.daten = std::move(d.daten);
      break;
    case Gelesen::Erschoepft:
      m.status = ZipMitgliedStatus::BudgetErschoepft;
      m.grund = budget.grund;
      break;
    case Gelesen::Fehler:
    case Gelesen::ZuGross:
      break;
  }
  return m;
}

}  // namespace norva::engine::formate
