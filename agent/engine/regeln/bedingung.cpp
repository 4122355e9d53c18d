/*
 * Reads JSON condition nodes into Bedingung records, compiles them into bedK trees whose pattern
 * references become rule-set pattern numbers, and evaluates those trees against per-pattern hit
 * counts, the file size, its type and its header bytes. BedingungAusJson checks only JSON shapes.
 * kompiliereBed enforces one entry per node, resolves references through one musterTabelle whose
 * work budget spans the whole tree, and checks counts and offsets. wahr and brauchtMuster read
 * only the compiled tree, and sammleMuster lists the pattern numbers it references.
 */
#include "agent/engine/regeln/bedingung.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "agent/basis/format.h"
#include "agent/basis/text.h"
#include "agent/engine/regeln/jsonfeld.h"

namespace norva::engine::regeln {

using formate::kKopfGroesse;
using formate::kTypAnzahl;
using formate::Typ;
using formate::TypName;

namespace {

using basis::Fehler;
using basis::Json;
using basis::Resultat;

// Reads one integer test object. A non-object is an error, and the first field that fails ends the
// read with that field's error.
Resultat<IntPruefung> intAusJson(const Json& j, std::string_view name) {
  if (!j.is_object()) return jsonfeld::falsch(name, "Objekt");
  IntPruefung p;
  if (auto s = jsonfeld::Int(j, "offset", p.Offset); !s) return s.fehler();
  if (auto s = jsonfeld::Int(j, "wert", p.Wert); !s) return s.fehler();
  if (auto s = jsonfeld::Bool(j, "be", p.BE); !s) return s.fehler();
  return p;
}

// Reads a whole number as the rule tooling writes it: optional sign, then
// 0x/0o/0b prefixes or a leading 0 for octal; text after the number is
// ignored. Nothing on no digits or overflow.
std::optional<int64_t> liesZahl(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  int basisZahl = 10;
  // A prefix is taken only when a character follows the 0. So "0x" gives base 16 with no digits
  // after it, and the result is nothing.
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    basisZahl = 16;
    i += 2;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'o' || s[i + 1] == 'O')) {
    basisZahl = 8;
    i += 2;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'b' || s[i + 1] == 'B')) {
    basisZahl = 2;
    i += 2;
  } else if (i < s.size() && s[i] == '0') {
    basisZahl = 8;
  }
  uint64_t v = 0;
  size_t ziffern = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // A digit that is valid in hex but not in the base ends the number like trailing text, so
    // "12a" in base 10 reads 12.
    if (d >= basisZahl) break;
    // v is kept at or below 2^63, the magnitude of INT64_MIN. The check before multiplying keeps
    // v*base inside uint64, and the check after catches a digit that pushes v past 2^63.
    if (v > (uint64_t{1} << 63) / static_cast<uint64_t>(basisZahl)) return std::nullopt;
    v = v * static_cast<uint64_t>(basisZahl) + static_cast<uint64_t>(d);
    if (v > (uint64_t{1} << 63)) return std::nullopt;
    ++ziffern;
  }
  if (ziffern == 0) return std::nullopt;
  // 2^63 is allowed only when negated, where it gives INT64_MIN, as in "-0x8000000000000000".
  if (!neg && v > (uint64_t{1} << 63) - 1) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Scans every type number for one whose TypName equals name exactly. t is written only when a
