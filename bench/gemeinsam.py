"""Planted detections shared by the corpus and the signature generator.

Both scripts derive the planted items from the same seed, so a corpus and a
signature set made with the same seed always fit together. A pattern is a
list of segments: ("b", bytes) fixed bytes, ("w", n) n wildcard bytes,
("j", lo, hi) a jump of lo..hi bytes. It is written as a Norva/YARA hex
pattern or as a ClamAV body signature, and instantiated as concrete bytes.
"""

import hashlib
import random


def zufallsmuster(rng):
    """A random pattern with a wildcard and a jump, 16 fixed bytes in all."""
    return [("b", rng.randbytes(6)), ("w", rng.randint(1, 2)), ("b", rng.randbytes(4)),
            ("j", rng.randint(0, 4), rng.randint(5, 16)), ("b", rng.randbytes(6))]


def hex_norva(muster):
    """Norva rule / YARA hex text, e.g. 'a1 b2 ?? c3 [2-8] d4'."""
    teile = []
    for s in muster:
        if s[0] == "b":
            teile.extend(f"{x:02x}" for x in s[1])
        elif s[0] == "w":
            teile.extend(["??"] * s[1])
        else:
            teile.append(f"[{s[1]}-{s[2]}]")
    return " ".join(teile)


def hex_clamav(muster):
    """ClamAV .ndb body: 'a1b2??c3{2-8}d4'."""
    teile = []
    for s in muster:
        if s[0] == "b":
            teile.append(s[1].hex())
        elif s[0] == "w":
            teile.append("??" * s[1])
        else:
            teile.append(f"{{{s[1]}-{s[2]}}}")
    return "".join(teile)


def instanz(muster, rng):
    """Concrete bytes matching the pattern."""
    out = bytearray()
    for s in muster:
        if s[0] == "b":
            out += s[1]
        elif s[0] == "w":
            out += rng.randbytes(s[1])
        else:
            out += rng.randbytes(rng.randint(s[1], s[2]))
    return bytes(out)


# Where each planted item goes, and which tools can see it there.
#   ALLE: top-level file, or a stored (uncompressed) ZIP member: the pattern
#         lies in the raw bytes, so YARA (which does not open archives) sees it.
#   NC:   only tools that open archives (Norva, ClamAV): members of a deflated
#         ZIP or a tar.gz, and the digest of an archive member.
ALLE = ["norva", "yara", "clamav"]
NC = ["norva", "clamav"]

MUSTER_ORTE = [
    ("text", ALLE),        # inside a small script
    ("elf", ALLE),         # inside a copy of a system executable
    ("blob", ALLE),        # in the middle of a large random blob
    ("zip_stored", ALLE),  # member of a stored ZIP
    ("zip_deflate", NC),   # member of a deflated ZIP
    ("targz", NC),         # member of a tar.gz
]
HASH_ORTE = [
    ("datei", ALLE),
    ("datei", ALLE),
    ("datei", ALLE),
    ("zip_deflate", NC),   # digest of a member: YARA cannot hash members
]


def geplant(seed):
    """The planted items: (patterns with their places, digest files with theirs)."""
    rng = random.Random(f"geplant-{seed}")
    muster = []
    for i, (ort, tools) in enumerate(MUSTER_ORTE):
        m = zufallsmuster(rng)
        muster.append({"name": f"Bench.Geplant.Muster{i}", "muster": m, "ort": ort, "tools": tools,
                       "bytes": instanz(m, rng)})
    hashes = []
    for i, (ort, tools) in enumerate(HASH_ORTE):
        inhalt = b"norva-bench planted %d\n" % i + rng.randbytes(3000 + 997 * i)
        hashes.append({"name": f"Bench.Geplant.Hash{i}", "inhalt": inhalt, "ort": ort, "tools": tools,
                       "sha256": hashlib.sha256(inhalt).hexdigest()})
    return muster, hashes
