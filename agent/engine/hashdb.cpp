// Hash database over "hashes.bin": opening with the sparse index, lookups with
// positional reads, and building file images.
#include "agent/engine/hashdb.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"

namespace norva::engine {

using formate::DateiLeser;
using formate::Leser;
using formate::SpeicherLeser;

const basis::Fehler ErrHashFalscherKopf = basis::Fehler::Neu("hashes.bin: falscher Kopf");
const basis::Fehler ErrHashGroesse = basis::Fehler::Neu("hashes.bin: Größe passt nicht zur Anzahl");
const basis::Fehler ErrHashNichtSortiert = basis::Fehler::Neu("hashes.bin: nicht sortiert");
const basis::Fehler ErrHashDateiende = basis::Fehler::Neu("hashes.bin: unerwartetes Dateiende");

namespace {

using basis::Digest;

constexpr char kMagie[4] = {'N', 'S', 'H', '1'};

// Entries read at once around the estimated place of a digest (8 KiB).
constexpr uint64_t kFenster = 256;

uint64_t eintragOffset(uint64_t i) { return kHashKopf + kHashEintrag * i; }

// The first eight bytes of a digest as a big-endian number.
uint64_t praefix(const Digest& d) {
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w = (w << 8) | d[static_cast<size_t>(i)];
  return w;
}

// Reads exactly `n` bytes at `offset`; a short read is the end of the content.
basis::Status liesGenau(const Leser& f, void* ziel, size_t n, uint64_t offset) {
  auto k = f.LiesAn(ziel, n, static_cast<int64_t>(offset));
  if (!k.ok()) return k.fehler();
  if (*k != n) return ErrHashDateiende;
  return {};
}

class hashDatei final : public HashDB {
 public:
  hashDatei(std::shared_ptr<const Leser> f, basis::Fd datei, uint64_t anzahl, std::vector<Digest> index)
      : f_(std::move(f)), datei_(std::move(datei)), anzahl_(anzahl), index_(std::move(index)) {}

  bool Enthaelt(const Digest& d) const override {
    // Shared: lookups never wait for each other, only for Schliessen.
    std::shared_lock sperre(mu_);
    if (geschlossen_ || anzahl_ == 0 || index_.empty()) return false;
    // k = number of samples <= d; the digest can only be in block k - 1.
    const size_t k = static_cast<size_t>(std::upper_bound(index_.begin(), index_.end(), d) - index_.begin());
    if (k == 0) return false;
    if (index_[k - 1] == d) return true;
    // The sample itself is known; search the rest of its block on the reader.
    uint64_t lo = (k - 1) * kHashIndexAbstand + 1;
    uint64_t hi = std::min<uint64_t>(anzahl_, k * kHashIndexAbstand);
    if (lo < hi) {
      switch (sucheImFenster(d, k, lo, hi)) {
        case fenster::gefunden:
          return true;
        case fenster::fehlt:
          return false;
        case fenster::weiter:
          break;
      }
    }
    Digest e;
    while (lo < hi) {
      const uint64_t mitte = lo + (hi - lo) / 2;
      if (!liesGenau(*f_, e.data(), e.size(), eintragOffset(mitte)).ok()) return false;
      const int c = std::memcmp(e.data(), d.data(), e.size());
      if (c == 0) return true;
      if (c < 0) {
        lo = mitte + 1;
      } else {
        hi = mitte;
      }
    }
    return false;
  }

  uint64_t Anzahl() const override { return anzahl_; }

  void Schliessen() override {
    std::unique_lock sperre(mu_);
    if (!datei_.ok()) return;
    // The descriptor number may be reused once closed; no lookup may read
    // through it afterwards.
    geschlossen_ = true;
    datei_.schliessen();
  }

 private:
  enum class fenster { gefunden, fehlt, weiter };

  // SHA-256 digests are spread evenly, so the place of a digest between the
  // samples around it can be estimated from its first eight bytes. One read
  // of the entries around that place settles nearly every lookup; otherwise
  // it narrows [lo, hi) to the side the window ruled out, and the search goes
  // on there one entry per read (at most 12 more reads for a block).
  fenster sucheImFenster(const Digest& d, size_t k, uint64_t& lo, uint64_t& hi) const {
    const uint64_t probe = (k - 1) * kHashIndexAbstand;
    const uint64_t unten = praefix(index_[k - 1]);
    const bool letzter = k == index_.size();
    const uint64_t oben = letzter ? UINT64_MAX : praefix(index_[k]);
    const uint64_t ende = letzter ? anzahl_ : k * kHashIndexAbstand;
    const uint64_t wert = praefix(d);
    if (oben <= unten || wert < unten || wert > oben) return fenster::weiter;
    const auto anteil =
        static_cast<unsigned __int128>(wert - unten) * (ende - probe) / (oben - unten);
    const uint64_t schaetzung = probe + static_cast<uint64_t>(anteil);
    const uint64_t hoechsterAnfang = hi > lo + kFenster ? hi - kFenster : lo;
    const uint64_t von = std::clamp(schaetzung > kFenster / 2 ? schaetzung - kFenster / 2 : 0, lo, hoechsterAnfang);
    const uint64_t bis = std::min(hi, von + kFenster);
    std::array<uint8_t, kFenster * kHashEintrag> puffer;
    const size_t anzahl = static_cast<size_t>(bis - von);
    if (!liesGenau(*f_, puffer.data(), anzahl * kHashEintrag, eintragOffset(von)).ok()) return fenster::fehlt;
    auto eintrag = [&](size_t i) { return puffer.data() + i * kHashEintrag; };
    if (std::memcmp(d.data(), eintrag(0), kHashEintrag) < 0) {
      hi = von;
      return fenster::weiter;
    }
    if (std::memcmp(d.data(), eintrag(anzahl - 1), kHashEintrag) > 0) {
      lo = bis;
      return fenster::weiter;
    }
    size_t a = 0, b = anzahl;
    while (a < b) {
      const size_t m = a + (b - a) / 2;
      const int c = std::memcmp(eintrag(m), d.data(), kHashEintrag);
      if (c == 0) return fenster::gefunden;
      if (c < 0) {
        a = m + 1;
      } else {
        b = m;
      }
    }
    return fenster::fehlt;
  }

