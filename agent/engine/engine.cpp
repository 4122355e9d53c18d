#include "agent/engine/engine.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"
#include "agent/engine/archiv.h"
#include "agent/engine/ausnahmen.h"
#include "agent/engine/dateistand.h"
#include "agent/engine/formate/makro.h"
#include "agent/engine/formate/pe.h"
#include "agent/engine/formate/puffer.h"
#include "agent/engine/heuristik/heuristik.h"
#include "agent/engine/quelle.h"
#include "agent/version/version.h"

namespace norva::engine {

using formate::ArchivArt;

using formate::archivBudget;
using formate::Ausfuehrbar;
using formate::DateiLeser;
using formate::ErkenneTyp;
using formate::makroText;
using formate::MakroText;
using formate::NimmLesePuffer;
using formate::ooxmlMakro;
using formate::PufferHandle;
using formate::skriptEndung;
using formate::TypErkennung;
using regeln::Kompiliere;
using regeln::LaufHandle;
using regeln::RegelTreffer;

using basis::Json;

Json Erkennung::AlsJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["engine"] = Engine;
  j["schwere"] = Schwere;
  j["sicherheit"] = Sicherheit;
  if (!Details.empty()) j["details"] = basis::SortiertesObjekt(Details);
  return j;
}

std::optional<Erkennung> Erkennung::AusJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Erkennung e;
  auto text = [&](const char* k, std::string& ziel) {
    if (const Json* m = basis::Mitglied(j, k); m && m->is_string()) ziel = m->get<std::string>();
  };
  text("name", e.Name);
  text("engine", e.Engine);
  text("schwere", e.Schwere);
  text("sicherheit", e.Sicherheit);
  if (const Json* d = basis::Mitglied(j, "details"); d && d->is_object()) {
    for (auto it = d->begin(); it != d->end(); ++it) e.Details[it.key()] = it.value();
  }
  return e;
}

int schwereRang(const std::string& s) {
  if (s == "kritisch") return 4;
  if (s == "hoch") return 3;
  if (s == "mittel") return 2;
  if (s == "niedrig") return 1;
  return 0;
}

int engineRang(const std::string& e) {
  if (e == "hash") return 5;
  if (e == "cloud") return 4;
  if (e == "clamav") return 3;
  if (e == "regel") return 2;
  if (e == "heuristik") return 1;
  return 0;
}

int punktzahl(const Erkennung& e) {
  return 10 * schwereRang(e.Schwere) + engineRang(e.Engine) + (e.Sicherheit == "sicher" ? 100 : 0);
}

bool puaKategorie(const std::string& kategorie) {
  static const char* const pua[] = {"pua", "hacktool", "tool", "adware", "riskware"};
  std::string k = basis::Klein(kategorie);
  return std::any_of(std::begin(pua), std::end(pua), [&](const char* p) { return k == p; });
}

uint64_t berechneKennung(const satzOpt& so) {
  std::string s = (so.satz ? so.satz->Version : std::string()) + "|" + version::EngineVersion;
  if (so.opt.Archive) s += "|a";
  if (so.opt.PUA) s += "|p";
  if (so.clam) s += "|c" + so.clam->Version();
  s += "|" + std::to_string(so.opt.MaxGroesse);
  return basis::Fnv1a64(s);
}

bool Pause(const basis::Kontext& ctx, basis::Uhr::duration dauer) { return basis::Pause(ctx, dauer); }

Engine::Engine(std::shared_ptr<Cache> cache) : cache_(std::move(cache)) {
  auto so = std::make_shared<satzOpt>();
  auto satz = std::make_shared<Satz>();
  satz->Regeln = Kompiliere({});
  so->satz = std::move(satz);
  so->kennung = berechneKennung(*so);
  so_ = std::move(so);
}

template <typename F>
void Engine::aendere(F&& aenderung) {
  std::unique_lock l(mu_);
  auto kopie = std::make_shared<satzOpt>(*so_);
  aenderung(*kopie);
  kopie->kennung = berechneKennung(*kopie);
  so_ = std::move(kopie);
}

