/*
 * Turns the agent's state view, a parsed JSON value of any shape, into the lines the command line
 * prints. The small helpers `objekt`, `text` and `wahr` return null, empty or false for a missing
 * or mistyped member, so each output line drops out or prints empty instead of failing. StatusText
 * assembles the header, account, module, signature and problem lines. Laufend, ZwischenZeile and
 * FertigZeile read the running and the last scan for the progress output.
 */
#include "agent/helfer/ansicht.h"

#include "agent/basis/format.h"
#include "agent/i18n/sprache.h"

namespace norva::helfer {

using basis::Json;
using i18n::W;

namespace {

// Both `j` and its member must be objects; a null `j` passes through as null, so lookups chain, as
// in objekt(objekt(&z, "status"), "scan").
const Json* objekt(const Json* j, std::string_view name) {
  if (j == nullptr || !j->is_object()) return nullptr;
  const Json* m = basis::Mitglied(*j, name);
  return m != nullptr && m->is_object() ? m : nullptr;
}

std::string text(const Json* j) {
  return j != nullptr && j->is_string() ? j->get<std::string>() : std::string();
}

// Only a JSON true counts; the string "true" gives false, as the tests check.
bool wahr(const Json* j) { return j != nullptr && j->is_boolean() && j->get<bool>(); }

// An unknown or empty state yields "", which leaves the header ending right after the dash.
std::string gesamtText(const std::string& g) {
  if (g == "geschuetzt") return W("✓ Geschützt", "✓ Protected");
  if (g == "eingeschraenkt") return W("! Eingeschränkt", "! Limited");
  if (g == "gefaehrdet") return W("✕ Handlungsbedarf", "✕ Action needed");
  return {};
}

}  // namespace

std::string Natuerlich(const Json* wert) {
  if (wert == nullptr || wert->is_null()) return "<nil>";
  if (wert->is_string()) return wert->get<std::string>();
  if (wert->is_boolean()) return wert->get<bool>() ? "true" : "false";
  // Every number goes through double into KurzeZahl: 146 prints "146", 1234567 prints
  // "1.234567e+06".
  if (wert->is_number()) return basis::KurzeZahl(wert->get<double>());
  return basis::JsonKompakt(*wert);
}

std::string StatusText(const Json& z) {
  // A non-object root makes every lookup null, so only the header and the "not connected" line
  // remain.
  const Json* wurzel = z.is_object() ? &z : nullptr;
  auto m = [&](std::string_view name) { return wurzel ? basis::Mitglied(*wurzel, name) : nullptr; };
  std::string r = basis::Format("%s %s %s %s\n", "Norva Security", text(m("version")), "–",
                                gesamtText(text(m("gesamt"))));
  // Connected with no `konto` object or no string name still prints the label, followed by an
  // empty name.
  if (wahr(m("verbunden"))) {
    const Json* konto = objekt(wurzel, "konto");
    r += W("Konto:      ", "Account:    ") + " " + text(konto ? basis::Mitglied(*konto, "name") : nullptr) + "\n";
  } else {
    r += W("Konto:       nicht verbunden", "Account:     not connected") + "\n";
  }
  if (const Json* module = objekt(wurzel, "module")) {
    // The four modules always print in this order, whatever the JSON order; a missing or mistyped
    // module, or one whose "an" is not true, prints as off.
    for (const char* name : {"echtzeit", "web_schutz", "ransomware", "autostart"}) {
      const Json* modul = objekt(module, name);
      const bool an = modul != nullptr && wahr(basis::Mitglied(*modul, "an"));
      // %-12s pads the module name to 12 columns so the on/off words line up.
      r += basis::Format("  %-12s %s\n", name, an ? W("an", "on") : W("aus", "off"));
    }
  }
  const Json* status = objekt(wurzel, "status");
  // The members go through Natuerlich, so a missing version prints "<nil>" instead of dropping the
  // line.
  if (const Json* sig = objekt(status, "signaturen")) {
    r += basis::Format("%s %v (%v %s)\n", W("Signaturen: ", "Signatures: "),
                       Natuerlich(basis::Mitglied(*sig, "version")), Natuerlich(basis::Mitglied(*sig, "regeln")),
                       W("Regeln", "rules"));
  }
  if (status != nullptr) {
    const Json* probleme = basis::Mitglied(*status, "probleme");
    if (probleme != nullptr && probleme->is_array()) {
      // Entries that are not objects are skipped; an object without "text" prints "<nil>".
      for (const Json& p : *probleme) {
        if (!p.is_object()) continue;
        r += "  ! " + Natuerlich(basis::Mitglied(p, "text")) + "\n";
      }
    }
  }
  return r;
}

std::optional<LaufenderScan> Laufend(const Json& z) {
  const Json* scan = objekt(objekt(&z, "status"), "scan");
  if (scan == nullptr) return std::nullopt;
  LaufenderScan s;
  const Json* f = basis::Mitglied(*scan, "fortschritt");
  // A progress that is missing or not a number keeps the default 0.
  if (f != nullptr && f->is_number()) s.fortschritt = f->get<double>();
  s.dateien = Natuerlich(basis::Mitglied(*scan, "dateien"));
  s.aktuell = text(basis::Mitglied(*scan, "aktuell"));
  return s;
}

std::string ZwischenZeile(const LaufenderScan& s) {
  // With fortschritt 0.4567 the field is " 45.7" (width 5, one decimal); the leading \r lets the
  // next progress line overwrite this one.
  return basis::Format("\r%5.1f %%  %v %s   ", 100 * s.fortschritt, s.dateien, W("Dateien", "files"));
}

std::string FertigZeile(const Json& z) {
  // Without a "letzter_scan" object both counts print as "<nil>".
  const Json* letzter = objekt(objekt(&z, "status"), "letzter_scan");
  auto wert = [&](std::string_view name) { return letzter ? basis::Mitglied(*letzter, name) : nullptr; };
  return basis::Format("\r%s: %v %s, %v %s\n", W("Fertig", "Done"), Natuerlich(wert("dateien")),
                       W("Dateien", "files"), Natuerlich(wert("bedrohungen")), W("Bedrohungen", "threats"));
}

}  // namespace norva::helfer
