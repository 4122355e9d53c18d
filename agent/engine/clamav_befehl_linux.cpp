// Running clamdscan/clamscan on Linux, and finding them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/basis/text.h"
#include "agent/engine/clamav.h"

namespace norva::engine {
namespace {

// stat follows symlinks, so a link to a regular executable file counts. access checks execute
// permission for this process.
bool ausfuehrbar(const std::string& pfad) {
  struct stat st{};
  return ::stat(pfad.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(pfad.c_str(), X_OK) == 0;
}

}  // namespace

std::string SucheProgramm(const std::string& name, const std::optional<std::string>& suchpfad,
                          const std::vector<std::string>& ordner) {
  std::string pfad;
  // A given search path, even an empty one, replaces PATH. An empty one means only the folders are
  // searched.
  if (suchpfad) {
    pfad = *suchpfad;
  } else if (const char* p = ::getenv("PATH")) {
    pfad = p;
  }
  if (!pfad.empty()) {
    for (const std::string& o : basis::Teile(pfad, ':')) {
      // An empty or relative entry would depend on the working directory.
      if (o.empty() || o[0] != '/') continue;
      std::string k = o + "/" + name;
      if (ausfuehrbar(k)) return k;
    }
  }
  // The folders are tried in order after the search path, with no check for relative entries.
  for (const std::string& o : ordner) {
    std::string k = o + "/" + name;
    if (ausfuehrbar(k)) return k;
  }
  return {};
}

LaufAusgabe LaufeBefehl(const basis::Kontext& ctx, std::chrono::milliseconds zeitlimit,
                        const std::string& programm, const std::vector<std::string>& args) {
  // The runner's output, exit code and error are moved across unchanged.
  ausfuehren::Ergebnis e = ausfuehren::Lauf(ctx, zeitlimit, "", programm, args);
  return LaufAusgabe{std::move(e.Ausgabe), e.Exitcode, std::move(e.Fehler)};
}

}  // namespace norva::engine
