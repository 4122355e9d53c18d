// The process log: single lines "YYYY/MM/DD HH:MM:SS message" in local time.
//
// The host sets it up once (`RichteLogEin`): lines go to "agent.log" in the
// data directory and, in the foreground, to standard error as well. Before
// that, and in tests, they go to standard error only. `Logge` may be called
// from any thread; one mutex serialises the lines. Logging never fails: a
// line that cannot be written is dropped.
//
// `LogDatei` is the file writer: it appends to "agent.log" (created 0600,
// never through a link) and, once the file has grown past `kLogGrenze`,
// renames it to "agent.log.1" (replacing an older one) before the next
// line, so at most two files of about 5 MiB each are kept.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/basis/datei.h"
#include "agent/basis/zeit.h"

namespace norva::dienst {

inline constexpr int64_t kLogGrenze = 5242880;  // bytes before rotation

class LogDatei {
 public:
  explicit LogDatei(std::string pfad) : pfad_(std::move(pfad)) {}
  // Appends `b`, rotating first when the file is over the limit.
  void Write(std::string_view b);
  const std::string& Pfad() const { return pfad_; }

 private:
  void oeffne();

  std::string pfad_;
  basis::Fd f_;
  int64_t n_ = 0;  // bytes in the file as far as known
};

// One log line without its line end.
std::string LogZeile(basis::Zeitpunkt t, std::string_view meldung);

// Sends the lines to "agent.log" in `daten` (created if missing), and with
// `vordergrund` also to standard error.
void RichteLogEin(const std::string& daten, bool vordergrund);
// Back to standard error only (closes the file).
void LogZuruecksetzen();
// Writes one line (a trailing line end in `meldung` is not doubled).
void Logge(std::string_view meldung);

// For tests: every line also goes to `mithoerer` while it is set.
void SetzeLogMithoerer(std::function<void(const std::string&)> mithoerer);

}  // namespace norva::dienst
