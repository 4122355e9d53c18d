#include "agent/engine/archiv.h"

#include <algorithm>

#include "agent/basis/text.h"
#include "agent/engine/gzip.h"
#include "agent/engine/puffer.h"
#include "agent/engine/tar.h"
#include "agent/engine/zip.h"

namespace norva::engine {

Erkennung bombenErkennung(std::string grund) {
  Erkennung e;
  e.Name = "Archivbombe";
  e.Engine = "heuristik";
  e.Schwere = "niedrig";
  e.Sicherheit = "verdacht";
  e.Details["gruende"] = basis::Json::array({std::move(grund)});
  return e;
}

namespace {

// Charges the bytes of a member read completely to the budget.
MitgliedDaten belaste(MitgliedDaten m, archivBudget& budget) {
  budget.restBytes -= static_cast<int64_t>(m.daten.size());
  if (budget.restBytes < 0) {
    budget.erschoepft = true;
    budget.grund = std::string(kGrundGesamt);
    m.daten = std::string();
    m.status = Gelesen::Erschoepft;
    return m;
  }
  m.status = Gelesen::Ok;
  return m;
}

}  // namespace

MitgliedDaten liesMitgliedGenau(MitgliedStrom& strom, archivBudget& budget, uint64_t hinweis) {
  constexpr size_t grenze = static_cast<size_t>(kMitgliedGrenze);
  MitgliedDaten m;
  // One allocation of the right size for an honest declared size; growth by
  // doubling, capped at the limit, otherwise. The text never grows beyond
  // 32 MiB: the byte after that is only probed into the read buffer.
  if (std::optional<std::string> ganz = strom.NimmGanz()) {
    if (ganz->size() > grenze) {
      m.status = Gelesen::ZuGross;
      return m;
    }
    m.daten = std::move(*ganz);
    return belaste(std::move(m), budget);
  }
  m.daten.reserve(static_cast<size_t>(std::min<uint64_t>(hinweis, grenze)));
  PufferHandle puffer = NimmLesePuffer();
  bool fehler = false, ende = false;
  while (m.daten.size() < grenze) {
    const size_t will = std::min(puffer->size(), grenze - m.daten.size());
    auto k = strom.Lies(puffer->data(), will);
    if (!k.ok()) {
      fehler = true;
      break;
    }
    if (*k == 0) {
      ende = true;
      break;
    }
    const size_t n = std::min(*k, will);
    if (m.daten.size() + n > m.daten.capacity()) {
      m.daten.reserve(std::min(grenze, std::max(m.daten.capacity() * 2, m.daten.size() + n)));
    }
    m.daten.append(puffer->data(), n);
  }
  if (fehler && m.daten.empty()) {
    m.status = Gelesen::Fehler;
    return m;
  }
  if (!fehler && !ende) {
    auto k = strom.Lies(puffer->data(), 1);
    if (k.ok() && *k > 0) {
      m.daten = std::string();
      m.status = Gelesen::ZuGross;
      return m;
    }
  }
  return belaste(std::move(m), budget);
}

std::optional<std::string> leseMitglied(MitgliedStrom& strom, archivBudget& budget) {
  MitgliedDaten m = liesMitgliedGenau(strom, budget);
  if (m.status != Gelesen::Ok) return std::nullopt;
  return std::move(m.daten);
}

std::string mitgliedBasisName(std::string_view name) {
  if (name.empty()) return ".";
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return "/";
  const size_t p = name.rfind('/');
  return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

std::string gzipMitgliedName(std::string_view archivName) {
  std::string n(archivName);
  if (basis::EndetMit(n, ".gz")) {
    n.resize(n.size() - 3);
  } else if (basis::EndetMit(n, ".tgz")) {
    n.resize(n.size() - 4);
  }
  if (basis::EndetMit(basis::Klein(archivName), ".tgz")) n += ".tar";
  return n;
}

namespace {

// Checks one unpacked member at depth + 1. A detection comes back with the
// member's full name in front of the path the member's own check reported.
std::optional<ArchivFund> pruefeMitglied(const basis::Kontext& ctx, const satzOpt& so, const quelle& q,
                                         const std::string& vollName, std::string daten, int tiefe,
                                         archivBudget& budget) {
  SpeicherLeser leser(daten);
  quelle m;
  m.name = mitgliedBasisName(vollName);
  m.pfad = q.pfad;
  m.ra = &leser;
  m.groesse = static_cast<int64_t>(daten.size());
  m.imArchiv = true;
  Ergebnis r = pruefeQuelle(ctx, so, m, tiefe + 1, budget);
  if (!r.Erkennung_) return std::nullopt;
  ArchivFund f;
  f.erkennung = std::move(r.Erkennung_);
  f.pfad = r.archivPfad.empty() ? vollName : vollName + "/" + r.archivPfad;
  return f;
}

ArchivFund bombe(std::string grund) {
  ArchivFund f;
  f.erkennung = bombenErkennung(std::move(grund));
  return f;
}

ArchivFund pruefeZip(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                     archivBudget& budget) {
  auto za = ZipArchiv::Oeffne(*q.ra, q.groesse);
  if (!za.ok()) return {};
  for (;;) {
    if (ctx.Beendet()) return {};
    auto e = (*za)->Naechster();
    if (!e.ok() || !e->has_value()) return {};
    ZipMitglied m = LiesZipMitglied(**za, **e, budget);
    switch (m.status) {
      case ZipMitgliedStatus::KeinBudget:
        return {};
      case ZipMitgliedStatus::Bombe:
      case ZipMitgliedStatus::BudgetErschoepft:
        return bombe(std::move(m.grund));
      case ZipMitgliedStatus::Uebersprungen:
        continue;
      case ZipMitgliedStatus::Gelesen:
        break;
    }
    if (m.daten.empty()) continue;
    if (auto f = pruefeMitglied(ctx, so, q, (*e)->name, std::move(m.daten), tiefe, budget))
      return std::move(*f);
  }
}

ArchivFund pruefeGzip(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                      archivBudget& budget) {
  auto s = GzipStrom::Oeffne(*q.ra, q.groesse);
  if (!s.ok()) return {};
  budget.restMitglieder--;
  MitgliedDaten m = liesMitgliedGenau(**s, budget, (*s)->GroessenHinweis());
  s->reset();
  switch (m.status) {
    case Gelesen::Fehler:
      return {};
    case Gelesen::Erschoepft:
      return bombe(budget.grund);
    case Gelesen::ZuGross:
      if ((kMitgliedGrenze + 1) / std::max<int64_t>(q.groesse, 1) > kGzipVerhaeltnis) {
        return bombe(std::string(kGrundGzip));
      }
      return {};
    case Gelesen::Ok:
      break;
  }
  if (auto f = pruefeMitglied(ctx, so, q, gzipMitgliedName(q.name), std::move(m.daten), tiefe, budget)) {
    return std::move(*f);
  }
  return {};
}

ArchivFund pruefeTar(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                     archivBudget& budget) {
  TarLeser t(*q.ra, q.groesse);
  for (;;) {
    if (ctx.Beendet()) return {};
    auto e = t.Naechster();
    if (!e.ok() || !e->has_value()) return {};
    const TarEintrag& te = **e;
    if (!te.Regulaer()) continue;
    budget.restMitglieder--;
    if (budget.restMitglieder < 0) return {};
    if (te.groesse > kMitgliedGrenze) continue;
    auto strom = t.Daten(te);
    // Size the buffer by the declared size, but never beyond the bytes present.
    const int64_t vorhanden = std::max<int64_t>(0, q.groesse - te.datenOffset);
    MitgliedDaten m =
        liesMitgliedGenau(*strom, budget, static_cast<uint64_t>(std::min(te.groesse, vorhanden)));
    strom.reset();
    if (m.status == Gelesen::Erschoepft) return bombe(budget.grund);
    if (m.status != Gelesen::Ok || m.daten.empty()) continue;
    if (auto f = pruefeMitglied(ctx, so, q, te.name, std::move(m.daten), tiefe, budget)) return std::move(*f);
  }
}

}  // namespace

ArchivFund pruefeArchiv(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int art, int tiefe,
                        archivBudget& budget) {
  if (tiefe > kTiefsteArchivTiefe || !q.ra) return {};
  switch (art) {
    case ArchivZip:
      return pruefeZip(ctx, so, q, tiefe, budget);
    case ArchivGzip:
      return pruefeGzip(ctx, so, q, tiefe, budget);
    case ArchivTar:
      return pruefeTar(ctx, so, q, tiefe, budget);
    default:
      return {};
  }
}

}  // namespace norva::engine
