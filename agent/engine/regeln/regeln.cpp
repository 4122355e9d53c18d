/*
 * Reads JSON rule files into rule records and compiles merged lists of records into one shared,
 * read-only Regelsatz. RegelAusJson never fails: it marks a bad record with ladeFehler instead.
 * Kompiliere merges records by identifier and passes each one through fuegeHinzu. That function
 * checks the target, compiles the patterns and the condition, narrows the target and picks
 * anchors, all into a local neueRegel that is appended only when every step succeeded. Once all
 * rules are in, the automaton and the prefilters are built over the collected anchors, per-type
 * read limits are derived from pattern offsets and size limits, and a rough memory figure goes
 * into the statistics.
 */
#include "agent/engine/regeln/regeln.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "agent/basis/format.h"
#include "agent/basis/text.h"
#include "agent/engine/regeln/jsonfeld.h"

namespace norva::engine::regeln {

using formate::kTypAnzahl;
using formate::Typ;
using formate::TypName;

namespace {

using basis::Fehler;
using basis::Json;
using basis::Resultat;

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
// Covers type bits 0 to 8 only. The last of the kTypAnzahl types (bit 9) is reached only by naming
// it, so " pe , medien " yields 2 | 512.
constexpr uint32_t kZielAlle = 511;

// Read limits need this: a max_offset equal to kMax64 must stay kMax64 instead of wrapping to a
// negative limit.
int64_t plus(int64_t a, int64_t b) {  // saturating for a, b >= 0
  return a > kMax64 - b ? kMax64 : a + b;
}

// Each text form is assigned only when its member is present, so has_value on the optionals
// records which of text, text_i and hex the rule gave. kompiliereMuster relies on that to demand
// exactly one. The first failing member ends the read with its status.
basis::Status musterAusJson(const Json& j, MusterJSON& m) {
  if (!j.is_object()) return jsonfeld::falsch("muster", "Objekt");
  std::string t;
  bool da = false;
  if (auto s = jsonfeld::Text(j, "id", m.ID); !s) return s;
  if (auto s = jsonfeld::Text(j, "text", t, &da); !s) return s;
  if (da) m.Text = t;
  da = false;
  if (auto s = jsonfeld::Text(j, "text_i", t, &da); !s) return s;
  if (da) m.TextI = t;
  da = false;
  if (auto s = jsonfeld::Text(j, "hex", t, &da); !s) return s;
  if (da) m.Hex = t;
  if (auto s = jsonfeld::Bool(j, "wide", m.Wide); !s) return s;
  if (auto s = jsonfeld::Bool(j, "ascii", m.ASCII); !s) return s;
  if (auto s = jsonfeld::Bool(j, "fullword", m.Fullword); !s) return s;
  if (auto s = jsonfeld::Bool(j, "import", m.Import); !s) return s;
  return {};
}

// Reads the scalar members first, then the patterns and the condition, and stops at the first
// wrongly typed member. A missing or null "muster" or "bedingung" leaves the field empty.
basis::Status regelFelder(const Json& j, Regel& r) {
  const std::pair<const char*, std::string*> texte[] = {
      {"id", &r.ID},           {"name", &r.Name},     {"schwere", &r.Schwere}, {"sicherheit", &r.Sicherheit},
      {"ziel", &r.Ziel},       {"kategorie", &r.Kategorie}, {"autor", &r.Autor}, {"quelle", &r.Quelle},
      {"lizenz", &r.Lizenz},   {"referenz", &r.Referenz}, {"beschreibung", &r.Beschreibung}};
  for (auto& [name, ziel] : texte) {
    if (auto s = jsonfeld::Text(j, name, *ziel); !s) return s;
  }
  if (const Json* m = basis::Mitglied(j, "muster"); m && !m->is_null()) {
    if (!m->is_array()) return jsonfeld::falsch("muster", "Liste");
    for (const Json& e : *m) {
      MusterJSON mj;
      if (auto s = musterAusJson(e, mj); !s) return s;
      r.Muster.push_back(std::move(mj));
    }
  }
  if (auto s = jsonfeld::Int(j, "mindestens", r.Mindestens); !s) return s;
  if (auto s = jsonfeld::Int(j, "max_offset", r.MaxOffset); !s) return s;
  if (auto s = jsonfeld::Int(j, "max_groesse", r.MaxGroesse); !s) return s;
  if (const Json* b = basis::Mitglied(j, "bedingung"); b && !b->is_null()) {
    auto bed = BedingungAusJson(*b);
    if (!bed.ok()) return bed.fehler();
    // The parsed condition is held by a shared pointer to const, so copies of the record share one
    // condition.
    r.Bedingung_ = std::make_shared<const Bedingung>(std::move(bed).wert());
  }
  return {};
}

// UTF-8 to UTF-16LE; an invalid sequence counts as U+FFFD.
std::string utf16le(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto einheit = [&](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    auto folge = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
    auto fb = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k]) & 0x3F); };
    // Overlong lead bytes (0xC0, 0xC1), three-byte values below 0x800, encoded surrogates and
    // values above 0x10FFFF all fall through. They leave cp at U+FFFD with n = 1, and since the
    // following continuation bytes match no branch either, each byte of a bad sequence yields its
    // own replacement unit.
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0 && folge(1)) {
      cp = ((b0 & 0x1Fu) << 6) | fb(1);
      n = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && folge(1) && folge(2)) {
      uint32_t c = ((b0 & 0x0Fu) << 12) | (fb(1) << 6) | fb(2);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        cp = c;
        n = 3;
      }
    } else if (b0 >= 0xF0 && b0 < 0xF5 && folge(1) && folge(2) && folge(3)) {
      uint32_t c = ((b0 & 0x07u) << 18) | (fb(1) << 12) | (fb(2) << 6) | fb(3);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        cp = c;
        n = 4;
      }
    }
    // Worked example: U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800 + 0x3D = 0xD83D and
    // the low unit is 0xDC00 + 0x200 = 0xDE00, written little-endian as 3D D8 00 DE.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      einheit(0xD800 + (cp >> 10));
      einheit(0xDC00 + (cp & 0x3FF));
    } else {
      einheit(cp);
    }
    i += n;
  }
  return out;
}