void Engine::SetzeSatz(std::shared_ptr<const Satz> satz) {
  aendere([&](satzOpt& so) { so.satz = std::move(satz); });
}
void Engine::SetzeOptionen(Optionen opt) {
  aendere([&](satzOpt& so) { so.opt = std::move(opt); });
}
void Engine::SetzeCloud(std::shared_ptr<Cloud> cloud) {
  aendere([&](satzOpt& so) { so.cloud = std::move(cloud); });
}
void Engine::SetzeClamAV(std::shared_ptr<ClamAV> clam) {
  aendere([&](satzOpt& so) { so.clam = std::move(clam); });
}

std::shared_ptr<const satzOpt> Engine::aktuell() const {
  std::shared_lock l(mu_);
  return so_;
}

std::string Engine::ClamAVVersion() const {
  auto so = aktuell();
  if (so->clam && so->opt.ClamAV) return so->clam->Version();
  return {};
}

bool Engine::Ausgenommen(const std::string& pfad) const { return ausgenommen(pfad, aktuell()->opt); }

void Engine::CloudPruefen(const basis::Kontext& ctx, const std::vector<Ergebnis*>& ergebnisse) const {
  (void)ctx;
  const std::shared_ptr<const satzOpt> so = aktuell();
  if (!so->cloud || !so->opt.Cloud) return;
  std::vector<std::string> digests;
  for (const Ergebnis* r : ergebnisse) {
    if (r != nullptr && r->CloudKandidat && !r->Erkennung_ && !r->SHA256.empty()) digests.push_back(r->SHA256);
  }
  if (digests.empty()) return;
  // The cloud component asks the server for these digests; its interface
  // holds no question yet, so there is nothing to apply.
}

// A batch the cache fails to write is lost, and the cache says so; for the
// engine that only means those files are checked again next time, so there
// is nothing to hand on.
void Engine::CacheSchreiben() {
  if (cache_) (void)cache_->Schreiben();
}

void Engine::Schliessen() {
  if (cache_) (void)cache_->Schliessen();
}

std::string_view AuslassungText(Auslassung a) {
  switch (a) {
    case Auslassung::Keine: return "";
    case Auslassung::KeinZugriff: return "kein_zugriff";
    case Auslassung::Lesefehler: return "lesefehler";
    case Auslassung::KeineDatei: return "keine_datei";
    case Auslassung::ZuGross: return "zu_gross";
    case Auslassung::Ausnahme: return "ausnahme";
  }
  return "";
}

