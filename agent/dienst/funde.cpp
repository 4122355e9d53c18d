// Finding handling: what the agent does with a detection, and with the
// start and end of a scan, a file that became stable in a watched folder,
// a raw change and a ransomware suspicion.
#include <algorithm>

#include "agent/basis/text.h"
#include "agent/dienst/agent.h"
#include "agent/i18n/sprache.h"
#include "agent/pfade/pfade.h"
#include "agent/quarantaene/quarantaene.h"
#include "agent/ransomware/ransomware.h"

namespace norva::dienst {

using basis::Json;

namespace {

// Returns the text after the last '/'. A path with no slash comes back whole, and one ending in
// '/' gives an empty name.
std::string basisname(const std::string& pfad) {
  const size_t p = pfad.find_last_of('/');
  return p == std::string::npos ? pfad : pfad.substr(p + 1);
}

// N in „F“ / N in “F” with the typographic quotes of each language.
i18n::Text fundText(const std::string& name, const std::string& datei, const char* de, const char* en) {
  // German wraps the file name in „…“ and English in “…”; e.g. Test.Boese and a.exe give
  // "Test.Boese in „a.exe“" before the German suffix.
  return i18n::Text{name + " in \u201e" + datei + "\u201c" + de, name + " in \u201c" + datei + "\u201d" + en};
}

}  // namespace

// The path is lowercased and backslashes become slashes, and only then does it count as a
// download, when "/downloads/" occurs inside it. So "/home/a/Downloads" itself and
// ".../MeineDownloads/x" both give echtzeit.
std::string quelleFuer(const std::string& pfad) {
  std::string p = basis::Klein(pfad);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p.find("/downloads/") != std::string::npos ? "download" : "echtzeit";
}

// Policy "aus" never moves and "alle" always moves. Any other value, empty included, moves only
// findings whose Sicherheit is "sicher".
bool Agent::entscheide(const std::string& pfad, const engine::Erkennung& e) const {
  const std::string art = k_->Lesen().Richtlinie.AutoQuarantaene;
  bool ja;
  if (art == "aus") {
    ja = false;
  } else if (art == "alle") {
    ja = true;
  } else {
    ja = e.Sicherheit == "sicher";
  }
  // In system folders only exact matches by hash are ever moved.
  if (ja && pfade::Systemverzeichnis(pfad)) ja = e.Sicherheit == "sicher" && e.Engine == "hash";
  return ja;
}

void Agent::melde(const char* stufe, i18n::Text titel, const std::string& ziel, i18n::Text text, bool immer) {
  // Notices are dropped while local notifications are off, unless immer is set, as it is for
  // ransomware suspicions.
  if (!immer && !k_->Lesen().Richtlinie.LokaleMeldungen) return;
  meld_->Melde(stufe, std::move(titel), ziel, std::move(text));
}

void Agent::behandleFund(const engine::Ergebnis& r, const std::string& quelle, const std::string& scanID) {
  if (!r.Erkennung_) return;
  const engine::Erkennung& e = *r.Erkennung_;
  const auto jetzt = std::chrono::system_clock::now();
  {
    std::lock_guard l(mu_);
    // Check and note happen in one call under mu_. Among concurrent calls for the same path and
    // hash only the first goes on, and a repeat within the window returns without any event or
    // notice.
    if (!gemeldet_.Neu(r.Pfad + "|" + r.SHA256, jetzt)) return;
  }

  std::string aktion = "gemeldet";
  std::string qid;
  if (entscheide(r.Pfad, e)) {
    // If the move fails, aktion stays "gemeldet" and a fehler event is added. Its area is
    // quarantaene_gesperrt when the quarantine reports ErrDateiGesperrt.
    auto eintrag = q_->Aufnehmen(r.Pfad, e, r.SHA256);
    if (!eintrag) {
      const bool gesperrt = eintrag.fehler().Ist(quarantaene::ErrDateiGesperrt);
      ev_->Hinzu("fehler", {{"bereich", gesperrt ? "quarantaene_gesperrt" : "quarantaene"},
                            {"text", eintrag.fehler().Meldung()}});
    } else {
      if (cache_) cache_->Vergiss(r.Pfad);
      ev_->Hinzu("quarantaene", {{"quarantaene_id", eintrag->ID},
                                 {"pfad", r.Pfad},
                                 {"sha256", eintrag->SHA256},
                                 {"groesse", eintrag->Groesse},
                                 {"erkennung_name", e.Name}});
      aktion = "quarantaene";
      qid = eintrag->ID;
    }
  }

  // The bedrohung event follows any quarantaene event; scan_id and quarantaene_id appear only when
  // set.
  std::map<std::string, Json> daten{{"pfad", r.Pfad},       {"sha256", r.SHA256},   {"groesse", r.Groesse},
                                    {"quelle", quelle},     {"erkennung", e.AlsJson()}, {"aktion", aktion}};
  if (!scanID.empty()) daten["scan_id"] = scanID;
  if (!qid.empty()) daten["quarantaene_id"] = qid;
  ev_->Hinzu("bedrohung", std::move(daten));

  dienst::Fund f;
  f.Zeit = jetzt;
  f.Pfad = r.Pfad;
  f.SHA256 = r.SHA256;
  f.Erkennung = e;
  f.Aktion = aktion;
  f.Quelle = quelle;
  f.QuarantaeneID = qid;
  fundEintragen(std::move(f));

  const std::string datei = basisname(r.Pfad);
  // A moved file gives a critical notice; anything else gives a warning asking for review.
  if (aktion == "quarantaene") {
    melde(meldungen::Kritisch, {"Bedrohung entfernt", "Threat removed"}, "bedrohungen",
          fundText(e.Name, datei, " wurde in Quarantäne verschoben.", " was moved to quarantine."));
  } else {
    melde(meldungen::Warnung, {"Verdächtige Datei gefunden", "Suspicious file found"}, "bedrohungen",
          fundText(e.Name, datei, ". Bitte prüfen.", ". Please review."));
  }
}

void Agent::Fund(const std::string& jobID, const engine::Ergebnis& r) { behandleFund(r, "scan", jobID); }

void Agent::ScanStart(const scanner::Auftrag& a, const std::string& jobID, const std::vector<std::string>& wurzeln) {
  Json pfade = Json::array();
  // At most kMaxStartPfade roots go into the event.
  for (size_t i = 0; i < wurzeln.size() && i < kMaxStartPfade; ++i) pfade.push_back(wurzeln[i]);
  ev_->Hinzu("scan_start", {{"scan_id", jobID},
                            {"art", a.Art},
                            {"pfade", std::move(pfade)},
                            {"ausloeser", a.Ausloeser.empty() ? std::string("lokal") : a.Ausloeser}});
  weckTakt_.Sende();
}

void Agent::ScanEnde(const scanner::Ergebnis& e) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.Dauer).count();
  ev_->Hinzu("scan_ende", {{"scan_id", e.ID},
                           {"art", e.Art},
                           {"dateien", e.Dateien},
                           {"bedrohungen", e.Bedrohungen},
                           {"dauer_ms", ms},
                           {"abgebrochen", e.Abgebrochen},
                           {"fehler_dateien", e.FehlerDateien}});
  setzeLetzterScan(letzterScanAus(e));
  // Only command-started scans carry BefehlID; they get an ok acknowledgement with the scan's
  // counts.
  if (!e.BefehlID.empty()) {
    quittiere(e.BefehlID, "ok",
              {{"scan_id", e.ID},
               {"dateien", e.Dateien},
               {"bedrohungen", e.Bedrohungen},
               {"dauer_ms", ms},
               {"abgebrochen", e.Abgebrochen}},
              "");
  }
  // Cancelled scans and quick ("schnell") scans finish without a notice.
  if (!e.Abgebrochen && e.Art != "schnell") {
    const std::string d = std::to_string(e.Dateien), b = std::to_string(e.Bedrohungen);
    melde(meldungen::Info, {"Scan abgeschlossen", "Scan finished"}, "scan",
          {d + " Dateien geprüft, " + b + " Bedrohungen.", d + " files checked, " + b + " threats."});
  }
  weckTakt_.Sende();
}

