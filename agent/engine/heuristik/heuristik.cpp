/*
 * Scores one file for signs of malware. heuristik first checks the name for a right-to-left
 * override character and a disguised double extension. It then passes the file, by its detected
 * type, to one checker, which parses the format through the reader and adds weighted findings to a
 * single wertung. The executable checkers measure byte entropy of code regions through a per-call
 * Entropiemesser. That measurer caps the total bytes read and answers repeated regions from
 * memory. Folder checks compare lower-cased paths with backslashes turned into slashes.
 */
#include "agent/engine/heuristik/heuristik.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "agent/basis/text.h"
#include "agent/engine/formate/elf.h"
#include "agent/engine/formate/macho.h"
#include "agent/engine/formate/pe.h"
#include "agent/engine/heuristik/heuristik_dokument.h"

namespace norva::engine::heuristik {

using formate::ELFSegment;
using formate::kELFExec;
using formate::kELFSegmentX;
using formate::kMachOCpuARM64;
using formate::kMachOPIE;
using formate::kPEAusfuehrbar;
using formate::kPEVerzeichnisZertifikat;
using formate::Leser;
using formate::LiesELF;
using formate::LiesMachO;
using formate::LiesPE;
using formate::MachOAbschnitt;
using formate::PEAbschnitt;
using formate::Typ;

namespace {

// Entries include the dot and are lower case, matching what `endung` returns for a lower-cased
// name.
const std::set<std::string_view> kAusfuehrbareEndungen = {
    ".exe", ".scr", ".com", ".pif", ".bat", ".cmd", ".js",  ".jse", ".vbs",
    ".vbe", ".wsf", ".hta", ".lnk", ".ps1", ".msi", ".jar", ".cpl"};

const std::set<std::string_view> kTarnEndungen = {
    ".pdf", ".doc", ".docx", ".xls", ".xlsx", ".jpg", ".jpeg", ".png",
    ".txt", ".mp4", ".mp3",  ".zip", ".rtf",  ".ppt", ".pptx", ".gif"};

// The names in kPackerAnfang match as prefixes and those in kPackerName only as whole names, both
// against the lower-cased section name.
constexpr std::array<std::string_view, 5> kPackerAnfang = {"upx", ".petite", ".nsp", "mpress", ".vmp"};
const std::set<std::string_view> kPackerName = {".aspack", ".adata", ".themida", ".enigma1", ".packed", "pec2"};

// These match anywhere in the normalised path, so "/home/u/tmp/x" counts just as "/tmp/x" does.
constexpr std::array<std::string_view, 6> kGefaehrdet = {"/downloads/", "/temp/",    "/tmp/",
                                                        "/appdata/local/temp/", "/var/tmp/", "/dev/shm/"};

constexpr std::string_view kRTLO = "\xE2\x80\xAE";  // U+202E in UTF-8

// All entropy regions of one file together read at most this much, so a
// file whose section table repeats one large region thousands of times
// cannot make us read gigabytes. Ordinary files stay far below it.
constexpr int64_t kEntropieBudget = 64 << 20;

class Entropiemesser {
 public:
  explicit Entropiemesser(const Leser& ra) : ra_(ra) {}
  // abschnittEntropie within the budget; 0 once it is used up.
  // A region measured before is answered from memory and not charged again:
  // decoy sections that all point at one low-entropy region could
  // otherwise use up the budget before the packed section is reached.
  double Messe(uint64_t offset, uint64_t laenge) {
    // The cache key uses the clipped length, so two regions that differ only beyond
    // kAbschnittGrenze share one entry.
    const int64_t l = static_cast<int64_t>(std::min<uint64_t>(laenge, kAbschnittGrenze));
    if (l < 1) return 0;
    // The cache is consulted before the budget, so a repeated region is still answered after the
    // budget is spent.
    if (auto it = gemessen_.find({offset, l}); it != gemessen_.end()) return it->second;
    // A region larger than what is left answers 0 and charges nothing, so a smaller later region
    // can still be measured.
    if (rest_ < l) return 0;
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
    rest_ -= l;
    const double h = abschnittEntropie(ra_, static_cast<int64_t>(offset), l);
    gemessen_[{offset, l}] = h;
    return h;
  }