  mutable std::shared_mutex mu_;
  std::shared_ptr<const Leser> f_;
  basis::Fd datei_;
  bool geschlossen_ = false;
  const uint64_t anzahl_;
  const std::vector<Digest> index_;
};

struct geprueft {
  uint64_t anzahl = 0;
  std::vector<Digest> index;
};

// Checks the header and the size and samples every 4,096th entry.
basis::Resultat<geprueft> pruefe(const Leser& f, int64_t groesse) {
  uint8_t kopf[kHashKopf];
  if (auto s = liesGenau(f, kopf, sizeof kopf, 0); !s.ok()) return s.fehler();
  if (std::memcmp(kopf, kMagie, sizeof kMagie) != 0) return ErrHashFalscherKopf;
  geprueft g;
  g.anzahl = uint64_t{kopf[4]} | uint64_t{kopf[5]} << 8 | uint64_t{kopf[6]} << 16 | uint64_t{kopf[7]} << 24;
  // N < 2^32, so 8 + 32 × N stays far below 2^64.
  if (groesse < 0 || static_cast<uint64_t>(groesse) != eintragOffset(g.anzahl)) return ErrHashGroesse;
  g.index.reserve(static_cast<size_t>(std::min<uint64_t>((g.anzahl + kHashIndexAbstand - 1) / kHashIndexAbstand, 1u << 16)));
  for (uint64_t i = 0; i < g.anzahl; i += kHashIndexAbstand) {
    Digest e;
    if (auto s = liesGenau(f, e.data(), e.size(), eintragOffset(i)); !s.ok()) return s.fehler();
    if (!g.index.empty() && g.index.back() > e) return ErrHashNichtSortiert;
    g.index.push_back(e);
  }
  return g;
}

basis::Resultat<std::shared_ptr<HashDB>> neu(std::shared_ptr<const Leser> f, basis::Fd datei, int64_t groesse) {
  auto g = pruefe(*f, groesse);
  if (!g.ok()) return g.fehler();
  return std::shared_ptr<HashDB>(
      std::make_shared<hashDatei>(std::move(f), std::move(datei), g->anzahl, std::move(g->index)));
}

}  // namespace

basis::Resultat<std::shared_ptr<HashDB>> NeueHashDB(std::shared_ptr<const Leser> leser, int64_t groesse) {
  if (!leser) return basis::Fehler::Neu("hashes.bin: kein Leser");
  return neu(std::move(leser), basis::Fd(), groesse);
}

basis::Resultat<std::shared_ptr<HashDB>> NeueHashDB(std::string bild) {
  auto besitz = std::make_shared<const std::string>(std::move(bild));
  const auto groesse = static_cast<int64_t>(besitz->size());
  return neu(std::make_shared<SpeicherLeser>(std::move(besitz)), basis::Fd(), groesse);
}

basis::Resultat<std::shared_ptr<HashDB>> OeffneHashDB(const std::string& pfad) {
  basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return basis::SystemFehler("öffnen " + pfad, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return basis::SystemFehler("stat " + pfad, errno);
  auto leser = std::make_shared<DateiLeser>(fd.get());
  // On an error `fd` closes the file when it goes out of scope.
  return neu(std::move(leser), std::move(fd), static_cast<int64_t>(st.st_size));
}

std::string BaueHashDatei(std::vector<Digest> digests) {
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
  const auto n = static_cast<uint32_t>(digests.size());
  std::string bild;
  bild.reserve(eintragOffset(n));
  bild.append(kMagie, sizeof kMagie);
  for (int i = 0; i < 4; ++i) bild.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  for (const Digest& d : digests) bild.append(reinterpret_cast<const char*>(d.data()), d.size());
  return bild;
}

basis::Resultat<std::string> BaueHashDatei(const std::vector<std::string>& hexDigests) {
  std::vector<Digest> digests;
  digests.reserve(hexDigests.size());
  for (const std::string& text : hexDigests) {
    auto roh = basis::AusHex(text);
    if (!roh || roh->size() != 32) return basis::Fehler::Neu("ungültiger Hash " + text);
    Digest d;
    std::memcpy(d.data(), roh->data(), d.size());
    digests.push_back(d);
  }
  return BaueHashDatei(std::move(digests));
}

}  // namespace norva::engine
