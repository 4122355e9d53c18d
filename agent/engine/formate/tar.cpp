/*
 * Walks a tar archive header by header through a random-access Leser: Naechster reads each
 * 512-byte header, verifies its checksum, folds the data of pax and GNU long-name extension
 * headers into the next ordinary header, and advances pos_ past that entry's data padded to whole
 * blocks. An error is stored in fehler_ and the end in ende_, so later calls repeat them without
 * reading. Daten wraps an entry's offset and size in a tarStrom that reads the bytes on demand.
 */
#include "agent/engine/formate/tar.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace norva::engine::formate {

namespace {

constexpr int64_t kBlock = 512;
constexpr int64_t kErweiterungGrenze = 1 << 20;  // largest pax or long-name data

// Built once on first use; every malformed-header failure returns this same error value.
const basis::Fehler& kopfFehler() {
  static const basis::Fehler f = basis::Fehler::Neu("tar: ungültiger Kopf");
  return f;
}

// A text field: up to the first NUL.
std::string feldText(const char* p, size_t n) {
  const void* nul = std::memchr(p, 0, n);
  // Without a NUL the whole field is taken, e.g. a name filling all 100 bytes.
  return std::string(p, nul ? static_cast<const char*>(nul) - p : n);
}

// A numeric field: octal (surrounded by spaces or NULs) or GNU base-256.
std::optional<int64_t> feldZahl(const unsigned char* p, size_t n) {
  if (n == 0) return std::nullopt;
  // High bit set marks base-256: the low 7 bits of the first byte and all later bytes form a
  // big-endian number; 0xff would start a negative one.
  if (p[0] & 0x80) {
    if (p[0] == 0xff) return std::nullopt;  // negative
    uint64_t v = p[0] & 0x7f;
    for (size_t i = 1; i < n; i++) {
      // Checked before shifting, so another 8 bits never push the value past INT64_MAX.
      if (v > (static_cast<uint64_t>(INT64_MAX) >> 8)) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return static_cast<int64_t>(v);
  }
  // Leading and trailing spaces or NULs are trimmed; an all-blank field yields 0.
  size_t a = 0, e = n;
  while (a < e && (p[a] == ' ' || p[a] == 0)) a++;
  while (e > a && (p[e - 1] == ' ' || p[e - 1] == 0)) e--;
  uint64_t v = 0;
  for (size_t i = a; i < e; i++) {
    // Only octal digits, e.g. "0000644 " gives 420.
    if (p[i] < '0' || p[i] > '7') return std::nullopt;
    if (v > (static_cast<uint64_t>(INT64_MAX) >> 3)) return std::nullopt;
    v = (v << 3) | static_cast<uint64_t>(p[i] - '0');
  }
  return static_cast<int64_t>(v);
}

// The sum treats the checksum field itself as eight spaces; either the unsigned or the signed-char
// byte sum is accepted.
bool pruefsummeStimmt(const unsigned char* b) {
  auto soll = feldZahl(b + 148, 8);
  if (!soll) return false;
  int64_t ohne = 0, mit = 0;
  for (int i = 0; i < kBlock; i++) {
    const unsigned char c = (i >= 148 && i < 156) ? ' ' : b[i];
    ohne += c;
    mit += static_cast<signed char>(c);
  }
  return *soll == ohne || *soll == mit;
}

// Plain decimal digits only; empty input, signs or int64 overflow give nullopt.
std::optional<int64_t> dezimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return std::nullopt;
  }
  return v;
}

struct paxWerte {
  std::optional<std::string> pfad;
  std::optional<std::string> link;
  std::optional<int64_t> groesse;
};

// Records "<length> <key>=<value>\n"; false for a malformed one.
bool leserPax(std::string_view d, paxWerte& w) {
  while (!d.empty()) {
    const size_t leer = d.find(' ');
    // The length prefix must be 1 to 20 characters followed by a space.
    if (leer == std::string_view::npos || leer == 0 || leer > 20) return false;
    auto laenge = dezimal(d.substr(0, leer));
    // The length counts the whole record including itself and the newline ("12 path=a/b\n" is 12),
    // so it must exceed the prefix and fit in what remains.
    if (!laenge || *laenge <= static_cast<int64_t>(leer) + 1 || static_cast<uint64_t>(*laenge) > d.size()) {
      return false;
    }
    std::string_view satz = d.substr(leer + 1, static_cast<size_t>(*laenge) - leer - 1);
    d.remove_prefix(static_cast<size_t>(*laenge));
    if (satz.empty() || satz.back() != '\n') return false;
    satz.remove_suffix(1);
    const size_t gleich = satz.find('=');
    if (gleich == std::string_view::npos || gleich == 0) return false;
    std::string_view schluessel = satz.substr(0, gleich);
    std::string_view wert = satz.substr(gleich + 1);
    // Unknown keys are skipped; a later record with the same key overrides an earlier one.
    if (schluessel == "path") {
      w.pfad = std::string(wert);
    } else if (schluessel == "linkpath") {
      w.link = std::string(wert);
    } else if (schluessel == "size") {
      auto g = dezimal(wert);
      if (!g) return false;
      w.groesse = *g;
    }
  }
  return true;
}

class tarStrom final : public MitgliedStrom {
 public:
  tarStrom(const Leser& ra, int64_t offset, int64_t laenge) : ra_(ra), pos_(offset), rest_(laenge) {}

