// The real agent for the browser tests: `dienst --vordergrund` with a data
// directory, hosts file, real-time locations and home of its own, and a
// headless Debian chromium that never downloads anything.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, chmodSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const BASIS = "http://127.0.0.1:47811";
export const EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
export const PROGRAMM = process.env.NORVA_PROGRAMM || "build/cmd/norva-security/norva-security";
export const BILDER = process.env.NORVA_E2E_BILDER || "build/e2e/bilder";
const CHROMIUM = process.env.NORVA_CHROMIUM || "/usr/bin/chromium";

// A policy record for the fixtures; `aenderung` overrides single keys.
export function richtlinie(aenderung = {}) {
  return {
    version: 3,
    name: "E2E",
    echtzeit: true,
    web_schutz: false,
    ransomware: true,
    autostart: true,
    auto_quarantaene: "aus",
    max_dateigroesse_mb: 10,
    clamav: "aus",
    nutzer_darf_ausschalten: true,
    geplante_scans: [
      { art: "schnell", tage: [1, 2, 3, 4, 5, 6, 7], uhrzeit: "12:30" },
      { art: "voll", tage: [7], uhrzeit: "03:00" },
    ],
    ...aenderung,
  };
}

const schlafe = (ms) => new Promise((r) => setTimeout(r, ms));

export class Agent {
  constructor(konfig) {
    this.ordner = mkdtempSync(join(tmpdir(), "norva-e2e-"));
    this.daten = join(this.ordner, "daten");
    mkdirSync(this.daten);
    chmodSync(this.daten, 0o700);
    mkdirSync(join(this.ordner, "echtzeit"));
    writeFileSync(join(this.daten, "konfig.json"), JSON.stringify({ server: "", ...konfig }, null, 2));
    this.kind = null;
    this.token = "";
  }

  // Starts the service and waits until the local API answers with this
  // run's token.
  async starte() {
    const env = {
      PATH: "/usr/bin:/bin",
      KOVRA_SPRACHE: "de",
      KOVRA_DATEN: this.daten,
      KOVRA_HOSTS: join(this.ordner, "hosts"),
      KOVRA_ECHTZEIT_ORTE: join(this.ordner, "echtzeit"),
      HOME: this.ordner,
    };
    this.log = "";
    rmSync(join(this.daten, "lokal.token"), { force: true });
    this.kind = spawn(PROGRAMM, ["dienst", "--vordergrund"], { env, stdio: ["ignore", "ignore", "pipe"] });
    this.kind.stderr.on("data", (d) => (this.log += d));
    const ende = Date.now() + 30000;
    while (Date.now() < ende) {
      if (this.kind.exitCode !== null) throw new Error("agent ended: " + this.log);
      const pfad = join(this.daten, "lokal.token");
      if (existsSync(pfad)) {
        this.token = readFileSync(pfad, "utf8").trim();
        try {
          const r = await fetch(BASIS + "/lokal/zustand", { headers: { Authorization: "Bearer " + this.token } });
          if (r.status === 200) return;
        } catch (e) {
          // not listening yet
        }
      }
      await schlafe(50);
    }
    throw new Error("agent not ready: " + this.log);
  }

  // SIGTERM, then SIGKILL if it has not ended after ten seconds.
  async stoppe() {
    const k = this.kind;
    if (!k || k.exitCode !== null || k.signalCode !== null) return;
    const beendet = new Promise((r) => k.once("exit", r));
    k.kill("SIGTERM");
    const t = setTimeout(() => k.kill("SIGKILL"), 10000);
    await beendet;
    clearTimeout(t);
  }

  async lokal(methode, pfad, koerper) {
    const r = await fetch(BASIS + pfad, {
      method: methode,
      headers: { Authorization: "Bearer " + this.token, "Content-Type": "application/json" },
      body: koerper === undefined ? undefined : JSON.stringify(koerper),
    });
    return { status: r.status, json: await r.json().catch(() => ({})) };
  }

  async zustand() {
    return (await this.lokal("GET", "/lokal/zustand")).json;
  }

  async anmeldeAdresse(ziel = "") {
    const r = await this.lokal("POST", "/lokal/sitzung" + (ziel ? "?ziel=" + ziel : ""));
    if (r.status !== 200) throw new Error("sitzung: " + r.status);
    return r.json.url;
  }

  // Polls the state view until `bedingung` holds.
  async warteAuf(bedingung, ms = 60000) {
    const ende = Date.now() + ms;
    for (;;) {
      const z = await this.zustand();
      if (bedingung(z)) return z;
      if (Date.now() > ende) throw new Error("timed out; last state: " + JSON.stringify(z).slice(0, 2000));
      await schlafe(100);
    }
  }

  async aufraeumen() {
    await this.stoppe();
    rmSync(this.ordner, { recursive: true, force: true });
  }
}

// A headless chromium with a fresh profile in its own temporary folder.
export async function browser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// Runs `arbeit(agent)` with a started agent; the agent is stopped and its
// folder removed on every way out.
export async function mitAgent(konfig, arbeit) {
  const a = new Agent(konfig);
  try {
    await a.starte();
    return await arbeit(a);
  } finally {
    await a.aufraeumen();
  }
}

// A browser context in the given locale, signed in through a one-time
// address of the agent; the page is on the start page.
export async function angemeldet(b, a, locale, ziel = "") {
  const ctx = await b.newContext({ locale, viewport: { width: 1280, height: 860 } });
  const page = await ctx.newPage();
  const fehler = [];
  page.on("pageerror", (e) => fehler.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource|ERR_CONNECTION_REFUSED/.test(m.text())) fehler.push(m.text());
  });
  page.skriptFehler = fehler;
  await page.goto(await a.anmeldeAdresse(ziel));
  await page.waitForSelector("#schild.geschuetzt, #schild.eingeschraenkt, #schild.gefaehrdet", { state: "attached" });
  return { ctx, page };
}

export async function bild(page, name) {
  mkdirSync(BILDER, { recursive: true });
  await page.screenshot({ path: join(BILDER, name + ".png"), fullPage: true });
}
