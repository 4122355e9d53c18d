#include "agent/engine/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"
#include "agent/engine/archiv.h"
#include "agent/engine/ausnahmen.h"
#include "agent/engine/formate/makro.h"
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

void Engine::CacheSchreiben() {
  if (cache_) (void)cache_->Schreiben();
}

void Engine::Schliessen() {
  if (cache_) (void)cache_->Schliessen();
}

namespace {

int64_t nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// The cache compares the later of modification and change time: an owner
// can set the modification time back after changing a file, not the change
// time.
int64_t cacheZeit(const struct stat& st) { return std::max(nanos(st.st_mtim), nanos(st.st_ctim)); }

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

size_t behaltMenge(Typ t) {
  switch (t) {
    case Typ::ELF: return 65536;
    case Typ::Skript:
    case Typ::LNK: return 2097152;
    case Typ::PDF: return 4194304;
    default: return 0;
  }
}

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

}  // namespace

Ergebnis pruefeQuelle(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                      archivBudget& budget) {
  Ergebnis r;
  r.Pfad = q.pfad;
  r.Groesse = q.groesse;
  if (auto f = ctx.Fehler()) {
    r.Fehler = *f;
    return r;
  }

  // Reads are limited to the size looked at, so a small file takes one
  // read; the first chunk also gives the head, the first min(size, 4096)
  // bytes.
  PufferHandle puffer = NimmLesePuffer();
  auto chunk = [&](int64_t ab) {
    return q.ra->LiesAn(puffer->data(), static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(puffer->size()), q.groesse - ab)), ab);
  };
  size_t erstes = 0;
  if (q.groesse > 0) {
    auto n = chunk(0);
    if (!n.ok()) {
      r.Fehler = n.fehler();
      r.Uebersprungen = "kein_zugriff";
      return r;
    }
    erstes = *n;
  }
  const std::string kopf(puffer->data(), std::min<size_t>(erstes, 4096));
  const TypErkennung te = ErkenneTyp(kopf, q.name);
  r.Typ_ = te.typ;

  // Rule run for this type, limited by what the rules need.
  const Regelsatz* rs = so.satz ? so.satz->Regeln.get() : nullptr;
  int64_t grenze = rs ? rs->lesen[static_cast<size_t>(te.typ)] : 0;
  if (te.typ == Typ::Daten && (grenze < 0 || grenze > 16777216)) grenze = 16777216;
  LaufHandle lauf;
  if (grenze != 0 && rs && rs->Anzahl() > 0) {
    lauf = rs->NimmLauf(static_cast<int>(te.typ));
    lauf->grenze = grenze;
  }

  // The single pass: digest, rule run and the kept beginning.
  basis::Sha256Rechner sha;
  const size_t behalten = behaltMenge(te.typ);
  std::string inhalt;
  int64_t offset = 0;
  bool erster = true;
  while (offset < q.groesse) {
    if (auto f = ctx.Fehler()) {
      r.Fehler = *f;
      return r;
    }
    size_t gelesen = erstes;
    if (!erster) {
      auto n = chunk(offset);
      if (!n.ok()) {
        r.Fehler = n.fehler();
        r.Uebersprungen = "lesefehler";
        return r;
      }
      gelesen = *n;
    }
    erster = false;
    if (gelesen == 0) break;
    std::string_view stueck(puffer->data(), gelesen);
    sha.Dazu(stueck.data(), stueck.size());
    if (lauf && (lauf->grenze < 0 || lauf->pos < lauf->grenze)) lauf->Schreibe(stueck);
    if (inhalt.size() < behalten) inhalt.append(stueck.substr(0, behalten - inhalt.size()));
    offset += static_cast<int64_t>(gelesen);
  }
  const basis::Digest digest = sha.Fertig();
  r.SHA256 = basis::Hex(digest.data(), digest.size());

  if (so.opt.AusnahmeHashes.count(r.SHA256)) {
    r.Uebersprungen = "ausnahme";
    return r;
  }

  std::vector<Erkennung> funde;

  // Hash databases.
  if (so.satz) {
    for (const auto& db : so.satz->Hashes) {
      if (db && db->Enthaelt(digest)) {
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
        e.Details["sha256"] = r.SHA256;
        funde.push_back(std::move(e));
        break;
      }
    }
  }

  // Rules on the content.
  if (lauf) {
    for (const RegelTreffer& t : lauf->Ende(q.groesse, te.typ, kopf)) {
      if (!so.opt.PUA && puaKategorie(t.Regel.Kategorie)) continue;
      funde.push_back(regelErkennung(t, false));
    }
    lauf.reset();
  }

  // Office macros.
  MakroText makro;
  if (te.typ == Typ::Office) {
    if (te.archiv == ArchivArt::Zip) {
      makro = ooxmlMakro(*q.ra, q.groesse, budget);
    } else if (q.groesse <= 16777216) {
      auto ganz = q.ra->Lies(0, static_cast<size_t>(q.groesse));
      if (ganz.ok()) makro = makroText(*ganz);
    }
    if (!makro.text.empty() && rs && rs->Anzahl() > 0) {
      LaufHandle zweiter = rs->NimmLauf(static_cast<int>(Typ::Office));
      zweiter->grenze = -1;
      zweiter->Schreibe(makro.text);
      for (const RegelTreffer& t :
           zweiter->Ende(static_cast<int64_t>(makro.text.size()), Typ::Office, std::string_view())) {
        funde.push_back(regelErkennung(t, true));
      }
    }
  }

  // Heuristics.
  heuristik::heuristikEingabe he;
  he.name = q.name;
  he.pfad = q.imArchiv ? std::string() : q.pfad;
  he.typ = te.typ;
  he.groesse = q.groesse;
  he.ra = q.ra;
  he.inhalt = te.typ == Typ::Office ? std::string_view(makro.text) : std::string_view(inhalt);
  he.makro = te.typ == Typ::Office && makro.vba;
  heuristik::wertung w = heuristik::heuristik(he);
  if (w.punkte >= 60) {
    Erkennung e;
    e.Name = "Heuristik." + w.name;
    e.Engine = "heuristik";
    e.Schwere = w.punkte >= 90 ? "hoch" : "mittel";
    e.Sicherheit = "verdacht";
    e.Details["punkte"] = w.punkte;
    e.Details["gruende"] = w.gruende;
    funde.push_back(std::move(e));
  }

  // Archive members.
  if (so.opt.Archive &&
      (te.archiv == ArchivArt::Zip || te.archiv == ArchivArt::Gzip || te.archiv == ArchivArt::Tar)) {
    ArchivFund af = pruefeArchiv(ctx, so, q, te.archiv, tiefe, budget);
    if (af.erkennung) {
      if (!af.pfad.empty()) {
        af.erkennung->Details["archiv_pfad"] = af.pfad;
        r.archivPfad = af.pfad;
      }
      funde.push_back(std::move(*af.erkennung));
    }
  }

  // One detection: the highest score, the earliest on ties.
  const Erkennung* beste = nullptr;
  for (const Erkennung& e : funde) {
    if (!beste || punktzahl(e) > punktzahl(*beste)) beste = &e;
  }
  if (beste) r.Erkennung_ = *beste;

  // Cloud candidacy.
  if (!r.Erkennung_ && tiefe == 0 && so.opt.Cloud && so.cloud) {
    if (Ausfuehrbar(te.typ) || te.typ == Typ::Office || te.typ == Typ::LNK ||
        (te.typ == Typ::Skript && skriptEndung(q.name))) {
      r.CloudKandidat = true;
    }
  }
  return r;
}

