/*
 * Builds, on first use, one shared table of named RE2 patterns from a gzip-compressed JSON object
 * that is linked into the program. String values that compile are kept, and an unknown name
 * resolves to a pattern that cannot match. Utf8Text gives the regexes text of the same length in
 * which each invalid UTF-8 byte is replaced by one byte. Passt, Zaehle and MusterGruppe all match
 * against that text. MusterGruppe puts up to 64 named patterns into one RE2::Set and falls back to
 * one match per pattern when the set is unusable.
 */
#include "agent/engine/muster.h"

#include <zlib.h>

#include <cstring>

#include <map>
#include <memory>

#include "agent/basis/json.h"

namespace norva::engine {
// Generated at build time from muster.json (see CMakeLists.txt).
extern const unsigned char kMusterGz[];
extern const size_t kMusterGzLaenge;
}  // namespace norva::engine

namespace norva::engine {
namespace {

// Inflates the gzip-compressed table; what was inflated before an error.
std::string entpacke(const unsigned char* daten, size_t laenge) {
  std::string aus;
  z_stream z{};
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer. If init fails, the empty result
  // leaves the table empty.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return aus;
  z.next_in = const_cast<unsigned char*>(daten);
  z.avail_in = static_cast<uInt>(laenge);
  unsigned char puffer[16384];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = puffer;
    z.avail_out = sizeof puffer;
    r = inflate(&z, Z_NO_FLUSH);
    // Z_STREAM_END still appends its last chunk before the loop stops. Any error stops the loop
    // before appending, so only earlier output is kept.
    if (r != Z_OK && r != Z_STREAM_END) break;
    aus.append(reinterpret_cast<char*>(puffer), sizeof puffer - z.avail_out);
  }
  inflateEnd(&z);
  return aus;
}

RE2::Options optionen() {
  RE2::Options o;
  // Patterns that fail to compile are dropped quietly through ok() below, not logged.
  o.set_log_errors(false);
  return o;
}

struct tabelle {
  std::map<std::string, std::unique_ptr<RE2>, std::less<>> muster;
  // \b and \B cannot both hold at one position, so this never matches. It is what unknown names
  // get.
  RE2 nie{"\\b\\B", optionen()};

  tabelle() {
    const std::string json =
        entpacke(kMusterGz, kMusterGzLaenge);
    basis::Json j = basis::Json::parse(json, nullptr, false);
    // A parse failure or a top level that is not an object leaves the table empty.
    if (!j.is_object()) return;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!it.value().is_string()) continue;
      auto re = std::make_unique<RE2>(it.value().get<std::string>(), optionen());
      if (re->ok()) muster.emplace(it.key(), std::move(re));
    }
  }
};

const tabelle& dieTabelle() {
  // The function-local static is built once, on first call, and its initialisation is thread-safe.
  static const tabelle t;
  return t;
}