namespace {

std::string basisName(const std::string& pfad) {
  auto p = pfad.find_last_of('/');
  return p == std::string::npos ? pfad : pfad.substr(p + 1);
}

bool hexZuDigest(const std::string& hex, basis::Digest& d) {
  auto roh = basis::AusHex(hex);
  if (!roh || roh->size() != d.size()) return false;
  std::copy(roh->begin(), roh->end(), d.begin());
  return true;
}

// How much of the beginning the heuristics of a type look at.
size_t behaltMenge(Typ t) {
  switch (t) {
    case Typ::ELF: return 65536;
    case Typ::Skript:
    case Typ::LNK: return 2097152;
    case Typ::PDF: return 4194304;
    default: return 0;
  }
}

// Content of the type "daten" is matched against the rules in its first
// 16 MiB at most, whatever the rules ask for.
constexpr int64_t kDatenLesegrenze = 16777216;
// Older OLE2 and RTF documents are read whole for their macros up to this
// size; OOXML members are read under the archive budget instead.
constexpr int64_t kDokumentGanzGrenze = 16777216;
// The heuristic score from which a detection is reported, and from which it
// is of high severity.
constexpr int kHeuristikMeldung = 60;
constexpr int kHeuristikHoch = 90;

Erkennung regelErkennung(const RegelTreffer& t, bool makro) {
  Erkennung e;
  e.Name = t.Regel.Name;
  e.Engine = "regel";
  e.Schwere = t.Regel.Schwere;
  e.Sicherheit = t.Regel.Sicherheit;
  e.Details["regel_id"] = t.Regel.ID;
  if (makro) {
    e.Details["in"] = "makro";
    e.Details["autor"] = t.Regel.Autor;
    e.Details["quelle"] = t.Regel.Quelle;
    e.Details["lizenz"] = t.Regel.Lizenz;
    return e;
  }
  auto wennDa = [&](const char* k, const std::string& v) {
    if (!v.empty()) e.Details[k] = v;
  };
  wennDa("autor", t.Regel.Autor);
  wennDa("quelle", t.Regel.Quelle);
  wennDa("lizenz", t.Regel.Lizenz);
  wennDa("kategorie", t.Regel.Kategorie);
  wennDa("referenz", t.Regel.Referenz);
  if (!t.Muster.empty()) e.Details["fundstellen"] = t.Muster;
  return e;
}

// ---- One source: a single pass over its bytes, then the verdicts ----------

const regeln::Regelsatz* regelsatz(const satzOpt& so) { return so.satz ? so.satz->Regeln.get() : nullptr; }

// What the single pass gives the verdicts.
struct Durchgang {
  TypErkennung te;
  std::string kopf;        // the first min(size, 4,096) bytes
  basis::Digest digest{};  // of the whole content
  std::string inhalt;      // the kept beginning (behaltMenge of the type)
  LaufHandle lauf;         // the rule run fed with the content; none when no rule reads the type
};

// The rule run for a type, limited to what the rules need to read; none
// when no rule needs the content.
LaufHandle nimmLauf(const regeln::Regelsatz* rs, Typ typ) {
  int64_t grenze = rs ? rs->lesen[static_cast<size_t>(typ)] : 0;
  if (typ == Typ::Daten && (grenze < 0 || grenze > kDatenLesegrenze)) grenze = kDatenLesegrenze;
  LaufHandle lauf;
  if (grenze != 0 && rs && rs->Anzahl() > 0) {
    lauf = rs->NimmLauf(static_cast<int>(typ));
    lauf->grenze = grenze;
  }
  return lauf;
}

// Reads the source once, front to back: the type from the first chunk, then
// digest, rule run and kept beginning from every chunk. Reads are limited to
// the size looked at, so a small file takes one read. False when the check
// ends here (error, reason and the type found so far are in `p`).
bool liesDurch(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, Durchgang& d, Pruefung& p) {
  Ergebnis& r = p.ergebnis;
  PufferHandle puffer = NimmLesePuffer();
  auto chunk = [&](int64_t ab) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(puffer->size()), q.groesse - ab);
    return q.ra->LiesAn(puffer->data(), static_cast<size_t>(n), ab);
  };
  size_t erstes = 0;
  if (q.groesse > 0) {
    auto n = chunk(0);
    if (!n.ok()) {
      r.Fehler = n.fehler();
      p.auslassung = Auslassung::KeinZugriff;
      return false;
    }
    erstes = *n;
  }
  d.kopf.assign(puffer->data(), std::min<size_t>(erstes, formate::kKopfGroesse));
  d.te = ErkenneTyp(d.kopf, q.name);
  r.Typ_ = d.te.typ;
  d.lauf = nimmLauf(regelsatz(so), d.te.typ);

  basis::Sha256Rechner sha;
  const size_t behalten = behaltMenge(d.te.typ);
  int64_t offset = 0;
  bool erster = true;
  while (offset < q.groesse) {
    if (auto f = ctx.Fehler()) {
      r.Fehler = *f;
      return false;
    }
    size_t gelesen = erstes;
    if (!erster) {
      auto n = chunk(offset);
      if (!n.ok()) {
        r.Fehler = n.fehler();
        p.auslassung = Auslassung::Lesefehler;
        return false;
      }
      gelesen = *n;
    }
    erster = false;
    if (gelesen == 0) break;
    std::string_view stueck(puffer->data(), gelesen);
    sha.Dazu(stueck.data(), stueck.size());
    if (d.lauf && (d.lauf->grenze < 0 || d.lauf->pos < d.lauf->grenze)) d.lauf->Schreibe(stueck);
    if (d.inhalt.size() < behalten) d.inhalt.append(stueck.substr(0, behalten - d.inhalt.size()));
    offset += static_cast<int64_t>(gelesen);
  }
  d.digest = sha.Fertig();
  r.SHA256 = basis::Hex(d.digest.data(), d.digest.size());
  return true;
}

// Hash databases: the first that holds the digest. A digest named in the
// set carries its name and a medium severity; others are "known malware".
std::optional<Erkennung> hashFund(const satzOpt& so, const basis::Digest& digest, const std::string& sha256) {
  if (!so.satz) return std::nullopt;
  for (const auto& db : so.satz->Hashes) {
    if (!db || !db->Enthaelt(digest)) continue;
    Erkennung e;
    auto name = so.satz->Namen.find(digest);
    if (name != so.satz->Namen.end()) {
      e.Name = name->second;
      e.Schwere = "mittel";
    } else {
      e.Name = "Bekannte Schadsoftware";
      e.Schwere = "hoch";
    }
    e.Engine = "hash";
    e.Sicherheit = "sicher";
    e.Details["sha256"] = sha256;
    return e;
  }
  return std::nullopt;
}

