#!/usr/bin/env python3
"""Deterministic benchmark corpus.

  korpus.py [--groesse MiB] [--seed N] ZIEL

writes into ZIEL (which must not exist yet):
  text/   small scripts and text files
  bin/    executables and libraries copied from the system (/usr/bin, /usr/lib)
  blob/   a few large random blobs
  archiv/ ZIP (stored and deflated) and tar.gz archives
  fund/   files carrying planted detections
and ZIEL.erwartet.json: every planted detection with the tools that must
report it. The same seed gives the same corpus on the same system (the copied
executables are those of the system it runs on). About 1 GiB by default; the
shares are 10 % text, 35 % executables, 25 % blobs, 28 % archives.
"""

import argparse
import io
import json
import os
import random
import sys
import tarfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gemeinsam  # noqa: E402

WOERTER = ("the of and to in is for on that with as by this file data value return if else "
           "for while def function var let const echo print import from class self true false "
           "none null config path user name list item count index result error status open "
           "close read write buffer string number table entry report check total update").split()
ENDUNGEN = [".txt", ".py", ".sh", ".js", ".md", ".cfg", ".log", ".html", ".csv", ".ini"]
KOPF = {".py": "#!/usr/bin/env python3\n", ".sh": "#!/bin/sh\n", ".js": "'use strict';\n",
        ".html": "<html><body>\n"}


def text(rng, n):
    """About n bytes of harmless line-structured text."""
    teile, laenge = [], 0
    while laenge < n:
        zeile = " ".join(rng.choices(WOERTER, k=rng.randint(3, 14))) + "\n"
        teile.append(zeile)
        laenge += len(zeile)
    return "".join(teile).encode()[:n]


def textgroesse(rng):
    return min(int(rng.lognormvariate(8.8, 1.0)) + 64, 256 * 1024)


def systemdateien():
    """Readable ELF files from the system, sorted by path."""
    kandidaten = []
    for wurzel in ("/usr/bin", "/usr/sbin", "/usr/lib/x86_64-linux-gnu", "/usr/libexec"):
        for verz, _, namen in os.walk(wurzel):
            for n in namen:
                p = os.path.join(verz, n)
                try:
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    g = os.path.getsize(p)
                    if g < 4096 or g > 32 * 1024 * 1024:
                        continue
                    with open(p, "rb") as f:
                        if f.read(4) != b"\x7fELF":
                            continue
                except OSError:
                    continue
                kandidaten.append((p, g))
    kandidaten.sort()
    return kandidaten


def schreibe(pfad, daten):
    os.makedirs(os.path.dirname(pfad), exist_ok=True)
    with open(pfad, "wb") as f:
        f.write(daten)


def zip_bytes(mitglieder, methode):
    puffer = io.BytesIO()
    with zipfile.ZipFile(puffer, "w", compression=methode) as z:
        for name, daten in mitglieder:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = methode
            z.writestr(info, daten)
    return puffer.getvalue()


