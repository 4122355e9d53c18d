/*
 * Collects and rates autostart entries and reports the ones that are new. `ProgrammText` takes the
 * program out of a command line in Windows style, quoted or up to ".exe", expanding %NAME% and
 * then $NAME; `Programm` resolves that path under a root and keeps it only if it is a regular
 * file. `bewerte` marks a command as suspect by a heuristic pattern and, when a file is known,
 * raises the rating from the engine's scan. `Aufgaben` walks a task folder into entries.
 * `Waechter` keeps the keys of the entries seen last time in a JSON file and, on each `Pruefe`,
 * returns only entries not seen before.
 */
#include "agent/autostart/autostart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "agent/autostart/lesen.h"
#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"
#include "agent/engine/heuristik/muster.h"
#include "agent/pfade/pfade.h"

namespace norva::autostart {

namespace {

// The six whitespace characters of the C locale.
bool leer(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimme(std::string_view s) {
  while (!s.empty() && leer(s.front())) s.remove_prefix(1);
  while (!s.empty() && leer(s.back())) s.remove_suffix(1);
  return s;
}

bool nameZeichen(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string umgebung(const std::string& name) {
  // An unset variable and one set to empty both give "".
  const char* w = std::getenv(name.c_str());
  return w == nullptr ? "" : w;
}

// %NAME% with NAME of [A-Za-z0-9_()]+, replaced when the variable is set
// and not empty; otherwise left as written.
std::string prozentErsetzt(std::string_view s) {
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '%') {
      size_t e = i + 1;
      while (e < s.size() && (nameZeichen(s[e]) || s[e] == '(' || s[e] == ')')) ++e;
      // Needs at least one name character and a closing percent sign; a lone '%' or "%%" is copied
      // as it stands.
      if (e > i + 1 && e < s.size() && s[e] == '%') {
        const std::string wert = umgebung(std::string(s.substr(i + 1, e - i - 1)));
        if (!wert.empty()) {
          r += wert;
          i = e + 1;
          continue;
        }
        // Left as it is; the closing percent may open the next reference.
        r.append(s.substr(i, e - i));
        // For example "%A%B%" with A unset and B = "x": "%A" is kept, the scan resumes at the
        // second '%', and "%B%" becomes "x", giving "%Ax".
        i = e;
        continue;
      }
    }
    r += s[i++];
  }
  return r;
}

// $NAME and ${NAME}, replaced by the value (empty when unset).
std::string dollarErsetzt(std::string_view s) {
  std::string r;
  size_t i = 0;
  while (i < s.size()) {
    // A '$' at the very end is copied literally.
    if (s[i] == '$' && i + 1 < s.size()) {
      if (s[i + 1] == '{') {
        const size_t zu = s.find('}', i + 2);
        // An empty name or any other character, as in "${a-b}", makes the whole text stay as
        // written.
        if (zu != std::string_view::npos && zu > i + 2 &&
            std::all_of(s.begin() + static_cast<long>(i) + 2, s.begin() + static_cast<long>(zu), nameZeichen)) {
          r += umgebung(std::string(s.substr(i + 2, zu - i - 2)));
          i = zu + 1;
          continue;
        }
      } else if (nameZeichen(s[i + 1])) {
        size_t e = i + 1;
        while (e < s.size() && nameZeichen(s[e])) ++e;
        r += umgebung(std::string(s.substr(i + 1, e - i - 1)));
        i = e;
        continue;
      }
    }
    r += s[i++];
  }
  return r;
}

// Recurses at most 64 levels. `lstat` does not follow links, so symbolic links are neither entered
// nor read. `unter` is the backslash path from the top, e.g. ordner/x/y becomes "\x\y"; files that
// cannot be read or parsed are skipped quietly.
void walk(const std::string& ordner, const std::string& unter, int tiefe, std::vector<Eintrag>& aus) {
  if (tiefe > 64) return;
  for (const auto& n : Namen(ordner)) {
    const std::string p = ordner + "/" + n;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(p, unter + "\\" + n, tiefe + 1, aus);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    auto daten = LiesRegulaer(p, kMaxDatei, true);
    if (!daten) continue;
    auto befehle = AufgabeBefehle(*daten);
    if (!befehle) continue;
    // Each command of one task file becomes its own entry of kind "aufgabe" with the same place.
    for (std::string& b : *befehle) aus.push_back(Eintrag{"aufgabe", unter + "\\" + n, std::move(b), "", false});
  }
}

}  // namespace

std::string Eintrag::Schluessel() const {
  // NUL separators keep ("ab","c") and ("a","bc") apart; 24 hex characters are the first 96 bits
  // of the SHA-256.
  std::string roh = Ort;
  roh += '\0';
  roh += Eintrag_;
  roh += '\0';
  roh += Befehl;
  return basis::Sha256Hex(roh).substr(0, 24);
}

basis::Json Eintrag::AlsJson() const {
  basis::Json j = basis::Json::object();
  j["ort"] = Ort;
  j["eintrag"] = Eintrag_;
  j["befehl"] = Befehl;
  // The file path appears only when the entry has one.
  if (!Datei.empty()) j["datei"] = Datei;
  return j;
}

basis::Json Bewertet::AlsJson() const {
  basis::Json j = Eintrag::AlsJson();
  if (!SHA256.empty()) j["sha256"] = SHA256;
  j["bewertung"] = Bewertung;
  if (Erkennung_) j["erkennung"] = Erkennung_->AlsJson();
  if (!Grund.empty()) j["grund"] = Grund;
  return j;
}

std::string ProgrammText(std::string_view befehl) {
  std::string_view b = trimme(befehl);
  if (b.empty()) return "";
  std::string_view p;
  // Quoted: the text up to the next quote; an unterminated quote gives "".
  if (b.front() == '"') {
    const size_t zu = b.find('"', 1);
    if (zu == std::string_view::npos) return "";
    p = b.substr(1, zu - 1);
  } else {
    std::string k(b);
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Searched without regard to case from the second character, so "C:\Program Files\x.EXE /s"
    // gives "C:\Program Files\x.EXE" despite the space.
    const size_t exe = k.find(".exe", 1);
    if (exe != std::string::npos) {
      p = b.substr(0, exe + 4);
    } else {
      // Without ".exe", the first word up to whitespace.
      size_t e = 0;
      while (e < b.size() && !leer(b[e])) ++e;
      p = b.substr(0, e);
    }
  }
  // Percent references are expanded before dollar references, so a value brought in by %NAME% may
  // itself contain $ references that are then replaced.
  return dollarErsetzt(prozentErsetzt(p));
}

std::string Programm(std::string_view befehl, std::string_view wurzel) {
  const std::string p = ProgrammText(befehl);
  // After expansion only absolute paths of at most 4096 characters are looked up.
  if (p.empty() || p.front() != '/' || p.size() > 4096) return "";
  auto echt = Innen(wurzel, p);
  if (!echt) return "";
  const std::string voll = pfade::ImSystem(wurzel, *echt);
  struct stat st {};
  // The resolved target must be a regular file, yet the path returned is the one as written,
  // placed under the root.
  if (::stat(voll.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return pfade::ImSystem(wurzel, p);
}

Bewertet bewerte(const basis::Kontext& ctx, const engine::Engine* engine, const Eintrag& e,
                 std::string_view wurzel) {
  Bewertet b;
  // Copies the entry part; the rating fields start from their defaults.
  static_cast<Eintrag&>(b) = e;
  // Matched on the text fit for RE2 (invalid bytes as placeholders); the
  // offsets are those of the raw bytes, so the reason quotes them as written.
  const engine::heuristik::Utf8Text text(e.Befehl);
  const std::string_view sicht = text.sicht();
  re2::StringPiece treffer;
  if (engine::heuristik::Muster("autostartVerdacht")
          .Match(sicht, 0, sicht.size(), RE2::UNANCHORED, &treffer, 1)) {
    b.Bewertung = "verdacht";
    const size_t ab = static_cast<size_t>(treffer.data() - sicht.data());
    b.Grund = std::string(trimme(std::string_view(e.Befehl).substr(ab, treffer.size())));
  }
  // A file named by the entry is preferred to one taken from the command.
  const std::string datei = !e.Datei.empty() ? e.Datei : Programm(e.Befehl, wurzel);
  // Without a file or an engine, or once the context has ended, only the pattern rating counts.
  if (datei.empty() || engine == nullptr || ctx.Beendet()) return b;
  const engine::Ergebnis r = engine->PruefeDatei(ctx, datei);
  // A failed scan keeps the pattern rating and adds no hash.
  if (r.Fehler) return b;
  b.SHA256 = r.SHA256;
  if (r.Erkennung_) {
    b.Erkennung_ = r.Erkennung_;
    // A certain detection makes it "boese"; any other raises "ok" to "verdacht" and leaves a
    // higher rating as it is.
    if (r.Erkennung_->Sicherheit == "sicher") b.Bewertung = "boese";
    else if (b.Bewertung == "ok") b.Bewertung = "verdacht";
  }
  return b;
}

std::vector<Eintrag> Aufgaben(const std::string& ordner) {
  std::vector<Eintrag> aus;
  // Starts with an empty place and depth 0.
  walk(ordner, "", 0, aus);
  return aus;
}

Waechter::Waechter(std::string pfad, std::string wurzel, std::set<std::string> grund, bool erster)
    : pfad_(std::move(pfad)), wurzel_(std::move(wurzel)), grund_(std::move(grund)), erster_(erster) {}

// The mutex cannot be moved; the new object gets a fresh one.
Waechter::Waechter(Waechter&& o) noexcept
    : pfad_(std::move(o.pfad_)),
      wurzel_(std::move(o.wurzel_)),
      grund_(std::move(o.grund_)),
      erster_(o.erster_),
      auffaellig_(std::move(o.auffaellig_)) {}

Waechter Waechter::Neu(std::string pfad) { return Neu(std::move(pfad), "/"); }

Waechter Waechter::Neu(std::string pfad, std::string wurzel) {
  // A file that cannot be read, or is over 64 MiB, counts as a first run.
  auto text = basis::LiesDatei(pfad, 64u << 20);
  if (!text) return Waechter(std::move(pfad), std::move(wurzel), {}, true);
  std::set<std::string> grund;
  auto j = basis::ParseJson(*text);
  if (j && j->is_array()) {
    for (const auto& s : *j) {
      if (!s.is_string()) {
        // One non-string element discards the whole list; a non-array or unparsable file also
        // gives an empty set, but not a first run, so every entry then counts as new.
        grund.clear();
        break;
      }
      grund.insert(s.get<std::string>());
    }
  }
  return Waechter(std::move(pfad), std::move(wurzel), std::move(grund), false);
}

std::vector<Bewertet> Waechter::Pruefe(const basis::Kontext& ctx, const engine::Engine* engine,
                                       const std::vector<Eintrag>& eintraege) {
  bool erster;
  std::set<std::string> alt;
  {
    // The state is copied under the lock and the slow rating runs without it, so `Auffaellig` is
    // not held up.
    std::lock_guard<std::mutex> l(mu_);
    erster = erster_;
    alt = grund_;
  }
  std::set<std::string> neu;
  std::vector<Bewertet> auffaellig, melden;
  for (const Eintrag& e : eintraege) {
    const std::string k = e.Schluessel();
    neu.insert(k);
    Bewertet b = bewerte(ctx, engine, e, wurzel_);
    const bool ok = b.Bewertung == "ok";
    if (!ok) auffaellig.push_back(b);
    // Skipped when the key is known, or when the entry is rated "ok" and this is the first run or
    // the entry asks only for suspects; so a first run reports only entries that are not "ok".
    if (alt.count(k) || (erster && ok) || (e.NurVerdacht && ok)) continue;
    melden.push_back(std::move(b));
  }
  // A round cut short by the end of the agent rated some entries without
  // their files; it changes nothing, so the next start rates them again.
  if (ctx.Beendet()) return {};
  basis::Json liste = basis::Json::array();
  // Keys are written in sorted order; entries gone since the last run drop out and would be
  // reported again on return.
  for (const auto& k : neu) liste.push_back(k);
  {
    std::lock_guard<std::mutex> l(mu_);
    // The new set replaces the old one entirely.
    grund_ = std::move(neu);
    erster_ = false;
    auffaellig_ = std::move(auffaellig);
  }
  // A failed write only means the next start compares against the older file.
  (void)basis::SchreibeAtomar(pfad_, basis::JsonText(liste));
  return melden;
}

std::vector<Bewertet> Waechter::Auffaellig() const {
  std::lock_guard<std::mutex> l(mu_);
  // Returns a copy of the non-"ok" entries of the last completed round.
  return auffaellig_;
}

}  // namespace norva::autostart
