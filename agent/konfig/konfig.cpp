/*
 * Keeps the configuration record in memory behind a shared mutex and persists it with
 * SchreibeGeschuetzt. Laden decodes the file, or starts empty with the default policy when the
 * file is absent. It then fills in a missing quarantine key, machine salt or policy, and saves
 * only if something was added. Afterwards Lesen copies the record under the shared lock, while
 * Aendern changes and saves it under the exclusive lock, so saves follow the order of changes.
 */
#include "agent/konfig/konfig.h"

#include <mutex>

#include "agent/basis/datei.h"
#include "agent/basis/json.h"
#include "agent/basis/krypto.h"
#include "agent/konfig/schutz.h"
#include "agent/i18n/sprache.h"
#include "agent/pfade/pfade.h"

namespace norva::konfig {

using basis::Fehler;
using basis::Json;
using basis::Status;

namespace {

// Read limit for the file: 16 << 20 = 16,777,216 bytes (16 MiB).
constexpr size_t kHoechstens = 16u << 20;

// The parser's own messages quote the text around the fault, which may be
// part of a key; only the position is reported.
basis::Resultat<Json> parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    return Fehler::Neu(i18n::W("kein gültiges JSON (Fehler bei Byte ", "not valid JSON (error at byte ") +
                       std::to_string(e.byte) + ")");
  } catch (const Json::exception&) {
    return Fehler::Neu(i18n::W("kein gültiges JSON", "not valid JSON"));
  }
}

Fehler beschaedigt(const std::string& pfad, const Fehler& ursache) {
  return Fehler::Umhuellt(
      i18n::W("Konfiguration ", "configuration ") + pfad +
          i18n::W(" ist beschädigt und wird nicht verwendet: ", " is damaged and is not used: ") +
          ursache.Meldung(),
      ursache);
}

}  // namespace

std::string Pfad() { return pfade::Saeubere(pfade::Daten() + "/konfig.json"); }
std::string LokalTokenPfad() { return pfade::Saeubere(pfade::Daten() + "/lokal.token"); }
std::string AdminTokenPfad() { return pfade::Saeubere(pfade::Daten() + "/admin.token"); }

basis::Resultat<std::unique_ptr<Konfig>> Konfig::Laden(const std::string& pfad) {
  std::unique_ptr<Konfig> k(new Konfig(pfad));
  bool geaendert = false;

  auto inhalt = basis::LiesDatei(pfad, kHoechstens);
  if (!inhalt) {
    // Only a missing file counts as a first start; any other read error is returned unchanged and
    // nothing is written.
    if (!inhalt.fehler().Ist(basis::ErrNichtVorhanden)) return inhalt.fehler();
    k->d_.Richtlinie = StandardRichtlinie();
    geaendert = true;
  } else {
    auto j = parse(*inhalt);
    // Both decoding faults are wrapped with the path so the caller sees which file is refused; the
    // file itself is not touched.
    if (!j) return beschaedigt(pfad, j.fehler());
    auto d = DatenAusJson(*j);
    if (!d) return beschaedigt(pfad, d.fehler());
    k->d_ = std::move(d).wert();
  }

  if (k->d_.QuarantaeneSchl.empty()) {
    auto z = basis::Zufall(32);
    if (!z) return z.fehler();
    k->d_.QuarantaeneSchl = basis::Base64(*z);
    geaendert = true;
  }
  if (k->d_.MaschinenSalz.empty()) {
    auto z = basis::Zufall(32);
    if (!z) return z.fehler();
    k->d_.MaschinenSalz = basis::Base64Url(*z);
    geaendert = true;
  }
  // An empty auto_quarantaene covers a missing key, an empty text and a null policy; the whole
  // policy is replaced by the default, not merged.
  if (k->d_.Richtlinie.AutoQuarantaene.empty()) {
    k->d_.Richtlinie = StandardRichtlinie();
    geaendert = true;
  }
  if (geaendert) {
    // No other thread can see k yet, but speichern is to run with mu_ held.
    std::unique_lock l(k->mu_);
    if (Status s = k->speichern(); !s) return s.fehler();
  }
  return k;
}

Daten Konfig::Lesen() const {
  std::shared_lock l(mu_);
  return d_;
}

Status Konfig::Aendern(const std::function<void(Daten&)>& aenderung) {
  std::unique_lock l(mu_);
  aenderung(d_);
  return speichern();
}

std::string Konfig::QuarantaeneSchluessel() const {
  std::shared_lock l(mu_);
  auto b = basis::AusBase64(d_.QuarantaeneSchl);
  return b ? std::move(b).wert() : std::string();
}

Status Konfig::speichern() const {
  return SchreibeGeschuetzt(pfad_, basis::JsonText(ZuJson(d_)));
}

}  // namespace norva::konfig
