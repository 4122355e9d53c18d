// Norva Security: the browser application. Everything the agent or a file
// on disk supplies (paths, detection names, server texts) enters the page
// as text nodes only; the page builds its elements with createElement.
"use strict";

// Replaced by the build with the installation-key prefix.
const SCHLUESSEL_PRAEFIX = "@NORVA_INSTALL_KEY_PREFIX@";

const TEXTE = {
  de: {
    zumInhalt: "Zum Inhalt",
    navUebersicht: "Übersicht",
    navScan: "Scan",
    navBedrohungen: "Bedrohungen",
    navQuarantaene: "Quarantäne",
    navCheck: "Sicherheitscheck",
    navSchutz: "Schutzmodule",
    navKonto: "Konto",
    schnellscan: "Schnellscan",
    vollscan: "Vollscan",
    geplant: "Geplante Scans",
    zeit: "Zeit",
    datei: "Datei",
    erkennung: "Erkennung",
    aktion: "Aktion",
    quarantaeneText: "Dateien in der Quarantäne sind verschlüsselt abgelegt und können nicht ausgeführt werden.",
    checkJetzt: "Jetzt prüfen",
    signaturen: "Signaturen",
    sigJetzt: "Jetzt aktualisieren",
    anmelden: "Mit einem Konto verbinden",
    schluessel: "Installationsschlüssel",
    geraetName: "Gerätename (optional)",
    verbinden: "Verbinden",
    geschuetzt: "Geschützt",
    eingeschraenkt: "Eingeschränkt",
    gefaehrdet: "Handlungsbedarf",
    geschuetztText: "Alle Schutzmodule sind aktiv. Ihr Gerät wird überwacht.",
    eingeschraenktText: "Der Schutz läuft, aber nicht alles ist aktiv.",
    gefaehrdetText: "Bitte prüfen Sie die Hinweise.",
    echtzeit: "Echtzeitschutz",
    web_schutz: "Web-Schutz",
    ransomware: "Ransomware-Schutz",
    autostart: "Autostart-Wächter",
    echtzeitText: "Prüft neue und geänderte Dateien, sobald sie gespeichert sind.",
    web_schutzText: "Sperrt bekannte schädliche Adressen über die hosts-Datei.",
    ransomwareText: "Erkennt massenhafte Änderungen an Dateien und wacht über Köderdateien.",
    autostartText: "Meldet neue und verdächtige Autostart-Einträge.",
    an: "An",
    aus: "Aus",
    letzterScan: "Letzter Scan",
    keinScan: "Noch kein Scan",
    bedrohungen: "Bedrohungen",
    quarantaene: "Quarantäne",
    sigStand: "Signaturen",
    punkteK: "Sicherheitswert",
    laeuft: "läuft",
    dateien: "Dateien",
    abbrechen: "Abbrechen",
    keinLaufenderScan: "Zurzeit läuft kein Scan.",
    starten: "Starten",
    keineFunde: "Keine Bedrohungen gefunden.",
    keineQ: "Die Quarantäne ist leer.",
    wiederherstellen: "Wiederherstellen",
    loeschen: "Löschen",
    wiederherstellenFrage: "Datei wirklich wiederherstellen? Nur tun, wenn Sie sicher sind, dass sie harmlos ist.",
    ausnahmeFrage: "Datei künftig nicht mehr melden (Ausnahme)?",
    loeschenFrage: "Datei endgültig löschen?",
    aktion_quarantaene: "In Quarantäne",
    aktion_gemeldet: "Gemeldet",
    aktion_blockiert: "Blockiert",
    aktion_ignoriert: "Ignoriert",
    st_ok: "OK",
    st_warnung: "Warnung",
    st_kritisch: "Kritisch",
    st_unbekannt: "Unbekannt",
    noCheck: "Noch kein Ergebnis – der Check läuft kurz nach dem Start.",
    version: "Version",
    stand: "Stand",
    regeln: "Regeln",
    hashes: "Hashes",
    domains: "Domains",
    engines: "Engines",
    verbunden: "Verbunden mit",
    nichtVerbunden: "Nicht mit einem Konto verbunden.",
    dashboard: "Dashboard öffnen",
    tarif: "Tarif",
    geraet: "Gerät",
    entfernt: "Gerät wurde aus dem Konto entfernt. Der Schutz läuft lokal weiter.",
    art_schnell: "Schnellscan",
    art_voll: "Vollscan",
    art_benutzer: "Ordner",
    tage: ["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"],
    um: "um",
    fehler: "Fehler",
    gestartet: "Gestartet",
    ok: "Erledigt",
    checkLaeuft: "Sicherheitscheck gestartet …",
    richtlinie: "Richtlinie",
    dauer: "Dauer",
    gefunden: "gefunden",
    echtzeitHinweis: "Hinweis: Dateien werden direkt nach dem Speichern geprüft (ohne Kernel-Treiber).",
  },
  en: {
    zumInhalt: "Skip to content",
    navUebersicht: "Overview",
    navScan: "Scan",
    navBedrohungen: "Threats",
    navQuarantaene: "Quarantine",
    navCheck: "Security check",
    navSchutz: "Protection",
    navKonto: "Account",
    schnellscan: "Quick scan",
    vollscan: "Full scan",
    geplant: "Scheduled scans",
    zeit: "Time",
    datei: "File",
    erkennung: "Detection",
    aktion: "Action",
    quarantaeneText: "Files in quarantine are stored encrypted and cannot run.",
    checkJetzt: "Check now",
    signaturen: "Signatures",
    sigJetzt: "Update now",
    anmelden: "Connect to an account",
    schluessel: "Installation key",
    geraetName: "Device name (optional)",
    verbinden: "Connect",
    geschuetzt: "Protected",
    eingeschraenkt: "Limited",
    gefaehrdet: "Action needed",
    geschuetztText: "All protection modules are on. Your device is monitored.",
    eingeschraenktText: "Protection is running, but not everything is on.",
    gefaehrdetText: "Please review the notices.",
    echtzeit: "Real-time protection",
    web_schutz: "Web protection",
    ransomware: "Ransomware protection",
    autostart: "Startup monitor",
    echtzeitText: "Checks new and changed files as soon as they are saved.",
    web_schutzText: "Blocks known malicious addresses through the hosts file.",
    ransomwareText: "Detects mass changes to files and watches decoy files.",
    autostartText: "Reports new and suspicious startup entries.",
    an: "On",
    aus: "Off",
    letzterScan: "Last scan",
    keinScan: "No scan yet",
    bedrohungen: "Threats",
    quarantaene: "Quarantine",
    sigStand: "Signatures",
    punkteK: "Security score",
    laeuft: "running",
    dateien: "files",
    abbrechen: "Cancel",
    keinLaufenderScan: "No scan is running.",
    starten: "Start",
    keineFunde: "No threats found.",
    keineQ: "The quarantine is empty.",
    wiederherstellen: "Restore",
    loeschen: "Delete",
    wiederherstellenFrage: "Really restore this file? Only do this if you are sure it is harmless.",
    ausnahmeFrage: "Stop reporting this file in the future (exception)?",
    loeschenFrage: "Delete the file permanently?",
    aktion_quarantaene: "Quarantined",
    aktion_gemeldet: "Reported",
    aktion_blockiert: "Blocked",
    aktion_ignoriert: "Ignored",
    st_ok: "OK",
    st_warnung: "Warning",
    st_kritisch: "Critical",
    st_unbekannt: "Unknown",
    noCheck: "No result yet – the check runs shortly after start.",
    version: "Version",
    stand: "Date",
    regeln: "Rules",
    hashes: "Hashes",
    domains: "Domains",
    engines: "Engines",
    verbunden: "Connected to",
    nichtVerbunden: "Not connected to an account.",
    dashboard: "Open dashboard",
    tarif: "Plan",
    geraet: "Device",
    entfernt: "This device was removed from the account. Protection continues locally.",
    art_schnell: "Quick scan",
    art_voll: "Full scan",
    art_benutzer: "Folder",
    tage: ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"],
    um: "at",
    fehler: "Error",
    gestartet: "Started",
    ok: "Done",
    checkLaeuft: "Security check started …",
    richtlinie: "Policy",
    dauer: "Duration",
    gefunden: "found",
    echtzeitHinweis: "Note: files are checked right after saving (no kernel driver).",
  },
};