// Rules on the content: ends the run (returning it to its pool) and adds
// its hits, without potentially unwanted programs when those are off.
void regelFunde(const satzOpt& so, const quelle& q, Durchgang& d, std::vector<Erkennung>& funde) {
  if (!d.lauf) return;
  // Patterns that count only as imported names need the import table,
  // read only when the rule set has such patterns and the file is PE.
  std::optional<std::vector<std::string>> importe;
  const regeln::Regelsatz* rs = regelsatz(so);
  if (rs && rs->mitImport && d.te.typ == Typ::PE) {
    if (auto pe = formate::LiesPE(*q.ra, q.groesse); pe.ok()) importe = std::move(pe->importe);
  }
  for (const RegelTreffer& t : d.lauf->Ende(q.groesse, d.te.typ, d.kopf, importe ? &*importe : nullptr)) {
    if (!so.opt.PUA && puaKategorie(t.Regel.Kategorie)) continue;
    funde.push_back(regelErkennung(t, false));
  }
  d.lauf.reset();
}

// Office macros: the macro text of the document, matched by a second rule
// run as office content. OOXML members are read under the archive budget.
// The text also feeds the heuristics.
MakroText makroFunde(const satzOpt& so, const quelle& q, const Durchgang& d, archivBudget& budget,
                     std::vector<Erkennung>& funde) {
  MakroText makro;
  if (d.te.typ != Typ::Office) return makro;
  if (d.te.archiv == ArchivArt::Zip) {
    makro = ooxmlMakro(*q.ra, q.groesse, budget);
  } else if (q.groesse <= kDokumentGanzGrenze) {
    auto ganz = q.ra->Lies(0, static_cast<size_t>(q.groesse));
    if (ganz.ok()) makro = makroText(*ganz);
  }
  const regeln::Regelsatz* rs = regelsatz(so);
  if (!makro.text.empty() && rs && rs->Anzahl() > 0) {
    LaufHandle zweiter = rs->NimmLauf(static_cast<int>(Typ::Office));
    zweiter->grenze = -1;
    zweiter->Schreibe(makro.text);
    for (const RegelTreffer& t :
         zweiter->Ende(static_cast<int64_t>(makro.text.size()), Typ::Office, std::string_view())) {
      funde.push_back(regelErkennung(t, true));
    }
  }
  return makro;
}

// Heuristics: a score over name, location and content; from 60 points a
// suspicion, from 90 of high severity. Office documents are scored by
// their macro text, other types by the kept beginning.
std::optional<Erkennung> heuristikFund(const quelle& q, const Durchgang& d, const MakroText& makro) {
  heuristik::heuristikEingabe he;
  he.name = q.name;
  he.pfad = q.imArchiv ? std::string() : q.pfad;
  he.typ = d.te.typ;
  he.groesse = q.groesse;
  he.ra = q.ra;
  he.inhalt = d.te.typ == Typ::Office ? std::string_view(makro.text) : std::string_view(d.inhalt);
  he.makro = d.te.typ == Typ::Office && makro.vba;
  he.downloadOrdner = q.downloadOrdner;
  heuristik::wertung w = heuristik::heuristik(he);
  if (w.punkte < kHeuristikMeldung) return std::nullopt;
  Erkennung e;
  e.Name = "Heuristik." + w.name;
  e.Engine = "heuristik";
  e.Schwere = w.punkte >= kHeuristikHoch ? "hoch" : "mittel";
  e.Sicherheit = "verdacht";
  e.Details["punkte"] = w.punkte;
  e.Details["gruende"] = w.gruende;
  return e;
}

// Archive members: ZIP, gzip and tar are opened (when archives are on) and
// their members checked one level deeper. A detection names the member's
// path inside the archive, in its details and in the result.
std::optional<Erkennung> archivFund(const basis::Kontext& ctx, const satzOpt& so, const quelle& q,
                                    ArchivArt art, int tiefe, archivBudget& budget, Ergebnis& r) {
  if (!so.opt.Archive || (art != ArchivArt::Zip && art != ArchivArt::Gzip && art != ArchivArt::Tar)) {
    return std::nullopt;
  }
  ArchivFund af = pruefeArchiv(ctx, so, q, art, tiefe, budget);
  if (!af.erkennung) return std::nullopt;
  if (!af.pfad.empty()) {
    af.erkennung->Details["archiv_pfad"] = af.pfad;
    r.archivPfad = af.pfad;
  }
  return std::move(af.erkennung);
}

