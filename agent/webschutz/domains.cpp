// The domain list: which names may be blocked, and reading them from the
// signature set's list file.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/basis/text.h"
#include "agent/webschutz/webschutz.h"

namespace norva::webschutz {

#ifndef NORVA_SERVER_URL
#error "NORVA_SERVER_URL must be set by the build (the default management-server URL)"
#endif

const basis::Fehler ErrZeileZuLang = basis::Fehler::Neu("Zeile länger als 1 MiB");
const std::string_view kStandardServerURL = NORVA_SERVER_URL;

namespace {

constexpr std::string_view hostVon(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  return url.substr(0, url.find_first_of("/:?#"));
}

constexpr std::string_view letzteZweiLabels(std::string_view host) {
  const auto p = host.rfind('.');
  if (p == std::string_view::npos || p == 0) return host;
  const auto q = host.rfind('.', p - 1);
  return q == std::string_view::npos ? host : host.substr(q + 1);
}

constexpr std::string_view kServerDomain = letzteZweiLabels(hostVon(NORVA_SERVER_URL));

constexpr std::array<std::string_view, 14> kNieGesperrt = {
    "localhost",  kServerDomain,       "microsoft.com", "windows.com",    "windowsupdate.com",
    "apple.com",  "icloud.com",        "google.com",    "googleapis.com", "debian.org",
    "ubuntu.com", "fedoraproject.org", "github.com",    "cloudflare.com",
};

// Two labels at most: `NieSperren` looks only at the last one or two labels.
constexpr bool hoechstensZweiLabels() {
  for (std::string_view n : kNieGesperrt) {
    const auto p = n.find('.');
    if (n.empty() || (p != std::string_view::npos && n.find('.', p + 1) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}
static_assert(hoechstensZweiLabels());

// Byte classes of domain names, as bits that a pass over a name ORs together.
enum : uint8_t { kUngueltig = 1, kKeineZiffer = 2, kPunkt = 4 };
constexpr std::array<uint8_t, 256> zeichenTabelle() {
  std::array<uint8_t, 256> t{};
  t.fill(kUngueltig | kKeineZiffer);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kKeineZiffer;
  for (int c = '0'; c <= '9'; ++c) t[c] = 0;
  t['-'] = kKeineZiffer;
  t['_'] = kKeineZiffer;
  t['.'] = kPunkt;
  return t;
}
constexpr std::array<uint8_t, 256> kZeichen = zeichenTabelle();

// The label d[start, ende): 1 to 63 bytes, no "-" at either end (its bytes
// are checked by the caller).
bool labelPasst(std::string_view d, size_t start, size_t ende) {
  const size_t n = ende - start;
  return n >= 1 && n <= 63 && d[start] != '-' && d[ende - 1] != '-';
}

// Dotted decimal as an address parser takes it: four parts of 1 to 3
// digits, no leading zero, each at most 255. Only called on text of digits
// and dots.
bool istIPv4(std::string_view d) {
  int teile = 0;
  size_t start = 0;
  for (;;) {
    const size_t ende = d.find('.', start);
    const std::string_view teil = d.substr(start, ende - start);
    if (++teile > 4 || teil.empty() || teil.size() > 3) return false;
    if (teil.size() > 1 && teil[0] == '0') return false;
    int wert = 0;
    for (char c : teil) wert = wert * 10 + (c - '0');
    if (wert > 255) return false;
    if (ende == std::string_view::npos) break;
    start = ende + 1;
  }
  return teile == 4;
}

// d is a name of the list or below one exactly when its last label, or its
// last two labels, are that name. `p1` and `p2` are the positions of d's
// last and second-to-last "." (npos when there is none).
bool nieGesperrtNachLabels(std::string_view d, size_t p1, size_t p2) {
  const std::string_view eins = p1 == std::string_view::npos ? d : d.substr(p1 + 1);
  const std::string_view zwei = p2 == std::string_view::npos ? d : d.substr(p2 + 1);
  for (std::string_view n : kNieGesperrt) {
    if (n == eins || n == zwei) return true;
  }
  return false;
}

struct Pruefung {
  bool gueltig = false;
  size_t letzterPunkt = std::string_view::npos;
  size_t vorletzterPunkt = std::string_view::npos;
};

// The rules of GueltigeDomain in one pass over the bytes, which also finds
// the last two dots for the never-blocked test.
Pruefung pruefe(std::string_view d) {
  Pruefung p;
  if (d.size() < 4 || d.size() > 253) return p;
  uint8_t alle = 0;
  size_t start = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    const uint8_t art = kZeichen[static_cast<uint8_t>(d[i])];
    alle |= art;
    if ((art & kPunkt) != 0) {
      if (!labelPasst(d, start, i)) return p;
      start = i + 1;
      p.vorletzterPunkt = p.letzterPunkt;
      p.letzterPunkt = i;
    }
  }
  if ((alle & kUngueltig) != 0 || p.letzterPunkt == std::string_view::npos ||
      !labelPasst(d, start, d.size())) {
    return p;
  }
  // An IPv6 address holds ":", which no label may; only IPv4 looks like a name.
  p.gueltig = (alle & kKeineZiffer) != 0 || !istIPv4(d);
  return p;
}

// Takes the entries of a list in order: one call per line. Repeats are
// found through an open-addressing table of indexes into the result, so
// each domain is stored once.
class Sammler {
 public:
  // Indexes are 32 bits; no list comes near that many domains.
  explicit Sammler(size_t hoechstens) : hoechstens_(std::min<size_t>(hoechstens, kLeer - 1)) {
    const size_t erwartet = std::min<size_t>(hoechstens, 1 << 16);
    domains_.reserve(erwartet);
    size_t groesse = 64;
    while (groesse < 2 * erwartet) groesse *= 2;
    tabelle_.assign(groesse, kLeer);
  }

  void nimm(std::string_view zeile) {
    std::string_view t = basis::Trimme(zeile);
    if (t.empty() || t.front() == '#') return;
    t = t.substr(0, t.find_first_of(" \t"));
    std::string d = basis::Klein(t);
    if (!Sperrbar(d)) return;
    if (!neu(d)) return;
    domains_.push_back(std::move(d));
  }
  bool voll() const { return domains_.size() >= hoechstens_; }
  std::vector<std::string> ergebnis() && { return std::move(domains_); }

 private:
  static constexpr uint32_t kLeer = UINT32_MAX;

  // True, and `d` entered as the next index, if it was not seen before.
  bool neu(std::string_view d) {
    // Half full at most, so probing stays short.
    if (2 * (domains_.size() + 1) > tabelle_.size()) wachse();
    const size_t maske = tabelle_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(d)&maske;; i = (i + 1) & maske) {
      if (tabelle_[i] == kLeer) {
        tabelle_[i] = static_cast<uint32_t>(domains_.size());
        return true;
      }
      if (domains_[tabelle_[i]] == d) return false;
    }
  }

  void wachse() {
    std::vector<uint32_t> alt(tabelle_.size() * 2, kLeer);
    alt.swap(tabelle_);
    const size_t maske = tabelle_.size() - 1;
    for (uint32_t index : alt) {
      if (index == kLeer) continue;
      size_t i = std::hash<std::string_view>{}(domains_[index]) & maske;
      while (tabelle_[i] != kLeer) i = (i + 1) & maske;
      tabelle_[i] = index;
    }
  }

  size_t hoechstens_;
  std::vector<std::string> domains_;
  std::vector<uint32_t> tabelle_;
};

}  // namespace

std::string_view ServerDomain() { return kServerDomain; }

const std::array<std::string_view, 14>& NieGesperrt() { return kNieGesperrt; }

bool NieSperren(std::string_view d) {
  const auto p1 = d.rfind('.');
  const auto p2 = p1 == std::string_view::npos || p1 == 0 ? std::string_view::npos : d.rfind('.', p1 - 1);
  return nieGesperrtNachLabels(d, p1, p2);
}

bool GueltigeDomain(std::string_view d) { return pruefe(d).gueltig; }

bool Sperrbar(std::string_view d) {
  const Pruefung p = pruefe(d);
  return p.gueltig && !nieGesperrtNachLabels(d, p.letzterPunkt, p.vorletzterPunkt);
}

basis::Resultat<std::vector<std::string>> LeseDomains(const std::string& pfad, size_t hoechstens) {
  auto fd = OeffneZumLesen(pfad);
  if (!fd) return fd.fehler();
  Sammler sammler(hoechstens);
  if (sammler.voll()) return std::move(sammler).ergebnis();

  // A line that spans reads is gathered here; it may grow to 1 MiB and no
  // further, so a file without line ends cannot take the memory.
  std::string zeile;
  zeile.reserve(64 << 10);
  std::vector<char> puffer(64 << 10);
  for (;;) {
    auto n = LiesTeil(fd->get(), puffer.data(), puffer.size());
    if (!n) return basis::Fehler::Mit(pfad, n.fehler());
    if (*n == 0) break;
    std::string_view rest(puffer.data(), *n);
    while (!rest.empty()) {
      const size_t ende = rest.find_first_of("\r\n");
      const std::string_view stueck = rest.substr(0, ende);
      if (stueck.size() > kHoechsteZeile - zeile.size()) {
        return basis::Fehler::Umhuellt(pfad + ": " + ErrZeileZuLang.Meldung(), ErrZeileZuLang);
      }
      if (ende == std::string_view::npos) {
        zeile.append(stueck);
        break;
      }
      if (zeile.empty()) {
        sammler.nimm(stueck);
      } else {
        zeile.append(stueck);
        sammler.nimm(zeile);
        zeile.clear();
      }
      if (sammler.voll()) return std::move(sammler).ergebnis();
      rest.remove_prefix(ende + 1);
    }
  }
  sammler.nimm(zeile);
  return std::move(sammler).ergebnis();
}

}  // namespace norva::webschutz
