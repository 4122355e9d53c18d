// The mount table of a scan job, read from mountinfo, whose mount points
// any user may choose (FUSE, removable media): any text gives a table, and
// the device of every foreign mount it lists counts as foreign.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/pfade/pfade.h"
#include "agent/scanner/dateisystem.h"

using norva::scanner::Dateisysteme;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  const std::string_view text(reinterpret_cast<const char*>(daten), n);
  const auto d = Dateisysteme::Aus(text);
  (void)d.Fremd(text, 0);
  (void)d.Fremd("/", makedev(8, 1));
  for (const auto& e : norva::pfade::LiesMountinfo(text)) {
    (void)d.Fremd(e.Ort, makedev(0, 0));
    // Only plain "major:minor" of at most nine digits each, as the kernel
    // writes it; other forms may rightly be passed over.
    const std::string_view geraet = e.Geraet;
    const size_t doppelpunkt = geraet.find(':');
    if (doppelpunkt == std::string_view::npos) continue;
    const std::string_view a = geraet.substr(0, doppelpunkt);
    const std::string_view b = geraet.substr(doppelpunkt + 1);
    auto ziffern = [](std::string_view z) {
      return !z.empty() && z.size() <= 9 && z.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!ziffern(a) || !ziffern(b)) continue;
    const auto major = static_cast<unsigned int>(std::strtoul(std::string(a).c_str(), nullptr, 10));
    const auto minor = static_cast<unsigned int>(std::strtoul(std::string(b).c_str(), nullptr, 10));
    if (Dateisysteme::FremderTyp(e.Typ) && !d.Fremd("", makedev(major, minor))) abort();
  }
  return 0;
}
