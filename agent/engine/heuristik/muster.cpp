/*
 * Loads a gzip-compressed JSON table of named regular expressions once, compiles each one that is
 * valid, and hands them out by name, with a pattern that never matches for unknown names.
 * MusterGruppe compiles up to 64 named patterns into one RE2::Set and returns a bitmask of those
 * that match a text. An optional pre-check, built from FilteredRE2 atoms and per-pattern
 * conditions, can prove that no pattern matches before any matching is done. Utf8Text makes a copy
 * of the input only when it holds invalid UTF-8, replacing each bad byte, and Passt and Zaehle
 * match against that view.
 */
#include "agent/engine/heuristik/muster.h"

#include <re2/filtered_re2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <map>
#include <memory>

#include "agent/basis/json.h"
#include "agent/engine/regeln/atomsuche.h"

namespace norva::engine::heuristik {

using regeln::AtomSuche;

// Generated at build time from muster.json (see CMakeLists.txt).
extern const unsigned char kMusterGz[];
extern const size_t kMusterGzLaenge;
}  // namespace norva::engine::heuristik

namespace norva::engine::heuristik {
namespace {

// Inflates the gzip-compressed table; what was inflated before an error.
std::string entpacke(const unsigned char* daten, size_t laenge) {
  std::string aus;
  z_stream z{};
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer, not a bare zlib stream; if setup
  // fails the result is empty.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return aus;
  z.next_in = const_cast<unsigned char*>(daten);
  z.avail_in = static_cast<uInt>(laenge);
  unsigned char puffer[16384];
  int r = Z_OK;
  // Z_STREAM_END appends its last chunk and then ends the loop; any other code stops it without
  // appending.
  while (r == Z_OK) {
    z.next_out = puffer;
    z.avail_out = sizeof puffer;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) break;
    aus.append(reinterpret_cast<char*>(puffer), sizeof puffer - z.avail_out);
  }
  inflateEnd(&z);
  return aus;
}

RE2::Options optionen() {
  RE2::Options o;
  // Invalid patterns are dropped through ok() instead of being logged.
  o.set_log_errors(false);
  return o;
}

struct tabelle {
  std::map<std::string, std::unique_ptr<RE2>, std::less<>> muster;
  // \b and \B cannot both hold at one position, so this never matches; Muster returns it for
  // unknown names.
  RE2 nie{"\\b\\B", optionen()};

