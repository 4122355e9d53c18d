// Writing the hosts file without ever leaving it cut short.
//
// The hosts file is the machine's name resolution: a half-written or empty
// one breaks every program on it. So the new content goes to a temporary
// file first and replaces the old one only whole. Writing in place is the
// fallback for one case alone, a hosts file that cannot be renamed over
// (bind-mounted into a container); it overwrites from the start without
// truncating first, and puts the old bytes back the same way when it fails,
// so a full disk cannot empty the file.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/webschutz/webschutz.h"

namespace norva::webschutz {

namespace {

// One writer at a time: concurrent writers would share "<hosts>.kovra-neu".
std::mutex& schreibSperre() {
  static std::mutex m;
  return m;
}

std::string ordnerVon(const std::string& pfad) {
  const auto p = pfad.find_last_of('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return pfad.substr(0, p);
}

basis::Status schreibeAbAnfang(Dateiaufrufe& io, int fd, std::string_view daten) {
  uint64_t an = 0;
  while (an < daten.size()) {
    auto n = io.SchreibeAn(fd, daten.substr(an), an);
    if (!n) return n.fehler();
    // A write that takes nothing would loop forever.
    if (*n == 0) return basis::Fehler::Neu("schreiben: nichts geschrieben");
    an += *n;
  }
  return basis::Status::Ok();
}

// Writes `daten` as the new file `pfad` and flushes it. On any failure,
// closing included, the file is removed again.
basis::Status schreibeSync(Dateiaufrufe& io, const std::string& pfad, std::string_view daten,
                           uint32_t modus) {
  auto fd = io.LegeAn(pfad, modus);
  if (!fd) return fd.fehler();
  basis::Status s = schreibeAbAnfang(io, fd->get(), daten);
  if (s) s = io.Sichere(fd->get());
  basis::Status zu = io.Schliesse(std::move(*fd));
  if (s) s = zu;
  if (!s) {
    (void)io.Loesche(pfad);
    return basis::Fehler::Mit(pfad, s.fehler());
  }
  return basis::Status::Ok();
}

// Over the bytes that are there from offset 0, then cut to length, then
// flushed. Overwriting blocks the file already has needs no free space, so
// putting a longer old content back after a failed write still fits.
basis::Status schreibeAnOrt(Dateiaufrufe& io, int fd, std::string_view daten) {
  basis::Status s = schreibeAbAnfang(io, fd, daten);
  if (s) s = io.Kuerze(fd, daten.size());
  if (s) s = io.Sichere(fd);
  return s;
}

Geschrieben schreibeDirekt(Dateiaufrufe& io, const std::string& hosts, std::string_view neu,
                           std::string_view alt, uint32_t modus) {
  const std::string was = "hosts-Datei direkt schreiben " + hosts;
  auto fd = io.OeffneZumSchreiben(hosts, modus);
  if (!fd) return {false, basis::Fehler::Mit(was, fd.fehler())};
  if (basis::Status s = schreibeAnOrt(io, fd->get(), neu); !s) {
    const basis::Fehler f = basis::Fehler::Mit(was, s.fehler());
    basis::Status zurueck = schreibeAnOrt(io, fd->get(), alt);
    (void)io.Schliesse(std::move(*fd));
    if (!zurueck) {
      return {true, basis::Fehler::Umhuellt(
                        f.Meldung() + "; alten Inhalt zurückschreiben: " + zurueck.fehler().Meldung(), f)};
    }
    return {false, f};
  }
  // The new bytes are flushed; an error of closing no longer changes them.
  if (basis::Status zu = io.Schliesse(std::move(*fd)); !zu) {
    return {true, basis::Fehler::Mit(was, zu.fehler())};
  }
  return {true, std::nullopt};
}

// The hosts file as it was before the first block, kept once. Best effort:
// a missing backup must not keep web protection off.
void legeSicherungAn(const std::string& pfad, std::string_view inhalt) {
  std::error_code ec;
  if (std::filesystem::symlink_status(pfad, ec).type() != std::filesystem::file_type::not_found) {
    return;
  }
  std::filesystem::create_directories(ordnerVon(pfad), ec);
  (void)basis::SchreibeAtomar(pfad, inhalt);
}

}  // namespace

Geschrieben Schreibe(const std::string& hosts, const std::string& sicherung,
                     const std::vector<std::string>& domains, Dateiaufrufe& io) {
  std::lock_guard sperre(schreibSperre());

  Dateiinhalt alt;
  alt.modus = 0644;
  if (auto gelesen = io.Lies(hosts, kHoechsteHostsDatei); gelesen) {
    alt = std::move(*gelesen);
  } else if (!gelesen.fehler().Ist(basis::ErrNichtVorhanden)) {
    return {false, basis::Fehler::Mit("hosts-Datei lesen", gelesen.fehler())};
  }

  const std::string neu = NeuerInhalt(alt.bytes, domains, kZeilenende);
  if (neu == alt.bytes) return {};

  if (!sicherung.empty()) legeSicherungAn(sicherung, OhneBlock(alt.bytes));

  const std::string temp = hosts + ".kovra-neu";
  if (basis::Status s = schreibeSync(io, temp, neu, alt.modus); !s) return {false, s.fehler()};
  if (io.Umbenennen(temp, hosts)) {
    // The rename is done; a failed folder flush only risks it after a crash.
    (void)io.SichereOrdner(ordnerVon(hosts));
    return {true, std::nullopt};
  }
  (void)io.Loesche(temp);
  return schreibeDirekt(io, hosts, neu, alt.bytes, alt.modus);
}

}  // namespace norva::webschutz