// match is found.
bool istTypName(std::string_view name, Typ& t) {
  for (int i = 0; i < kTypAnzahl; ++i) {
    if (TypName(static_cast<uint8_t>(i)) == name) {
      t = static_cast<Typ>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// Checks only JSON shapes and recurses with tiefe + 1 into each list element and into "nicht".
// Whether a node carries exactly one entry is checked later, by kompiliere.
Resultat<Bedingung> BedingungAusJson(const Json& j, int tiefe) {
  if (tiefe > kMaxBedTiefe) return Fehler::Neu("bedingung: zu tief verschachtelt");
  if (!j.is_object()) return jsonfeld::falsch("bedingung", "Objekt");
  Bedingung b;
  auto liste = [&](std::string_view name, std::optional<std::vector<Bedingung>>& ziel) -> basis::Status {
    const Json* m = basis::Mitglied(j, name);
    // An absent or null list leaves the optional empty. An empty array instead becomes an empty
    // list, which kompiliere refuses.
    if (!m || m->is_null()) return {};
    if (!m->is_array()) return jsonfeld::falsch(name, "Liste");
    std::vector<Bedingung> v;
    for (const Json& k : *m) {
      auto r = BedingungAusJson(k, tiefe + 1);
      if (!r.ok()) return r.fehler();
      v.push_back(std::move(r).wert());
    }
    ziel = std::move(v);
    return {};
  };
  if (auto s = liste("und", b.Und); !s) return s.fehler();
  if (auto s = liste("oder", b.Oder); !s) return s.fehler();
  if (const Json* m = basis::Mitglied(j, "nicht"); m && !m->is_null()) {
    auto r = BedingungAusJson(*m, tiefe + 1);
    if (!r.ok()) return r.fehler();
    // The negated node is held through a pointer because a Bedingung cannot contain a Bedingung by
    // value.
    b.Nicht = std::make_shared<const Bedingung>(std::move(r).wert());
  }
  {
    std::string t;
    bool da = false;
    if (auto s = jsonfeld::Text(j, "muster", t, &da); !s) return s.fehler();
    if (da) b.Muster = t;
  }
  if (const Json* m = basis::Mitglied(j, "anzahl"); m && !m->is_null()) {
    if (!m->is_object()) return jsonfeld::falsch("anzahl", "Objekt");
    AnzahlJSON a;
    // mindestens is kept as JSON text, so 2, "2", "alle" and null all pass here. kompiliere
    // interprets the text and strips the quotes that a string's text carries.
    if (const Json* mi = basis::Mitglied(*m, "mindestens"); mi) {
      // Lists and objects are never a count; their text is not needed.
      a.Mindestens = mi->is_array() ? "[…]" : mi->is_object() ? "{…}" : mi->dump();
    }
    if (const Json* von = basis::Mitglied(*m, "von"); von && !von->is_null()) {
      if (!von->is_array()) return jsonfeld::falsch("von", "Liste");
      for (const Json& r : *von) {
        if (!r.is_string()) return jsonfeld::falsch("von", "Liste von Texten");
        a.Von.push_back(r.get<std::string>());
      }
    }
    b.Anzahl = std::move(a);
  }
  if (const Json* m = basis::Mitglied(j, "treffer"); m && !m->is_null()) {
    if (!m->is_object()) return jsonfeld::falsch("treffer", "Objekt");
    TrefferJSON t;
    if (auto s = jsonfeld::Text(*m, "muster", t.Muster); !s) return s.fehler();
    if (auto s = jsonfeld::Int(*m, "mindestens", t.Mindestens); !s) return s.fehler();
    b.Treffer = std::move(t);
  }
  {
    int64_t v = 0;
    bool da = false;
    if (auto s = jsonfeld::Int(j, "groesse_max", v, &da); !s) return s.fehler();
    if (da) b.GroesseMax = v;
    da = false;
    if (auto s = jsonfeld::Int(j, "groesse_min", v, &da); !s) return s.fehler();
    if (da) b.GroesseMin = v;
    std::string t;
    da = false;
    if (auto s = jsonfeld::Text(j, "magic", t, &da); !s) return s.fehler();
    if (da) b.Magic = t;
  }
  // The three integer tests share one reader. Setting more than one of them is refused at compile
  // time through the count of entries.
  const std::array<std::pair<const char*, std::optional<IntPruefung>*>, 3> ints = {
      {{"u8", &b.U8}, {"u16", &b.U16}, {"u32", &b.U32}}};
  for (auto& [name, ziel] : ints) {
    const Json* m = basis::Mitglied(j, name);
    if (!m || m->is_null()) continue;
    auto r = intAusJson(*m, name);
    if (!r.ok()) return r.fehler();
    *ziel = *r;
  }
  return b;
}

// The all-pattern forms return every index in order, even when ids is empty. A prefix form with no
// match is an error. For example, with ids {"a1","a2","b"}, "a*" gives {0,1}. An exact reference
// gives the index of the first equal identifier.
Resultat<std::vector<int32_t>> loeseAuf(std::string_view ref, const std::vector<std::string>& ids) {
  std::vector<int32_t> out;
  if (ref.empty() || ref == "$*" || ref == "*" || ref == "them") {
    for (size_t i = 0; i < ids.size(); ++i) out.push_back(static_cast<int32_t>(i));
    return out;
  }
  if (ref.back() == '*') {
    std::string_view prefix = ref.substr(0, ref.size() - 1);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (basis::BeginntMit(ids[i], prefix)) out.push_back(static_cast<int32_t>(i));
    }
    if (out.empty()) return Fehler::Neu(basis::Format("keine Muster für %s", ref));
    return out;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == ref) {
      out.push_back(static_cast<int32_t>(i));
      return out;
    }
  }
  return Fehler::Neu(basis::Format("unbekanntes Muster %s", ref));
}

namespace {

// The rule's pattern identifiers with an index, and a budget of work on
// references so that a hostile condition cannot take quadratic time.
struct musterTabelle {
  // The index keys view the strings of ids, so ids must stay alive and unchanged while the table
  // is in use.
  const std::vector<std::string>& ids;
  std::unordered_map<std::string_view, int32_t> index;
  // The budget is shared by every reference of one condition tree. An exact reference costs 1 and
  // any other form costs ids.size() + 1. For example, 1,000 wildcard references over 1,000
  // patterns cost 1,001,000 and exhaust it.
  int64_t budget = 1000000;
};

// Charges the budget before resolving. The wildcard forms use loeseAuf's linear scan, and exact
// identifiers use the hash index.
Resultat<std::vector<int32_t>> loese(std::string_view ref, musterTabelle& t) {
  const bool exakt = !(ref.empty() || ref == "$*" || ref == "*" || ref == "them" || ref.back() == '*');
  t.budget -= exakt ? 1 : static_cast<int64_t>(t.ids.size()) + 1;
  if (t.budget < 0) return Fehler::Neu("Bedingung zu groß");
  if (!exakt) return loeseAuf(ref, t.ids);
  auto it = t.index.find(ref);
  if (it == t.index.end()) return Fehler::Neu(basis::Format("unbekanntes Muster %s", ref));
  return std::vector<int32_t>{it->second};
}

Resultat<bedK> kompiliere(const Bedingung& b, musterTabelle& t, int32_t basisNr) {
  const std::vector<std::string>& ids = t.ids;
  // Counts the entries set on the node; any count other than 1 is an error. A node with both
  // "muster" and "groesse_max" gives 2.
  const int angaben = b.Und.has_value() + b.Oder.has_value() + (b.Nicht != nullptr) + b.Muster.has_value() +
                      b.Anzahl.has_value() + b.Treffer.has_value() + b.GroesseMax.has_value() +
                      b.GroesseMin.has_value() + b.Magic.has_value() + b.U8.has_value() + b.U16.has_value() +
                      b.U32.has_value();
  if (angaben != 1) return Fehler::Neu(basis::Format("Bedingungsknoten mit %d Angaben", angaben));
  bedK k;
  // Turns rule-local indices into rule-set pattern numbers by adding basisNr.
  auto global = [&](const std::vector<int32_t>& lokal) {
    for (int32_t i : lokal) k.muster.push_back(basisNr + i);
  };
  if (b.Und || b.Oder) {
    const auto& liste = b.Und ? *b.Und : *b.Oder;
    k.art = b.Und ? bedK::Und : bedK::Oder;
    if (liste.empty()) return Fehler::Neu("leere Liste");
    for (const Bedingung& kind : liste) {
      // The children use the same table, so the budget bounds the whole condition and not each
      // node alone.
      auto r = kompiliere(kind, t, basisNr);
      if (!r.ok()) return r.fehler();
      k.kinder.push_back(std::move(r).wert());
    }
  } else if (b.Nicht) {
    k.art = bedK::Nicht;
    auto r = kompiliere(*b.Nicht, t, basisNr);
    if (!r.ok()) return r.fehler();
    k.kinder.push_back(std::move(r).wert());
  } else if (b.Muster) {
    auto r = loese(*b.Muster, t);
    if (!r.ok()) return r.fehler();
    // A single reference becomes "at least 1 of the resolved patterns". With "*" that means any
    // pattern of the rule.
    k.art = bedK::Mindestens;
    k.n = 1;
    global(*r);
  } else if (b.Anzahl) {
    k.art = bedK::Mindestens;
    std::vector<int32_t> lokal;
    // Charges ids.size() + 1 up front for the drin marks, on top of what each reference then
    // costs.
    t.budget -= static_cast<int64_t>(ids.size()) + 1;
    if (t.budget < 0) return Fehler::Neu("Bedingung zu groß");
    std::vector<bool> drin(ids.size(), false);
    // Merges the references in first-seen order without duplicates. "a*" together with "a1" counts
    // a1 once, and n is checked against this distinct count.
    auto dazu = [&](const std::vector<int32_t>& v) {
      for (int32_t i : v) {
        if (!drin[static_cast<size_t>(i)]) {
          drin[static_cast<size_t>(i)] = true;
          lokal.push_back(i);
        }
      }
    };
    if (b.Anzahl->Von.empty()) {
      auto alle = loese("", t);
      if (!alle.ok()) return alle.fehler();
      dazu(*alle);
    } else {
      for (const std::string& ref : b.Anzahl->Von) {
        auto r = loese(ref, t);
        if (!r.ok()) return r.fehler();
        dazu(*r);
      }
    }
    // From here on, t names the trimmed count text rather than the table. The table is not needed
    // below.
    std::string_view t = basis::Trimme(b.Anzahl->Mindestens);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    int64_t n;
    // An absent mindestens, null, or the words "eins" and "any" mean at least one. "alle" and
    // "all" mean every distinct referenced pattern.
    if (t.empty() || t == "eins" || t == "any" || t == "null") {
      n = 1;
    } else if (t == "alle" || t == "all") {
      n = static_cast<int64_t>(lokal.size());
    } else if (auto z = liesZahl(t)) {
      n = *z;
    } else {
      return Fehler::Neu(basis::Format("mindestens %q", t));
    }
    // A count above the number of patterns could never hold, so it is refused. Zero or a negative
    // count passes, and wahr then treats the node as always true.
    if (n > static_cast<int64_t>(lokal.size())) {
      return Fehler::Neu(basis::Format("mindestens %d von %d", n, lokal.size()));
    }
    k.n = n;
    global(lokal);
  } else if (b.Treffer) {
    auto r = loese(b.Treffer->Muster, t);
    if (!r.ok()) return r.fehler();
    // Exactly one pattern is required. "*" passes for a rule with one pattern, but a prefix that
    // matches two patterns is refused.
    if (r->size() != 1) return Fehler::Neu("treffer: genau ein Muster");
    k.art = bedK::Treffer;
    k.n = b.Treffer->Mindestens;
    global(*r);
  } else if (b.GroesseMax) {
    k.art = bedK::GroesseMax;
    k.wert = *b.GroesseMax;
  } else if (b.GroesseMin) {
    k.art = bedK::GroesseMin;
    k.wert = *b.GroesseMin;
  } else if (b.Magic) {
    k.art = bedK::Magic;
    if (!istTypName(*b.Magic, k.typ)) return Fehler::Neu(basis::Format("magic %q unbekannt", *b.Magic));
  } else {
    // Exactly one of U8, U16 or U32 is set here, because the entry count was 1.
    const IntPruefung& p = b.U8 ? *b.U8 : b.U16 ? *b.U16 : *b.U32;
    k.art = bedK::Int;
    k.breite = b.U8 ? 1 : b.U16 ? 2 : 4;
    // The offset plus the width must fit in the header of kKopfGroesse bytes, so a u32 starts at
    // most at kKopfGroesse − 4.
    if (p.Offset < 0 || p.Offset > static_cast<int64_t>(kKopfGroesse) - k.breite) return Fehler::Neu("offset außerhalb des Kopfs");
    k.offset = static_cast<int32_t>(p.Offset);
    k.wert = p.Wert;
    k.be = p.BE;
  }
  return k;
}

}  // namespace

Resultat<bedK> kompiliereBed(const Bedingung& b, const std::vector<std::string>& ids, int32_t basisNr) {
  musterTabelle t{ids, {}};
  // emplace keeps the first of duplicate identifiers, which agrees with loeseAuf's scan.
  for (size_t i = 0; i < ids.size(); ++i) t.index.emplace(ids[i], static_cast<int32_t>(i));
  return kompiliere(b, t, basisNr);
}

// Und needs a pattern if any child does. Oder needs one only if every child does, because a single
// pattern-free child can satisfy it. Nicht, size, magic and integer nodes hold without hits, and
// so does a count with n ≤ 0.
bool brauchtMuster(const bedK& b) {
  switch (b.art) {
    case bedK::Und:
      return std::any_of(b.kinder.begin(), b.kinder.end(), brauchtMuster);
    case bedK::Oder:
      return std::all_of(b.kinder.begin(), b.kinder.end(), brauchtMuster);
    case bedK::Mindestens:
    case bedK::Treffer:
      return b.n > 0;
    default:
      return false;
  }
}

bool wahr(const bedK& b, const uint16_t* anzahl, int64_t groesse, Typ typ, std::string_view kopf) {
  switch (b.art) {
    case bedK::Und:
      for (const bedK& k : b.kinder) {
        if (!wahr(k, anzahl, groesse, typ, kopf)) return false;
      }
      return true;
    case bedK::Oder:
      for (const bedK& k : b.kinder) {
        if (wahr(k, anzahl, groesse, typ, kopf)) return true;
      }
      return false;
    case bedK::Nicht:
      // A Nicht holds when its single child does not.
      return b.kinder.empty() || !wahr(b.kinder[0], anzahl, groesse, typ, kopf);
    case bedK::Mindestens: {
      if (b.n <= 0) return true;
      int64_t n = 0;
      for (int32_t m : b.muster) {
        // Counts patterns with any hit rather than hits, so a pattern hit five times counts once.
        // The loop returns as soon as n patterns have been seen.
        if (anzahl[m] != 0 && ++n >= b.n) return true;
      }
      return false;
    }
    case bedK::Treffer:
      return !b.muster.empty() && static_cast<int64_t>(anzahl[b.muster[0]]) >= b.n;
    case bedK::GroesseMax:
      return groesse <= b.wert;
    case bedK::GroesseMin:
      return groesse >= b.wert;
    case bedK::Magic:
      return typ == b.typ;
    case bedK::Int: {
      // The header view can be shorter than kKopfGroesse for small files. A test that reaches past
      // its end is false.
      if (b.offset < 0 || b.breite <= 0 ||
          static_cast<int64_t>(kopf.size()) < static_cast<int64_t>(b.offset) + b.breite) {
        return false;
      }
      uint64_t v = 0;
      // With bytes 0x12 0x34 at the offset, be gives 0x1234. Without be the later byte is read
      // first, giving 0x3412.
      for (int i = 0; i < b.breite; ++i) {
        int idx = b.be ? i : b.breite - 1 - i;
        v = (v << 8) | static_cast<uint8_t>(kopf[static_cast<size_t>(b.offset + idx)]);
      }
      // Only the low 8*breite bits of wert are compared. So a u8 test with wert 0x1FF, or with −1,
      // matches the byte 0xFF.
      const uint64_t maske = b.breite >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * b.breite)) - 1;
      return v == (static_cast<uint64_t>(b.wert) & maske);
    }
  }
  return false;
}

// Appends in pre-order, a node's own numbers before its children's. Duplicates are kept.
void sammleMuster(const bedK& b, std::vector<int32_t>& out) {
  out.insert(out.end(), b.muster.begin(), b.muster.end());
  for (const bedK& k : b.kinder) sammleMuster(k, out);
}

}  // namespace norva::engine::regeln
