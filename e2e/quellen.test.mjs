// Checks of the browser application's sources: both dictionaries hold the
// same keys, every key the page names exists, and nothing builds markup
// from text or runs inline.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { join, dirname } from "node:path";

const WEB = join(dirname(fileURLToPath(import.meta.url)), "..", "agent", "ui", "web");
const lies = (n) => readFileSync(join(WEB, n), "utf8");
const js = lies("app.js");
const seiten = { "index.html": lies("index.html"), "gesperrt.html": lies("gesperrt.html") };

function texte() {
  const m = js.match(/^const TEXTE = (\{[\s\S]*?\n\});$/m);
  assert.ok(m, "TEXTE block in app.js");
  return new Function("return " + m[1])();
}

test("both dictionaries hold the same keys", () => {
  const t = texte();
  assert.deepEqual(Object.keys(t).sort(), ["de", "en"]);
  const de = Object.keys(t.de).sort();
  const en = Object.keys(t.en).sort();
  assert.deepEqual(de.filter((k) => !en.includes(k)), [], "only in de");
  assert.deepEqual(en.filter((k) => !de.includes(k)), [], "only in en");
  for (const sp of ["de", "en"]) {
    assert.equal(t[sp].tage.length, 7, sp + ".tage");
    for (const [k, v] of Object.entries(t[sp])) {
      if (k !== "tage") assert.ok(typeof v === "string" && v.trim() !== "", sp + "." + k + " is empty");
    }
  }
});

test("every text key the page names exists", () => {
  const t = texte();
  const genannt = new Set();
  for (const m of seiten["index.html"].matchAll(/data-t="([^"]+)"/g)) genannt.add(m[1]);
  for (const m of js.matchAll(/\bt\("([^"]+)"\)/g)) genannt.add(m[1]);
  // Keys put together at run time: state words, module names, kinds, actions.
  for (const k of ["geschuetzt", "eingeschraenkt", "gefaehrdet"]) genannt.add(k).add(k + "Text");
  for (const k of ["echtzeit", "web_schutz", "ransomware", "autostart"]) genannt.add(k).add(k + "Text");
  for (const k of ["schnell", "voll", "benutzer"]) genannt.add("art_" + k);
  for (const k of ["quarantaene", "gemeldet", "blockiert", "ignoriert"]) genannt.add("aktion_" + k);
  for (const k of ["ok", "warnung", "kritisch", "unbekannt"]) genannt.add("st_" + k);
  const fehlt = [...genannt].filter((k) => !(k in t.de));
  assert.deepEqual(fehlt, []);
});

test("no markup is built from text", () => {
  const verboten = /\b(innerHTML|outerHTML|insertAdjacentHTML|document\.write(ln)?|createContextualFragment|DOMParser)\b/;
  for (const [name, q] of [["app.js", js], ...Object.entries(seiten)]) {
    const zeilen = q.split("\n").map((z, i) => [i + 1, z]).filter(([, z]) => verboten.test(z));
    assert.deepEqual(zeilen, [], name);
  }
  assert.doesNotMatch(js, /\beval\s*\(|new Function|setTimeout\(\s*["'`]/);
});

test("nothing inline that the content security policy would block", () => {
  for (const [name, html] of Object.entries(seiten)) {
    for (const m of html.matchAll(/<script\b([^>]*)>/g)) assert.match(m[1], /\bsrc="\/[a-z]+\.js"/, name + ": inline script");
    assert.doesNotMatch(html, /<style\b/i, name + ": style element");
    assert.doesNotMatch(html, /\sstyle\s*=/i, name + ": style attribute");
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, name + ": event handler attribute");
    assert.doesNotMatch(html, /javascript:/i, name);
    assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//i, name + ": resource from elsewhere");
  }
  assert.doesNotMatch(js, /setAttribute\(\s*["']style["']|setAttribute\(\s*["']on/i);
  assert.doesNotMatch(js, /fetch\(\s*["'`]https?:/);
});

test("the script takes the installation-key prefix from the build", () => {
  assert.match(js, /"@NORVA_INSTALL_KEY_PREFIX@"/);
});
