#include "agent/engine/formate/makro.h"

#include "agent/engine/formate/mitglied.h"
#include "agent/engine/formate/ole.h"
#include "agent/engine/formate/ovba.h"
#include "agent/engine/formate/rtf.h"
#include "agent/engine/formate/zip.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace norva::engine::formate {
namespace {

constexpr size_t kDokumentGrenze = 16777216;

constexpr std::string_view kVbaProjekt{"_\0V\0B\0A\0_\0P\0R\0O\0J\0E\0C\0T", 23};
constexpr std::string_view kVba{"V\0B\0A\0", 6};
constexpr std::string_view kMarke{"\0Attribut", 9};

bool enthaelt(std::string_view s, std::string_view t) { return s.find(t) != std::string_view::npos; }

bool projektKennung(std::string_view b) {
  return enthaelt(b, kVbaProjekt) || (enthaelt(b, kVba) && enthaelt(b, "dir"));
}

// The text found so far and the input the decompressions may still walk.
struct sammlung {
  MakroText m;
  int64_t eingabeRest = kMakroEingabeGrenze;

  bool voll() const { return static_cast<int64_t>(m.text.size()) >= kMakroGrenze || eingabeRest <= 0; }
};

// Decompresses every module source found by its marker in `b` onto `s`.
void sammle(std::string_view b, sammlung& s) {
  size_t pos = 0;
  while (!s.voll()) {
    const size_t p = b.find(kMarke, pos);
    if (p == std::string_view::npos) break;
    pos = p + kMarke.size();
    if (p < 3 || static_cast<unsigned char>(b[p - 3]) != 0x01) continue;
    const std::string_view container = b.substr(p - 3, static_cast<size_t>(s.eingabeRest));
    OvbaErgebnis r = ovbaEntpacke(container, kMakroGrenze - static_cast<int64_t>(s.m.text.size()));
    s.eingabeRest -= static_cast<int64_t>(r.verbraucht);
    // A marker inside input already walked belongs to that container's data.
    pos = std::max(pos, p - 3 + r.verbraucht);
    if (!r.ok) continue;
    s.m.text += r.daten;
    s.m.text.push_back('\n');
    s.m.vba = true;
  }
}

// A compound document stream by stream; false if it is none or holds no
// readable stream.
bool sammleOle(std::string_view b, sammlung& s) {
  std::vector<OleStrom> stroeme = OleStroeme(b, kDokumentGrenze);
  if (stroeme.empty()) return false;
  for (const OleStrom& o : stroeme) {
    if (s.voll()) break;
    sammle(o.daten, s);
  }
  return true;
}

void sammleDokument(std::string_view b, sammlung& s) {
  const size_t vorher = s.m.text.size();
  if (b.substr(0, kOleSignatur.size()) == kOleSignatur && sammleOle(b, s) && s.m.text.size() > vorher) return;
  sammle(b, s);
}

void sammleInhalt(std::string_view inhalt, sammlung& s) {
  if (projektKennung(inhalt)) s.m.vba = true;
  if (inhalt.substr(0, 5) == "{\\rtf") {
    for (const std::string& objekt : RtfObjekte(inhalt, kDokumentGrenze)) {
      if (s.voll()) break;
      if (projektKennung(objekt)) s.m.vba = true;
      // An embedded object carries a compound document after its own header.
      const size_t ole = objekt.find(kOleSignatur);
      sammleDokument(ole == std::string::npos ? std::string_view(objekt) : std::string_view(objekt).substr(ole), s);
    }
    return;
  }
  sammleDokument(inhalt, s);
}

}  // namespace

MakroText makroText(std::string_view inhalt) {
  sammlung s;
  sammleInhalt(inhalt, s);
  return std::move(s.m);
}

MakroText ooxmlMakro(const Leser& ra, int64_t groesse, archivBudget& budget) {
  MakroText m;
  auto za = ZipArchiv::Oeffne(ra, groesse);
  if (!za.ok()) return m;
  int64_t eingabeRest = kMakroEingabeGrenze;
  // Directory entries already read, by what decides their bytes: several
  // names for one local member give the same text, so it is read once.
  // The value says whether the read succeeded.
  std::map<std::tuple<uint64_t, uint16_t, uint64_t, uint64_t>, bool> gelesen;
  for (;;) {
    auto e = (*za)->Naechster();
    if (!e.ok() || !e->has_value()) break;
    const ZipEintrag& eintrag = **e;
    std::string name = eintrag.name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bin") != 0) continue;
    const std::string_view endung = "vbaproject.bin";
    const bool projektName =
        name.size() >= endung.size() && name.compare(name.size() - endung.size(), endung.size(), endung) == 0;
    auto [schon, neu] =
        gelesen.try_emplace({eintrag.lokalOffset, eintrag.methode, eintrag.komprimiert, eintrag.groesse}, false);
    if (!neu) {
      // Its text is in already; only the name may say more.
      if (schon->second && projektName) m.vba = true;
      continue;
    }
    // Skips members over 32 MiB; refuses absurd ones and ends with the budget.
    ZipMitglied mitglied = LiesZipMitglied(**za, eintrag, budget);
    if (mitglied.status == ZipMitgliedStatus::KeinBudget || mitglied.status == ZipMitgliedStatus::Bombe ||
        mitglied.status == ZipMitgliedStatus::BudgetErschoepft) {
      break;
    }
    if (mitglied.status != ZipMitgliedStatus::Gelesen) continue;
    schon->second = true;
    if (projektName) m.vba = true;
    sammlung t;
    t.eingabeRest = eingabeRest;
    sammleInhalt(mitglied.daten, t);
    eingabeRest = t.eingabeRest;
    m.text += t.m.text;
    m.vba = m.vba || t.m.vba;
    if (static_cast<int64_t>(m.text.size()) > kMakroGrenze || eingabeRest <= 0) break;
  }
  return m;
}

}  // namespace norva::engine::formate
