// The browser application against the real agent, in German and English.
// Each test starts its own agent on the fixed port, so they run one after
// the other (and under a CTest lock with every other test of that port).
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Agent, mitAgent, richtlinie, browser, angemeldet, bild, EICAR, BASIS } from "./agent.mjs";

// Anything that would show a path or name as markup fails these tests.
const MARKUP = `<img src=x onerror="window.__boese=1">'q"\u202Eevil\u200F`;

const SPRACHEN = [
  {
    locale: "de-AT",
    sp: "de",
    t: {
      eingeschraenkt: "! Eingeschränkt",
      keinLaufenderScan: "Zurzeit läuft kein Scan.",
      gemeldet: "Gemeldet",
      gestartet: "Gestartet",
      checkLaeuft: "Sicherheitscheck gestartet …",
      noCheck: "Noch kein Ergebnis – der Check läuft kurz nach dem Start.",
      fehler: "Fehler: nicht_erlaubt",
      ok: "Erledigt",
      keineQ: "Die Quarantäne ist leer.",
      nichtVerbunden: "Nicht mit einem Konto verbunden.",
      verbunden: "Verbunden mit Testkonto",
      hinweis: "Durch die Richtlinie ausgeschaltet",
      tage: "Schnellscan: Mo, Di, Mi, Do, Fr, Sa, So um 12:30",
    },
  },
  {
    locale: "en-US",
    sp: "en",
    t: {
      eingeschraenkt: "! Limited",
      keinLaufenderScan: "No scan is running.",
      gemeldet: "Reported",
      gestartet: "Started",
      checkLaeuft: "Security check started …",
      noCheck: "No result yet – the check runs shortly after start.",
      fehler: "Error: nicht_erlaubt",
      ok: "Done",
      keineQ: "The quarantine is empty.",
      nichtVerbunden: "Not connected to an account.",
      verbunden: "Connected to Testkonto",
      // The service's own language (KOVRA_SPRACHE=de) decides this text.
      hinweis: "Durch die Richtlinie ausgeschaltet",
      tage: "Quick scan: Mon, Tue, Wed, Thu, Fri, Sat, Sun at 12:30",
    },
  },
];

const ANSICHTEN = ["uebersicht", "scan", "bedrohungen", "quarantaene", "check", "schutz", "konto"];

// A tree of scripts (which get the slower script checks) large enough for a
// folder scan of some seconds, with the test file in a folder and a file
// whose names hold markup.
function baum(wurzel, anzahl) {
  for (let d = 0; d < anzahl / 200; d++) {
    const ordner = join(wurzel, "teil" + d);
    mkdirSync(ordner, { recursive: true });
    const inhalt = Buffer.alloc(256 * 1024, "Write-Host 'Norva e2e Fülltext " + d + "'\n");
    for (let i = 0; i < 200; i++) writeFileSync(join(ordner, `datei${i}.ps1`), inhalt);
  }
  const boese = join(wurzel, "zz " + MARKUP);
  mkdirSync(boese, { recursive: true });
  const datei = join(boese, MARKUP + ".com");
  writeFileSync(datei, EICAR);
  return datei;
}

async function sichtbar(page, name) {
  await page.goto(BASIS + "/#" + name);
  await page.waitForSelector(`#ansicht-${name}:not([hidden])`);
}

let b;
before(async () => {
  b = await browser();
});
after(async () => {
  await b?.close();
});

