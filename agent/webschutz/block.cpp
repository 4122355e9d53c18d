// The managed block as bytes: finding it, dropping it, building it.
#include <cstring>
#include <string>
#include <vector>

#include "agent/basis/text.h"
#include "agent/webschutz/webschutz.h"

namespace norva::webschutz {

namespace {

constexpr std::string_view kZiel = "0.0.0.0 ";

// The size of the block with every one of `domains` in it.
size_t blockGroesse(const std::vector<std::string>& domains, std::string_view zeilenende) {
  size_t groesse = kStartZeile.size() + kEndZeile.size() + 2 * zeilenende.size();
  for (const std::string& d : domains) groesse += kZiel.size() + d.size() + zeilenende.size();
  return groesse;
}

// Appends the block, `groesse` bytes at most (blockGroesse), and returns
// how many domains it holds; with
// `nurErlaubte` domains that are invalid or never blocked are left out,
// and with none left nothing is appended. The space is made once for all
// domains and cut back at the end, and each domain is checked as it is
// copied: a block of 100,000 lines is 300,000 pieces, and a second pass
// over the domains would cost as much as the copy.
size_t haengeBlockAn(std::string& aus, const std::vector<std::string>& domains, std::string_view zeilenende,
                     size_t groesse, bool nurErlaubte) {
  const size_t vorher = aus.size();
  aus.resize(vorher + groesse);
  char* p = aus.data() + vorher;
  auto kopiere = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  kopiere(kStartZeile);
  kopiere(zeilenende);
  size_t anzahl = 0;
  for (const std::string& d : domains) {
    if (nurErlaubte && !Sperrbar(d)) continue;
    kopiere(kZiel);
    kopiere(d);
    kopiere(zeilenende);
    ++anzahl;
  }
  if (anzahl == 0 && nurErlaubte) {
    aus.resize(vorher);
    return 0;
  }
  kopiere(kEndZeile);
  kopiere(zeilenende);
  aus.resize(static_cast<size_t>(p - aus.data()));
  return anzahl;
}

// Appends `inhalt` without the block to `aus`.
void haengeOhneBlockAn(std::string& aus, std::string_view inhalt) {
  bool drin = false;
  // Kept lines are copied in runs, from `lauf` up to the next dropped line.
  size_t lauf = 0;
  size_t start = 0;
  while (start < inhalt.size()) {
    const size_t lf = inhalt.find('\n', start);
    const size_t ende = lf == std::string_view::npos ? inhalt.size() : lf + 1;
    const std::string_view t = basis::Trimme(inhalt.substr(start, ende - start));
    const bool startMarke = basis::BeginntMit(t, kStartMarke);
    const bool endMarke = !startMarke && basis::BeginntMit(t, kEndMarke);
    const bool behalten = !drin && !startMarke && !endMarke;
    if (!behalten) {
      aus.append(inhalt.substr(lauf, start - lauf));
      lauf = ende;
    }
    if (startMarke) drin = true;
    if (endMarke) drin = false;
    start = ende;
  }
  aus.append(inhalt.substr(lauf));
}

}  // namespace

std::string OhneBlock(std::string_view inhalt) {
  std::string aus;
  aus.reserve(inhalt.size());
  haengeOhneBlockAn(aus, inhalt);
  return aus;
}

std::string Block(const std::vector<std::string>& domains, std::string_view zeilenende) {
  std::string aus;
  haengeBlockAn(aus, domains, zeilenende, blockGroesse(domains, zeilenende), false);
  return aus;
}

std::string NeuerInhalt(std::string_view inhalt, const std::vector<std::string>& domains,
                        std::string_view zeilenende) {
  const size_t block = blockGroesse(domains, zeilenende);
  std::string aus;
  aus.reserve(inhalt.size() + zeilenende.size() + block);
  haengeOhneBlockAn(aus, inhalt);
  const size_t ohne = aus.size();
  // The line end before the block is taken back when no domain is allowed.
  if (!aus.empty() && aus.back() != '\n') aus.append(zeilenende);
  if (haengeBlockAn(aus, domains, zeilenende, block, true) == 0) aus.resize(ohne);
  return aus;
}

}  // namespace norva::webschutz
