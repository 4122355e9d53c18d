// Intake and restore on Linux: descriptors all the way, names only inside
// opened folders (ort.h).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "agent/basis/datei.h"
#include "agent/basis/json.h"
#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/quarantaene/ort.h"
#include "agent/quarantaene/quarantaene.h"
#include "agent/quarantaene/strom.h"

namespace norva::quarantaene {

using basis::Fd;
using basis::Fehler;
using basis::Resultat;
using basis::Status;
using basis::SystemFehler;

namespace {

// How far " (n)" counts before a restore gives up.
constexpr int kHoechsteNummer = 10000;
// Appended to the name a restore writes before it takes its final name.
constexpr const char* kUebergang = ".kovra-neu";

std::string absolut(const std::string& pfad) {
  if (!pfad.empty() && pfad[0] == '/') return pfad;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return pfad;
  return Verbinde(cwd, pfad);
}

bool gleicheDatei(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file `name` in `ordner`, opened for reading (ort.h).
struct Quelle {
  Fd datei;
  struct stat st {};
};

Resultat<Quelle> oeffneQuelle(int ordner, const std::string& name, const std::string& pfad) {
  struct stat vorher {};
  if (::fstatat(ordner, name.c_str(), &vorher, AT_SYMLINK_NOFOLLOW) != 0) {
    return SystemFehler("Status " + pfad, errno);
  }
  Quelle q;
  auto fd = OeffneQuelle(ordner, name, vorher, q.st);
  if (!fd) return Fehler::Mit(pfad, fd.fehler());
  q.datei = std::move(*fd);
  return q;
}

// Encrypts `quelle` into the new file `neu` and flushes it; returns the
// content's SHA-256 in hex. On failure `neu` is removed again.
Resultat<std::string> verschluesselnNach(Siegel& aead, int quelle, const std::string& neu) {
  Fd aus(::open(neu.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!aus.ok()) return SystemFehler("anlegen " + neu, errno);
  basis::Sha256Rechner sha;
  FdLeser ein(quelle);
  FdSchreiber schreiber(aus.get());
  Status s = verschluesseln(aead, ein, schreiber, &sha);
  if (s && ::fsync(aus.get()) != 0) s = SystemFehler("sichern " + neu, errno);
  aus.schliessen();
  if (!s) {
    ::unlink(neu.c_str());
    return s.fehler();
  }
  const basis::Digest d = sha.Fertig();
  return basis::Hex(d.data(), d.size());
}

// The restore's transient file: the first n from `ab` on for which neither
// the candidate name nor its transient name is taken.
struct Uebergang {
  Fd fd;
  std::string name;
  int n = 0;
};

Resultat<Uebergang> legeUebergangAn(int ordner, const std::string& name) {
  for (int n = 0; n <= kHoechsteNummer; ++n) {
    const std::string kandidat = Kandidat(name, n);
    struct stat st {};
    if (::fstatat(ordner, kandidat.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    Uebergang u;
    u.name = kandidat + kUebergang;
    u.n = n;
    // Exclusive and without following links: a leftover of an interrupted
    // restore, or anything a user put there, only moves us on to the next n.
    u.fd = Fd(::openat(ordner, u.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (u.fd.ok()) return u;
    if (errno != EEXIST) return SystemFehler("anlegen " + u.name, errno);
  }
  return Fehler::Neu("quarantäne: kein freier Name für " + name);
}

// Decrypts the data file into `ziel`, checks the digest, sets owner and
// permission bits and flushes.
Status schreibeZurueck(Siegel& aead, int daten, int ziel, const Eintrag& e) {
  basis::Sha256Rechner sha;
  FdLeser ein(daten);
  FdSchreiber aus(ziel);
  if (Status s = entschluesseln(aead, ein, aus, &sha); !s) return s;
  const basis::Digest d = sha.Fertig();
  if (!basis::GleichKonstant(basis::Hex(d.data(), d.size()), basis::Klein(e.SHA256))) return ErrPruefsumme;
  // Owner first: changing it clears set-id bits, and the mode is set after.
  // A description is untrusted, so ids outside uid_t and bits above 0777 are
  // never applied. Failures (a file system without owners) leave root's.
  auto id = [](int64_t v) { return v >= 0 && v < UINT32_MAX ? static_cast<uid_t>(v) : static_cast<uid_t>(-1); };
  const uid_t uid = id(e.UID);
  const gid_t gid = static_cast<gid_t>(id(e.GID));
  if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) (void)::fchown(ziel, uid, gid);
  (void)::fchmod(ziel, e.Modus & 0777);
  if (::fsync(ziel) != 0) return SystemFehler("sichern", errno);
  return Status::Ok();
}

// Moves the transient file to its final name without replacing anything,
// counting on from `ab` while names are taken; returns the name taken.
Resultat<std::string> benenne(int ordner, const std::string& von, const std::string& name, int ab) {
  for (int n = ab; n <= kHoechsteNummer; ++n) {
    const std::string kandidat = Kandidat(name, n);
    if (::renameat2(ordner, von.c_str(), ordner, kandidat.c_str(), RENAME_NOREPLACE) == 0) return kandidat;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return SystemFehler("umbenennen " + von, errno);
    // A file system without RENAME_NOREPLACE: a hard link never replaces
    // either.
    if (::linkat(ordner, von.c_str(), ordner, kandidat.c_str(), 0) == 0) {
      ::unlinkat(ordner, von.c_str(), 0);
      return kandidat;
    }
    if (errno == EEXIST) continue;
    return SystemFehler("umbenennen " + von, errno);
  }
  return Fehler::Neu("quarantäne: kein freier Name für " + name);
}

}  // namespace

Status Quarantaene::legeAb(Eintrag& e, int quelle, const std::string& sha256) {
  const std::string neu = datenPfad(e.ID) + ".neu";
  auto digest = verschluesselnNach(*aead_, quelle, neu);
  if (!digest) return digest.fehler();
  e.SHA256 = *digest;
  if (!sha256.empty() && basis::Klein(sha256) != e.SHA256) {
    ::unlink(neu.c_str());
    return Fehler::Mit(e.Pfad, ErrInhaltGeaendert);
  }
  // Data before description: a description never names a missing data file.
  if (::rename(neu.c_str(), datenPfad(e.ID).c_str()) != 0) {
    const int err = errno;
    ::unlink(neu.c_str());
    return SystemFehler("umbenennen " + neu, err);
  }
  // Flushes the vault folder too, and with it the rename above.
  if (Status s = basis::SchreibeAtomar(metaPfad(e.ID), basis::JsonText(e.AlsJson()), 0600); !s) {
    ::unlink(datenPfad(e.ID).c_str());
    return s;
  }
  return Status::Ok();
}

Resultat<Eintrag> Quarantaene::Aufnehmen(const std::string& pfadEin, const engine::Erkennung& erk,
                                         const std::string& sha256) {
  std::lock_guard l(mu_);
  const std::string pfad = absolut(pfadEin);
  auto teile = TeilePfad(pfad);
  if (!teile) return teile.fehler();
  auto ordner = OeffneOrdner(teile->Ordner, false);
  if (!ordner) return ordner.fehler();
  auto quelle = oeffneQuelle(ordner->get(), teile->Name, pfad);
  if (!quelle) return quelle.fehler();

  Eintrag e;
  e.ID = NeueID();
  e.Pfad = pfad;
  if (!GueltigesUtf8(pfad)) e.PfadRoh = pfad;
  e.Groesse = quelle->st.st_size;
  e.Modus = quelle->st.st_mode & 0777;
  e.UID = quelle->st.st_uid;
  e.GID = quelle->st.st_gid;
  e.Erkennung = erk;
  e.Zeit = std::chrono::system_clock::now();

  if (Status s = legeAb(e, quelle->datei.get(), sha256); !s) return s.fehler();

  auto zurueck = [&](const Fehler& f) -> Resultat<Eintrag> {
    verwirf(e.ID);
    return f;
  };
  // Between the check and the unlink a user could still rename the name
  // away; there is no unlink by descriptor. The check narrows it to a swap
  // at the very last moment, and what is deleted then is the user's own
  // entry in a folder the user can write.
  struct stat jetzt {};
  if (::fstatat(ordner->get(), teile->Name.c_str(), &jetzt, AT_SYMLINK_NOFOLLOW) != 0) {
    return zurueck(SystemFehler("Status " + pfad, errno));
  }
  if (!gleicheDatei(jetzt, quelle->st)) return zurueck(Fehler::Mit(pfad, ErrAusgetauscht));
  if (Status s = entferne(ordner->get(), teile->Name); !s) {
    return zurueck(Fehler::Umhuellt("datei_gesperrt: " + s.fehler().Meldung(), ErrDateiGesperrt));
  }
  ::fsync(ordner->get());
  return e;
}

Resultat<Eintrag> Quarantaene::Wiederherstellen(const std::string& id) {
  std::lock_guard l(mu_);
  auto e = lies(id);
  if (!e) return e.fehler();
  auto teile = TeilePfad(e->Ziel());
  if (!teile) return teile.fehler();
  Fd daten(::open(datenPfad(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!daten.ok()) return SystemFehler("öffnen " + datenPfad(id), errno);
  auto ordner = OeffneOrdner(teile->Ordner, true);
  if (!ordner) return ordner.fehler();

  auto uebergang = legeUebergangAn(ordner->get(), teile->Name);
  if (!uebergang) return uebergang.fehler();
  Status s = schreibeZurueck(*aead_, daten.get(), uebergang->fd.get(), *e);
  uebergang->fd.schliessen();
  if (!s) {
    ::unlinkat(ordner->get(), uebergang->name.c_str(), 0);
    return s.fehler();
  }
  auto name = benenne(ordner->get(), uebergang->name, teile->Name, uebergang->n);
  if (!name) {
    ::unlinkat(ordner->get(), uebergang->name.c_str(), 0);
    return name.fehler();
  }
  if (::fsync(ordner->get()) != 0) {
    // The file is in place but perhaps not on the disk: keep the vault copy.
    return SystemFehler("sichern " + teile->Ordner, errno);
  }
  daten.schliessen();
  verwirf(id);
  const std::string geschrieben = Verbinde(teile->Ordner, *name);
  e->Pfad = geschrieben;
  e->PfadRoh = GueltigesUtf8(geschrieben) ? std::string() : geschrieben;
  return e;
}

}  // namespace norva::quarantaene