Ergebnis Engine::PruefeDatei(const basis::Kontext& ctx, const std::string& pfad) const {
  auto so = aktuell();
  Ergebnis r;
  r.Pfad = pfad;

  struct stat st{};
  if (::lstat(pfad.c_str(), &st) != 0) {
    r.Fehler = basis::SystemFehler("lstat " + pfad, errno);
    r.Uebersprungen = "kein_zugriff";
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.Uebersprungen = "keine_datei";
    return r;
  }
  r.Groesse = static_cast<int64_t>(st.st_size);
  r.Mtime = nanos(st.st_mtim);
  const int64_t zeit = cacheZeit(st);

  if (ausgenommen(pfad, so->opt)) {
    r.Uebersprungen = "ausnahme";
    return r;
  }
  if (r.Groesse == 0) return r;
  if (so->opt.MaxGroesse > 0 && so->opt.MaxGroesse < r.Groesse) {
    r.Uebersprungen = "zu_gross";
    return r;
  }

  if (cache_) {
    CacheTreffer t = cache_->Hole(pfad, r.Groesse, zeit, so->kennung);
    if (t.gefunden) {
      r.SHA256 = basis::Hex(t.sha256.data(), t.sha256.size());
      r.AusCache = true;
      r.CloudKandidat = t.cloud && so->opt.Cloud && so->cloud && !so->opt.AusnahmeHashes.count(r.SHA256);
      return r;
    }
  }

  // Open without following links and without blocking on a FIFO, then make
  // sure it is still the regular file that was looked at above.
  basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ELOOP) {
      r.Uebersprungen = "keine_datei";
      return r;
    }
    r.Fehler = basis::SystemFehler("öffnen " + pfad, errno);
    r.Uebersprungen = "kein_zugriff";
    return r;
  }
  struct stat fst{};
  if (::fstat(fd.get(), &fst) != 0) {
    r.Fehler = basis::SystemFehler("fstat " + pfad, errno);
    r.Uebersprungen = "kein_zugriff";
    return r;
  }
  if (!S_ISREG(fst.st_mode) || fst.st_dev != st.st_dev || fst.st_ino != st.st_ino) {
    r.Uebersprungen = "keine_datei";
    return r;
  }

  DateiLeser leser(fd.get());
  quelle q;
  q.name = basisName(pfad);
  q.pfad = pfad;
  q.ra = &leser;
  q.groesse = r.Groesse;
  archivBudget budget;

  Ergebnis e = pruefeQuelle(ctx, *so, q, 0, budget);
  e.Pfad = pfad;
  e.Mtime = r.Mtime;
  fd.schliessen();
  if (e.Fehler) return e;
  // A file excluded by its digest is neither handed on nor remembered as
  // clean: the exclusion is not part of the fingerprint and may be withdrawn.
  if (e.Uebersprungen == "ausnahme") return e;

  if (!e.Erkennung_ && so->opt.ClamAV && so->clam) {
    ClamAVAntwort a = so->clam->Pruefe(ctx, pfad, e.Groesse, false);
    if (!a.fehler && !a.name.empty()) {
      Erkennung c;
      c.Name = a.name;
      c.Engine = "clamav";
      c.Schwere = "hoch";
      c.Sicherheit = "sicher";
      e.Erkennung_ = std::move(c);
    }
  }

  if (!e.Erkennung_ && !e.SHA256.empty() && cache_ && !ctx.Beendet()) {
    struct stat nach{};
    if (::stat(pfad.c_str(), &nach) == 0 && static_cast<int64_t>(nach.st_size) == e.Groesse &&
        nanos(nach.st_mtim) == e.Mtime && cacheZeit(nach) == zeit) {
      basis::Digest d{};
      if (hexZuDigest(e.SHA256, d)) cache_->Merke(pfad, e.Groesse, zeit, so->kennung, e.CloudKandidat, d);
    }
  }
  return e;
}

}  // namespace norva::engine