  tabelle() {
    const std::string json =
        entpacke(kMusterGz, kMusterGzLaenge);
    basis::Json j = basis::Json::parse(json, nullptr, false);
    // Anything but a JSON object leaves the table empty, so every lookup gets nie.
    if (!j.is_object()) return;
    for (auto it = j.begin(); it != j.end(); ++it) {
      // Non-string values and patterns that fail to compile are skipped without notice.
      if (!it.value().is_string()) continue;
      auto re = std::make_unique<RE2>(it.value().get<std::string>(), optionen());
      if (re->ok()) muster.emplace(it.key(), std::move(re));
    }
  }
};

const tabelle& dieTabelle() {
  // The table is built once, on first use.
  static const tabelle t;
  return t;
}

// Length of the valid UTF-8 sequence at `p` (n bytes left), 0 if invalid.
size_t utf8Laenge(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  auto folge = [&](size_t i, unsigned char lo, unsigned char hi) {
    // The i < n test makes a sequence cut off by the end of the text count as invalid.
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return folge(1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return folge(1, lo, hi) && folge(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return folge(1, lo, hi) && folge(2, 0x80, 0xBF) && folge(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

// std::less<> lets the map be searched with a string_view without building a string.
const RE2& Muster(std::string_view name) {
  const tabelle& t = dieTabelle();
  auto it = t.muster.find(name);
  return it == t.muster.end() ? t.nie : *it->second;
}

// Necessary conditions of patterns that have no atoms: a text for which
// the condition is false cannot match the pattern.
struct bedingtesMuster {
  std::string_view name;
  bool (*moeglich)(std::string_view);
};
// A text without a run of 400 base64 characters cannot match reB64Block.
constexpr bedingtesMuster kBedingt[] = {
    {"reB64Block", [](std::string_view s) { return Base64Lauf(s, 400); }},
};

struct MusterGruppe::vorpruefung {
  // The argument is FilteredRE2's minimum atom length.
  re2::FilteredRE2 filter{3};
  std::unique_ptr<AtomSuche> suche;
  // By filter id: the pattern has no atoms and passes through its condition.
  std::vector<bool (*)(std::string_view)> bedingung;

  // True when no pattern of the group can match `s`.
  bool keines(std::string_view s) const {
    // If either byte sequence occurs, the pre-check answers false at once and leaves the decision
    // to full matching.
    if (s.find("\xC5\xBF") != std::string_view::npos || s.find("\xE2\x84\xAA") != std::string_view::npos) {
      return false;
    }
    std::vector<int> gefunden, moeglich;
    // The callback returns true once a pattern without a condition is possible given the atoms
    // seen so far; a true result from Suche sends the text on to full matching.
    const bool offen = suche->Suche(s, [&](int atom) {
      gefunden.push_back(atom);
      filter.AllPotentials(gefunden, &moeglich);
      return std::any_of(moeglich.begin(), moeglich.end(),
                         [&](int id) { return bedingung[static_cast<size_t>(id)] == nullptr; });
    });
    if (offen) return false;
    // Patterns without atoms are judged only by their conditions, which run once per text.
    for (auto* b : bedingung) {
      if (b != nullptr && b(s)) return false;
    }
    return true;
  }
};

MusterGruppe::~MusterGruppe() = default;

bool Base64Lauf(std::string_view s, size_t laenge) {
  // An empty run is always present.
  if (laenge == 0) return true;
  static const auto klasse = [] {
    std::array<bool, 256> k{};
    for (int c = 0; c < 256; ++c) {
      k[static_cast<size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    }
    return k;
  }();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Every byte in [anfang, …) could still begin a long enough run. The
  // bytes from the end of the candidate run backwards are looked at until
  // one is outside the class; a run must begin after it.
  size_t anfang = 0;
  // A byte outside the class rules out every start at or before it. Example, laenge 4 and
  // "ab!cdef": k falls from 4 to 3 at '!', then from 7 back to 3, which equals anfang, so the
  // result is true.
  while (anfang <= n && laenge <= n - anfang) {
    size_t k = anfang + laenge;
    while (k > anfang && klasse[p[k - 1]]) --k;
    if (k == anfang) return true;
    anfang = k;
  }
  return false;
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
    const int i = static_cast<int>(muster_.size());
    muster_.push_back(re);
    // Unknown names keep a nullptr slot, so bit positions follow the order of namen; only the
    // first 64 go into the set.
    if (re == nullptr || i >= 64) continue;
    // Skipped names leave gaps, so platz_ maps a set index back to a name position. A failed Add
    // or Compile leaves satz_ null, and Passende then matches each pattern on its own.
    if (satz->Add(re->pattern(), nullptr) < 0) {
      ok = false;
      continue;
    }
    platz_.push_back(i);
  }
  if (ok && satz->Compile()) satz_ = std::move(satz);

  // The pre-check, when every pattern has atoms or a condition.
  auto vor = std::make_unique<vorpruefung>();
  std::vector<bool (*)(std::string_view)> bedingungNachName;
  for (std::string_view name : namen) {
    bool (*b)(std::string_view) = nullptr;
    // bedingungNachName is indexed like namen, and a later matching entry wins.
    for (const bedingtesMuster& m : kBedingt) {
      if (m.name == name) b = m.moeglich;
    }
    bedingungNachName.push_back(b);
  }
  std::vector<int> nameVonId;
  for (size_t i = 0; i < muster_.size(); ++i) {
    if (muster_[i] == nullptr) continue;
    int id = -1;
    // Any failure here returns early, which leaves vor_ null. Ids must be dense so that nameVonId
    // can map them back.
    if (vor->filter.Add(muster_[i]->pattern(), muster_[i]->options(), &id) != RE2::NoError) return;
    if (id != static_cast<int>(nameVonId.size())) return;
    nameVonId.push_back(static_cast<int>(i));
  }
  if (nameVonId.empty()) return;
  std::vector<std::string> atome;
  vor->filter.Compile(&atome);
  vor->suche = std::make_unique<AtomSuche>(std::move(atome));
  if (!vor->suche->ok()) return;
  vor->bedingung.assign(nameVonId.size(), nullptr);
  std::vector<int> ohneAtome;
  // With no atoms, AllPotentials yields the patterns that need none; each of them must have a
  // condition, or the pre-check is dropped.
  vor->filter.AllPotentials({}, &ohneAtome);
  for (int id : ohneAtome) {
    if (id < 0 || static_cast<size_t>(id) >= nameVonId.size()) return;
    auto* b = bedingungNachName[static_cast<size_t>(nameVonId[static_cast<size_t>(id)])];
    if (b == nullptr) return;
    vor->bedingung[static_cast<size_t>(id)] = b;
  }
  vor_ = std::move(vor);
}

uint64_t MusterGruppe::Passende(const Utf8Text& text) const {
  if (vor_ && vor_->keines(text.sicht())) return 0;
  uint64_t bits = 0;
  if (satz_) {
    const std::string_view s = text.sicht();
    std::vector<int> treffer;
    RE2::Set::ErrorInfo fehler{};
    // Match returns false both for no match and for an error, so fehler.kind tells them apart; an
    // error falls through to the loop below.
    const bool eins = satz_->Match(re2::StringPiece(s.data(), s.size()), &treffer, &fehler);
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

// Valid input is not copied.
Utf8Text::Utf8Text(std::string_view roh) : sicht_(roh) {
  const auto* p = reinterpret_cast<const unsigned char*>(roh.data());
  const size_t n = roh.size();
  size_t i = 0;
  while (i < n) {
    // Plain ASCII eight bytes at a time.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // No high bit set in the eight bytes means all of them are ASCII; memcpy avoids an unaligned
      // read.
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t l = utf8Laenge(p + i, n - i);
    // i stops at the first invalid byte, and the repair below starts there because every byte
    // before it is valid.
    if (l == 0) break;
    i += l;
  }
  if (i == n) return;
  kopie_.assign(roh);
  while (i < n) {
    const size_t l = utf8Laenge(p + i, n - i);
    if (l == 0) {
      // One byte is replaced at a time and the scan then resyncs; the length does not change, so
      // offsets in the view match those in roh.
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

// Each call scans roh again; keeping a Utf8Text avoids repeating that work.
bool Passt(const RE2& re, std::string_view roh) {
  const Utf8Text t(roh);
  return Passt(re, t);
}

// Counts up to grenze non-overlapping matches and adds their lengths to *laenge when it is given,
// without resetting it first.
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
    // After an empty match it steps one byte ahead so the loop cannot stall. For "x*" on "ab"
    // there are empty matches at 0, 1 and 2, then pos becomes 3 and the loop ends with 3.
    pos = m.empty() ? ende + 1 : ende;
  }
  return anzahl;
}

}  // namespace norva::engine::heuristik
