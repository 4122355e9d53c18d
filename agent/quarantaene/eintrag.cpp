/*
 * Writes a quarantine description as JSON and reads one back strictly. `AlsJson` writes the keys
 * in fixed order and adds "pfad_roh", the Base64 of `Ziel()`, whenever raw bytes were kept or
 * `Pfad` fails `GueltigesUtf8`. `AusJson` reads each key through readers that return false on a
 * wrong type or range, and `falsch` turns each such failure into an error naming the key. Missing
 * or null keys keep the defaults of `Eintrag`.
 */
#include "agent/quarantaene/eintrag.h"

#include <limits>

#include "agent/basis/krypto.h"

namespace norva::quarantaene {

using basis::Fehler;
using basis::Json;
using basis::Resultat;

// The lead byte gives the count of following bytes, its payload bits and the smallest code point
// allowed for that length. For "\xc0\xaf" the count is 1 and cp becomes 0x2F, below 0x80, so it is
// refused as overlong.
bool GueltigesUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t folge = 0;
    uint32_t cp = 0, mindestens = 0;
    if ((b & 0xE0) == 0xC0) {
      folge = 1, cp = b & 0x1F, mindestens = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      folge = 2, cp = b & 0x0F, mindestens = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      folge = 3, cp = b & 0x07, mindestens = 0x10000;
    } else {
      // A continuation byte or 0xF8 to 0xFF in lead position is refused.
      return false;
    }
    // Compares against the bytes left after the lead, so nothing overflows; a lone "\xc3" has 0
    // left and needs 1.
    if (folge > s.size() - i - 1) return false;
    for (size_t k = 1; k <= folge; ++k) {
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are what a JSON
    // writer replaces too.
    if (cp < mindestens || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += folge + 1;
  }
  return true;
}

Json Eintrag::AlsJson() const {
  Json j = Json::object();
  j["id"] = ID;
  j["pfad"] = Pfad;
  // With `PfadRoh` empty but `Pfad` not UTF-8, `Ziel()` returns `Pfad`, so the Base64 holds
  // `Pfad`'s own bytes.
  if (!PfadRoh.empty() || !GueltigesUtf8(Pfad)) j["pfad_roh"] = basis::Base64(Ziel());
  j["sha256"] = SHA256;
  j["groesse"] = Groesse;
  j["modus"] = Modus;
  j["uid"] = UID;
  j["gid"] = GID;
  j["erkennung"] = Erkennung.AlsJson();
  // Written with fractions, so 14:03:07.5 comes back equal after a round trip.
  j["zeit"] = basis::Rfc3339Nano(Zeit);
  return j;
}

namespace {

// Both years lie inside the span that 64-bit nanoseconds can hold.
constexpr int kFruehestesJahr = 1900;
constexpr int kSpaetestesJahr = 2200;

// The four leading digits of an RFC 3339 text, -1 if there are none.
int jahrVon(std::string_view s) {
  // "gestern" gives -1 at 'g', which is below `kFruehestesJahr` and so refused.
  if (s.size() < 4) return -1;
  int j = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    j = j * 10 + (s[i] - '0');
  }
  return j;
}

Fehler falsch(const char* schluessel) {
  return Fehler::Neu(std::string("quarantäne: Beschreibung: falscher Wert für \"") + schluessel + "\"");
}

// Reads member `k` into `ziel` if present; false on a wrong type or range.
bool text(const Json& j, const char* k, std::string& ziel) {
  const Json* m = basis::Mitglied(j, k);
  // Absent or null counts as success and keeps the default.
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_string()) return false;
  ziel = m->get<std::string>();
  return true;
}

template <typename T>
bool ganz(const Json& j, const char* k, T& ziel) {
  const Json* m = basis::Mitglied(j, k);
  if (m == nullptr || m->is_null()) return true;
  // Examples: "groesse" 18446744073709551615 is above the int64_t maximum and fails; "modus"
  // 4294967296 is one above the uint32_t maximum and fails.
  if (m->is_number_unsigned()) {
    const auto v = m->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    ziel = static_cast<T>(v);
    return true;
  }
  if (m->is_number_integer()) {
    const auto v = m->get<int64_t>();
    // -1 for the unsigned `Modus` fails here.
    if (v < 0 && !std::numeric_limits<T>::is_signed) return false;
    // Compiled only for signed T, where the minimum fits in int64_t.
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
    }
    ziel = static_cast<T>(v);
    return true;
  }
  // Booleans, floats such as 1.5 and strings end here.
  return false;
}

}  // namespace

Resultat<Eintrag> Eintrag::AusJson(const Json& j) {
  if (!j.is_object()) return Fehler::Neu("quarantäne: Beschreibung ist kein JSON-Objekt");
  Eintrag e;
  if (!text(j, "id", e.ID)) return falsch("id");
  if (!text(j, "pfad", e.Pfad)) return falsch("pfad");
  std::string roh;
  if (!text(j, "pfad_roh", roh)) return falsch("pfad_roh");
  // An absent or empty "pfad_roh" leaves `PfadRoh` empty, so `Ziel()` falls back to `Pfad`.
  if (!roh.empty()) {
    auto b = basis::AusBase64(roh);
    if (!b) return falsch("pfad_roh");
    e.PfadRoh = std::move(*b);
  }
  if (!text(j, "sha256", e.SHA256)) return falsch("sha256");
  if (!ganz(j, "groesse", e.Groesse)) return falsch("groesse");
  if (!ganz(j, "modus", e.Modus)) return falsch("modus");
  if (!ganz(j, "uid", e.UID)) return falsch("uid");
  if (!ganz(j, "gid", e.GID)) return falsch("gid");
  // A null "erkennung" keeps the default detection.
  if (const Json* m = basis::Mitglied(j, "erkennung"); m != nullptr && !m->is_null()) {
    auto erk = engine::Erkennung::AusJson(*m);
    if (!erk) return falsch("erkennung");
    e.Erkennung = std::move(*erk);
  }
  std::string zeit;
  if (!text(j, "zeit", zeit)) return falsch("zeit");
  // An empty or absent "zeit" keeps the default `Zeit`.
  if (!zeit.empty()) {
    // A point in time is nanoseconds in 64 bits (years 1678 to 2262); the
    // parser does not guard the conversion, so the year is checked first.
    const int jahr = jahrVon(zeit);
    // "4053-01-01…" gives 4053 and "1066-10-14…" gives 1066; both fail before the parser sees
    // them.
    if (jahr < kFruehestesJahr || jahr > kSpaetestesJahr) return falsch("zeit");
    auto t = basis::ParseRfc3339(zeit);
    if (!t) return falsch("zeit");
    e.Zeit = *t;
  }
  return e;
}

}  // namespace norva::quarantaene
