#include "agent/dienst/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

namespace norva::dienst {

void LogDatei::oeffne() {
  // O_NONBLOCK: a FIFO in the log's place must not hold the process; it
  // and anything else that is no regular file drop the lines instead.
  basis::Fd f(::open(pfad_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!f.ok()) return;
  struct stat st {};
  if (::fstat(f.get(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  n_ = st.st_size;
  f_ = std::move(f);
}

void LogDatei::Write(std::string_view b) {
  if (!f_.ok()) oeffne();
  // Checked before each line, also for a file found over the limit when it
  // was opened: the file may end up one line longer than the limit.
  if (f_.ok() && n_ > kLogGrenze) {
    f_.schliessen();
    (void)::rename(pfad_.c_str(), (pfad_ + ".1").c_str());
    oeffne();
  }
  if (!f_.ok()) return;  // the line is lost; logging never fails
  if (basis::SchreibeAlles(f_.get(), b).ok()) n_ += static_cast<int64_t>(b.size());
}

std::string LogZeile(basis::Zeitpunkt t, std::string_view meldung) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm lokal{};
  ::localtime_r(&s, &lokal);
  char kopf[64];
  std::snprintf(kopf, sizeof kopf, "%04d/%02d/%02d %02d:%02d:%02d ", lokal.tm_year + 1900, lokal.tm_mon + 1,
                lokal.tm_mday, lokal.tm_hour, lokal.tm_min, lokal.tm_sec);
  std::string z(kopf);
  z.append(meldung);
  return z;
}

namespace {

struct Ziel {
  std::mutex mu;
  std::unique_ptr<LogDatei> datei;
  bool stderr_ = true;
  std::function<void(const std::string&)> mithoerer;
};

Ziel& ziel() {
  static Ziel z;
  return z;
}

}  // namespace

void RichteLogEin(const std::string& daten, bool vordergrund) {
  // The folder is protected properly when the agent starts; here it only
  // has to exist, so that the first lines are not lost.
  for (size_t p = 1; p <= daten.size(); ++p) {
    if (p == daten.size() || daten[p] == '/') (void)::mkdir(daten.substr(0, p).c_str(), 0700);
  }
  Ziel& z = ziel();
  std::lock_guard l(z.mu);
  z.datei = std::make_unique<LogDatei>(daten + "/agent.log");
  z.stderr_ = vordergrund;
}

void LogZuruecksetzen() {
  Ziel& z = ziel();
  std::lock_guard l(z.mu);
  z.datei.reset();
  z.stderr_ = true;
}

void Logge(std::string_view meldung) {
  while (!meldung.empty() && meldung.back() == '\n') meldung.remove_suffix(1);
  std::string zeile = LogZeile(std::chrono::system_clock::now(), meldung);
  zeile.push_back('\n');
  Ziel& z = ziel();
  std::lock_guard l(z.mu);
  if (z.stderr_) (void)basis::SchreibeAlles(STDERR_FILENO, zeile);
  if (z.datei) z.datei->Write(zeile);
  if (z.mithoerer) z.mithoerer(zeile);
}

void SetzeLogMithoerer(std::function<void(const std::string&)> mithoerer) {
  Ziel& z = ziel();
  std::lock_guard l(z.mu);
  z.mithoerer = std::move(mithoerer);
}

}  // namespace norva::dienst