// Maps every byte through kleinTabelle one to one, so the length and all offsets of a folded
// anchor equal those of the original bytes.
std::string falte(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(kleinTabelle[static_cast<uint8_t>(c)]);
  return out;
}

// Checks forms and length and builds the variants. spanne is the longest byte length a match can
// cover and never exceeds kMaxSpanne. Hex patterns return early with the parser's maxLen. Text
// yields the plain variant first and the UTF-16LE one second, with wide[i] marking which is which;
// wide without ascii gives only the UTF-16 form. Example: "Ab" with wide and ascii gives "Ab" and
// a four-byte UTF-16 form, so spanne is 4.
Resultat<musterK> kompiliereMuster(const MusterJSON& mj) {
  const int formen = mj.Text.has_value() + mj.TextI.has_value() + mj.Hex.has_value();
  if (formen != 1) return Fehler::Neu("genau eines von text, text_i, hex");
  musterK m;
  // Checked after the form count, so a pattern with two forms reports that error rather than this
  // one.
  if (mj.Import && (mj.Hex || mj.Wide)) return Fehler::Neu("import nur mit text oder text_i");
  m.import = mj.Import;
  if (mj.Hex) {
    auto h = parseHex(*mj.Hex);
    if (!h.ok()) return h.fehler();
    // Elements of zero length ("[0]", "()") do not add to maxLen but cost
    // steps and stack depth in the verification: bound their number too.
    if (h->maxLen > kMaxSpanne || static_cast<int64_t>(h->elems.size()) > kMaxSpanne) {
      return Fehler::Neu("hex zu lang");
    }
    m.spanne = h->maxLen;
    m.hex = std::make_shared<const hexMuster>(std::move(h).wert());
    return m;
  }
  const std::string& text = mj.Text ? *mj.Text : *mj.TextI;
  m.nocase = mj.TextI.has_value();
  m.fullword = mj.Fullword;
  if (text.empty()) return Fehler::Neu("leerer Text");
  if (!mj.Wide || mj.ASCII) {
    if (static_cast<int64_t>(text.size()) > kMaxSpanne) return Fehler::Neu("text zu lang");
    m.varianten.push_back(text);
    m.wide.push_back(false);
  }
  if (mj.Wide) {
    // The UTF-16LE form has at least two thirds of the UTF-8 length.
    if (static_cast<int64_t>(text.size()) > 2 * kMaxSpanne) return Fehler::Neu("text zu lang");
    m.varianten.push_back(utf16le(text));
    m.wide.push_back(true);
  }
  for (const std::string& v : m.varianten) m.spanne = std::max<int64_t>(m.spanne, static_cast<int64_t>(v.size()));
  if (m.spanne > kMaxSpanne) return Fehler::Neu("text zu lang");
  return m;
}