 private:
  const Leser& ra_;
  int64_t rest_ = kEntropieBudget;
  std::map<std::pair<uint64_t, int64_t>, double> gemessen_;
};

// Only these types raise the weight of name tricks. ELF and Mach-O files get the lower RTLO weight
// and never the double-extension finding.
bool ausfuehrbarerTyp(Typ t) { return t == Typ::PE || t == Typ::Skript || t == Typ::LNK; }

// From the last dot of the last path element to the end; empty without dot.
std::string_view endung(std::string_view name) {
  // Example: "a.b\\setup" has its dot before the last separator, so it has no extension, while
  // "rechnung.pdf.exe" gives ".exe".
  const size_t trenner = name.find_last_of("/\\");
  const size_t ab = trenner == std::string_view::npos ? 0 : trenner + 1;
  const size_t punkt = name.rfind('.');
  if (punkt == std::string_view::npos || punkt < ab) return {};
  return name.substr(punkt);
}

void pruefeDoppelteEndung(const heuristikEingabe& e, wertung& w) {
  const std::string klein = basis::Klein(e.name);
  const std::string_view ende = endung(klein);
  if (!kAusfuehrbareEndungen.count(ende)) return;
  const std::string_view ohne = std::string_view(klein).substr(0, klein.size() - ende.size());
  std::string_view rest = ohne;
  // Trailing spaces, dots and underscores are stripped before the second extension is taken. For
  // example "rechnung.pdf   .exe" gives ".pdf", and because `ohne` contains three spaces the
  // weight is 75 instead of 60.
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '.' || rest.back() == '_')) {
    rest.remove_suffix(1);
  }
  const std::string_view zweite = endung(rest);
  // Both the name and the detected type must be executable, so a data file that was only renamed
  // to .exe does not score here.
  if (!kTarnEndungen.count(zweite) || !ausfuehrbarerTyp(e.typ)) return;
  const int gewicht = ohne.find("   ") != std::string_view::npos ? 75 : 60;
  w.finde(gewicht, "doppelte Endung (" + std::string(zweite) + std::string(ende) + ")", "Name.Tarnung");
}

bool packerAbschnitt(const std::string& name) {
  const std::string klein = basis::Klein(name);
  for (std::string_view a : kPackerAnfang) {
    if (basis::BeginntMit(klein, a)) return true;
  }
  return kPackerName.count(klein) > 0;
}

std::string schraegstriche(std::string_view pfad) {
  // Turns backslashes into slashes so that Windows paths match the slash-written folder lists.
  std::string p(pfad);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

// Shannon entropy in bits per byte, from 0 to 8. For example "aabb" gives 1.0.
double Entropie(std::string_view daten) {
  if (daten.empty()) return 0;
  std::array<uint64_t, 256> zahl{};
  for (unsigned char b : daten) ++zahl[b];
  const double n = static_cast<double>(daten.size());
  double h = 0;
  for (uint64_t c : zahl) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / n;
    h -= p * std::log2(p);
  }
  return h;
}

double abschnittEntropie(const Leser& ra, int64_t offset, int64_t laenge) {
  if (laenge < 1) return 0;
  // Reads in chunks of at most 64 KiB and stops at the first error or zero-byte read, so a region
  // past the end of the file yields 0.
  const int64_t ziel = std::min(laenge, kAbschnittGrenze);
  // Four counter sets taken in turn: runs of one byte (zero padding) would
  // otherwise wait on the same counter at every byte.
  std::array<std::array<uint32_t, 256>, 4> teil{};
  std::array<uint64_t, 256> zahl{};
  std::array<unsigned char, 65536> puffer;
  int64_t gelesen = 0;
  while (gelesen < ziel) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(ziel - gelesen, puffer.size()));
    // Stops before offset + gelesen could overflow int64.
    if (offset > std::numeric_limits<int64_t>::max() - gelesen) break;
    auto k = ra.LiesAn(puffer.data(), n, offset + gelesen);
    if (!k.ok() || *k == 0) break;
    size_t i = 0;
    for (; i + 4 <= *k; i += 4) {
      ++teil[0][puffer[i]];
      ++teil[1][puffer[i + 1]];
      ++teil[2][puffer[i + 2]];
      ++teil[3][puffer[i + 3]];
    }
    for (; i < *k; ++i) ++teil[0][puffer[i]];
    // A chunk holds at most 65,536 bytes: the 32-bit counters cannot overflow.
    for (size_t b = 0; b < 256; ++b) {
      zahl[b] += uint64_t{teil[0][b]} + teil[1][b] + teil[2][b] + teil[3][b];
      teil[0][b] = teil[1][b] = teil[2][b] = teil[3][b] = 0;
    }
    gelesen += static_cast<int64_t>(*k);
  }
  // When nothing was read, the result is 0.
  if (gelesen == 0) return 0;
  double h = 0;
  for (uint64_t c : zahl) {
    if (c == 0) continue;
    // Divides by the bytes actually read rather than by `laenge`, so a short read is measured on
    // what it delivered.
    const double p = static_cast<double>(c) / static_cast<double>(gelesen);
    h -= p * std::log2(p);
  }
  return h;
}

