// Foreign file systems, Linux form: mounts from /proc/self/mountinfo.

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"
#include "agent/pfade/pfade.h"
#include "agent/scanner/dateisystem.h"

namespace norva::scanner {

namespace {

// mountinfo is a few kilobytes even on busy container hosts.
constexpr size_t kMountinfoHoechstens = 16u << 20;

// "major:minor" as the kernel writes it; nothing for anything else.
std::optional<dev_t> geraetAus(std::string_view text) {
  const size_t doppelpunkt = text.find(':');
  if (doppelpunkt == std::string_view::npos) return std::nullopt;
  auto zahl = [](std::string_view s) -> std::optional<unsigned int> {
    unsigned int w = 0;
    auto [ende, ec] = std::from_chars(s.data(), s.data() + s.size(), w);
    if (s.empty() || ec != std::errc() || ende != s.data() + s.size()) return std::nullopt;
    return w;
  };
  auto major = zahl(text.substr(0, doppelpunkt));
  auto minor = zahl(text.substr(doppelpunkt + 1));
  if (!major || !minor) return std::nullopt;
  return makedev(*major, *minor);
}

// True if `pfad` is already in the form pfade::Saeubere gives, so the
// lookup needs no cleaned copy (the walk's paths are clean).
bool sauber(std::string_view pfad) {
  if (pfad.empty() || pfad.front() != '/') return false;
  if (pfad.size() == 1) return true;
  if (pfad.back() == '/') return false;
  size_t i = 1;
  while (i <= pfad.size()) {
    size_t j = pfad.find('/', i);
    if (j == std::string_view::npos) j = pfad.size();
    const std::string_view teil = pfad.substr(i, j - i);
    if (teil.empty() || teil == "." || teil == "..") return false;
    i = j + 1;
  }
  return true;
}

}  // namespace

bool Dateisysteme::FremderTyp(std::string_view typ) {
  return pfade::PseudoOderEntfernt(typ) || typ == "fuse" || basis::BeginntMit(typ, "fuse.");
}

Dateisysteme Dateisysteme::Lies(std::string_view wurzel) {
  auto text = basis::LiesDatei(pfade::ImSystem(wurzel, "/proc/self/mountinfo"), kMountinfoHoechstens);
  return Aus(text.ok() ? std::string_view(*text) : std::string_view(), wurzel);
}

Dateisysteme Dateisysteme::Aus(std::string_view mountinfo, std::string_view wurzel) {
  Dateisysteme d;
  // Mount point to whether the mount last made there is foreign: a later
  // mount on the same point hides the earlier one.
  std::map<std::string, bool, std::less<>> zuletzt;
  for (const auto& e : pfade::LiesMountinfo(mountinfo)) {
    const bool fremd = FremderTyp(e.Typ);
    zuletzt[pfade::ImSystem(wurzel, e.Ort)] = fremd;
    if (!fremd) continue;
    if (auto g = geraetAus(e.Geraet)) d.geraete_.push_back(*g);
  }
  std::sort(d.geraete_.begin(), d.geraete_.end());
  d.geraete_.erase(std::unique(d.geraete_.begin(), d.geraete_.end()), d.geraete_.end());
  for (auto& [ort, fremd] : zuletzt) {
    if (fremd) d.orte_.insert(ort);
  }
  return d;
}

bool Dateisysteme::Fremd(std::string_view pfad, dev_t geraet) const {
  if (std::binary_search(geraete_.begin(), geraete_.end(), geraet)) return true;
  if (orte_.empty()) return false;
  if (sauber(pfad)) return orte_.find(pfad) != orte_.end();
  return orte_.find(pfade::Saeubere(pfad)) != orte_.end();
}

}  // namespace norva::scanner
