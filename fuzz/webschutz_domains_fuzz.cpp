// Reading an arbitrary domain list never crashes, hangs or takes more than
// asked for; everything it takes is a valid, allowed, distinct domain. The
// whole input is also checked as one name, and each line as one too.
//
// The first byte sets the maximum count (255 stands for 20000, what the
// agent asks for); the input, that byte included, is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "agent/basis/text.h"
#include "agent/webschutz/webschutz.h"

namespace ws = norva::webschutz;

namespace {

// The list lives in a memory file, reached by path as LeseDomains wants.
struct Speicherdatei {
  int fd = ::memfd_create("domains", MFD_CLOEXEC);
  std::string pfad = "/proc/self/fd/" + std::to_string(fd);
};

const Speicherdatei& datei() {
  static const Speicherdatei d;
  if (d.fd < 0) std::abort();
  return d;
}

void pruefeName(std::string_view s) {
  if (ws::Sperrbar(s) != (ws::GueltigeDomain(s) && !ws::NieSperren(s))) std::abort();
  if (!ws::GueltigeDomain(s)) return;
  if (s.size() < 4 || s.size() > 253 || s.find("..") != std::string_view::npos) std::abort();
  if (norva::basis::Klein(s) != s || s.front() == '.' || s.back() == '.') std::abort();
  if (s.find_first_of(" \t\r\n:") != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* daten, size_t n) {
  const std::string_view text(reinterpret_cast<const char*>(daten), n);
  pruefeName(text);
  for (std::string_view rest = text; !rest.empty();) {
    const size_t lf = rest.find('\n');
    pruefeName(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }

  const int fd = datei().fd;
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(n)) {
    std::abort();
  }
  const size_t hoechstens = n == 0 ? 1 : daten[0] == 255 ? 20000 : daten[0];
  auto r = ws::LeseDomains(datei().pfad, hoechstens);
  if (!r) {
    // Only an over-long line may fail a readable file.
    if (!r.fehler().Ist(ws::ErrZeileZuLang)) std::abort();
    return 0;
  }
  if (r->size() > hoechstens) std::abort();
  std::unordered_set<std::string> gesehen;
  for (const std::string& d : *r) {
    if (!ws::GueltigeDomain(d) || ws::NieSperren(d) || !gesehen.insert(d).second) std::abort();
    // Every domain taken came from the file, in some case.
    if (norva::basis::Klein(text).find(d) == std::string::npos) std::abort();
  }
  return 0;
}
