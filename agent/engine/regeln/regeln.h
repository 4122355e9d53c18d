// The JSON rule language and its compiled form.
//
// `LadeRegelJSON` reads one rule file ({"regeln": [...]}); only a file that
// is not JSON, or whose shape is not a rule file at all, is refused as a
// whole. A single rule with a wrongly typed field is kept with the reason and
// rejected by the compiler, like any other faulty rule.
//
// `Kompiliere` merges several rule files (a later rule with the same
// identifier replaces an earlier one at the earlier one's position), checks
// every rule, rejects faulty ones with their reason (counted in `Stat`, never
// failing the set), chooses an anchor for each pattern, builds the automaton
// over all anchors and works out the per-type read limits `lesen` (−1 whole
// content, 0 rules not needed, otherwise a byte count from the start).
//
// A compiled `Regelsatz` is immutable and shared by all checks; only its pool
// of runs is used concurrently. A run (`Lauf`, lauf.cpp) taken with
// `NimmLauf` must be released before the rule set is destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"
#include "agent/engine/formate/typ.h"
#include "agent/engine/regeln/automat.h"
#include "agent/engine/regeln/bedingung.h"
#include "agent/engine/regeln/hex.h"
#include "agent/engine/regeln/vorfilter.h"

namespace norva::engine::regeln {

// ---- Rule records as read from a rule file -------------------------------

struct MusterJSON {
  std::string ID;
  std::optional<std::string> Text;
  std::optional<std::string> TextI;
  std::optional<std::string> Hex;
  bool Wide = false;
  bool ASCII = false;
  bool Fullword = false;
  // "import": the text counts only as the name of a function the PE file
  // imports by name (the whole name, exactly, or ignoring case for
  // text_i), never where else it stands: a library that implements and
  // exports the function, or merely names it, does not match. Only with
  // text or text_i, not wide.
  bool Import = false;
};

struct Regel {
  std::string ID, Name, Schwere, Sicherheit, Ziel, Kategorie, Autor, Quelle, Lizenz, Referenz, Beschreibung;
  std::vector<MusterJSON> Muster;
  int64_t Mindestens = 0;
  int64_t MaxOffset = 0;
  int64_t MaxGroesse = 0;
  std::shared_ptr<const Bedingung> Bedingung_;
  // Set when a field of the record had the wrong JSON type; the compiler
  // rejects the rule with this reason.
  std::string ladeFehler;
};

basis::Resultat<std::vector<Regel>> LadeRegelJSON(std::string_view bytes);
// One rule record from its JSON object (ladeFehler set on a wrong type).
Regel RegelAusJson(const basis::Json& j);

// ---- Compiled form ---------------------------------------------------------

struct RegelMeta {
  std::string ID, Name, Schwere, Sicherheit, Kategorie, Autor, Quelle, Lizenz, Referenz;
};

struct RegelTreffer {
  RegelMeta Regel;
  std::vector<std::string> Muster;  // "@0x…" start offsets, at most 5
};

struct regelK {
  RegelMeta meta;
  uint32_t ziel = 0;
  int64_t maxGroesse = 0;
  bedK bed;
};

struct musterK {
  uint32_t regel = 0;
  std::string id;
  std::vector<std::string> varianten;
  std::vector<bool> wide;
  bool nocase = false;
  bool fullword = false;
  bool import = false;  // counts only as an imported function name (see MusterJSON::Import)
  std::shared_ptr<const hexMuster> hex;
  int64_t maxOffset = 0;
  int64_t spanne = 0;
};

struct atomK {
  int32_t muster = 0;
  uint8_t variante = 0;
  uint32_t laenge = 0;
  uint32_t vorMin = 0, vorMax = 0;
  bool direkt = false;
};

struct RegelStatistik {
  int64_t Regeln = 0;
  int64_t Muster = 0;
  int64_t Verworfen = 0;
  std::vector<std::string> Gruende;  // the first 50
  int64_t Knoten = 0;
  int64_t SpeicherKiB = 0;
  basis::Json AlsJson() const;
};

inline constexpr int64_t kMaxSpanne = 4096;
inline constexpr size_t kMaxGruende = 50;

class Lauf;
struct LaufFreigabe {
  void operator()(Lauf* l) const;
};
using LaufHandle = std::unique_ptr<Lauf, LaufFreigabe>;

class Regelsatz {
 public:
  Regelsatz();
  ~Regelsatz();
  Regelsatz(const Regelsatz&) = delete;
  Regelsatz& operator=(const Regelsatz&) = delete;

