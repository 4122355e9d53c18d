#include "agent/engine/formate/gzip.h"

#include "agent/engine/formate/ganz.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace norva::engine::formate {

namespace {

constexpr size_t kEingabe = 65536;

// Sequential byte reads from a Leser with a small buffer.
class byteLeser {
 public:
  byteLeser(const Leser& ra, int64_t groesse, int64_t offset) : ra_(ra), groesse_(groesse), pos_(offset) {}

  // The next byte, or nothing at the end or on a read error.
  std::optional<uint8_t> naechstes() {
    if (i_ == n_) {
      if (pos_ >= groesse_) return std::nullopt;
      const size_t will = static_cast<size_t>(std::min<int64_t>(groesse_ - pos_, puffer_.size()));
      auto k = ra_.LiesAn(puffer_.data(), will, pos_);
      if (!k.ok() || *k == 0) return std::nullopt;
      pos_ += static_cast<int64_t>(*k);
      n_ = *k;
      i_ = 0;
    }
    gelesen_++;
    return puffer_[i_++];
  }
  int64_t gelesen() const { return gelesen_; }

 private:
  const Leser& ra_;
  int64_t groesse_;
  int64_t pos_;
  std::array<uint8_t, 4096> puffer_{};
  size_t n_ = 0;
  size_t i_ = 0;
  int64_t gelesen_ = 0;
};

// Bytes already in memory; running past their end is remembered, so the
// caller can tell "no header" from "header not wholly here".
class speicherBytes {
 public:
  speicherBytes(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  std::optional<uint8_t> naechstes() {
    if (i_ == n_) {
      erschoepft_ = true;
      return std::nullopt;
    }
    return p_[i_++];
  }
  int64_t gelesen() const { return static_cast<int64_t>(i_); }
  bool erschoepft() const { return erschoepft_; }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t i_ = 0;
  bool erschoepft_ = false;
};

template <typename Quelle>
bool ueberspringe(Quelle& b, int64_t n) {
  for (int64_t j = 0; j < n; j++) {
    if (!b.naechstes()) return false;
  }
  return true;
}

template <typename Quelle>
std::optional<int64_t> kopfLaenge(Quelle& b) {
  uint8_t kopf[10];
  for (uint8_t& c : kopf) {
    auto x = b.naechstes();
    if (!x) return std::nullopt;
    c = *x;
  }
  if (kopf[0] != 0x1f || kopf[1] != 0x8b || kopf[2] != 8) return std::nullopt;
  const uint8_t flg = kopf[3];
  if (flg & 0xe0) return std::nullopt;
  if (flg & 0x04) {  // FEXTRA
    auto lo = b.naechstes();
    auto hi = b.naechstes();
    if (!lo || !hi) return std::nullopt;
    if (!ueberspringe(b, *lo | (*hi << 8))) return std::nullopt;
  }
  for (uint8_t bit : {uint8_t{0x08}, uint8_t{0x10}}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flg & bit)) continue;
    for (;;) {
      auto x = b.naechstes();
      if (!x) return std::nullopt;
      if (*x == 0) break;
    }
  }
  if ((flg & 0x02) && !ueberspringe(b, 2)) return std::nullopt;  // FHCRC
  return b.gelesen();
}

}  // namespace

std::optional<int64_t> GzipKopfLaenge(const Leser& ra, int64_t groesse, int64_t offset) {
  if (offset < 0 || offset >= groesse) return std::nullopt;
  byteLeser b(ra, groesse, offset);
  return kopfLaenge(b);
}

struct GzipStrom::Zustand {
  z_stream z{};
  bool init = false;
  std::vector<unsigned char> eingabe = std::vector<unsigned char>(kEingabe);
  ~Zustand() {
    if (init) inflateEnd(&z);
  }
};

GzipStrom::GzipStrom(const Leser& ra, int64_t groesse) : ra_(ra), groesse_(groesse), z_(new Zustand) {}
GzipStrom::~GzipStrom() = default;

