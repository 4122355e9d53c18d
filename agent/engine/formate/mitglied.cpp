/*
 * Reads one archive member into memory through a `MitgliedStrom` under the 32 MiB limit and
 * charges its length to the shared byte budget; `leseMitglied` wraps the result as an optional,
 * and two helpers derive the names members are checked under. `liesMitgliedGenau` takes the whole
 * member from `NimmGanz` when the stream offers it, otherwise reads into a pooled read buffer and
 * then probes one byte past the limit. Only a member that arrived within the limit reaches
 * `belaste`, the single place where `restBytes` shrinks.
 */
#include "agent/engine/formate/mitglied.h"

#include <algorithm>

#include "agent/basis/text.h"
#include "agent/engine/formate/puffer.h"

namespace norva::engine::formate {

namespace {

// Charges the bytes of a member read completely to the budget.
MitgliedDaten belaste(MitgliedDaten m, archivBudget& budget) {
  // The count reaches exactly 0 when the member fits exactly and stays negative after exhaustion,
  // so every later member is refused too. Example: restBytes 5 and a 6-byte member give -1, and
  // the bytes are dropped.
  budget.restBytes -= static_cast<int64_t>(m.daten.size());
  if (budget.restBytes < 0) {
    budget.erschoepft = true;
    budget.grund = std::string(kGrundGesamt);
    m.daten = std::string();
    m.status = Gelesen::Erschoepft;
    return m;
  }
  m.status = Gelesen::Ok;
  return m;
}

}  // namespace

MitgliedDaten liesMitgliedGenau(MitgliedStrom& strom, archivBudget& budget, uint64_t hinweis) {
  constexpr size_t grenze = static_cast<size_t>(kMitgliedGrenze);
  MitgliedDaten m;
  // One allocation of the right size for an honest declared size; growth by
  // doubling, capped at the limit, otherwise. The text never grows beyond
  // 32 MiB: the byte after that is only probed into the read buffer.
  if (std::optional<std::string> ganz = strom.NimmGanz()) {
    // A whole member over the limit is refused before anything is charged.
    if (ganz->size() > grenze) {
      m.status = Gelesen::ZuGross;
      return m;
    }
    m.daten = std::move(*ganz);
    return belaste(std::move(m), budget);
  }
  // The declared size is capped, so a false declaration cannot reserve more than 32 MiB.
  m.daten.reserve(static_cast<size_t>(std::min<uint64_t>(hinweis, grenze)));
  PufferHandle puffer = NimmLesePuffer();
  bool fehler = false, ende = false;
  while (m.daten.size() < grenze) {
    // Never asking past the limit makes the loop stop at exactly 32 MiB.
    const size_t will = std::min(puffer->size(), grenze - m.daten.size());
    auto k = strom.Lies(puffer->data(), will);
    if (!k.ok()) {
      fehler = true;
      break;
    }
    if (*k == 0) {
      ende = true;
      break;
    }
    // Guards against a stream that reports more bytes than it was asked for.
    const size_t n = std::min(*k, will);
    if (m.daten.size() + n > m.daten.capacity()) {
      m.daten.reserve(std::min(grenze, std::max(m.daten.capacity() * 2, m.daten.size() + n)));
    }
    m.daten.append(puffer->data(), n);
  }
  // An error with no bytes counts as Fehler and costs nothing; an error after bytes falls through,
  // and those bytes are charged.
  if (fehler && m.daten.empty()) {
    m.status = Gelesen::Fehler;
    return m;
  }
  // The probe runs only when the loop stopped at the limit. A failed or empty probe accepts a
  // member of exactly 32 MiB.
  if (!fehler && !ende) {
    auto k = strom.Lies(puffer->data(), 1);
    if (k.ok() && *k > 0) {
      m.daten = std::string();
      m.status = Gelesen::ZuGross;
      return m;
    }
  }
  return belaste(std::move(m), budget);
}

std::optional<std::string> leseMitglied(MitgliedStrom& strom, archivBudget& budget) {
  MitgliedDaten m = liesMitgliedGenau(strom, budget);
  if (m.status != Gelesen::Ok) return std::nullopt;
  return std::move(m.daten);
}

// Example: "a/b//" loses its trailing slashes to become "a/b", then yields "b"; "/" becomes empty
// after stripping and is returned as "/".
std::string mitgliedBasisName(std::string_view name) {
  if (name.empty()) return ".";
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return "/";
  const size_t p = name.rfind('/');
  return std::string(p == std::string_view::npos ? name : name.substr(p + 1));
}

std::string gzipMitgliedName(std::string_view archivName) {
  std::string n(archivName);
  // These suffix tests are case-sensitive, but the .tgz test below uses the lowercased name, so
  // "a.TGZ" keeps its suffix and still gains ".tar".
  if (basis::EndetMit(n, ".gz")) {
    n.resize(n.size() - 3);
  } else if (basis::EndetMit(n, ".tgz")) {
    n.resize(n.size() - 4);
  }
  if (basis::EndetMit(basis::Klein(archivName), ".tgz")) n += ".tar";
  return n;
}

}  // namespace norva::engine::formate