bool ortGefaehrdet(std::string_view pfad, std::span<const std::string> weitere) {
  const std::string p = basis::Klein(schraegstriche(pfad));
  for (std::string_view teil : kGefaehrdet) {
    if (p.find(teil) != std::string::npos) return true;
  }
  for (const std::string& ordner : weitere) {
    std::string o = basis::Klein(schraegstriche(ordner));
    while (o.size() > 1 && o.back() == '/') o.pop_back();
    // An empty or root folder is skipped, since "/" would match every absolute path. Matching
    // needs the folder plus a slash as prefix, so "/home/u/dl" matches "/home/u/dl/x" but not
    // "/home/u/dlx".
    if (o.empty() || o == "/") continue;
    if (basis::BeginntMit(p, o + "/")) return true;
  }
  return false;
}

void hPE(const heuristikEingabe& e, wertung& w) {
  if (e.ra == nullptr) return;
  auto pe = LiesPE(*e.ra, e.groesse);
  if (!pe.ok()) {
    // An unparsable PE scores only when it is larger than 1024 bytes.
    if (e.groesse > 1024) w.finde(10, "PE-Kopf beschädigt", "PE.Defekt");
    return;
  }
  // "Signed" means only that the certificate directory has a nonzero size; the signature is not
  // checked.
  const bool signiert = pe->Verzeichnis(kPEVerzeichnisZertifikat).groesse != 0;
  std::set<std::string> importe;
  for (const std::string& n : pe->importe) importe.insert(basis::Klein(n));
  const auto hat = [&](std::string_view n) { return importe.count(std::string(n)) > 0; };

  // The entropy only matters while it can still lead to the packing finding.
  const bool entropieZaehlt = !signiert && importe.size() < 10;
  Entropiemesser messer(*e.ra);
  const PEAbschnitt* packer = nullptr;
  int gezaehlt = 0;
  for (const PEAbschnitt& a : pe->abschnitte) {
    // If several sections look like packer sections, the last one is kept.
    if (packerAbschnitt(a.name)) packer = &a;
    // Only the first executable section over 1024 raw bytes with entropy above 7.2 counts. Once
    // `gezaehlt` is 1, Messe is no longer called. Example: an unsigned PE with 5 imports, such a
    // section and a "UPX0" section in a download folder scores 35 + 15 + 15 = 65.
    if (entropieZaehlt && gezaehlt == 0 && (a.merkmale & kPEAusfuehrbar) && a.rohGroesse > 1024 &&
        messer.Messe(a.rohOffset, a.rohGroesse) > 7.2) {
      ++gezaehlt;
    }
  }
  if (gezaehlt > 0 && entropieZaehlt) {
    w.finde(35, "hochentropischer Codeabschnitt mit sehr wenigen Importen", "PE.Gepackt");
  }
  if (packer != nullptr && !signiert) w.finde(15, "Packer-Abschnitt " + packer->name, "PE.Gepackt");

  // One import from each of the three groups is needed: allocating in another process, writing to
  // it, and starting code there.
  if ((hat("virtualallocex") || hat("ntallocatevirtualmemory")) &&
      (hat("writeprocessmemory") || hat("ntwritevirtualmemory")) &&
      (hat("createremotethread") || hat("ntcreatethreadex") || hat("queueuserapc") ||
       hat("setthreadcontext") || hat("rtlcreateuserthread"))) {
    w.finde(35, "Importkombination für Code-Injektion", "PE.Injektion");
  }
  if ((hat("setwindowshookexa") || hat("setwindowshookexw")) &&
      (hat("getasynckeystate") || hat("getkeyboardstate"))) {
    w.finde(15, "Tastatur-Hook mit Tastenabfrage", "PE.Keylogger");
  }
  // Only files with a path on disk are checked for location.
  if (!signiert && !e.pfad.empty() && ortGefaehrdet(e.pfad, e.downloadOrdner)) {
    w.finde(15, "unsigniertes Programm in Download-/Temp-Ordner", "PE.Unsigniert");
  }
}