void Agent::echtzeitBereit(const basis::Kontext& ctx, const std::string& pfad) {
  {
    std::lock_guard l(mu_);
    auto it = aktiv_.find("echtzeit");
    // The lock covers only the module lookup; the file check below runs without it.
    if (it == aktiv_.end() || !it->second) return;
  }
  // The ransomware decoy is skipped by name wherever it lies.
  if (basisname(pfad) == ransomware::kKoederName) return;
  // One deadline covers both the local check and any cloud lookup.
  const basis::Kontext frist = ctx.MitFrist(kEchtzeitFrist);
  engine::Ergebnis r = e_->PruefeDatei(frist, pfad);
  // The cloud is asked only when the local check found nothing and marked a candidate; r is
  // checked again afterwards, so the lookup fills it in place.
  if (!r.Erkennung_ && r.CloudKandidat) e_->CloudPruefen(frist, {&r});
  if (r.Erkennung_) behandleFund(r, quelleFuer(pfad), "");
}

void Agent::echtzeitAenderung(const std::string& pfad, uint32_t op) {
  {
    std::lock_guard l(mu_);
    auto it = aktiv_.find("ransomware");
    if (it == aktiv_.end() || !it->second) return;
  }
  // Kinds: 1 created, 2 written, 4 removed, 8 renamed (old name), 16 attributes.
  teile_.Ransomware->Aenderung(pfad, (op & 3u) != 0, (op & 8u) != 0, (op & 4u) != 0);
}