// Returns a type bit only for an integer condition at offset 0 whose value is a known executable
// magic number, otherwise 0. The two-byte PE value and the four-byte ELF value count only when
// read little-endian. The Mach-O list holds both byte orders and ignores be.
uint32_t exeTyp(const bedK& k) {
  if (k.art != bedK::Int || k.offset != 0) return 0;
  const uint64_t w = static_cast<uint64_t>(k.wert);
  if (k.breite == 2 && !k.be && (w & 0xFFFF) == 0x5A4D) return 1u << static_cast<int>(Typ::PE);
  if (k.breite == 4) {
    const uint32_t v = static_cast<uint32_t>(w & 0xFFFFFFFF);
    if (!k.be && v == 0x464C457F) return 1u << static_cast<int>(Typ::ELF);
    if (v == 0xFEEDFACE || v == 0xFEEDFACF || v == 0xCEFAEDFE || v == 0xCFFAEDFE || v == 0xBEBAFECA ||
        v == 0xCAFEBABE) {
      return 1u << static_cast<int>(Typ::MachO);
    }
  }
  return 0;
}

// Everything one rule adds to the set; nothing is added when it is rejected.
struct neueRegel {
  regelK regel;
  std::vector<musterK> muster;
  std::vector<atomK> atome;  // atomK::muster is rule-local until accepted
  // One folded anchor per entry of atome, in the same order.
  std::vector<std::string> anker;
  // True when the condition can hold without any pattern hit. Kompiliere then lists the rule in
  // Regelsatz::immer.
  bool immer = false;
};

// The types a rule aims at, from its comma-separated "ziel" ("alle" or
// empty: every type).
Resultat<uint32_t> zielMaske(const std::string& ziel) {
  // An unknown word fails the whole rule. An empty ziel yields one empty part only if basis::Teile
  // returns one for an empty string; otherwise the mask stays 0 and fuegeHinzu rejects the rule as
  // contradictory.
  uint32_t maske = 0;
  for (const std::string& teil : basis::Teile(ziel, ',')) {
    std::string_view wort = basis::Trimme(teil);
    if (wort.empty() || wort == "alle") {
      maske |= kZielAlle;
      continue;
    }
    bool gefunden = false;
    for (int t = 0; t < kTypAnzahl; ++t) {
      if (TypName(static_cast<uint8_t>(t)) == wort) {
        maske |= 1u << t;
        gefunden = true;
      }
    }
    if (!gefunden) return Fehler::Neu(basis::Format("unbekanntes Ziel %q", wort));
  }
  return maske;
}