void hELF(const heuristikEingabe& e, wertung& w) {
  if (e.ra == nullptr) return;
  auto elf = LiesELF(*e.ra, e.groesse);
  if (!elf.ok()) return;
  // An absent section count gives no finding. An executable with one section scores, as does any
  // ELF with none.
  if (elf->abschnitte && (*elf->abschnitte == 0 || (*elf->abschnitte <= 1 && elf->typ == kELFExec))) {
    w.finde(20, "ELF ohne Abschnittstabelle", "ELF.Gepackt");
  }
  Entropiemesser messer(*e.ra);
  for (const ELFSegment& s : elf->segmente) {
    // Only executable segments larger than 4096 bytes are measured, and the first one above 7.4
    // ends the loop.
    if (!(s.flags & kELFSegmentX) || s.dateiGroesse <= 4096) continue;
    if (messer.Messe(s.offset, s.dateiGroesse) > 7.4) {
      w.finde(30, "hochentropisches ausführbares Segment", "ELF.Gepackt");
      break;
    }
  }
  // Only the first 64 KiB of the kept beginning are searched.
  if (e.inhalt.substr(0, 65536).find("UPX!") != std::string_view::npos) {
    w.finde(15, "UPX-Kennung", "ELF.Gepackt");
  }
  if (!e.pfad.empty() && ortGefaehrdet(e.pfad, e.downloadOrdner)) {
    const std::string p = schraegstriche(e.pfad);
    // ortGefaehrdet also accepts download and extra folders, but this finding needs one of these
    // three prefixes. The comparison is case-sensitive on the slash-normalised path.
    if (basis::BeginntMit(p, "/tmp/") || basis::BeginntMit(p, "/dev/shm/") || basis::BeginntMit(p, "/var/tmp/")) {
      w.finde(15, "Programm in /tmp, /var/tmp oder /dev/shm", "ELF.Temp");
    }
  }
}

void hMachO(const heuristikEingabe& e, wertung& w) {
  if (e.ra == nullptr) return;
  auto m = LiesMachO(*e.ra, e.groesse);
  if (!m.ok()) return;
  Entropiemesser messer(*e.ra);
  for (const MachOAbschnitt& a : m->abschnitte) {
    if (a.name != "__text" || a.groesse <= 4096) continue;
    // Each `__text` section that passes adds 35 points; there is no break here.
    if (messer.Messe(a.offset, a.groesse) > 7.4) w.finde(35, "hochentropischer Codeabschnitt", "MachO.Gepackt");
  }
  // 5 points for an arm64 binary without the PIE flag.
  if (!(m->flags & kMachOPIE) && m->cpu == kMachOCpuARM64) w.finde(5, "arm64 ohne PIE", "MachO.Ungewoehnlich");
}

wertung heuristik(const heuristikEingabe& e) {
  wertung w;
  // The override character scores 70 for executable types and 40 otherwise. The double-extension
  // check runs in addition, so one name can score twice.
  if (e.name.find(kRTLO) != std::string::npos) {
    if (ausfuehrbarerTyp(e.typ)) {
      w.finde(70, "RTLO-Zeichen im Dateinamen einer ausführbaren Datei", "Name.Tarnung");
    } else {
      w.finde(40, "RTLO-Zeichen im Dateinamen", "Name.Tarnung");
    }
  }
  pruefeDoppelteEndung(e, w);
  switch (e.typ) {
    case Typ::PE: hPE(e, w); break;
    case Typ::ELF: hELF(e, w); break;
    case Typ::MachO: hMachO(e, w); break;
    case Typ::Skript: hSkript(e, psKontext(e.name, e.inhalt), w); break;
    case Typ::Office:
      // An Office file is checked only when a macro project was found.
      if (e.makro) hMakro(e, w);
      break;
    case Typ::PDF: hPDF(e, w); break;
    case Typ::LNK: hLNK(e, w); break;
    default: break;
  }
  return w;
}

}  // namespace norva::engine::heuristik