// Length of the valid UTF-8 sequence at `p` (n bytes left), 0 if invalid.
size_t utf8Laenge(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  auto folge = [&](size_t i, unsigned char lo, unsigned char hi) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return folge(1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    // These bounds reject overlong forms (E0 80..9F) and surrogates (ED A0..BF). For
    // "\xed\xa0\x80", ED fails here, and A0 and 80 are lone continuation bytes, so all three
    // become replacement bytes.
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return folge(1, lo, hi) && folge(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    // F0 needs at least 90 to avoid overlong forms, and F4 at most 8F to stay at or below
    // U+10FFFF.
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return folge(1, lo, hi) && folge(2, 0x80, 0xBF) && folge(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

const RE2& Muster(std::string_view name) {
  const tabelle& t = dieTabelle();
  auto it = t.muster.find(name);
  return it == t.muster.end() ? t.nie : *it->second;
}

MusterGruppe::MusterGruppe(std::initializer_list<std::string_view> namen) {
  const tabelle& t = dieTabelle();
  RE2::Options o = optionen();
  // The combined automaton needs more room than a single pattern.
  o.set_max_mem(int64_t{32} << 20);
  auto satz = std::make_unique<RE2::Set>(o, RE2::UNANCHORED);
  bool ok = true;
  for (std::string_view name : namen) {
    auto it = t.muster.find(name);
    const RE2* re = it == t.muster.end() ? nullptr : it->second.get();
    // muster_ gets an entry for every name, missing ones too, so a bit index always equals the
    // name's position. For example, {a, missing, b} gives platz_ {0, 2}.
    const int i = static_cast<int>(muster_.size());
    muster_.push_back(re);
    if (re == nullptr || i >= 64) continue;
    // A failed Add marks the whole set unusable, so Passende uses the per-pattern loop.
    if (satz->Add(re->pattern(), nullptr) < 0) {
      ok = false;
      continue;
    }
    platz_.push_back(i);
  }
  // If Compile fails, for example over the 32 MiB limit, satz_ stays null.
  if (ok && satz->Compile()) satz_ = std::move(satz);
}

uint64_t MusterGruppe::Passende(const Utf8Text& text) const {
  uint64_t bits = 0;
  if (satz_) {
    const std::string_view s = text.sicht();
    std::vector<int> treffer;
    RE2::Set::ErrorInfo fehler{};
    const bool eins = satz_->Match(re2::StringPiece(s.data(), s.size()), &treffer, &fehler);
    // A match, or no match without error, is final. A Match error falls through to the per-pattern
    // loop.
    if (eins || fehler.kind == RE2::Set::kNoError) {
      for (int k : treffer) {
        if (k >= 0 && static_cast<size_t>(k) < platz_.size()) bits |= uint64_t{1} << platz_[static_cast<size_t>(k)];
      }
      return bits;
    }
  }
  for (size_t i = 0; i < muster_.size() && i < 64; ++i) {
    if (muster_[i] != nullptr && Passt(*muster_[i], text)) bits |= uint64_t{1} << i;
  }
  return bits;
}

Utf8Text::Utf8Text(std::string_view roh) : sicht_(roh) {
  const auto* p = reinterpret_cast<const unsigned char*>(roh.data());
  const size_t n = roh.size();
  size_t i = 0;
  while (i < n) {
    // Plain ASCII eight bytes at a time.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The high bit of every byte is clear, so all eight bytes are ASCII. memcpy reads them
      // without an alignment requirement.
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t l = utf8Laenge(p + i, n - i);
    if (l == 0) break;
    i += l;
  }
  // All bytes are valid, so the view stays on the caller's bytes and nothing is copied.
  if (i == n) return;
  kopie_.assign(roh);
  while (i < n) {
    const size_t l = utf8Laenge(p + i, n - i);
    if (l == 0) {
      // Replacing one byte at a time keeps the length and offsets. A truncated "\xe2\x82" at the
      // end becomes two replacement bytes.
      kopie_[i] = kErsatzByte;
      i += 1;
    } else {
      i += l;
    }
  }
  sicht_ = kopie_;
}

bool Passt(const RE2& re, const Utf8Text& text) {
  const std::string_view s = text.sicht();
  return re.Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, nullptr, 0);
}

bool Passt(const RE2& re, std::string_view roh) {
  const Utf8Text t(roh);
  return Passt(re, t);
}

// The match lengths are added to *laenge without resetting it, so the caller starts it at zero.
int Zaehle(const RE2& re, const Utf8Text& text, int grenze, int64_t* laenge) {
  const std::string_view s = text.sicht();
  size_t pos = 0;
  int anzahl = 0;
  while (anzahl < grenze && pos <= s.size()) {
    re2::StringPiece m;
    if (!re.Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), RE2::UNANCHORED, &m, 1)) break;
    ++anzahl;
    if (laenge) *laenge += static_cast<int64_t>(m.size());
    const size_t ende = static_cast<size_t>(m.data() - s.data()) + m.size();
    // After an empty match the search moves one byte on, or it would find the same empty match
    // forever. pos <= size still allows an empty match at the very end.
    pos = m.empty() ? ende + 1 : ende;
  }
  return anzahl;
}

}  // namespace norva::engine