// What a hit reports of its rule; an unknown severity counts as "mittel",
// anything but "sicher" as "verdacht".
RegelMeta metaVon(const Regel& r, const std::string& id) {
  RegelMeta m;
  m.ID = id;
  m.Name = r.Name;
  m.Schwere =
      (r.Schwere == "kritisch" || r.Schwere == "hoch" || r.Schwere == "mittel" || r.Schwere == "niedrig")
          ? r.Schwere
          : "mittel";
  m.Sicherheit = r.Sicherheit == "sicher" ? "sicher" : "verdacht";
  m.Kategorie = r.Kategorie;
  m.Autor = r.Autor;
  m.Quelle = r.Quelle;
  m.Lizenz = r.Lizenz;
  m.Referenz = r.Referenz;
  return m;
}

// The rule's patterns, compiled, with their identifiers ("$_<i>" for a
// pattern without one); `ids` gets the identifiers in order.
basis::Status kompiliereAlleMuster(const Regel& r, uint32_t nummer, neueRegel& n,
                                   std::vector<std::string>& ids) {
  // All patterns are compiled before any is named, so a compile error names the numeric index
  // while later errors use identifiers. Each compiled pattern carries the rule number and the
  // rule-wide MaxOffset.
  for (size_t i = 0; i < r.Muster.size(); ++i) {
    auto m = kompiliereMuster(r.Muster[i]);
    if (!m.ok()) return Fehler::Umhuellt(basis::Format("muster %d: %w", i, m.fehler()), m.fehler());
    m->regel = nummer;
    m->maxOffset = r.MaxOffset;
    n.muster.push_back(std::move(m).wert());
  }
  std::unordered_set<std::string> gesehen;
  // Generated and explicit names share one namespace: an explicit "$_0" on pattern 1 clashes with
  // the unnamed pattern 0.
  for (size_t i = 0; i < r.Muster.size(); ++i) {
    std::string mid = r.Muster[i].ID.empty() ? "$_" + std::to_string(i) : r.Muster[i].ID;
    if (!gesehen.insert(mid).second) return Fehler::Neu(basis::Format("doppelte Muster-ID %s", mid));
    ids.push_back(mid);
    n.muster[i].id = mid;
  }
  return {};
}

// The condition: the rule's own, or "at least `Mindestens` of the patterns"
// (clamped to 1 … all).
Resultat<bedK> bedingungVon(const Regel& r, const std::vector<std::string>& ids, int32_t basisNr) {
  // basisNr is the global index of this rule's first pattern, so condition references point
  // straight into Regelsatz::muster. Clamp example: an unset Mindestens of 0 becomes 1 (any one
  // pattern), and 5 with three patterns becomes 3.
  if (r.Bedingung_) return kompiliereBed(*r.Bedingung_, ids, basisNr);
  bedK b;
  b.art = bedK::Mindestens;
  b.n = std::clamp<int64_t>(r.Mindestens, 1, static_cast<int64_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) b.muster.push_back(basisNr + static_cast<int32_t>(i));
  return b;
}

// Narrows target and size limit by what the top level of the condition
// demands: a size limit, a magic type, an executable's magic number.
void verfeinere(regelK& k) {
  // A GroesseMax lowers maxGroesse to the smaller bound, where 0 means unlimited; 1000 and 500
  // give 500. Magic and executable-magic conditions AND the target with their type bit. A
  // top-level Oder or Nicht matches none of these kinds, so it narrows nothing.
  auto eine = [&](const bedK& b) {
    if (b.art == bedK::GroesseMax) {
      if (k.maxGroesse == 0 || b.wert < k.maxGroesse) k.maxGroesse = b.wert;
    } else if (b.art == bedK::Magic) {
      k.ziel &= 1u << static_cast<int>(b.typ);
    } else if (uint32_t t = exeTyp(b)) {
      k.ziel &= t;
    }
  };
  if (k.bed.art == bedK::Und) {
    for (const bedK& kind : k.bed.kinder) eine(kind);
  } else {
    eine(k.bed);
  }
}

