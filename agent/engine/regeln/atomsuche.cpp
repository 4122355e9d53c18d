#include "agent/engine/regeln/atomsuche.h"

#include <algorithm>
#include <cstring>

#include "agent/engine/regeln/vorfilter.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define NORVA_ATOM_AVX2 1
#endif

namespace norva::engine::regeln {

namespace {

unsigned char falte(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool gleichKlein(const unsigned char* p, std::string_view atom) {
  for (size_t k = 0; k < atom.size(); ++k) {
    if (falte(p[k]) != static_cast<unsigned char>(atom[k])) return false;
  }
  return true;
}

}  // namespace

// A byte OR 0x20 equals a lower-case letter exactly for the letter's two
// cases, and a candidate needs both its first and its last letter in place.
bool EnthaeltKlein(std::string_view s, std::string_view teilKlein) {
  const size_t m = teilKlein.size();
  if (m == 0) return true;
  if (s.size() < m) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* t = reinterpret_cast<const unsigned char*>(teilKlein.data());
  auto buchstabe = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  const size_t starts = s.size() - m + 1;  // possible start positions
  size_t i = 0;
  if (buchstabe(t[0]) && buchstabe(t[m - 1])) {
    constexpr uint64_t kEins = 0x0101010101010101ull, kHoch = 0x8080808080808080ull;
    // High bit set in every byte of x that is zero (and maybe in some
    // above one, which the comparison then rejects).
    auto nullen = [](uint64_t x) { return (x - kEins) & ~x & kHoch; };
    const uint64_t erstes = t[0] * kEins, letztes = t[m - 1] * kEins;
    for (; i + 8 <= starts; i += 8) {
      uint64_t a, e;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&e, p + i + m - 1, 8);
      uint64_t z = nullen((a | 0x2020202020202020ull) ^ erstes) & nullen((e | 0x2020202020202020ull) ^ letztes);
      while (z) {
        if (gleichKlein(p + i + static_cast<size_t>(__builtin_ctzll(z)) / 8, teilKlein)) return true;
        z &= z - 1;
      }
    }
  }
  for (; i < starts; ++i) {
    if (gleichKlein(p + i, teilKlein)) return true;
  }
  return false;
}

namespace {

#ifdef NORVA_ATOM_AVX2
// Positions i, i + 8, … while 16 bytes remain from i; calls pruefe(i) for
// every position that passes and returns true as soon as pruefe does.
// *weiter is the first position left.
template <typename F>
__attribute__((target("avx2"))) bool bloeckeAvx2(const unsigned char* p, size_t n, const uint64_t* bits, int bitsLog,
                                                 size_t* weiter, F&& pruefe) {
  size_t i = 0;
  for (; i + 16 <= n; i += 8) {
    uint32_t m = Bits8Avx2(Fenster8Avx2(p + i), bits, bitsLog);
    while (m) {
      if (pruefe(i + static_cast<size_t>(__builtin_ctz(m)))) return true;
      m &= m - 1;
    }
  }
  *weiter = i;
  return false;
}

bool mitAvx2() {
  static const bool ja = __builtin_cpu_supports("avx2");
  return ja;
}
#endif

}  // namespace

AtomSuche::AtomSuche(std::vector<std::string> atome) : atome_(std::move(atome)) {
  for (const std::string& a : atome_) {
    if (a.size() < 3) ok_ = false;
    for (char c : a) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80 || (u >= 'A' && u <= 'Z')) ok_ = false;
    }
  }
  if (!ok_) return;
  // Atoms of three bytes are entered with every fourth byte.
  for (size_t i = 0; i < atome_.size(); ++i) {
    const auto* a = reinterpret_cast<const unsigned char*>(atome_[i].data());
    if (atome_[i].size() >= 4) {
      schluessel_.push_back({vorfilter::falte4(a), static_cast<int>(i)});
      continue;
    }
    kurz_.push_back(static_cast<int>(i));
    for (int b = 0; b < 256; ++b) {
      const unsigned char vier[4] = {a[0], a[1], a[2], static_cast<unsigned char>(b)};
      schluessel_.push_back({vorfilter::falte4(vier), static_cast<int>(i)});
    }
  }
  std::sort(schluessel_.begin(), schluessel_.end(),
            [](const schluessel& x, const schluessel& y) { return x.key < y.key || (x.key == y.key && x.atom < y.atom); });
  schluessel_.erase(std::unique(schluessel_.begin(), schluessel_.end(),
                                [](const schluessel& x, const schluessel& y) { return x.key == y.key && x.atom == y.atom; }),
                    schluessel_.end());
  while (bitsLog_ < 20 && (size_t{1} << bitsLog_) < 128 * schluessel_.size()) ++bitsLog_;
  bits_.assign((size_t{1} << bitsLog_) / 64, 0);
  for (const schluessel& k : schluessel_) {
    const uint32_t h = vorfilter::platz4(k.key, bitsLog_);
    bits_[h >> 6] |= uint64_t{1} << (h & 63);
  }
}

bool AtomSuche::Suche(std::string_view text, const std::function<bool(int)>& neu) const {
  if (!ok_ || atome_.empty()) return false;
  std::vector<bool> gesehen(atome_.size(), false);
  auto melde = [&](int a) {
    if (gesehen[static_cast<size_t>(a)]) return false;
    gesehen[static_cast<size_t>(a)] = true;
    return neu(a);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // The atoms whose key is the folded four bytes at i.
  auto pruefe = [&](size_t i) {
    const uint32_t key = vorfilter::falte4(p + i);
    auto it = std::lower_bound(schluessel_.begin(), schluessel_.end(), key,
                               [](const schluessel& s, uint32_t k) { return s.key < k; });
    for (; it != schluessel_.end() && it->key == key; ++it) {
      const std::string& a = atome_[static_cast<size_t>(it->atom)];
      if (a.size() <= n - i && gleichKlein(p + i, a) && melde(it->atom)) return true;
    }
    return false;
  };
  size_t i = 0;
#ifdef NORVA_ATOM_AVX2
  if (mitAvx2() && bloeckeAvx2(p, n, bits_.data(), bitsLog_, &i, pruefe)) return true;
#endif
  for (; i + 4 <= n; ++i) {
    if (vorfilter::test(bits_, vorfilter::schluessel4(p + i, bitsLog_)) && pruefe(i)) return true;
  }
  // A three-byte atom can also end the text, where no fourth byte follows.
  if (n >= 3) {
    for (int a : kurz_) {
      if (gleichKlein(p + n - 3, atome_[static_cast<size_t>(a)]) && melde(a)) return true;
    }
  }
  return false;
}

}  // namespace norva::engine::regeln