for (const L of SPRACHEN) {
  describe(L.locale, () => {
    test("overview, every view, the check button and an unknown fragment", async () => {
      await mitAgent({ richtlinie: richtlinie() }, async (a) => {
        const { ctx, page } = await angemeldet(b, a, L.locale);
        try {
          assert.equal(await page.getAttribute("html", "lang"), L.sp);
          // Web protection is off by policy: limited, with its notice.
          assert.equal(await page.getAttribute("#schild", "class"), "schild eingeschraenkt");
          assert.equal(await page.textContent("#schildTitel"), L.t.eingeschraenkt);
          assert.equal(await page.textContent("#kQuarantaene"), "0");
          assert.equal(await page.textContent("#kPunkte"), "–");
          assert.match(await page.textContent("#fuss"), /^Norva Security \d/);
          for (const name of ANSICHTEN) {
            await page.click(`a[data-ansicht="${name}"]`);
            await page.waitForSelector(`#ansicht-${name}:not([hidden])`);
            assert.equal(await page.locator("section.ansicht:not([hidden])").count(), 1);
            assert.equal(await page.getAttribute(`a[data-ansicht="${name}"]`, "aria-current"), "page");
            await bild(page, `${L.sp}-${name}`);
          }
          assert.equal(await page.textContent("#geplantListe li:first-child"), L.t.tage);
          assert.equal(await page.textContent("#keinLaufenderScan, #scanRuhe > p"), L.t.keinLaufenderScan);

          // The security check: the request is taken; no result exists yet.
          await sichtbar(page, "check");
          const antwort = page.waitForResponse((r) => r.url().endsWith("/api/check"));
          await page.click("#checkJetzt");
          assert.equal((await antwort).status(), 200);
          await page.getByText(L.t.checkLaeuft).waitFor();
          assert.equal(await page.textContent("#checkZeit"), L.t.noCheck);

          for (const f of ["#foo", "#", "#inhalt"]) {
            await page.goto(BASIS + "/" + f);
            await page.waitForSelector("#ansicht-uebersicht:not([hidden])");
            assert.equal(await page.locator("section.ansicht:not([hidden])").count(), 1);
          }
          assert.deepEqual(page.skriptFehler, []);
        } finally {
          await ctx.close();
        }
      });
    });

    test("folder scan with progress, current path and a finding with markup", async () => {
      await mitAgent({ richtlinie: richtlinie() }, async (a) => {
        const wurzel = join(a.ordner, "baum");
        const datei = baum(wurzel, 4000);
        const { ctx, page } = await angemeldet(b, a, L.locale, "scan");
        try {
          let dialog = false;
          page.on("dialog", (d) => {
            dialog = true;
            d.dismiss();
          });
          const r = await a.lokal("POST", "/lokal/scan", { art: "benutzer", pfade: [wurzel] });
          assert.equal(r.status, 200, JSON.stringify(r.json));
          await page.waitForSelector("#scanLauf:not([hidden])", { timeout: 10000 });
          await page.waitForFunction(() => document.getElementById("scanAktuell").textContent.includes("/baum/"));
          const wert = await page.getAttribute("#scanBalken", "aria-valuenow");
          assert.ok(Number(wert) >= 0 && Number(wert) <= 100);
          assert.equal(await page.locator("#scanBalken").evaluate((e) => e.matches('progress, [role="progressbar"]')), true);
          await bild(page, `${L.sp}-scan-laeuft`);
          await page.waitForSelector("#scanRuhe:not([hidden])", { timeout: 120000 });

          await sichtbar(page, "bedrohungen");
          await page.waitForSelector("#fundeListe tr");
          const zeile = page.locator("#fundeListe tr", { hasText: "EICAR" });
          assert.equal(await zeile.locator("td.pfad").textContent(), datei);
          assert.equal(await zeile.locator("td").nth(3).textContent(), L.t.gemeldet);
          assert.equal(await page.locator("#fundeListe img").count(), 0);
          assert.equal(await page.evaluate(() => window.__boese), undefined);
          await bild(page, `${L.sp}-bedrohungen-fund`);

          // A detection name, rule author, notice and account name with
          // markup, as a changed or hostile state view could carry them.
          await page.route("**/api/zustand", async (route) => {
            const antwort = await route.fetch();
            const j = await antwort.json();
            j.zustand.funde[0].erkennung = { name: MARKUP, engine: MARKUP, sicherheit: "hoch", details: { autor: MARKUP } };
            j.zustand.status.probleme = [{ code: "x", text: MARKUP }];
            j.zustand.quarantaene = [{ id: MARKUP, zeit: "kaputt", pfad: MARKUP, erkennung: { name: MARKUP } }];
            j.zustand.version = MARKUP;
            await route.fulfill({ response: antwort, json: j });
          });
          await page.reload();
          await page.waitForFunction((m) => document.querySelector("#fundeListe td div div")?.textContent === m, MARKUP);
          assert.equal(await page.textContent("#probleme .hinweis"), "! " + MARKUP);
          assert.equal(await page.textContent("#fuss"), "Norva Security " + MARKUP);
          assert.match(await page.textContent("#fundeListe .klein"), /· hoch · /);
          await sichtbar(page, "quarantaene");
          assert.equal(await page.textContent("#qListe td.pfad"), MARKUP);
          assert.equal(await page.textContent("#qListe td:first-child"), "–");
          assert.equal(await page.locator("img:not(.marke img)").count(), 0);
          assert.equal(await page.evaluate(() => window.__boese), undefined);
          assert.equal(dialog, false);
          assert.deepEqual(page.skriptFehler, []);
        } finally {
          await ctx.close();
        }
      });
    });

    test("full scan started by its button and cancelled", async () => {
      // Only reports, so the scan of the whole system moves nobody's files.
      await mitAgent({ richtlinie: richtlinie({ auto_quarantaene: "aus" }) }, async (a) => {
        const { ctx, page } = await angemeldet(b, a, L.locale);
        try {
          await page.click('#ansicht-uebersicht [data-scan="voll"]');
          await page.getByText(L.t.gestartet, { exact: true }).waitFor();
          await page.waitForSelector("#ansicht-scan:not([hidden])");
          await page.waitForSelector("#scanLauf:not([hidden])");
          assert.match(await page.textContent("#scanArt"), L.sp === "de" ? /^Vollscan/ : /^Full scan/);
          await sichtbar(page, "uebersicht");
          assert.equal(await page.locator('#ansicht-uebersicht [data-scan]:disabled').count(), 2);
          await sichtbar(page, "scan");
          await page.click("#scanAbbrechen");
          await page.waitForSelector("#scanRuhe:not([hidden])", { timeout: 30000 });
          await a.warteAuf((z) => !z.status.scan);
          await sichtbar(page, "uebersicht");
          assert.equal(await page.locator('#ansicht-uebersicht [data-scan]:disabled').count(), 0);
          assert.deepEqual(page.skriptFehler, []);
        } finally {
          await ctx.close();
        }
      });
    });

    test("quarantine: restore with and without exception, and delete", async () => {
      await mitAgent({ richtlinie: richtlinie({ auto_quarantaene: "alle" }) }, async (a) => {
        const wurzel = join(a.ordner, "q");
        mkdirSync(wurzel);
        const dateien = ["eins.com", "zwei.com", "drei.com"].map((n) => join(wurzel, n));
        for (const d of dateien) writeFileSync(d, EICAR);
        const r = await a.lokal("POST", "/lokal/scan", { art: "benutzer", pfade: [wurzel] });
        assert.equal(r.status, 200);
        const z = await a.warteAuf((z) => !z.status.scan && (z.quarantaene || []).length === 3);
        for (const d of dateien) assert.equal(existsSync(d), false, d);

        const { ctx, page } = await angemeldet(b, a, L.locale, "quarantaene");
        try {
          await page.waitForSelector("#qListe tr");
          assert.equal(await page.locator("#qListe tr").count(), 3);
          await bild(page, `${L.sp}-quarantaene-voll`);
          const antworten = [];
          page.on("dialog", (d) => {
            const naechste = antworten.shift();
            naechste ? d.accept() : d.dismiss();
          });
          const zeile = (pfad) => page.locator("#qListe tr", { hasText: pfad });

          // Restore with exception: two questions, both answered yes.
          antworten.push(true, true);
          await zeile(dateien[0]).locator("button").first().click();
          await page.getByText(L.t.ok + ": " + dateien[0]).waitFor();
          assert.equal(readFileSync(dateien[0], "utf8"), EICAR);
          const konfig = JSON.parse(readFileSync(join(a.daten, "konfig.json"), "utf8"));
          const hash = z.quarantaene.find((q) => q.pfad === dateien[0]).sha256;
          if (hash) assert.deepEqual(konfig.ausnahme_hashes, [hash]);
          else assert.equal((konfig.ausnahme_hashes || []).length, 1);

          // Restore without: yes to the restore, no to the exception.
          antworten.push(true, false);
          await zeile(dateien[1]).locator("button").first().click();
          await page.getByText(L.t.ok + ": " + dateien[1]).waitFor();
          assert.equal(existsSync(dateien[1]), true);
          assert.equal(JSON.parse(readFileSync(join(a.daten, "konfig.json"), "utf8")).ausnahme_hashes.length, 1);

          // A restore refused at the first question changes nothing.
          antworten.push(false);
          await zeile(dateien[2]).locator("button").first().click();
          await page.waitForTimeout(300);
          assert.equal(await page.locator("#qListe tr").count(), 1);

          // Delete asks once.
          antworten.push(true);
          await zeile(dateien[2]).locator("button.gefahr").click();
          await page.waitForSelector("#qLeer:not([hidden])");
          assert.equal(await page.textContent("#qLeer"), L.t.keineQ);
          assert.equal(existsSync(dateien[2]), false);
          assert.equal((await a.zustand()).quarantaene, null);
          assert.deepEqual(page.skriptFehler, []);
        } finally {
          await ctx.close();
        }
      });
    });

    test("modules: a switch the policy allows, and one it refuses", async () => {
      await mitAgent({ richtlinie: richtlinie({ nutzer_darf_ausschalten: true }) }, async (a) => {
        const { ctx, page } = await angemeldet(b, a, L.locale, "schutz");
        try {
          const ransomware = page.locator('input[data-modul="ransomware"]');
          await ransomware.waitFor();
          assert.equal(await ransomware.isChecked(), true);
          assert.equal(await ransomware.isEnabled(), true);
          // Off by policy: disabled, with the policy's notice.
          assert.equal(await page.locator('input[data-modul="web_schutz"]').isDisabled(), true);
          assert.equal(await page.locator("#moduleListe li", { hasText: L.t.hinweis }).count(), 1);
          const antwort = page.waitForResponse((r) => r.url().endsWith("/api/modul"));
          await ransomware.click();
          assert.equal((await antwort).status(), 200);
          await a.warteAuf((z) => z.module.ransomware.an === false);
          await page.waitForFunction(() => !document.querySelector('input[data-modul="ransomware"]').checked);
          await bild(page, `${L.sp}-schutz-geschaltet`);
        } finally {
          await ctx.close();
        }
      });
      await mitAgent({ richtlinie: richtlinie({ nutzer_darf_ausschalten: false }) }, async (a) => {
        const { ctx, page } = await angemeldet(b, a, L.locale, "schutz");
        try {
          const echtzeit = page.locator('input[data-modul="echtzeit"]');
          await echtzeit.waitFor();
          assert.equal(await echtzeit.isDisabled(), true);
          // A page drawn before the policy changed still offers the switch.
          await echtzeit.evaluate((e) => (e.disabled = false));
          await echtzeit.click();
          await page.getByText(L.t.fehler, { exact: true }).waitFor();
          assert.equal(await page.getAttribute("#kurz .kritisch", "role"), "alert");
          await page.waitForFunction(() => {
            const e = document.querySelector('input[data-modul="echtzeit"]');
            return e.checked && e.disabled;
          });
          assert.equal((await a.zustand()).module.echtzeit.an, true);
        } finally {
          await ctx.close();
        }
      });
    });

    test("account, not connected and connected", async () => {
      await mitAgent({ richtlinie: richtlinie() }, async (a) => {
        const { ctx, page } = await angemeldet(b, a, L.locale, "konto");
        try {
          await page.waitForSelector("#anmeldeForm:not([hidden])");
          assert.equal(await page.textContent("#kontoInfo"), L.t.nichtVerbunden);
          const feld = page.locator("#schluessel");
          const platzhalter = await feld.getAttribute("placeholder");
          assert.match(platzhalter, /^[A-Za-z0-9_]{10}_…$/);
          const praefix = platzhalter.slice(0, -1);
          const gueltig = async (wert) => {
            await feld.fill(wert);
            return feld.evaluate((e) => e.checkValidity());
          };
          assert.equal(await gueltig(""), false);
          assert.equal(await gueltig("FALSCH_abc123"), false);
          assert.equal(await gueltig(praefix), false);
          assert.equal(await gueltig(praefix + "Ab12"), true);
          assert.equal(await gueltig(praefix + "Ab-12"), false);
          await bild(page, `${L.sp}-konto-getrennt`);
        } finally {
          await ctx.close();
        }
      });
      const verbunden = {
        server: "https://verwaltung.norva-security.invalid",
        name: "Arbeitsplatz-7",
        geraet_id: "geraet-1",
        geraet_schluessel: "schluessel-1",
        konto_name: "Testkonto",
        konto: { name: "Testkonto", tarif: "Business", dashboard: "https://verwaltung.norva-security.invalid/app/k1" },
        richtlinie: richtlinie(),
      };
      await mitAgent(verbunden, async (a) => {
        const { ctx, page } = await angemeldet(b, a, L.locale, "konto");
        try {
          await page.waitForSelector("#kontoInfo dl");
          assert.equal(await page.locator("#anmeldeForm").isHidden(), true);
          assert.equal(await page.textContent("#kontoInfo > p"), L.t.verbunden);
          const dd = await page.locator("#kontoInfo dd").allTextContents();
          assert.deepEqual(dd, ["Business", "Arbeitsplatz-7", "E2E"]);
          const link = page.locator("#kontoInfo a");
          assert.equal(await link.getAttribute("href"), verbunden.konto.dashboard);
          assert.equal(await link.getAttribute("target"), "_blank");
          assert.match(await link.getAttribute("rel"), /noopener/);
          await bild(page, `${L.sp}-konto-verbunden`);
        } finally {
          await ctx.close();
        }
      });
    });

    test("locked page: a used code, no cookie, and an ended session", async () => {
      await mitAgent({ richtlinie: richtlinie() }, async (a) => {
        const url = await a.anmeldeAdresse();
        const erst = await b.newContext({ locale: L.locale });
        const zweit = await b.newContext({ locale: L.locale });
        try {
          const p1 = await erst.newPage();
          await p1.goto(url);
          await p1.waitForSelector("#schild.eingeschraenkt");
          // The same address a second time, in a browser without the cookie.
          const p2 = await zweit.newPage();
          const r = await p2.goto(url);
          assert.equal(r.status(), 401);
          assert.match(await p2.textContent("body"), /norva-security oeffnen/);
          assert.equal(await p2.locator("script").count(), 0);
          await bild(p2, `${L.sp}-gesperrt`);
          // The session ends (as after 12 hours): the next poll reloads into
          // the locked page.
          await erst.clearCookies();
          await p1.waitForSelector("body.gesperrt", { timeout: 10000 });
        } finally {
          await erst.close();
          await zweit.close();
        }
      });
    });

    test("agent stopped keeps the last state quietly, restarted shows the locked page", async () => {
      const a = new Agent({ richtlinie: richtlinie() });
      try {
        await a.starte();
        const { ctx, page } = await angemeldet(b, a, L.locale);
        try {
          const vorher = await page.textContent("#schildTitel");
          await a.stoppe();
          await page.waitForTimeout(7000);
          assert.equal(await page.textContent("#schildTitel"), vorher);
          assert.equal(await page.locator("#kurz .hinweis").count(), 0);
          assert.equal(await page.locator("body.gesperrt").count(), 0);
          assert.deepEqual(page.skriptFehler, []);
          await a.starte();
          await page.waitForSelector("body.gesperrt", { timeout: 15000 });
        } finally {
          await ctx.close();
        }
      } finally {
        await a.aufraeumen();
      }
    });
  });
}
