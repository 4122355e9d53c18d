// The encrypted quarantine: detected files are encrypted into a vault
// folder, described beside it and deleted from their place; from there they
// are listed, restored or deleted for good.
//
// Vault folder (mode 0700, flat), per entry with id ID:
//   ID.json        the description (`Eintrag`, eintrag.h), mode 0600
//   ID.daten       the content in the KVQ1 format (strom.h), mode 0600
//   ID.daten.neu   transient while an intake writes
// Anything else in the folder is ignored.
//
// Threads: every operation runs under one mutex, the whole encryption or
// decryption included; `NeueID` needs none. The agent runs as root and the
// files it takes in and writes back live in folders users control: all of
// that goes through ort.h, which opens folders without following users'
// links and works on names inside the opened folder.
//
// Durability: a file is deleted from its place only after its data file,
// its description and the vault folder are flushed; a restored file and its
// folder are flushed before the vault copy goes. Killed at any point, a
// file is in its place or complete in the vault (possibly both). Intake
// writes the data file before the description and restore removes the
// description first, so neither leaves an entry without its content; what
// they leave instead (a ".daten.neu", a ".daten" without description) is
// removed by `Neu`. A restore killed while writing leaves its transient
// "<name>.kovra-neu" beside the target; it is not touched again, and later
// restores to that name count on to " (n)".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/engine/engine.h"
#include "agent/quarantaene/eintrag.h"

namespace norva::quarantaene {

// The file could not be deleted from its place; nothing was quarantined.
// The message is "datei_gesperrt: <cause>".
extern const basis::Fehler ErrDateiGesperrt;   // "datei_gesperrt"
extern const basis::Fehler ErrUnbekannteID;    // "unbekannte Quarantäne-ID"
extern const basis::Fehler ErrKeineRegulaereDatei;  // "keine reguläre Datei"
// The restored content does not match the recorded SHA-256.
extern const basis::Fehler ErrPruefsumme;      // "quarantäne: Prüfsumme stimmt nicht"
// Intake: the content is not the one the engine checked.
extern const basis::Fehler ErrInhaltGeaendert;
// Intake: another file took the name's place while it was being taken in.
extern const basis::Fehler ErrAusgetauscht;
// A link on the way that is not root's in a folder of root's (ort.h).
extern const basis::Fehler ErrVerknuepfung;
// A relative path, or one holding a NUL byte.
extern const basis::Fehler ErrPfadNichtAbsolut;

// A new random id: a version-4 UUID, 36 lower-case characters.
std::string NeueID();

class Siegel;

class Quarantaene {
 public:
  // `schluessel` must be exactly 32 bytes ("quarantäne: Schlüssel muss 32
  // Byte haben"). Creates `dir` (mode 0700) and its parents if missing.
  // Only one instance may use a vault folder at a time.
  static basis::Resultat<std::unique_ptr<Quarantaene>> Neu(std::string dir, std::string schluessel);
  ~Quarantaene();
  Quarantaene(const Quarantaene&) = delete;
  Quarantaene& operator=(const Quarantaene&) = delete;

  // Encrypts the regular file `pfad` into the vault and deletes it from its
  // place. A relative path is taken relative to the working folder and
  // recorded absolute. `sha256` is the digest the engine reported for the
  // file (lower-case hex); when not empty, a file whose content has another
  // digest is refused (ErrInhaltGeaendert) and nothing is deleted. A file
  // that cannot be deleted gives ErrDateiGesperrt and leaves no entry.
  basis::Resultat<Eintrag> Aufnehmen(const std::string& pfad, const engine::Erkennung& e,
                                     const std::string& sha256);

  // Every readable entry, newest first; broken descriptions are passed over.
  std::vector<Eintrag> Liste();

  // Writes the file back to its recorded path — or, when that is taken, to
  // "name (n).ext" beside it — with its recorded owner and permission bits,
  // and removes the entry. Missing folders are made again. The returned
  // entry's `Pfad` is the path written. On a failure nothing is left at
  // the target and the entry stays (but for a folder that cannot be flushed
  // after the file took its name: then both stay and the error is returned).
  basis::Resultat<Eintrag> Wiederherstellen(const std::string& id);

  // Removes the entry for good (a data file already gone is no error).
  basis::Resultat<Eintrag> Loeschen(const std::string& id);

 private:
  Quarantaene(std::string dir, std::unique_ptr<Siegel> aead);

  // The entry `id`; ErrUnbekannteID for a malformed id or a missing
  // description, the parse error for a broken one.
  basis::Resultat<Eintrag> lies(const std::string& id) const;
  std::string datenPfad(const std::string& id) const;
  std::string metaPfad(const std::string& id) const;
  // Encrypts the open file `quelle` into the vault as entry `e` (setting
  // its SHA256) and writes its description, both flushed; refuses content
  // whose digest is not `sha256` (when given). Leaves nothing on failure.
  basis::Status legeAb(Eintrag& e, int quelle, const std::string& sha256);
  // Removes entry `id`'s files.
  void verwirf(const std::string& id);
  // Removes what interrupted operations left in the vault (see above).
  void raeumeAuf();
  // Flushes the vault folder (after names in it changed).
  void sichereOrdner() const;

  std::mutex mu_;
  const std::string dir_;
  std::unique_ptr<Siegel> aead_;
};

}  // namespace norva::quarantaene