// One anchor per hex pattern (its best fixed run) and per text variant (its
// first kMaxAtom bytes), folded for the automaton. A pattern without a good
// enough anchor rejects the rule.
basis::Status waehleAnker(neueRegel& n) {
  // Atoms and anchors are appended in pattern order with rule-local pattern indices. A hex anchor
  // must have at least 2 bytes and quality kMinGuete, and keeps the anchor's vorMin and vorMax.
  // Only case-sensitive text of at most 3 bytes is refused for low quality, so short text_i
  // passes. direkt is set when the anchor is the whole case-insensitive, non-fullword variant.
  for (size_t i = 0; i < n.muster.size(); ++i) {
    const musterK& m = n.muster[i];
    if (m.hex) {
      hexMuster::Anker a = m.hex->atom();
      const int g = Guete(a.bytes);
      if (a.bytes.size() < 2 || g < kMinGuete) {
        return Fehler::Neu(basis::Format("muster %s: kein Anker (Güte %d)", m.id, g));
      }
      atomK at;
      at.muster = static_cast<int32_t>(i);
      at.laenge = static_cast<uint32_t>(a.bytes.size());
      at.vorMin = static_cast<uint32_t>(a.vorMin);
      at.vorMax = static_cast<uint32_t>(a.vorMax);
      n.atome.push_back(at);
      n.anker.push_back(falte(a.bytes));
      continue;
    }
    for (size_t v = 0; v < m.varianten.size(); ++v) {
      const std::string& var = m.varianten[v];
      if (!m.nocase && var.size() <= 3 && Guete(var) < kMinGuete) {
        return Fehler::Neu(basis::Format("muster %s: zu kurz", m.id));
      }
      atomK at;
      at.muster = static_cast<int32_t>(i);
      at.variante = static_cast<uint8_t>(v);
      at.laenge = static_cast<uint32_t>(std::min<size_t>(var.size(), kMaxAtom));
      at.direkt = m.nocase && !m.fullword && var.size() <= static_cast<size_t>(kMaxAtom);
      n.atome.push_back(at);
      n.anker.push_back(falte(std::string_view(var).substr(0, at.laenge)));
    }
  }
  return {};
}

// The first failure in this order rejects the rule: load error, no patterns, target, patterns and
// names, condition, refinement, anchors. Everything goes into the local neueRegel, so nothing of a
// rejected rule reaches the set. Example: target skript with a top-level Und requiring magic pe
// leaves ziel 0.
Resultat<neueRegel> fuegeHinzu(const Regel& r, const std::string& id, uint32_t nummer, int32_t basisNr) {
  if (!r.ladeFehler.empty()) return Fehler::Neu(r.ladeFehler);
  if (r.Muster.empty()) return Fehler::Neu("keine Muster");
  neueRegel n;
  regelK& k = n.regel;
  auto ziel = zielMaske(r.Ziel);
  if (!ziel.ok()) return ziel.fehler();
  k.ziel = *ziel;
  k.meta = metaVon(r, id);
  k.maxGroesse = r.MaxGroesse;

  std::vector<std::string> ids;
  if (auto s = kompiliereAlleMuster(r, nummer, n, ids); !s) return s.fehler();
  auto bed = bedingungVon(r, ids, basisNr);
  if (!bed.ok()) return bed.fehler();
  k.bed = std::move(bed).wert();
  verfeinere(k);
  if (k.ziel == 0) return Fehler::Neu("Bedingung widerspricht dem Ziel");
  if (auto s = waehleAnker(n); !s) return s.fehler();
  n.immer = !brauchtMuster(k.bed);
  return n;
}

}  // namespace

// Never fails. On a member error it returns a fresh record holding only id, name and the message.
// Kompiliere still merges that record under its identifier, so a broken later record replaces an
// earlier valid one with the same identifier and is then rejected. No half-read patterns survive.
Regel RegelAusJson(const Json& j) {
  Regel r;
  if (!j.is_object()) {
    r.ladeFehler = "regel: Objekt erwartet";
    return r;
  }
  if (auto s = regelFelder(j, r); !s) {
    Regel nurKennung;  // keep identity, drop the half-read content
    (void)jsonfeld::Text(j, "id", nurKennung.ID);
    (void)jsonfeld::Text(j, "name", nurKennung.Name);
    nurKennung.ladeFehler = s.fehler().Meldung();
    return nurKennung;
  }
  return r;
}

