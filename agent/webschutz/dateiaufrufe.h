// The file-system calls the hosts-file writer makes, as one small seam.
//
// `Schreibe` reaches the file system only through a `Dateiaufrufe`, so tests
// can fail any single step (a write half-way, a rename with EBUSY, a flush)
// and see what the writer leaves behind. `Systemaufrufe()` is the real one;
// a test derives from `SystemDateiaufrufe` and overrides the step it fails.
// Errors carry the system's cause (SystemFehler), so `Ist(ErrNichtVorhanden)`
// works on them. Implementations must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/basis/datei.h"
#include "agent/basis/fehler.h"

namespace norva::webschutz {

// The path names a folder, a FIFO, a device or a socket.
extern const basis::Fehler ErrKeineRegulaereDatei;  // "keine reguläre Datei"

// A file's bytes and permission bits as read.
struct Dateiinhalt {
  std::string bytes;
  uint32_t modus = 0;  // permission bits (07777)
};

class Dateiaufrufe {
 public:
  virtual ~Dateiaufrufe() = default;

  // Reads the regular file `pfad` whole, opened with O_NONBLOCK so that a
  // FIFO or device never blocks; anything but a regular file gives
  // ErrKeineRegulaereDatei, more than `hoechstens` bytes an error.
  virtual basis::Resultat<Dateiinhalt> Lies(const std::string& pfad, size_t hoechstens) = 0;
  // Creates `pfad` for writing, exclusively and without following a link
  // (O_EXCL|O_NOFOLLOW), after removing a stale file of that name, and sets
  // exactly `modus` (fchmod, past the umask).
  virtual basis::Resultat<basis::Fd> LegeAn(const std::string& pfad, uint32_t modus) = 0;
  // Opens `pfad` for writing in place: never truncated, created with
  // `modus` if missing, refused unless it is a regular file.
  virtual basis::Resultat<basis::Fd> OeffneZumSchreiben(const std::string& pfad, uint32_t modus) = 0;
  // One positional write; returns how many bytes it wrote (maybe fewer).
  virtual basis::Resultat<size_t> SchreibeAn(int fd, std::string_view daten, uint64_t an) = 0;
  // Cuts or extends the file to `laenge` bytes.
  virtual basis::Status Kuerze(int fd, uint64_t laenge) = 0;
  // Flushes the file's data and metadata to the disk.
  virtual basis::Status Sichere(int fd) = 0;
  // Closes the descriptor and reports an error of closing.
  virtual basis::Status Schliesse(basis::Fd fd) = 0;
  virtual basis::Status Umbenennen(const std::string& von, const std::string& nach) = 0;
  virtual basis::Status Loesche(const std::string& pfad) = 0;
  // Flushes a folder, so that a rename in it survives a crash.
  virtual basis::Status SichereOrdner(const std::string& ordner) = 0;
};

// The real system calls.
class SystemDateiaufrufe : public Dateiaufrufe {
 public:
  basis::Resultat<Dateiinhalt> Lies(const std::string& pfad, size_t hoechstens) override;
  basis::Resultat<basis::Fd> LegeAn(const std::string& pfad, uint32_t modus) override;
  basis::Resultat<basis::Fd> OeffneZumSchreiben(const std::string& pfad, uint32_t modus) override;
  basis::Resultat<size_t> SchreibeAn(int fd, std::string_view daten, uint64_t an) override;
  basis::Status Kuerze(int fd, uint64_t laenge) override;
  basis::Status Sichere(int fd) override;
  basis::Status Schliesse(basis::Fd fd) override;
  basis::Status Umbenennen(const std::string& von, const std::string& nach) override;
  basis::Status Loesche(const std::string& pfad) override;
  basis::Status SichereOrdner(const std::string& ordner) override;
};

// One shared instance (it has no state).
Dateiaufrufe& Systemaufrufe();

// For the domain list reader: opens a regular file for reading with
// O_NONBLOCK (ErrKeineRegulaereDatei otherwise) and reads from it.
basis::Resultat<basis::Fd> OeffneZumLesen(const std::string& pfad);
// One read of up to `n` bytes (retried on EINTR); 0 at the end.
basis::Resultat<size_t> LiesTeil(int fd, char* ziel, size_t n);

}  // namespace norva::webschutz
