#!/usr/bin/env python3
"""The benchmark's signatures, written three ways from one seed.

  signaturen.py [--seed N] [--digests N] [--regeln N] [--yara-alle-hashes] ZIEL

writes
  ZIEL/norva/hashes.txt, ZIEL/norva/bench.json  source folder for norva-signieren
  ZIEL/yara/regeln.yar                          YARA rules
  ZIEL/clamav/bench.hsb, ZIEL/clamav/bench.ndb  ClamAV databases (use with -d)

Contents: --digests random SHA-256 digests plus the planted ones, and
--regeln byte-pattern rules (16 fixed bytes in three runs, a wildcard and a
jump each), of which the first few are the planted ones. The same seed as the
corpus gives the planted detections of that corpus.

What each tool gets:
  Norva   all digests (hash database) and all pattern rules.
  ClamAV  all digests (.hsb, with the file size, as ClamAV requires) and all
          patterns (.ndb, target 0 = any file).
  YARA    all patterns; the planted digests as hash.sha256(0, filesize)
          rules. YARA has no digest index: every hash rule is a condition
          evaluated for every file, so the random digests are left out unless
          --yara-alle-hashes is given (then loading and scanning slow down by
          orders of magnitude, which measures nothing useful).
YARA does not open archives: it sees patterns in stored ZIP members (raw
bytes) but neither deflated/gzip members nor digests of members.
"""

import argparse
import json
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gemeinsam  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--digests", type=int, default=100000)
    ap.add_argument("--regeln", type=int, default=1000)
    ap.add_argument("--yara-alle-hashes", action="store_true")
    ap.add_argument("ziel")
    a = ap.parse_args()
    muster, hashes = gemeinsam.geplant(a.seed)
    rng = random.Random(f"signaturen-{a.seed}-{a.regeln}-{a.digests}")

    # Digests: (hex, size, name).
    digests = [(h["sha256"], len(h["inhalt"]), h["name"]) for h in hashes]
    for i in range(a.digests):
        digests.append((rng.randbytes(32).hex(), rng.randint(100, 10 << 20), f"Bench.Hash{i:07d}"))
    # Patterns: (name, pattern).
    regeln = [(m["name"], m["muster"]) for m in muster]
    for i in range(max(0, a.regeln - len(regeln))):
        regeln.append((f"Bench.Muster{i:05d}", gemeinsam.zufallsmuster(rng)))

    for d in ("norva", "yara", "clamav"):
        os.makedirs(os.path.join(a.ziel, d), exist_ok=True)

    with open(os.path.join(a.ziel, "norva", "hashes.txt"), "w") as f:
        f.write("# norva bench digests\n")
        for h, _, _ in digests:
            f.write(h + "\n")
    norva = {"regeln": [{"id": f"bench{i:05d}", "name": n, "schwere": "hoch", "sicherheit": "sicher",
                         "ziel": "alle", "muster": [{"id": "$a", "hex": gemeinsam.hex_norva(m)}]}
                        for i, (n, m) in enumerate(regeln)]}
    with open(os.path.join(a.ziel, "norva", "bench.json"), "w") as f:
        json.dump(norva, f, indent=1)

    with open(os.path.join(a.ziel, "yara", "regeln.yar"), "w") as f:
        f.write('import "hash"\n\n')
        for i, (n, m) in enumerate(regeln):
            f.write(f"rule m{i:05d} {{ strings: $a = {{ {gemeinsam.hex_norva(m)} }} condition: $a }}\n")
        yara_digests = digests if a.yara_alle_hashes else digests[:len(hashes)]
        for i, (h, _, _) in enumerate(yara_digests):
            f.write(f'rule h{i:07d} {{ condition: hash.sha256(0, filesize) == "{h}" }}\n')

    with open(os.path.join(a.ziel, "clamav", "bench.hsb"), "w") as f:
        for h, g, n in digests:
            f.write(f"{h}:{g}:{n}\n")
    with open(os.path.join(a.ziel, "clamav", "bench.ndb"), "w") as f:
        for n, m in regeln:
            f.write(f"{n}:0:*:{gemeinsam.hex_clamav(m)}\n")
    print(f"{a.ziel}: {len(digests)} digests, {len(regeln)} pattern rules")


if __name__ == "__main__":
    main()
