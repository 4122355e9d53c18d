/*
 * Unpacks ZIP, gzip and tar archives in memory one member at a time and runs each member back
 * through pruefeQuelle one level deeper, so nested archives recurse through the same entry point.
 * pruefeArchiv turns away sources that are too deep or have no reader, then dispatches on the
 * archive kind. Each format function charges members and bytes to the one archivBudget passed down
 * through every level, and zip and tar check for cancellation between members. The first member
 * whose check yields a detection ends the scan, and pruefeMitglied puts that member's name in
 * front of the inner path. An exhausted budget or an absurd size becomes the "Archivbombe"
 * detection through bombe, while unreadable input ends the scan with an empty ArchivFund.
 */
#include "agent/engine/archiv.h"

#include <algorithm>

#include "agent/engine/formate/gzip.h"
#include "agent/engine/formate/tar.h"
#include "agent/engine/formate/zip.h"

namespace norva::engine {

using formate::ArchivArt;

using formate::archivBudget;
using formate::Gelesen;
using formate::gzipMitgliedName;
using formate::GzipStrom;
using formate::kMitgliedGrenze;
using formate::liesMitgliedGenau;
using formate::LiesZipMitglied;
using formate::mitgliedBasisName;
using formate::MitgliedDaten;
using formate::SpeicherLeser;
using formate::TarEintrag;
using formate::TarLeser;
using formate::ZipArchiv;
using formate::ZipMitglied;
using formate::ZipMitgliedStatus;

Erkennung bombenErkennung(std::string grund) {
  Erkennung e;
  e.Name = "Archivbombe";
  e.Engine = "heuristik";
  e.Schwere = "niedrig";
  e.Sicherheit = "verdacht";
  // The single reason goes into a one-element JSON array under "gruende".
  e.Details["gruende"] = basis::Json::array({std::move(grund)});
  return e;
}

namespace {

// Checks one unpacked member at depth + 1. A detection comes back with the
// member's full name in front of the path the member's own check reported.
std::optional<ArchivFund> pruefeMitglied(const basis::Kontext& ctx, const satzOpt& so, const quelle& q,
                                         const std::string& vollName, std::string daten, int tiefe,
                                         archivBudget& budget) {
  // m.ra points at this reader, so it must outlive the nested check; it lives until this function
  // returns.
  SpeicherLeser leser(daten);
  quelle m;
  // Only the last name element becomes the source name, while pfad stays the outer file's path on
  // disk.
  m.name = mitgliedBasisName(vollName);
  m.pfad = q.pfad;
  m.ra = &leser;
  m.groesse = static_cast<int64_t>(daten.size());
  m.imArchiv = true;
  Ergebnis r = pruefeQuelle(ctx, so, m, tiefe + 1, budget).ergebnis;
  if (!r.Erkennung_) return std::nullopt;
  ArchivFund f;
  f.erkennung = std::move(r.Erkennung_);
  // Example: member "b.zip" whose own check reports "a.zip/eicar.com" yields
  // "b.zip/a.zip/eicar.com"; an empty inner path means the member itself matched.
  f.pfad = r.archivPfad.empty() ? vollName : vollName + "/" + r.archivPfad;
  return f;
}

// A bomb names no member path, so the fund points at the archive as a whole.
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
    // A read error and the end of the directory both finish the archive without a detection.
    if (!e.ok() || !e->has_value()) return {};
    ZipMitglied m = LiesZipMitglied(**za, **e, budget);
    switch (m.status) {
      // KeinBudget ends the scan quietly, while an exhausted byte budget or a size or ratio judged
      // absurd is reported as a bomb.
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
    // Empty members have nothing to check and are passed over.
    if (m.daten.empty()) continue;
    if (auto f = pruefeMitglied(ctx, so, q, (*e)->name, std::move(m.daten), tiefe, budget))
      return std::move(*f);
  }
}

ArchivFund pruefeGzip(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, int tiefe,
                      archivBudget& budget) {
  auto s = GzipStrom::Oeffne(*q.ra, q.groesse);
  if (!s.ok()) return {};
  // A gzip stream holds exactly one member, which is charged before it is read.
  budget.restMitglieder--;
  MitgliedDaten m = liesMitgliedGenau(**s, budget, (*s)->GroessenHinweis());
  // Releasing the decompression stream before the recursive check keeps only the unpacked bytes
  // alive during it.
  s->reset();
  switch (m.status) {
    case Gelesen::Fehler:
      return {};
    case Gelesen::Erschoepft:
      return bombe(budget.grund);
    case Gelesen::ZuGross:
      // The member ran past the 32 MiB limit, so that limit is compared with the compressed size.
      // Example: 33 KiB of input gives (32 MiB + 1) / 33792 = 992, above 200, so it is a bomb; a
      // 10 MiB input gives 3 and is passed over unchecked. max(…, 1) avoids dividing by zero for
      // an empty source.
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
    // Links, folders and other entries that are not regular files are skipped without being
    // counted.
    if (!te.Regulaer()) continue;
    budget.restMitglieder--;
    // Once the shared member count goes negative, the scan stops without a detection; starting
    // from 2000, the 2001st regular member ends it.
    if (budget.restMitglieder < 0) return {};
    // An oversized member is skipped on its declared size alone: it is counted but never read.
    if (te.groesse > kMitgliedGrenze) continue;
    auto strom = t.Daten(te);
    // Size the buffer by the declared size, but never beyond the bytes present.
    const int64_t vorhanden = std::max<int64_t>(0, q.groesse - te.datenOffset);
    // Example: 1000 bytes declared at offset 512 in a 900-byte file give a size hint of 388, and a
    // data offset past the end gives 0.
    MitgliedDaten m =
        liesMitgliedGenau(*strom, budget, static_cast<uint64_t>(std::min(te.groesse, vorhanden)));
    strom.reset();
    // Only an exhausted budget is a bomb; other failures skip just this member.
    if (m.status == Gelesen::Erschoepft) return bombe(budget.grund);
    if (m.status != Gelesen::Ok || m.daten.empty()) continue;
    if (auto f = pruefeMitglied(ctx, so, q, te.name, std::move(m.daten), tiefe, budget)) return std::move(*f);
  }
}

}  // namespace

ArchivFund pruefeArchiv(const basis::Kontext& ctx, const satzOpt& so, const quelle& q, ArchivArt art,
                        int tiefe, archivBudget& budget) {
  // Depth above kTiefsteArchivTiefe (2) and a missing reader both give an empty fund.
  if (tiefe > kTiefsteArchivTiefe || !q.ra) return {};
  switch (art) {
    case ArchivArt::Zip:
      return pruefeZip(ctx, so, q, tiefe, budget);
    case ArchivArt::Gzip:
      return pruefeGzip(ctx, so, q, tiefe, budget);
    case ArchivArt::Tar:
      return pruefeTar(ctx, so, q, tiefe, budget);
    case ArchivArt::Keins:
    case ArchivArt::Anderes:
      return {};
  }
  // Reached only for a value outside the listed kinds.
  return {};
}

}  // namespace norva::engine