// Refuses only invalid JSON, a non-object top level, or a "regeln" that is not a list. A missing
// or null "regeln" gives an empty list, and each element goes through RegelAusJson, so bad
// elements remain as records.
Resultat<std::vector<Regel>> LadeRegelJSON(std::string_view bytes) {
  auto j = basis::ParseJson(bytes);
  if (!j.ok()) return j.fehler();
  if (!j->is_object()) return Fehler::Neu("json: Regeldatei ist kein Objekt");
  std::vector<Regel> out;
  const Json* liste = basis::Mitglied(*j, "regeln");
  if (!liste || liste->is_null()) return out;
  if (!liste->is_array()) return Fehler::Neu("json: \"regeln\" ist keine Liste");
  out.reserve(liste->size());
  for (const Json& e : *liste) out.push_back(RegelAusJson(e));
  return out;
}

// "gruende" is written only when some reason was kept.
basis::Json RegelStatistik::AlsJson() const {
  Json j = Json::object();
  j["regeln"] = Regeln;
  j["muster"] = Muster;
  j["verworfen"] = Verworfen;
  if (!Gruende.empty()) j["gruende"] = Gruende;
  j["knoten"] = Knoten;
  j["speicher_kib"] = SpeicherKiB;
  return j;
}

std::shared_ptr<const Regelsatz> Kompiliere(const std::vector<std::vector<Regel>>& listen) {
  auto rs = std::make_shared<Regelsatz>();
  // Merge by identifier; the first occurrence fixes the position.
  std::vector<std::pair<std::string, const Regel*>> reihe;
  // reihe points into listen and is used only within this call. The identifier is ID, else Name,
  // so records with neither all share the empty identifier and replace one another. Example: lists
  // [x, y] and [z, x'] yield x', y, z.
  std::map<std::string, size_t> stelle;
  for (const auto& liste : listen) {
    for (const Regel& r : liste) {
      const std::string& id = r.ID.empty() ? r.Name : r.ID;
      auto [it, neu] = stelle.emplace(id, reihe.size());
      if (neu) {
        reihe.emplace_back(id, &r);
      } else {
        reihe[it->second].second = &r;
      }
    }
  }
  RegelStatistik& st = rs->Stat;
  // nummer and basisNr are the current sizes, so rejected rules leave no gaps: rule numbers and
  // pattern indices stay dense.
  for (const auto& [id, r] : reihe) {
    const uint32_t nummer = static_cast<uint32_t>(rs->regeln.size());
    const int32_t basisNr = static_cast<int32_t>(rs->muster.size());
    auto n = fuegeHinzu(*r, id, nummer, basisNr);
    if (!n.ok()) {
      ++st.Verworfen;
      // Every rejection is counted, but only the first kMaxGruende reasons are kept.
      if (st.Gruende.size() < kMaxGruende) st.Gruende.push_back(id + ": " + n.fehler().Meldung());
      continue;
    }
    for (const musterK& m : n->muster) rs->maxSpanne = std::max(rs->maxSpanne, m.spanne);
    // Atoms carry rule-local pattern indices up to here; adding basisNr makes them global.
    for (atomK a : n->atome) {
      a.muster += basisNr;
      rs->atome.push_back(a);
    }
    for (std::string& a : n->anker) rs->anker.push_back(std::move(a));
    for (musterK& m : n->muster) {
      rs->mitImport = rs->mitImport || m.import;
      rs->muster.push_back(std::move(m));
    }
    rs->regeln.push_back(std::move(n->regel));
    if (n->immer) rs->immer.push_back(nummer);
  }

  // Built once, after all rules, so one automaton covers every anchor. anker[i] and atome[i]
  // describe the same atom.
  rs->ac = baueAutomat(rs->anker);
  // Keys of the filter: plain text anchors are keyed by their rarest four
  // bytes, the others (hexadecimal runs, chosen by quality already, and
  // UTF-16 texts) by their beginning.
  std::vector<uint32_t> schluessel(rs->anker.size(), 0);
  // at.variante indexes wide, which has one entry per variant; hex and UTF-16 anchors keep key 0.
  for (size_t ai = 0; ai < rs->anker.size(); ++ai) {
    const atomK& at = rs->atome[ai];
    const musterK& m = rs->muster[static_cast<size_t>(at.muster)];
    if (!m.hex && !m.wide[at.variante]) schluessel[ai] = static_cast<uint32_t>(schluesselStart(rs->anker[ai]));
  }
  rs->filter = baueVorfilter(rs->anker, rs->ac, schluessel);
  // For type t, an anchor is selected when the rule owning its pattern has bit t in ziel. The
  // automaton and anchor list are those of filter.
  for (int t = 0; t < kTypAnzahl; ++t) {
    std::vector<bool> auswahl(rs->anker.size());
    for (size_t ai = 0; ai < rs->anker.size(); ++ai) {
      const musterK& m = rs->muster[static_cast<size_t>(rs->atome[ai].muster)];
      auswahl[ai] = (rs->regeln[m.regel].ziel >> t) & 1;
    }
    rs->filterNachTyp[static_cast<size_t>(t)] = baueVorfilter(rs->anker, rs->ac, schluessel, &auswahl);
  }

  // Read limits.
  rs->lesen.fill(0);
  // For each rule, d is the furthest byte a referenced pattern can end at: maxOffset plus spanne,
  // plus 2 for fullword. A pattern without a positive maxOffset, or a rule referencing no pattern,
  // needs the whole content, so d becomes the size limit L or -1. Example: max_offset 100 and a
  // 20-byte text give 120; with max_groesse 50, d = 105 ≥ 50 becomes 50.
  std::vector<int32_t> ref;
  for (const regelK& k : rs->regeln) {
    ref.clear();
    sammleMuster(k.bed, ref);
    const int64_t L = k.maxGroesse >= 1 ? k.maxGroesse : -1;
    int64_t d = 0;
    bool ganz = ref.empty();
    for (int32_t p : ref) {
      const musterK& m = rs->muster[static_cast<size_t>(p)];
      if (m.maxOffset <= 0) {
        ganz = true;
        break;
      }
      // A whole-word pattern also needs the two bytes after it to see its end.
      d = std::max(d, plus(plus(m.maxOffset, m.spanne), m.fullword ? 2 : 0));
    }
    if (ganz || (L != -1 && d >= L)) d = L;
    for (int t = 0; t < kTypAnzahl; ++t) {
      // Per targeted type the limit is the maximum over its rules, and -1 once set stays.
      // Untargeted types keep 0, meaning no rule needs their content.
      if (!(k.ziel & (1u << t)) || rs->lesen[t] == -1) continue;
      rs->lesen[t] = d == -1 ? -1 : std::max(rs->lesen[t], d);
    }
  }

  // Statistics.
  st.Regeln = static_cast<int64_t>(rs->regeln.size());
  st.Muster = static_cast<int64_t>(rs->muster.size());
  st.Knoten = rs->ac.Knoten();
  // A rough estimate: fixed byte costs per pattern, node, edge, output and atom plus 1024, then
  // the variant bytes and 48 per hex element, truncated to whole KiB.
  int64_t bytes =
      96 * st.Muster + 16 * (st.Knoten + 1) + 5 * static_cast<int64_t>(rs->ac.kantenLabel.size()) +
      4 * static_cast<int64_t>(rs->ac.ausAtom.size()) + 20 * static_cast<int64_t>(rs->atome.size()) + 1024;
  for (const musterK& m : rs->muster) {
    for (const std::string& v : m.varianten) bytes += static_cast<int64_t>(v.size());
    if (m.hex) bytes += 48 * static_cast<int64_t>(m.hex->elems.size());
  }
  st.SpeicherKiB = bytes / 1024;
  return rs;
}

}  // namespace norva::engine::regeln