  basis::Resultat<size_t> Lies(char* ziel, size_t n) override {
    if (rest_ <= 0) return size_t{0};
    // Each read is capped at 1 GiB and at the bytes left in the entry.
    const size_t will =
        static_cast<size_t>(std::min<int64_t>(rest_, static_cast<int64_t>(std::min<size_t>(n, 1u << 30))));
    auto k = ra_.LiesAn(ziel, will, pos_);
    if (!k.ok()) return k.fehler();
    // A zero-byte read while data remain means the content ends inside the entry.
    if (*k == 0) return basis::Fehler::Neu("tar: unerwartetes Ende");
    pos_ += static_cast<int64_t>(*k);
    rest_ -= static_cast<int64_t>(*k);
    return *k;
  }

 private:
  const Leser& ra_;
  int64_t pos_;
  int64_t rest_;
};

}  // namespace

bool TarEintrag::Regulaer() const {
  if (typ == '0') return true;
  return typ == '\0' && !name.empty() && name.back() != '/';
}

basis::Resultat<std::optional<TarEintrag>> TarLeser::Naechster() {
  if (fehler_) return *fehler_;
  if (ende_) return std::optional<TarEintrag>();
  auto scheitern = [&](basis::Fehler f) -> basis::Resultat<std::optional<TarEintrag>> {
    fehler_ = f;
    return f;
  };

  // Extension values gathered here apply only to the next ordinary header reached in this same
  // call.
  paxWerte pax;
  std::optional<std::string> langName, langLink;
  for (;;) {
    // Ending exactly at the content's end is clean only when no extension header still waits for
    // its entry; otherwise the next check reports a truncated archive.
    if (pos_ == groesse_ && !pax.pfad && !pax.groesse && !langName && !langLink) {
      ende_ = true;
      return std::optional<TarEintrag>();
    }
    if (pos_ < 0 || groesse_ - pos_ < kBlock) return scheitern(basis::Fehler::Neu("tar: unerwartetes Ende"));

    std::array<unsigned char, kBlock> b{};
    auto k = ra_.LiesAn(b.data(), b.size(), pos_);
    if (!k.ok()) return scheitern(k.fehler());
    if (*k != b.size()) return scheitern(basis::Fehler::Neu("tar: unerwartetes Ende"));
    // A zero block ends the archive; nothing after it is read.
    if (std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; })) {
      ende_ = true;
      return std::optional<TarEintrag>();
    }
    if (!pruefsummeStimmt(b.data())) return scheitern(kopfFehler());
    auto groesse = feldZahl(b.data() + 124, 12);
    if (!groesse) return scheitern(kopfFehler());

    TarEintrag e;
    e.typ = static_cast<char>(b[156]);
    e.groesse = *groesse;
    e.datenOffset = pos_ + kBlock;

    // Extension headers: their data is read whole, parsed into the pending values, and the loop
    // goes on to the next header.
    if (e.typ == 'x' || e.typ == 'g' || e.typ == 'L' || e.typ == 'K') {
      if (e.groesse > kErweiterungGrenze) return scheitern(kopfFehler());
      auto d = ra_.Lies(e.datenOffset, static_cast<size_t>(e.groesse));
      if (!d.ok()) return scheitern(d.fehler());
      if (static_cast<int64_t>(d->size()) != e.groesse) {
        return scheitern(basis::Fehler::Neu("tar: unerwartetes Ende"));
      }
      // The data end on a block boundary; e.groesse ≤ 1 MiB, so no overflow.
      pos_ = e.datenOffset + (e.groesse + kBlock - 1) / kBlock * kBlock;
      if (e.typ == 'x') {
        if (!leserPax(*d, pax)) return scheitern(kopfFehler());
      } else if (e.typ == 'L') {
        langName = feldText(d->data(), d->size());
      } else if (e.typ == 'K') {
        langLink = feldText(d->data(), d->size());
      }
      // Global pax headers ("g") carry nothing this reader needs.
      continue;
    }

    const char* z = reinterpret_cast<const char*>(b.data());
    e.name = feldText(z, 100);
    e.linkName = feldText(z + 157, 100);
    // POSIX ustar ("ustar\0") has a name prefix; the GNU form ("ustar  ") uses that room otherwise.
    if (std::memcmp(z + 257, "ustar\0", 6) == 0) {
      std::string prefix = feldText(z + 345, 155);
      if (!prefix.empty()) e.name = prefix + "/" + e.name;
    }
    // Later assignments win, so GNU long names override the ustar fields and pax values override
    // both.
    if (langName) e.name = *langName;
    if (langLink) e.linkName = *langLink;
    if (pax.pfad) e.name = *pax.pfad;
    if (pax.link) e.linkName = *pax.link;
    if (pax.groesse) e.groesse = *pax.groesse;

    // Skip the data, padded to whole blocks.
    int64_t gerundet = 0, naechster = 0;
    // Round up to a block multiple, e.g. size 1000 gives 1024, so the next header is at
    // datenOffset + 1024; both steps fail on int64 overflow instead of wrapping.
    if (__builtin_add_overflow(e.groesse, kBlock - 1, &gerundet)) return scheitern(kopfFehler());
    gerundet = gerundet / kBlock * kBlock;
    if (__builtin_add_overflow(e.datenOffset, gerundet, &naechster)) return scheitern(kopfFehler());
    pos_ = naechster;
    return std::optional<TarEintrag>(std::move(e));
  }
}

std::unique_ptr<MitgliedStrom> TarLeser::Daten(const TarEintrag& e) const {
  return std::make_unique<tarStrom>(ra_, e.datenOffset, e.groesse);
}

}  // namespace norva::engine::formate