  std::vector<regelK> regeln;
  std::vector<musterK> muster;
  std::vector<atomK> atome;
  std::vector<std::string> anker;  // case-folded anchor bytes, one per atom
  automat ac;
  vorfilter filter;  // all anchors
  // Per file type, the bit sets of the anchors of the rules aimed at that
  // type. Trie and prefix table are shared (those of `filter`), so a run
  // with such a filter may still meet anchors of other rules; those rules
  // are not evaluated for the type anyway.
  std::array<vorfilter, formate::kTypAnzahl> filterNachTyp;
  std::vector<uint32_t> immer;
  std::array<int64_t, formate::kTypAnzahl> lesen{};
  int64_t maxSpanne = 0;
  RegelStatistik Stat;
  // Slack of the window beyond 2 × maxSpanne before it is trimmed; tests
  // lower it to trim often.
  int64_t fensterReserve = 262160;
  // Runs find anchors through the first-bytes filter and the trie (true),
  // or by stepping the automaton over every byte (false). Both find the
  // same anchor hits.
  bool mitVorfilter = true;
  // Some pattern counts only as an imported name: a run of a PE file then
  // needs the file's import names at its end.
  bool mitImport = false;
  // The filter tests eight positions at once with the processor's vector
  // instructions where it has them (AVX2); false keeps the plain loop.
  // Both give the same bits.
  bool mitSimd = true;

  size_t Anzahl() const { return regeln.size(); }
  // A run with empty state from the pool (or a new one). Given a file type
  // (0 to kTypAnzahl - 1), the run looks only for the anchors of rules aimed
  // at that type and must end (Lauf::Ende) with the same type; −1 looks for
  // all anchors.
  LaufHandle NimmLauf(int typ = -1) const;

 private:
  friend class Lauf;
  void zurueck(Lauf* l) const;
  mutable std::mutex poolMu_;
  mutable std::vector<Lauf*> pool_;
};

std::shared_ptr<const Regelsatz> Kompiliere(const std::vector<std::vector<Regel>>& listen);

// ---- A matching run ----------------------------------------------------------

class Lauf {
 public:
  int64_t pos = 0;      // content bytes consumed
  int64_t grenze = -1;  // consume at most this many bytes; −1 no limit

  // Feeds the next bytes of the content.
  void Schreibe(std::string_view bytes);
  // Finishes the content: decides pending candidates, evaluates the rules
  // whose patterns were hit and those that need none, returns those that hold.
  // `importe` are the names the PE file imports by name; nullptr when the
  // content is no readable PE file, so that no "import" pattern counts.
  std::vector<RegelTreffer> Ende(int64_t groesse, formate::Typ typ, std::string_view kopf,
                                 const std::vector<std::string>* importe = nullptr);
  // Resets the run and returns it to its rule set's pool.
  void Freigeben();

 private:
  friend class Regelsatz;
  explicit Lauf(const Regelsatz* rs);

  struct kandidat {
    int32_t atom;
    int64_t ende;
  };

  void treffe(int32_t atom, int64_t ende);
  void schrittweise(size_t von);
  void gefiltert(bool final);
  void wandere(size_t j);
  void wandereKurz(size_t j);
  template <uint32_t (*maske)(const uint8_t*, const vorfilter&)>
  size_t bloecke(size_t j, size_t voll);
  template <uint32_t (*maske)(const uint8_t*, const vorfilter&)>
  size_t bloeckeSchritt2(size_t j, size_t voll);
  int pruefe(const kandidat& k, bool final);
  int passtText(const musterK& p, size_t variante, int64_t s, bool final) const;
  void pruefeOffen(bool final);
  void zaehle(int32_t muster, int64_t start);

  const Regelsatz* rs_;
  const vorfilter* filter_ = nullptr;
  int32_t zustand_ = 0;
  std::string puf_;
  int64_t pufStart_ = 0;
  int64_t scan_ = 0;  // next start position the filter has not examined
  std::vector<kandidat> offen_;
  std::vector<uint16_t> anzahl_;
  std::vector<int64_t> erst_;
  std::vector<int32_t> beruehrt_;
  std::vector<uint8_t> marke_;
};

// "@0x" and the offset in lower-case hexadecimal.
std::string Fundstelle(int64_t offset);

}  // namespace norva::engine::regeln