basis::Resultat<std::unique_ptr<GzipStrom>> GzipStrom::Oeffne(const Leser& ra, int64_t groesse) {
  if (!GzipKopfLaenge(ra, groesse, 0)) return basis::Fehler::Neu("gzip: ungültiger Kopf");
  std::unique_ptr<GzipStrom> s(new GzipStrom(ra, groesse));
  // 16 + 15: a gzip wrapper with the largest window; zlib checks CRC and length.
  if (inflateInit2(&s->z_->z, 16 + MAX_WBITS) != Z_OK)
    return basis::Fehler::Neu("gzip: zlib-Initialisierung");
  s->z_->init = true;
  if (groesse >= 18) {
    auto t = ra.Lies(groesse - 4, 4);
    if (t.ok() && t->size() == 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(t->data());
      const uint32_t isize =
          uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
      // Deflate expands at most about 1032-fold; a larger claim is not believed.
      s->hinweis_ = static_cast<uint32_t>(std::min<uint64_t>(isize, static_cast<uint64_t>(groesse) * 1032));
      // A small file of one member is inflated in one call; anything that
      // does not unpack that way is streamed.
      if (static_cast<uint64_t>(groesse) <= kGanzGrenze && isize <= kGanzGrenze) {
        auto alles = ra.Lies(0, static_cast<size_t>(groesse));
        if (alles.ok() && alles->size() == static_cast<size_t>(groesse)) {
          s->ganz_ = EntpackeGanz(*alles, isize, true);
        }
      }
    }
  }
  return s;
}

bool GzipStrom::folgtMitglied(int64_t offset) const {
  // The header is usually among the bytes already loaded; a fresh read for
  // each one would make a run of tiny members cost a read per member.
  speicherBytes b(z_->z.next_in, z_->z.avail_in);
  const bool ganzDa = kopfLaenge(b).has_value();
  if (ganzDa || !b.erschoepft()) return ganzDa;
  return GzipKopfLaenge(ra_, groesse_, offset).has_value();
}

basis::Status GzipStrom::fuelle() {
  z_stream& z = z_->z;
  const size_t will = static_cast<size_t>(std::min<int64_t>(groesse_ - eingabePos_, kEingabe));
  auto k = ra_.LiesAn(z_->eingabe.data(), will, eingabePos_);
  if (!k.ok()) return k.fehler();
  if (*k == 0) return basis::Fehler::Neu("gzip: unerwartetes Ende");
  eingabePos_ += static_cast<int64_t>(*k);
  z.next_in = z_->eingabe.data();
  z.avail_in = static_cast<uInt>(*k);
  return {};
}

std::optional<std::string> GzipStrom::NimmGanz() {
  // The one-call inflation has checked CRC and length already.
  if (!ganz_ || ganzPos_ != 0 || ende_ || fehler_) return std::nullopt;
  std::optional<std::string> r = std::move(ganz_);
  ganz_.reset();
  ende_ = true;
  return r;
}

basis::Resultat<size_t> GzipStrom::Lies(char* ziel, size_t n) {
  if (ende_) return size_t{0};
  if (fehler_) return *fehler_;
  if (ganz_) {
    const size_t k = std::min(n, ganz_->size() - ganzPos_);
    std::memcpy(ziel, ganz_->data() + ganzPos_, k);
    ganzPos_ += k;
    if (ganzPos_ == ganz_->size()) ende_ = true;
    return k;
  }
  z_stream& z = z_->z;
  z.next_out = reinterpret_cast<Bytef*>(ziel);
  z.avail_out = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
  const uInt verlangt = z.avail_out;

  while (z.avail_out > 0 && !fehler_) {
    // Without more input inflate may still hold output; it says Z_BUF_ERROR once it has none.
    if (z.avail_in == 0 && eingabePos_ < groesse_) {
      if (auto s = fuelle(); !s.ok()) {
        fehler_ = s.fehler();
        break;
      }
    }
    const int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // Another member may follow; anything else ends the stream.
      const int64_t naechster = eingabePos_ - static_cast<int64_t>(z.avail_in);
      if (naechster < groesse_ && folgtMitglied(naechster)) {
        if (inflateReset(&z) != Z_OK) {
          fehler_ = basis::Fehler::Neu("gzip: zlib-Zurücksetzen");
          break;
        }
        continue;
      }
      ende_ = true;
      break;
    }
    if (r == Z_OK) continue;
    if (r == Z_BUF_ERROR) {
      fehler_ = basis::Fehler::Neu("gzip: unerwartetes Ende");
      break;
    }
    fehler_ = basis::Fehler::Neu(std::string("gzip: ") + (z.msg ? z.msg : "Entpacken fehlgeschlagen"));
  }

  const size_t erzeugt = verlangt - z.avail_out;
  if (erzeugt == 0 && fehler_) return *fehler_;
  return erzeugt;
}

}  // namespace norva::engine::formate
