#!/usr/bin/env python3
"""Crafted files against the readers' slow paths.

Generates one crafted file per slow-path shape, checks each with the direct
scan of `norva-security` and compares the time and peak memory with those
of a random file of the same size. A shape passes when its check takes at
most 5 times the random file's time plus 0.5 s and stays under 100 MB of
peak RSS (target applies to files up to 50 MB).

  feindlich.py PROGRAMM [VORHER]      run the shapes, print the table
  feindlich.py --samen ORDNER         write the small shapes as fuzz seeds

With VORHER (an older build of the program) both are run and the table
shows both. The machine's load is printed with the table: the figures are
wall-clock times on a machine that may be shared.
"""
import gzip
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

MIB = 1 << 20


# ---------------------------------------------------------------- macros

def marken_kette(marken, leer):
    """Module containers whose decompression walks through every later one:
    each marker chunk gives "Attribut", `leer` empty chunks of one flag byte
    follow, and the last of them is the next marker's signature byte."""
    einheit = b"\x08\xB0\x00Attribut" + b"\x00\xB0\x00" * (leer - 1) + b"\x00\xB0\x01"
    return b"\x01" + einheit * marken


def makro_office(groesse):
    # Office-typed by its head, not RTF: the whole content is searched.
    leer = 1000
    einheit = 11 + 3 * leer
    return b"{\\rtX" + marken_kette(max(1, (groesse - 6) // einheit), leer)


def zip_mit_namen(mitglied_name, daten, namen, methode=zipfile.ZIP_DEFLATED):
    """A ZIP whose one local member is listed under every name in `namen`."""
    puffer = io.BytesIO()
    with zipfile.ZipFile(puffer, "w", methode) as z:
        z.writestr(mitglied_name, daten)
    roh = puffer.getvalue()
    eocd = roh.rfind(b"PK\x05\x06")
    cd_groesse, cd_anfang = struct.unpack_from("<II", roh, eocd + 12)
    satz = roh[cd_anfang:cd_anfang + cd_groesse]
    alt_len = struct.unpack_from("<H", satz, 28)[0]
    kopf, rest = satz[:46], satz[46 + alt_len:]
    verzeichnis = b""
    for n in namen:
        nb = n.encode()
        verzeichnis += kopf[:28] + struct.pack("<H", len(nb)) + kopf[30:] + nb + rest
    ende = bytearray(roh[eocd:eocd + 22])
    anzahl = min(len(namen), 0xFFFF)
    struct.pack_into("<HHII", ende, 8, anzahl, anzahl, len(verzeichnis), cd_anfang)
    return roh[:cd_anfang] + verzeichnis + bytes(ende)


def makro_ooxml(mal):
    projekt = marken_kette(3000, 3700)  # about 33 MB of near-empty chunks
    return zip_mit_namen("xl/vbaProject.bin", projekt, ["xl/vbaProject.bin"] * mal)


# ---------------------------------------------------------------- archives

def gzip_leer(groesse):
    leer = gzip.compress(b"", mtime=0)
    return leer * (groesse // len(leer))


def zip_viele_namen(anzahl):
    return zip_mit_namen("a.txt", os.urandom(64 * 1024), ["n%05d.txt" % i for i in range(anzahl)])


def verschachtelt(tiefe):
    daten = b"innen " * 1000
    for i in range(tiefe):
        puffer = io.BytesIO()
        with zipfile.ZipFile(puffer, "w", zipfile.ZIP_DEFLATED) as z:
            for k in range(4):
                z.writestr("e%d_%d.zip" % (i, k), daten)
        daten = puffer.getvalue()
    return daten


# ---------------------------------------------------------------- PE

def pe(abschnitte, importe, koeder_merkmale=0x40000040, koeder_roh=0x200, packer=b""):
    """A PE32+ file with `abschnitte` decoy sections sharing one raw region,
    an optional high-entropy code section and an import section naming
    `importe` functions of one library."""
    anzahl = abschnitte + 1 + (1 if packer else 0)
    tabelle = 0x40 + 4 + 20 + 240
    kopf = (tabelle + 40 * anzahl + 0x1FF) & ~0x1FF
    koeder_ab = kopf
    pos = koeder_ab + koeder_roh
    packer_ab = pos
    pos += len(packer)
    imp_ab = pos
    imp_rva = 0x10000000
    namen = [b"Funktion%05d" % i for i in range(importe)]
    ilt = imp_rva + 40
    hn = ilt + 8 * (importe + 1)
    imp = bytearray(struct.pack("<IIIII", ilt, 0, 0, hn - 4, ilt) + bytes(20))
    eintraege = b""
    stellen = []
    for n in namen:
        stellen.append(hn + len(eintraege))
        e = b"\x00\x00" + n + b"\x00"
        eintraege += e + (b"\x00" if len(e) % 2 else b"")
    for s in stellen:
        imp += struct.pack("<Q", s)
    imp += bytes(8) + eintraege
    imp = bytes(imp) + bytes((-len(imp)) % 0x200)

    d = bytearray(b"MZ" + bytes(58) + struct.pack("<I", 0x40))
    d += b"PE\x00\x00" + struct.pack("<HHIIIHH", 0x8664, anzahl, 0, 0, 0, 240, 0x22)
    opt = bytearray(240)
    struct.pack_into("<H", opt, 0, 0x20B)
    struct.pack_into("<I", opt, 60, kopf)
    struct.pack_into("<I", opt, 108, 16)
    struct.pack_into("<II", opt, 112 + 8, imp_rva, len(imp))
    d += opt
    for i in range(abschnitte):
        d += struct.pack("<8sIIIIIIHHI", b".k", koeder_roh, 0x1000 + i * 0x1000, koeder_roh, koeder_ab,
                         0, 0, 0, 0, koeder_merkmale)
    if packer:
        d += struct.pack("<8sIIIIIIHHI", b".p", len(packer), 0x0F000000, len(packer), packer_ab, 0, 0, 0, 0,
                         0x60000020)
    d += struct.pack("<8sIIIIIIHHI", b".idata", len(imp), imp_rva, len(imp), imp_ab, 0, 0, 0, 0, 0xC0000040)
    d += bytes(kopf - len(d))
    d += bytes(koeder_roh) + packer + imp
    return bytes(d)


# ---------------------------------------------------------------- OLE

def ole_schleife(sektoren):
    """A compound document whose every FAT chain runs in a circle, and whose
    directory names many streams starting in the circle."""
    s = 512
    fat = [(i + 1) % sektoren for i in range(sektoren)]
    fat[0] = 0xFFFFFFFD  # the FAT sector itself
    fat_bytes = b"".join(struct.pack("<I", x) for x in fat[:128])
    fat_bytes += b"\xff\xff\xff\xff" * (128 - len(fat[:128]))
    kopf = bytearray(512)
    kopf[0:8] = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
    struct.pack_into("<HHHH", kopf, 24, 0x3E, 3, 0xFFFE, 9)
    struct.pack_into("<H", kopf, 32, 6)
    struct.pack_into("<I", kopf, 44, 1)      # FAT sectors
    struct.pack_into("<I", kopf, 48, 1)      # first directory sector
    struct.pack_into("<I", kopf, 56, 4096)   # mini stream cutoff
    struct.pack_into("<I", kopf, 60, 0xFFFFFFFE)
    struct.pack_into("<I", kopf, 68, 0xFFFFFFFE)
    struct.pack_into("<I", kopf, 76, 0)      # DIFAT[0]: sector 0
    for i in range(1, 109):
        struct.pack_into("<I", kopf, 76 + 4 * i, 0xFFFFFFFF)
    eintrag = bytearray(128)
    name = "Modul".encode("utf-16-le") + b"\x00\x00"
    eintrag[0:len(name)] = name
    struct.pack_into("<H", eintrag, 64, len(name))
    eintrag[66] = 2
    struct.pack_into("<III", eintrag, 68, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    struct.pack_into("<I", eintrag, 116, 1)
    struct.pack_into("<I", eintrag, 120, 0xFFFFFFF0)
    wurzel = bytearray(eintrag)
    wurzel[66] = 5
    rest = bytes(eintrag) * 3
    daten = bytes(kopf) + fat_bytes.ljust(s, b"\xff") + bytes(wurzel) + rest
    while len(daten) < 512 * (sektoren + 1):
        daten += marken_kette(1, 100).ljust(s, b"\x00")[:s]
    return daten


# ---------------------------------------------------------------- rules

def hex_nahtreffer(groesse):
    # The beginning of a shellcode rule's pattern, one byte short, again and again.
    fast = bytes.fromhex("FC4883E4F0E8C0000000415141505251564831D265488B52")
    return (fast * (groesse // len(fast) + 1))[:groesse]


FORMEN = [
    ("makro_office_3MB", "probe.doc", lambda: makro_office(3 * MIB)),
    ("makro_office_16MB", "probe.doc", lambda: makro_office(16 * 1000 * 1000)),
    ("makro_ooxml_1name", "probe.xlsm", lambda: makro_ooxml(1)),
    ("makro_ooxml_7namen", "probe.xlsm", lambda: makro_ooxml(7)),
    ("gzip_leer_48MB", "probe.gz", lambda: gzip_leer(48 * MIB)),
    ("zip_60000_namen", "probe.zip", lambda: zip_viele_namen(60000)),
    ("zip_verschachtelt", "probe.zip", lambda: verschachtelt(6)),
    ("pe_65535_abschnitte", "probe.exe", lambda: pe(65533, 16000)),
    ("pe_entropie_koeder", "probe.exe",
     lambda: pe(40, 3, 0x60000020, 4 * MIB, random.Random(7).randbytes(2 * MIB))),
    ("ole_kreis", "probe.doc", lambda: ole_schleife(127)),
    ("hex_nahtreffer_16MB", "probe.bin", lambda: hex_nahtreffer(16 * MIB)),
]
# Smaller forms of the same shapes, as seeds of the fuzz targets that read
# them: the smoke run's 10 s limit per input catches a slow path's return.
SAMEN = [
    ("engine_ole_fuzz", "marken_kette", lambda: b"{\\rtX" + marken_kette(1000, 300)),
    ("engine_ole_fuzz", "ole_kreis", lambda: ole_schleife(127)),
    ("engine_vba_fuzz", "leere_chunks", lambda: b"\x01" + b"\x00\xB0\x00" * 20000),
    ("engine_gzip_fuzz", "leere_mitglieder", lambda: gzip_leer(MIB // 2)),
    ("engine_pe_fuzz", "viele_abschnitte", lambda: pe(12000, 4000)),
    ("engine_archiv_fuzz", "verschachtelt", lambda: verschachtelt(4)),
    ("engine_archiv_fuzz", "ein_mitglied_sieben_namen",
     lambda: zip_mit_namen("xl/vbaProject.bin", marken_kette(1000, 300), ["xl/vbaProject.bin"] * 7)),
    ("engine_zip_fuzz", "ein_mitglied_viele_namen", lambda: zip_viele_namen(2000)),
]


def pruefe(programm, pfad, daten_dir):
    """Wall time, peak RSS in MB and the last line of the direct scan."""
    umgebung = dict(os.environ, KOVRA_DATEN=daten_dir, KOVRA_SPRACHE="de")
    start = time.monotonic()
    p = subprocess.Popen([programm, "scan", pfad], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=umgebung)
    ausgabe = p.stdout.read()
    _, status, nutzung = os.wait4(p.pid, 0)
    dauer = time.monotonic() - start
    zeilen = [z for z in ausgabe.decode(errors="replace").splitlines() if z.strip()]
    fund = next((z.split(": ", 1)[1].split(" {")[0] for z in zeilen if '"engine":' in z), "-")
    return dauer, nutzung.ru_maxrss / 1024.0, fund



def laufe(programm, ordner, daten_dir):
    zeilen = []
    for name, datei, _ in FORMEN:
        # Built by a child process: a scan started from this one would carry
        # the generator's memory high-water mark in its own peak RSS.
        pfad = os.path.join(ordner, datei)
        subprocess.run([sys.executable, os.path.abspath(__file__), "--schreibe", name, pfad], check=True)
        groesse = os.path.getsize(pfad)
        zufall = os.path.join(ordner, "zufall" + os.path.splitext(datei)[1])
        with open(zufall, "wb") as f:
            for ab in range(0, groesse, MIB):
                f.write(os.urandom(min(MIB, groesse - ab)))
        t, rss, fund = pruefe(programm, pfad, daten_dir)
        tz, _, _ = pruefe(programm, zufall, daten_dir)
        ziel = groesse > 50 * MIB or (t <= 5 * tz + 0.5 and rss < 100)
        zeilen.append((name, groesse, t, tz, rss, fund, ziel))
        os.unlink(pfad)
        os.unlink(zufall)
    return zeilen


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--schreibe":
        bau = next(b for n, _, b in FORMEN if n == sys.argv[2])
        with open(sys.argv[3], "wb") as f:
            f.write(bau())
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "--samen":
        for ziel, name, bau in SAMEN:
            ordner = os.path.join(sys.argv[2], ziel)
            os.makedirs(ordner, exist_ok=True)
            with open(os.path.join(ordner, "feindlich_" + name), "wb") as f:
                f.write(bau())
        return 0
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    programme = sys.argv[1:]
    ergebnisse = []
    with tempfile.TemporaryDirectory(prefix="norva-feindlich-") as ordner:
        daten_dir = os.path.join(ordner, "daten")
        os.mkdir(daten_dir)
        for p in programme:
            ergebnisse.append(laufe(os.path.abspath(p), ordner, daten_dir))
    print("Last (1/5/15 min): %.2f %.2f %.2f on %d cores" % (os.getloadavg() + (os.cpu_count(),)))
    kopf = "%-22s %10s" % ("Form", "Bytes")
    for i, _ in enumerate(programme):
        tag = "" if len(programme) == 1 else ("vorher " if i == 1 else "jetzt ")
        kopf += " | %s%8s %8s %7s %-4s %s" % (tag, "s", "zuf. s", "MB", "Ziel", "Fund")
    print(kopf)
    fehler = 0
    for k in range(len(FORMEN)):
        zeile = "%-22s %10d" % (ergebnisse[0][k][0], ergebnisse[0][k][1])
        for i, e in enumerate(ergebnisse):
            _, _, t, tz, rss, fund, ziel = e[k]
            zeile += " | %8.2f %8.2f %7.1f %-4s %s" % (t, tz, rss, "ja" if ziel else "NEIN", fund)
            if i == 0 and not ziel:
                fehler = 1
        print(zeile)
    return fehler


if __name__ == "__main__":
    sys.exit(main())