void Agent::ransomwareVerdacht(const Verdacht& v) {
  Json pfade = Json::array();
  for (const std::string& p : v.Pfade) pfade.push_back(p);
  std::map<std::string, Json> daten{{"pfade", std::move(pfade)},
                                    {"anzahl", v.Anzahl},
                                    {"zeitraum_s", v.ZeitraumS},
                                    {"grund", v.Grund}};
  // The process is named only when the suspicion carries one.
  if (v.Prozess) daten["prozess"] = Json{{"name", v.Prozess->Name}, {"pid", v.Prozess->PID}};
  ev_->Hinzu("ransomware_verdacht", std::move(daten));

  i18n::Text text;
  if (v.Grund == "koeder") {
    text = {"Eine Köderdatei wurde verändert \u2013 typisch für Erpressungssoftware. Unbekannte Programme sofort "
            "schließen.",
            "A decoy file was modified \u2013 typical for ransomware. Close unknown programs now."};
  } else {
    text = {"Viele Dateien werden gerade verschlüsselt verändert. Unbekannte Programme sofort schließen und das "
            "Gerät vom Netz trennen.",
            "Many files are being changed into encrypted form. Close unknown programs now and disconnect the "
            "device from the network."};
  }
  if (v.Prozess) {
    text.De += " Verdächtiger Prozess: " + v.Prozess->Name;
    text.En += " Suspicious process: " + v.Prozess->Name;
  }
  // immer is true, so this notice appears even with local notifications off; it points at the
  // overview.
  melde(meldungen::Kritisch, {"Ransomware-Verdacht", "Possible ransomware"}, "uebersicht", std::move(text), true);
}

void Agent::quittiere(const std::string& befehlID, const std::string& status, std::map<std::string, Json> ergebnis,
                      const std::string& fehler) {
  {
    std::lock_guard l(mu_);
    // One acknowledgement per command: an earlier one for the same ID is replaced, not kept beside
    // it.
    std::erase_if(quittungen_, [&](const Quittung& q) { return q.BefehlID == befehlID; });
    quittungen_.push_back(Quittung{befehlID, status, std::move(ergebnis), fehler});
  }
  weckTakt_.Sende();
}

std::vector<Quittung> Agent::quittungen() const {
  std::lock_guard l(mu_);
  // Returns a copy taken under the lock.
  return quittungen_;
}

}  // namespace norva::dienst
