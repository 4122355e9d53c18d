#include "agent/engine/formate/makro.h"

#include "agent/engine/formate/mitglied.h"
#include "agent/engine/formate/ole.h"
#include "agent/engine/formate/ovba.h"
#include "agent/engine/formate/rtf.h"
#include "agent/engine/formate/zip.h"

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

// Decompresses every module source found by its marker in `b` onto `m`.
void sammle(std::string_view b, MakroText& m) {
  size_t pos = 0;
  while (static_cast<int64_t>(m.text.size()) < kMakroGrenze) {
    const size_t p = b.find(kMarke, pos);
    if (p == std::string_view::npos) break;
    pos = p + kMarke.size();
    if (p < 3 || static_cast<unsigned char>(b[p - 3]) != 0x01) continue;
    OvbaErgebnis r = ovbaEntpacke(b.substr(p - 3), kMakroGrenze - static_cast<int64_t>(m.text.size()));
    if (!r.ok) continue;
    m.text += r.daten;
    m.text.push_back('\n');
    m.vba = true;
  }
}

// A compound document stream by stream; false if it is none or holds no
// readable stream.
bool sammleOle(std::string_view b, MakroText& m) {
  std::vector<OleStrom> stroeme = OleStroeme(b, kDokumentGrenze);
  if (stroeme.empty()) return false;
  for (const OleStrom& s : stroeme) {
    if (static_cast<int64_t>(m.text.size()) >= kMakroGrenze) break;
    sammle(s.daten, m);
  }
  return true;
}

void sammleDokument(std::string_view b, MakroText& m) {
  const size_t vorher = m.text.size();
  if (b.substr(0, kOleSignatur.size()) == kOleSignatur && sammleOle(b, m) && m.text.size() > vorher) return;
  sammle(b, m);
}

}  // namespace

MakroText makroText(std::string_view inhalt) {
  MakroText m;
  m.vba = projektKennung(inhalt);
  if (inhalt.substr(0, 5) == "{\\rtf") {
    for (const std::string& objekt : RtfObjekte(inhalt, kDokumentGrenze)) {
      if (static_cast<int64_t>(m.text.size()) >= kMakroGrenze) break;
      if (projektKennung(objekt)) m.vba = true;
      // An embedded object carries a compound document after its own header.
      const size_t ole = objekt.find(kOleSignatur);
      sammleDokument(ole == std::string::npos ? std::string_view(objekt) : std::string_view(objekt).substr(ole), m);
    }
    return m;
  }
  sammleDokument(inhalt, m);
  return m;
}

MakroText ooxmlMakro(const Leser& ra, int64_t groesse, archivBudget& budget) {
  MakroText m;
  auto za = ZipArchiv::Oeffne(ra, groesse);
  if (!za.ok()) return m;
  for (;;) {
    auto e = (*za)->Naechster();
    if (!e.ok() || !e->has_value()) break;
    const ZipEintrag& eintrag = **e;
    std::string name = eintrag.name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bin") != 0) continue;
    // Skips members over 32 MiB; refuses absurd ones and ends with the budget.
    ZipMitglied mitglied = LiesZipMitglied(**za, eintrag, budget);
    if (mitglied.status == ZipMitgliedStatus::KeinBudget || mitglied.status == ZipMitgliedStatus::Bombe ||
        mitglied.status == ZipMitgliedStatus::BudgetErschoepft) {
      break;
    }
    if (mitglied.status != ZipMitgliedStatus::Gelesen) continue;
    const std::string_view endung = "vbaproject.bin";
    if (name.size() >= endung.size() && name.compare(name.size() - endung.size(), endung.size(), endung) == 0) {
      m.vba = true;
    }
    MakroText t = makroText(mitglied.daten);
    m.text += t.text;
    m.vba = m.vba || t.vba;
    if (static_cast<int64_t>(m.text.size()) > kMakroGrenze) break;
  }
  return m;
}

}  // namespace norva::engine::formate