// One detection: the highest score, the earliest on ties.
const Erkennung* beste(const std::vector<Erkennung>& funde) {
  const Erkennung* b = nullptr;
  for (const Erkennung& e : funde) {
    if (!b || punktzahl(e) > punktzahl(*b)) b = &e;
  }
  return b;
}

// A file without a detection whose kind the cloud can judge: executables,
// office documents, shortcuts and scripts named as scripts.
bool cloudKandidat(const satzOpt& so, const quelle& q, Typ typ, int tiefe) {
  if (tiefe != 0 || !so.opt.Cloud || !so.cloud) return false;
  return Ausfuehrbar(typ) || typ == Typ::Office || typ == Typ::LNK ||
         (typ == Typ::Skript && skriptEndung(q.name));
}

}  // namespace

Pruefung pruefeQuelle(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                      archivBudget& budget) {
  Pruefung p;
  Ergebnis& r = p.ergebnis;
  r.Pfad = q.pfad;
  r.Groesse = q.groesse;
  if (auto f = ctx.Fehler()) {
    r.Fehler = *f;
    return p;
  }
  Durchgang d;
  if (!liesDurch(ctx, so, q, d, p)) return p;
  if (so.opt.AusnahmeHashes.count(r.SHA256)) {
    p.auslassung = Auslassung::Ausnahme;
    return p;
  }

  // The order of the findings decides ties between equal scores.
  std::vector<Erkennung> funde;
  if (auto e = hashFund(so, d.digest, r.SHA256)) funde.push_back(std::move(*e));
  regelFunde(so, q, d, funde);
  const MakroText makro = makroFunde(so, q, d, budget, funde);
  if (auto e = heuristikFund(q, d, makro)) funde.push_back(std::move(*e));
  if (auto e = archivFund(ctx, so, q, d.te.archiv, tiefe, budget, r)) funde.push_back(std::move(*e));

  if (const Erkennung* b = beste(funde)) r.Erkennung_ = *b;
  r.CloudKandidat = !r.Erkennung_ && cloudKandidat(so, q, d.te.typ, tiefe);
  return p;
}