const ANSICHTEN = ["uebersicht", "scan", "bedrohungen", "quarantaene", "check", "schutz", "konto"];
const MODULE = ["echtzeit", "web_schutz", "ransomware", "autostart"];
const TAKT_MS = 3000;
const HINWEIS_MS = 8000;

let sp = "";
let csrf = "";
let zustand = null;
let ansicht = "uebersicht";

function t(schluessel) {
  const d = TEXTE[sp] || TEXTE.en;
  return Object.prototype.hasOwnProperty.call(d, schluessel) ? d[schluessel] : schluessel;
}

function $(id) {
  return document.getElementById(id);
}

// An element with an optional class and text; the text is always a text node.
function el(tag, klasse, text) {
  const e = document.createElement(tag);
  if (klasse) e.className = klasse;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function obj(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? v : {};
}
function liste(v) {
  return Array.isArray(v) ? v : [];
}
function text(v) {
  return typeof v === "string" ? v : v === undefined || v === null ? "" : String(v);
}

function gebiet() {
  return sp === "de" ? "de-DE" : "en-GB";
}

function datum(v) {
  if (typeof v !== "string" || v === "") return "–";
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return "–";
  return d.toLocaleString(gebiet(), { dateStyle: "short", timeStyle: "short" });
}

function zahl(v) {
  const n = typeof v === "number" && Number.isFinite(v) ? v : 0;
  return n.toLocaleString(gebiet());
}

// --- language ---------------------------------------------------------------

function spracheAusBrowser() {
  const l = navigator.language || (navigator.languages && navigator.languages[0]) || "";
  if (!l) return "";
  return l.toLowerCase().startsWith("de") ? "de" : "en";
}

function setzeSprache(s) {
  if (s === sp) return;
  sp = s;
  document.documentElement.lang = sp;
  for (const e of document.querySelectorAll("[data-t]")) e.textContent = t(e.dataset.t);
  const feld = $("schluessel");
  feld.placeholder = SCHLUESSEL_PRAEFIX + "…";
  feld.pattern = SCHLUESSEL_PRAEFIX.replace(/[.*+?^${}()|[\]\\\/-]/g, "\\$&") + "[A-Za-z0-9]+";
}

// --- notices ----------------------------------------------------------------

function hinweis(nachricht, art) {
  const kritisch = art === "kritisch";
  const e = el("div", "hinweis " + (kritisch ? "kritisch" : "info"), nachricht);
  e.setAttribute("role", kritisch ? "alert" : "status");
  const kurz = $("kurz");
  kurz.prepend(e);
  setTimeout(() => e.remove(), HINWEIS_MS);
}

function fehlerHinweis(err) {
  hinweis(t("fehler") + ": " + (err && err.message ? err.message : String(err)), "kritisch");
}

// --- requests ---------------------------------------------------------------

async function laden() {
  let r;
  try {
    r = await fetch("/api/zustand", { cache: "no-store", credentials: "same-origin" });
  } catch (e) {
    return; // the service may be restarting; the next round tries again
  }
  if (r.status === 401) {
    location.reload();
    return;
  }
  if (!r.ok) return;
  let j;
  try {
    j = await r.json();
  } catch (e) {
    return;
  }
  j = obj(j);
  csrf = text(j.csrf);
  zustand = obj(j.zustand);
  zeichne();
}

async function sende(pfad, koerper) {
  const r = await fetch(pfad, {
    method: "POST",
    credentials: "same-origin",
    headers: { "Content-Type": "application/json", "X-Kovra-CSRF": csrf },
    body: JSON.stringify(koerper || {}),
  });
  let j = {};
  try {
    j = obj(await r.json());
  } catch (e) {
    j = {};
  }
  if (!r.ok) throw new Error(j.fehler ? text(j.fehler) : String(r.status));
  return j;
}

// --- navigation -------------------------------------------------------------

function zeigeAnsicht() {
  const f = decodeURIComponent(location.hash.replace(/^#/, ""));
  ansicht = ANSICHTEN.includes(f) ? f : "uebersicht";
  for (const name of ANSICHTEN) $("ansicht-" + name).hidden = name !== ansicht;
  for (const a of document.querySelectorAll("[data-ansicht]")) {
    if (a.dataset.ansicht === ansicht) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
}

// --- drawing ----------------------------------------------------------------

function zeichne() {
  if (!sp) setzeSprache(zustand.sprache === "de" ? "de" : "en");
  const z = zustand;
  const st = obj(z.status);
  zeichneProbleme(st);
  zeichneUebersicht(z, st);
  zeichneScan(z, st);
  zeichneFunde(liste(z.funde));
  zeichneQuarantaene(liste(z.quarantaene));
  zeichneCheck(z.check);
  zeichneSchutz(obj(z.module), st);
  zeichneKonto(z, st);
  $("fuss").textContent = "Norva Security " + text(z.version);
}

function zeichneProbleme(st) {
  const ziel = $("probleme");
  const teile = liste(st.probleme).map((p) => {
    const e = el("div", "hinweis warnung", "! " + text(obj(p).text));
    e.setAttribute("role", "status");
    return e;
  });
  ziel.replaceChildren(...teile);
}

function zeichneUebersicht(z, st) {
  const g = ["geschuetzt", "eingeschraenkt", "gefaehrdet"].includes(z.gesamt) ? z.gesamt : "geschuetzt";
  $("schild").className = "schild " + g;
  $("schildTitel").textContent = (g === "geschuetzt" ? "✓ " : "! ") + t(g);
  $("schildText").textContent = t(g + "Text");

  const l = st.letzter_scan ? obj(st.letzter_scan) : null;
  $("kLetzter").textContent = l ? datum(l.ende) : t("keinScan");
  $("kLetzterUnten").textContent = l ? t("art_" + text(l.art)) + " · " + zahl(l.dateien) + " " + t("dateien") : "";
  $("kFunde").textContent = zahl(liste(z.funde).length);
  $("kQuarantaene").textContent = zahl(liste(z.quarantaene).length);
  const sig = obj(st.signaturen);
  $("kSignaturen").textContent = text(sig.version) || "–";
  $("kSignaturenUnten").textContent = zahl(sig.regeln) + " " + t("regeln");
  const c = z.check ? obj(z.check) : null;
  $("kPunkte").textContent = c ? zahl(c.punkte) + " / 100" : "–";

  const laeuft = !!st.scan;
  for (const b of document.querySelectorAll("#ansicht-uebersicht [data-scan]")) b.disabled = laeuft;
}

function zeichneScan(z, st) {
  const s = st.scan ? obj(st.scan) : null;
  $("scanLauf").hidden = !s;
  $("scanRuhe").hidden = !!s;
  if (s) {
    const f = typeof s.fortschritt === "number" ? Math.min(Math.max(s.fortschritt, 0), 1) : 0;
    const prozent = Math.round(f * 100);
    $("scanArt").textContent = t("art_" + text(s.art)) + " – " + t("laeuft");
    const balken = $("scanBalken");
    balken.value = prozent;
    balken.setAttribute("aria-valuenow", String(prozent));
    balken.setAttribute("aria-valuetext", prozent + " %");
    $("scanZahlen").textContent = zahl(s.dateien) + " " + t("dateien") + " · " + prozent + " %";
    $("scanAktuell").textContent = text(s.aktuell);
  }
  const l = st.letzter_scan ? obj(st.letzter_scan) : null;
  $("scanLetzter").textContent = l
    ? t("letzterScan") + ": " + t("art_" + text(l.art)) + ", " + datum(l.ende) + " · " + zahl(l.dateien) + " " +
      t("dateien") + " · " + zahl(l.bedrohungen) + " " + t("bedrohungen") + " " + t("gefunden") +
      (typeof l.dauer_ms === "number" ? " · " + t("dauer") + " " + zahl(Math.round(l.dauer_ms / 1000)) + " s" : "")
    : "";

  const geplant = liste(obj(z.richtlinie).geplante_scans).map((g) => {
    g = obj(g);
    const tage = liste(g.tage)
      .map((n) => (Number.isInteger(n) && n >= 1 && n <= 7 ? t("tage")[n - 1] : null))
      .filter((n) => n !== null);
    return el("li", "", t("art_" + text(g.art)) + ": " + tage.join(", ") + " " + t("um") + " " + text(g.uhrzeit));
  });
  $("geplantListe").replaceChildren(...geplant);
}

function zelle(inhalt, klasse) {
  const td = el("td", klasse || "");
  if (inhalt instanceof Node) td.append(inhalt);
  else td.textContent = inhalt;
  return td;
}

function zeichneFunde(funde) {
  $("fundeLeer").hidden = funde.length > 0;
  $("fundeTabelle").hidden = funde.length === 0;
  const zeilen = funde.map((f) => {
    f = obj(f);
    const e = obj(f.erkennung);
    const name = el("div", "", text(e.name));
    const teile = [text(e.engine), text(e.sicherheit)].filter((s) => s !== "");
    const autor = text(obj(e.details).autor);
    const klein = el("div", "klein leise", teile.join(" · ") + (autor ? " · " + autor : ""));
    const erk = el("div");
    erk.append(name, klein);
    const tr = el("tr");
    tr.append(zelle(datum(f.zeit)), zelle(text(f.pfad), "pfad"), zelle(erk), zelle(t("aktion_" + text(f.aktion))));
    return tr;
  });
  $("fundeListe").replaceChildren(...zeilen);
}

function zeichneQuarantaene(eintraege) {
  $("qLeer").hidden = eintraege.length > 0;
  $("qTabelle").hidden = eintraege.length === 0;
  const zeilen = eintraege.map((q) => {
    q = obj(q);
    const id = text(q.id);
    const pfad = text(q.pfad);
    const zurueck = el("button", "", t("wiederherstellen"));
    zurueck.type = "button";
    zurueck.addEventListener("click", () => wiederherstellen(id, pfad));
    const weg = el("button", "gefahr", t("loeschen"));
    weg.type = "button";
    weg.addEventListener("click", () => loeschen(id, pfad));
    const knoepfe = el("div", "knoepfe");
    knoepfe.append(zurueck, weg);
    const tr = el("tr");
    tr.append(zelle(datum(q.zeit)), zelle(pfad, "pfad"), zelle(text(obj(q.erkennung).name)), zelle(knoepfe));
    return tr;
  });
  $("qListe").replaceChildren(...zeilen);
}

const SYMBOLE = { ok: "✓", warnung: "!", kritisch: "✕", unbekannt: "?" };

function zeichneCheck(check) {
  const c = check ? obj(check) : null;
  $("checkPunkte").textContent = c ? zahl(c.punkte) + " / 100" : "–";
  $("checkZeit").textContent = c ? datum(c.zeit) : t("noCheck");
  const zeilen = (c ? liste(c.pruefungen) : []).map((p) => {
    p = obj(p);
    const s = Object.prototype.hasOwnProperty.call(SYMBOLE, p.status) ? p.status : "unbekannt";
    const li = el("li", "pruefung");
    li.append(el("span", "marke-st st-" + s, SYMBOLE[s] + " " + t("st_" + s)));
    const rumpf = el("div");
    rumpf.append(el("strong", "", text(p.titel)));
    if (text(p.details)) rumpf.append(el("p", "leise", text(p.details)));
    if (text(p.empfehlung)) rumpf.append(el("p", "", "→ " + text(p.empfehlung)));
    li.append(rumpf);
    return li;
  });
  $("checkListe").replaceChildren(...zeilen);
}

function zeichneSchutz(module, st) {
  const zeilen = MODULE.map((name) => {
    const m = obj(module[name]);
    const li = el("li", "modul");
    const rumpf = el("div");
    rumpf.append(el("h2", "", t(name)));
    rumpf.append(el("p", "leise", t(name + "Text") + (name === "echtzeit" ? " " + t("echtzeitHinweis") : "")));
    if (text(m.hinweis)) rumpf.append(el("p", "klein warnung-text", text(m.hinweis)));
    const schalter = el("label", "schalter");
    const box = el("input");
    box.type = "checkbox";
    box.setAttribute("role", "switch");
    box.dataset.modul = name;
    box.checked = m.an === true;
    box.disabled = m.schaltbar !== true;
    box.setAttribute("aria-label", t(name));
    box.addEventListener("change", () => modulSchalten(name, box.checked));
    schalter.append(box, el("span", "", box.checked ? t("an") : t("aus")));
    li.append(rumpf, schalter);
    return li;
  });
  $("moduleListe").replaceChildren(...zeilen);

  const sig = obj(st.signaturen);
  const engines = Object.entries(obj(st.engines))
    .map(([n, v]) => n + " " + text(v))
    .join(", ");
  const paare = [
    ["version", text(sig.version) || "–"],
    ["stand", sig.stand ? datum(sig.stand) : "–"],
    ["regeln", zahl(sig.regeln)],
    ["hashes", zahl(sig.hashes)],
    ["domains", zahl(sig.domains)],
    ["engines", engines || "–"],
  ];
  const info = [];
  for (const [k, v] of paare) info.push(el("dt", "", t(k)), el("dd", "", v));
  $("sigInfo").replaceChildren(...info);
}

function zeichneKonto(z, st) {
  const info = $("kontoInfo");
  const verbunden = z.verbunden === true;
  const teile = [];
  if (verbunden) {
    const k = obj(z.konto);
    teile.push(el("p", "wert-klein", t("verbunden") + " " + text(k.name)));
    const dl = el("dl", "info");
    const paare = [
      ["tarif", text(k.tarif) || "–"],
      ["geraet", text(z.name) || text(st.hostname) || "–"],
      ["richtlinie", text(obj(z.richtlinie).name) || "–"],
    ];
    for (const [s, v] of paare) dl.append(el("dt", "", t(s)), el("dd", "", v));
    teile.push(dl);
    const ziel = text(k.dashboard);
    if (/^https?:\/\//i.test(ziel)) {
      const a = el("a", "", t("dashboard"));
      a.href = ziel;
      a.target = "_blank";
      a.rel = "noopener noreferrer";
      teile.push(a);
    }
  } else {
    teile.push(el("p", "", z.entfernt === true ? t("entfernt") : t("nichtVerbunden")));
  }
  info.replaceChildren(...teile);
  $("anmeldeForm").hidden = verbunden;
}

// --- actions ----------------------------------------------------------------

async function scanStarten(art) {
  try {
    await sende("/api/scan", { art });
    hinweis(t("gestartet"), "info");
    location.hash = "scan";
  } catch (e) {
    fehlerHinweis(e);
  }
  laden();
}

async function scanAbbrechen() {
  try {
    await sende("/api/scan/abbrechen", {});
  } catch (e) {
    fehlerHinweis(e);
  }
  laden();
}

async function checkStarten() {
  try {
    await sende("/api/check", {});
    hinweis(t("checkLaeuft"), "info");
  } catch (e) {
    fehlerHinweis(e);
  }
  laden();
}

async function modulSchalten(modul, an) {
  try {
    await sende("/api/modul", { modul, an });
  } catch (e) {
    fehlerHinweis(e);
  }
  laden();
}

async function signaturenJetzt() {
  const knopf = $("sigJetzt");
  knopf.disabled = true;
  try {
    await sende("/api/signaturen", {});
    hinweis(t("ok"), "info");
  } catch (e) {
    fehlerHinweis(e);
  } finally {
    knopf.disabled = false;
  }
  laden();
}

async function wiederherstellen(id, pfad) {
  if (!confirm(t("wiederherstellenFrage") + "\n\n" + pfad)) return;
  const ausnahme = confirm(t("ausnahmeFrage"));
  try {
    const j = await sende("/api/quarantaene/wiederherstellen", { id, ausnahme });
    hinweis(t("ok") + ": " + text(j.pfad), "info");
  } catch (e) {
    fehlerHinweis(e);
  }
  laden();
}

async function loeschen(id, pfad) {
  if (!confirm(t("loeschenFrage") + "\n\n" + pfad)) return;
  try {
    await sende("/api/quarantaene/loeschen", { id });
    hinweis(t("ok"), "info");
  } catch (e) {
    fehlerHinweis(e);
  }
  laden();
}

async function anmelden(ereignis) {
  ereignis.preventDefault();
  const schluessel = $("schluessel").value.trim();
  const name = $("geraetName").value.trim();
  try {
    await sende("/api/anmelden", { schluessel, name });
    hinweis(t("ok"), "info");
  } catch (e) {
    fehlerHinweis(e);
  }
  laden();
}

// --- start ------------------------------------------------------------------

function start() {
  const s = spracheAusBrowser();
  if (s) setzeSprache(s);
  zeigeAnsicht();
  window.addEventListener("hashchange", zeigeAnsicht);
  // The skip link moves the focus without changing the fragment, which
  // names the visible view.
  document.querySelector(".sprung").addEventListener("click", (e) => {
    e.preventDefault();
    $("inhalt").focus();
  });
  for (const b of document.querySelectorAll("[data-scan]")) {
    b.addEventListener("click", () => scanStarten(b.dataset.scan));
  }
  $("scanAbbrechen").addEventListener("click", scanAbbrechen);
  $("checkJetzt").addEventListener("click", checkStarten);
  $("sigJetzt").addEventListener("click", signaturenJetzt);
  $("anmeldeForm").addEventListener("submit", anmelden);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") laden();
  });
  setInterval(() => {
    if (document.visibilityState === "visible") laden();
  }, TAKT_MS);
  laden();
}

start();
