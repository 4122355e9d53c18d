// The small text formats read from files that other accounts or programs
// write: mountinfo, XDG user-dirs, locale files, the kernel's socket tables,
// ClamAV's answers, and signature manifests. None may crash or read out of
// range on any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/engine/clamav.h"
#include "agent/i18n/sprache.h"
#include "agent/pfade/pfade.h"
#include "agent/signatur/signatur.h"
#include "agent/system/tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  std::string_view text(reinterpret_cast<const char*>(daten), n);
  (void)norva::pfade::LiesMountinfo(text);
  (void)norva::pfade::LiesUserDirs(text, "/home/anna");
  (void)norva::i18n::LangAusLocale(text);
  (void)norva::system::ParseTcpTabelle(text, false);
  (void)norva::system::ParseTcpTabelle(text, true);
  (void)norva::engine::VersionAusText(text);
  (void)norva::engine::NameAusDaemonAntwort(text);
  (void)norva::engine::NameAusAusgabe(text);
  if (auto m = norva::signatur::ParseManifest(text); m.ok()) {
    (void)norva::signatur::SignaturenNachricht(*m);
  }
  return 0;
}