namespace {

// ---- One file: looked at, perhaps answered from the cache, opened, checked

// Looks at the entry itself (links are not followed) and decides what need
// not be read: no regular file, an excluded path, a file over the size
// limit. False when the check ends here.
bool schaueAn(const std::string& pfad, const Optionen& opt, DateiStand& st, Pruefung& p) {
  Ergebnis& r = p.ergebnis;
  auto s = StandOhneLink(pfad);
  if (!s.ok()) {
    r.Fehler = s.fehler();
    p.auslassung = Auslassung::KeinZugriff;
    return false;
  }
  st = *s;
  if (!st.regulaer) {
    p.auslassung = Auslassung::KeineDatei;
    return false;
  }
  r.Groesse = st.groesse;
  r.Mtime = st.mtime;
  if (ausgenommen(pfad, opt)) {
    p.auslassung = Auslassung::Ausnahme;
    return false;
  }
  if (r.Groesse == 0) return false;
  if (opt.MaxGroesse > 0 && opt.MaxGroesse < r.Groesse) {
    p.auslassung = Auslassung::ZuGross;
    return false;
  }
  return true;
}

// A clean verdict remembered for this size, time and fingerprint. The cloud
// flag is recomputed: the cloud may have been turned off since, or the
// digest excluded.
bool ausCache(Cache* cache, const satzOpt& so, const std::string& pfad, const DateiStand& st, Ergebnis& r) {
  if (!cache) return false;
  CacheTreffer t = cache->Hole(pfad, st.groesse, st.cacheZeit, so.kennung);
  if (!t.gefunden) return false;
  r.SHA256 = basis::Hex(t.sha256.data(), t.sha256.size());
  r.AusCache = true;
  r.CloudKandidat = t.cloud && so.opt.Cloud && so.cloud && !so.opt.AusnahmeHashes.count(r.SHA256);
  return true;
}

// Opens without following links and without blocking on a FIFO, then makes
// sure it is still the regular file that was looked at. Not open when the
// check ends here.
basis::Fd oeffne(const std::string& pfad, const DateiStand& angesehen, Pruefung& p) {
  auto fd = OeffneZumLesen(pfad);
  if (!fd.ok()) {
    if (fd.fehler().Ist(ErrVerknuepfung)) {
      p.auslassung = Auslassung::KeineDatei;
    } else {
      p.ergebnis.Fehler = fd.fehler();
      p.auslassung = Auslassung::KeinZugriff;
    }
    return {};
  }
  auto st = StandVon(fd->get(), pfad);
  if (!st.ok()) {
    p.ergebnis.Fehler = st.fehler();
    p.auslassung = Auslassung::KeinZugriff;
    return {};
  }
  if (!st->regulaer || st->geraet != angesehen.geraet || st->knoten != angesehen.knoten) {
    p.auslassung = Auslassung::KeineDatei;
    return {};
  }
  return std::move(fd).wert();
}

// The external scanner, asked only about files the engine found nothing in.
void externerFund(const basis::Kontext& ctx, const satzOpt& so, const std::string& pfad, Ergebnis& r) {
  if (r.Erkennung_ || !so.opt.ClamAV || !so.clam) return;
  ClamAVAntwort a = so.clam->Pruefe(ctx, pfad, r.Groesse, false);
  if (a.fehler || a.name.empty()) return;
  Erkennung c;
  c.Name = a.name;
  c.Engine = "clamav";
  c.Schwere = "hoch";
  c.Sicherheit = "sicher";
  r.Erkennung_ = std::move(c);
}

// Remembers a clean verdict, but only when the file still has the size and
// times it had when it was looked at: a file changed during the check must
// be checked again.
void merkeSauber(Cache* cache, const basis::Kontext& ctx, const satzOpt& so, const std::string& pfad,
                 const DateiStand& angesehen, const Ergebnis& r) {
  if (r.Erkennung_ || r.SHA256.empty() || !cache || ctx.Beendet()) return;
  auto nach = Stand(pfad);
  if (!nach.ok() || nach->groesse != r.Groesse || nach->mtime != r.Mtime ||
      nach->cacheZeit != angesehen.cacheZeit) {
    return;
  }
  basis::Digest d{};
  if (hexZuDigest(r.SHA256, d)) {
    cache->Merke(pfad, r.Groesse, angesehen.cacheZeit, so.kennung, r.CloudKandidat, d);
  }
}

Pruefung pruefeDatei(const basis::Kontext& ctx, const satzOpt& so, Cache* cache, const Downloadorte& orte,
                     const std::string& pfad) {
  Pruefung p;
  p.ergebnis.Pfad = pfad;
  DateiStand st;
  if (!schaueAn(pfad, so.opt, st, p)) return p;
  if (ausCache(cache, so, pfad, st, p.ergebnis)) return p;
  basis::Fd fd = oeffne(pfad, st, p);
  if (!fd.ok()) return p;

  DateiLeser leser(fd.get());
  const std::shared_ptr<const std::vector<std::string>> downloadOrdner = orte.Aktuell();
  quelle q;
  q.name = basisName(pfad);
  q.pfad = pfad;
  q.ra = &leser;
  q.groesse = st.groesse;
  q.downloadOrdner = *downloadOrdner;
  archivBudget budget;
  Pruefung e = pruefeQuelle(ctx, so, q, 0, budget);
  e.ergebnis.Pfad = pfad;
  e.ergebnis.Mtime = st.mtime;
  fd.schliessen();
  if (e.ergebnis.Fehler) return e;
  // A file excluded by its digest is neither handed on nor remembered as
  // clean: the exclusion is not part of the fingerprint and may be withdrawn.
  if (e.auslassung == Auslassung::Ausnahme) return e;

  externerFund(ctx, so, pfad, e.ergebnis);
  merkeSauber(cache, ctx, so, pfad, st, e.ergebnis);
  return e;
}

}  // namespace

Ergebnis Engine::PruefeDatei(const basis::Kontext& ctx, const std::string& pfad) const {
  const std::shared_ptr<const satzOpt> so = aktuell();
  Pruefung p = pruefeDatei(ctx, *so, cache_.get(), downloadorte_, pfad);
  p.ergebnis.Uebersprungen = std::string(AuslassungText(p.auslassung));
  return std::move(p.ergebnis);
}

}  // namespace norva::engine