def targz_bytes(mitglieder):
    puffer = io.BytesIO()
    # mtime 0 in the gzip header keeps the output deterministic.
    import gzip
    with gzip.GzipFile(fileobj=puffer, mode="wb", mtime=0) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as t:
            for name, daten in mitglieder:
                info = tarfile.TarInfo(name)
                info.size = len(daten)
                info.mtime = 1767225600
                info.mode = 0o644
                t.addfile(info, io.BytesIO(daten))
    return puffer.getvalue()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--groesse", type=int, default=1024, help="corpus size in MiB (default 1024)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("ziel")
    a = ap.parse_args()
    ziel = a.ziel.rstrip("/")
    if os.path.exists(ziel):
        sys.exit(f"{ziel} exists already")
    rng = random.Random(a.seed)
    gesamt = a.groesse * 1024 * 1024
    erwartet = []

    # Small scripts and text.
    budget, i = gesamt * 10 // 100, 0
    while budget > 0:
        endung = rng.choice(ENDUNGEN)
        daten = KOPF.get(endung, "").encode() + text(rng, textgroesse(rng))
        schreibe(f"{ziel}/text/{i // 500:03d}/t{i:06d}{endung}", daten)
        budget -= len(daten)
        i += 1

    # Executables and libraries copied from the system.
    kandidaten = systemdateien()
    rng.shuffle(kandidaten)
    klein = [k for k in kandidaten if k[1] <= 512 * 1024][:200]
    budget, i = gesamt * 35 // 100, 0
    elf_quelle = None
    while budget > 0 and kandidaten:
        p, g = kandidaten[i % len(kandidaten)]
        if g > budget:  # keep small corpora near their size
            if i >= 3 * len(kandidaten):
                break
            i += 1
            continue
        with open(p, "rb") as f:
            daten = f.read()
        if elf_quelle is None and 64 * 1024 <= g <= 4 * 1024 * 1024:
            elf_quelle = daten
        schreibe(f"{ziel}/bin/{i // 200:03d}/{i:05d}_{os.path.basename(p)}", daten)
        budget -= len(daten)
        i += 1

    # A few large random blobs.
    anzahl = 4
    for k in range(anzahl):
        schreibe(f"{ziel}/blob/blob{k}.bin", rng.randbytes(gesamt * 25 // 100 // anzahl))

    # Archives of text and of executables.
    budget, i = gesamt * 28 // 100, 0
    while budget > 0:
        mitglieder = []
        for m in range(rng.randint(3, 30)):
            if rng.random() < 0.2 and klein:
                p, _ = rng.choice(klein)
                with open(p, "rb") as f:
                    mitglieder.append((f"m{m:02d}_{os.path.basename(p)}", f.read()))
            else:
                mitglieder.append((f"doc/m{m:02d}.txt", text(rng, textgroesse(rng) * 4)))
        art = i % 3
        if art == 0:
            daten, name = zip_bytes(mitglieder, zipfile.ZIP_STORED), f"a{i:05d}_stored.zip"
        elif art == 1:
            daten, name = zip_bytes(mitglieder, zipfile.ZIP_DEFLATED), f"a{i:05d}.zip"
        else:
            daten, name = targz_bytes(mitglieder), f"a{i:05d}.tar.gz"
        schreibe(f"{ziel}/archiv/{i // 200:03d}/{name}", daten)
        budget -= len(daten)
        i += 1

    # Planted detections.
    muster, hashes = gemeinsam.geplant(a.seed)
    prng = random.Random(f"pflanzen-{a.seed}")

    def einbetten(traeger, stueck):
        pos = prng.randint(len(traeger) // 4, len(traeger) // 2)
        return traeger[:pos] + stueck + traeger[pos + len(stueck):]

    for k, m in enumerate(muster):
        ort = m["ort"]
        if ort == "text":
            rel, daten = f"fund/muster{k}.sh", einbetten(b"#!/bin/sh\n" + text(prng, 6000), m["bytes"])
        elif ort == "elf":
            rel, daten = f"fund/muster{k}.elf", einbetten(elf_quelle or prng.randbytes(200000), m["bytes"])
        elif ort == "blob":
            rel, daten = f"fund/muster{k}.blob", einbetten(prng.randbytes(min(gesamt // 64, 16 << 20)), m["bytes"])
        else:
            mitglied = einbetten(text(prng, 20000), m["bytes"])
            mit = [("readme.txt", text(prng, 3000)), ("lib/payload.dat", mitglied)]
            if ort == "zip_stored":
                rel, daten = f"fund/muster{k}_stored.zip", zip_bytes(mit, zipfile.ZIP_STORED)
            elif ort == "zip_deflate":
                rel, daten = f"fund/muster{k}.zip", zip_bytes(mit, zipfile.ZIP_DEFLATED)
            else:
                rel, daten = f"fund/muster{k}.tar.gz", targz_bytes(mit)
        schreibe(f"{ziel}/{rel}", daten)
        erwartet.append({"pfad": rel, "name": m["name"], "tools": m["tools"]})
    for k, h in enumerate(hashes):
        if h["ort"] == "datei":
            rel, daten = f"fund/hash{k}.dat", h["inhalt"]
        else:
            rel = f"fund/hash{k}.zip"
            daten = zip_bytes([("notes.txt", text(prng, 2000)), ("sample.dat", h["inhalt"])], zipfile.ZIP_DEFLATED)
        schreibe(f"{ziel}/{rel}", daten)
        erwartet.append({"pfad": rel, "name": h["name"], "tools": h["tools"]})

    with open(ziel + ".erwartet.json", "w") as f:
        json.dump(erwartet, f, indent=2)
    n = sum(len(fs) for _, _, fs in os.walk(ziel))
    g = sum(os.path.getsize(os.path.join(v, x)) for v, _, fs in os.walk(ziel) for x in fs)
    print(f"{ziel}: {n} files, {g / 1048576:.1f} MiB, {len(erwartet)} planted detections")


if __name__ == "__main__":
    main()
