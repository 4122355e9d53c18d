// The browser application's load time and size, against the real agent.
//
//   node bench/oberflaeche.mjs   (NORVA_PROGRAMM: the program; default build/…)
//
// Loads the overview 20 times with a valid session, each time from the
// navigation until the first state is drawn (the shield has its class), and
// the locked page 20 times without one until its load event; reports both
// medians and the raw and gzip size of each of the five files as served.
// Targets: overview median under 250 ms and within 3× the locked page's;
// all five files together at most 32 KiB compressed.
import http from "node:http";
import { Agent, richtlinie, browser, BASIS } from "../e2e/agent.mjs";

const RUNDEN = 20;

function median(werte) {
  const s = [...werte].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The body's length as it travels, with or without gzip.
function groesse(pfad, koepfe) {
  return new Promise((gut, schlecht) => {
    const req = http.get(BASIS + pfad, { headers: koepfe }, (res) => {
      let n = 0;
      res.on("data", (d) => (n += d.length));
      res.on("end", () => gut({ n, kodierung: res.headers["content-encoding"] || "" }));
    });
    req.on("error", schlecht);
  });
}

async function messen(seite, url, fertig) {
  const zeiten = [];
  for (let i = 0; i < RUNDEN; i++) {
    const t0 = performance.now();
    await seite.goto(url, { waitUntil: "commit" });
    await fertig();
    zeiten.push(performance.now() - t0);
  }
  return zeiten;
}

const a = new Agent({ richtlinie: richtlinie() });
const b = await browser();
let ok = true;
try {
  await a.starte();
  const mit = await b.newContext({ locale: "de-AT" });
  const seite = await mit.newPage();
  await seite.goto(await a.anmeldeAdresse());
  const schild = "#schild.geschuetzt, #schild.eingeschraenkt, #schild.gefaehrdet";
  await seite.waitForSelector(schild, { state: "attached" });
  const uebersicht = await messen(seite, BASIS + "/", () => seite.waitForSelector(schild, { state: "attached" }));

  const ohne = await b.newContext({ locale: "de-AT" });
  const gesperrt = await ohne.newPage();
  const gesperrtZeiten = await messen(gesperrt, BASIS + "/", () => gesperrt.waitForLoadState("load"));

  const cookie = (await mit.cookies()).map((c) => c.name + "=" + c.value).join("; ");
  const dateien = [
    ["index.html", "/", { Cookie: cookie }],
    ["gesperrt.html", "/", {}],
    ["app.js", "/app.js", {}],
    ["app.css", "/app.css", {}],
    ["schild.svg", "/schild.svg", {}],
  ];
  let summeRoh = 0;
  let summeGz = 0;
  console.log("file            raw B   gzip B");
  for (const [name, pfad, koepfe] of dateien) {
    const roh = await groesse(pfad, koepfe);
    const gz = await groesse(pfad, { ...koepfe, "Accept-Encoding": "gzip" });
    if (gz.kodierung !== "gzip" || roh.kodierung !== "") ok = false;
    summeRoh += roh.n;
    summeGz += gz.n;
    console.log(name.padEnd(14), String(roh.n).padStart(7), String(gz.n).padStart(8));
  }
  console.log("together".padEnd(14), String(summeRoh).padStart(7), String(summeGz).padStart(8));

  const mU = median(uebersicht);
  const mG = median(gesperrtZeiten);
  const f = (x) => x.toFixed(1);
  console.log(`overview until first state: median ${f(mU)} ms (min ${f(Math.min(...uebersicht))}, max ${f(Math.max(...uebersicht))})`);
  console.log(`locked page until load:     median ${f(mG)} ms (min ${f(Math.min(...gesperrtZeiten))}, max ${f(Math.max(...gesperrtZeiten))})`);
  console.log(`ratio ${f(mU / mG)}`);
  const ziele = [
    ["overview median < 250 ms", mU < 250],
    ["overview median <= 3 × locked median", mU <= 3 * mG],
    ["five files <= 32 KiB compressed", summeGz <= 32 * 1024],
  ];
  for (const [name, erfuellt] of ziele) {
    console.log((erfuellt ? "met:    " : "missed: ") + name);
    ok &&= erfuellt;
  }
} finally {
  await b.close();
  await a.aufraeumen();
}
process.exitCode = ok ? 0 : 1;
