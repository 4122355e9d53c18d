/*
 * Tests of the executable heuristics, the entropy functions and the location check. They drive
 * heuristik with PE, ELF and Mach-O files assembled by the testbau builders, often with single
 * header fields patched afterwards. A counting reader checks how many bytes an analysis reads, so
 * the limits of 4 MiB per region and 64 MiB overall are tested alongside the scores. Tests pin the
 * points, the reasons in order and the name taken from the highest finding. Parameterised suites
 * cover file names and import combinations, and one test scores this test program's own ELF image.
 */
#include "agent/engine/heuristik/heuristik.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "agent/engine/formate/ausfuehrbar_testbau.h"
#include "agent/engine/formate/elf.h"
#include "agent/engine/formate/macho.h"

namespace norva::engine::heuristik {

using formate::DateiLeser;
using formate::kELFExec;
using formate::kMachOCpuARM64;
using formate::kMachOPIE;
using formate::Leser;
using formate::LiesELF;
using formate::SpeicherLeser;
using formate::Typ;
namespace testbau = formate::testbau;

namespace {

using testbau::Code;
using testbau::ELFBau;
using testbau::MachOBau;
using testbau::PEBau;
using testbau::Zufall;

using Gruende = std::vector<std::string>;

// Scores `inhalt` as a file named `name` at `pfad`; for ELF the facade's
// kept beginning is handed in as well.
wertung bewerte(const std::string& inhalt, Typ typ, const std::string& name = "datei",
                const std::string& pfad = "") {
  SpeicherLeser ra(inhalt);
  heuristikEingabe e;
  e.name = name;
  e.pfad = pfad;
  e.typ = typ;
  e.groesse = static_cast<int64_t>(inhalt.size());
  e.ra = &ra;
  // Only ELF gets a kept beginning, the first 64 KiB as the facade keeps them; the UPX marker
  // search looks there. PE and Mach-O are scored from ra alone.
  if (typ == Typ::ELF) e.inhalt = std::string_view(inhalt).substr(0, 65536);
  return heuristik(e);
}

// Counts the bytes a reader hands out.
class ZaehlLeser final : public Leser {
 public:
  explicit ZaehlLeser(std::string_view d) : innen_(d) {}
  basis::Resultat<size_t> LiesAn(void* ziel, size_t n, int64_t offset) const override {
    auto r = innen_.LiesAn(ziel, n, offset);
    // Only successful reads add to the count, with the bytes actually returned, so a short read at
    // the end adds only what it delivered.
    if (r.ok()) gelesen += *r;
    return r;
  }
  // Mutable because LiesAn is const.
  mutable std::atomic<uint64_t> gelesen{0};

 private:
  SpeicherLeser innen_;
};

// ------------------------------------------------------------ entropy

TEST(Entropie, Werte) {
  EXPECT_EQ(Entropie(""), 0);
  EXPECT_EQ(Entropie(std::string(1000, 'a')), 0);
  // Two symbols, each half of the bytes, give −2 × ½ log2 ½ = 1 bit per byte. 256 distinct bytes,
  // once each, give log2 256 = 8.
  EXPECT_DOUBLE_EQ(Entropie("abab"), 1.0);
  std::string alle;
  for (int i = 0; i < 256; ++i) alle += static_cast<char>(i);
  EXPECT_DOUBLE_EQ(Entropie(alle), 8.0);
  EXPECT_GT(Entropie(Zufall(200 * 1024)), 7.9);
  EXPECT_LT(Entropie(Code(200 * 1024)), 4.0);
}

TEST(Entropie, AbschnittLiestHoechstensVierMiB) {
  const std::string d = Zufall(6 << 20);
  ZaehlLeser ra(d);
  // 6 MiB are available and 2^40 bytes are asked for: exactly 4 MiB (kAbschnittGrenze) are read
  // and measured.
  EXPECT_GT(abschnittEntropie(ra, 0, int64_t{1} << 40), 7.9);
  EXPECT_EQ(ra.gelesen, uint64_t{4} << 20);
}

TEST(Entropie, AbschnittRaender) {
  std::string d = std::string(1000, 'a') + "ab";
  SpeicherLeser ra(d);
  // A length of zero or below gives 0 without reading. From offset 1000 only "ab" is left, so a 1
  // MiB request measures two bytes at 1 bit per byte.
  EXPECT_EQ(abschnittEntropie(ra, 0, 0), 0);
  EXPECT_EQ(abschnittEntropie(ra, 0, -5), 0);
  EXPECT_EQ(abschnittEntropie(ra, 5000, 100), 0);  // beyond the end: nothing read
  EXPECT_EQ(abschnittEntropie(ra, -1, 100), 0);    // read error: nothing read
  // Only the bytes that exist enter the calculation.
  EXPECT_DOUBLE_EQ(abschnittEntropie(ra, 1000, 1 << 20), 1.0);
}

TEST(Entropie, AbschnittZaehltWieDasGanze) {
  // Over several read chunks, a length no multiple of four, long runs of
  // one byte and an odd start.
  std::string d = Code(150000) + std::string(70000, '\0') + Zufall(4099);
  SpeicherLeser ra(d);
  // The region must give exactly the whole-buffer result, so counting in read chunks may neither
  // drop nor double bytes at chunk edges.
  EXPECT_DOUBLE_EQ(abschnittEntropie(ra, 0, static_cast<int64_t>(d.size())), Entropie(d));
  // Start 3 and length 200001 are both unaligned.
  EXPECT_DOUBLE_EQ(abschnittEntropie(ra, 3, 200001), Entropie(std::string_view(d).substr(3, 200001)));
}

// ------------------------------------------------------------ names

struct NamenFall {
  std::string name;
  Typ typ;
  int punkte;
  Gruende gruende;
};
// Prints only the name, so that a failing case is named in the test output.
void PrintTo(const NamenFall& f, std::ostream* os) { *os << testing::PrintToString(f.name); }

class Namen : public testing::TestWithParam<NamenFall> {};

TEST_P(Namen, Bewertung) {
  const NamenFall& f = GetParam();
  // Empty content: a PE that does not parse and is too small for "PE.Defekt".
  const wertung w = bewerte("", f.typ, f.name);
  EXPECT_EQ(w.punkte, f.punkte);
  EXPECT_EQ(w.gruende, f.gruende);
  // Any positive score here is named Name.Tarnung.
  EXPECT_EQ(w.name, f.punkte > 0 ? "Name.Tarnung" : "");
}

const std::string kRTLO = "\xE2\x80\xAE";
const std::string kRTLOPE = "RTLO-Zeichen im Dateinamen einer ausführbaren Datei";

// Double extensions count for PE, Skript and LNK but not for Daten or ELF, and only when the last
// extension is executable (.txt is not) and the first one is listed (.tar is not). Six spaces
// before .exe raise the weight to 75, two do not. Case is ignored and the reason is lower-cased.
// Only the last path element is looked at. The RTLO character weighs 70 in an executable type and
// 40 in data, and adds to a double extension: 70 + 60 = 130.
INSTANTIATE_TEST_SUITE_P(
    Heuristik, Namen,
    testing::Values(
        NamenFall{"Rechnung.pdf.exe", Typ::PE, 60, {"doppelte Endung (.pdf.exe)"}},
        NamenFall{"Rechnung.pdf      .exe", Typ::PE, 75, {"doppelte Endung (.pdf.exe)"}},
        NamenFall{"Rechnung.pdf  .exe", Typ::PE, 60, {"doppelte Endung (.pdf.exe)"}},
        NamenFall{"Foto.jpg.exe", Typ::Daten, 0, {}},
        NamenFall{"Foto.jpg _.exe", Typ::PE, 60, {"doppelte Endung (.jpg.exe)"}},
        NamenFall{"FOTO.JPG..EXE", Typ::Skript, 60, {"doppelte Endung (.jpg.exe)"}},
        NamenFall{"brief.docx.js", Typ::Skript, 60, {"doppelte Endung (.docx.js)"}},
        NamenFall{"film.mp4.lnk", Typ::LNK, 60, {"doppelte Endung (.mp4.lnk)"}},
        NamenFall{"foto.jpg.exe", Typ::ELF, 0, {}},
        NamenFall{"bericht.pdf.txt", Typ::PE, 0, {}},
        NamenFall{"paket.tar.exe", Typ::PE, 0, {}},
        NamenFall{"setup.exe", Typ::PE, 0, {}},
        NamenFall{"ordner.pdf/setup.exe", Typ::PE, 0, {}},
        NamenFall{".pdf.exe", Typ::PE, 60, {"doppelte Endung (.pdf.exe)"}},
        NamenFall{"x" + kRTLO + "fdp.exe", Typ::PE, 70, {kRTLOPE}},
        NamenFall{"x" + kRTLO + "fdp.ps1", Typ::Skript, 70, {kRTLOPE}},
        NamenFall{"x" + kRTLO + "knl.lnk", Typ::LNK, 70, {kRTLOPE}},
        NamenFall{"x" + kRTLO + "gpj.txt", Typ::Daten, 40, {"RTLO-Zeichen im Dateinamen"}},
        NamenFall{"x" + kRTLO + ".pdf.exe", Typ::PE, 130, {kRTLOPE, "doppelte Endung (.pdf.exe)"}}));

// ------------------------------------------------------------ PE

PEBau gepackterPE(bool plus = false) {
  PEBau b;
  // One random 200 KiB code section and three named imports: high entropy with fewer than ten
  // imports, so the packing finding alone.
  b.plus = plus;
  b.abschnitte = {{".text", testbau::kCode, Zufall(200 * 1024)}};
  b.importe = {{"KERNEL32.dll", {"LoadLibraryA", "GetProcAddress", "VirtualProtect"}}};
  return b;
}

TEST(HeuristikPE, GepackterUnsignierterPE) {
  for (bool plus : {false, true}) {
    PEBau b = gepackterPE(plus);
    wertung w = bewerte(b.Baue(), Typ::PE, "a.exe");
    // 35 points for both PE32 and PE32+.
    EXPECT_EQ(w.punkte, 35) << plus;
    EXPECT_EQ(w.gruende, Gruende{"hochentropischer Codeabschnitt mit sehr wenigen Importen"});
    EXPECT_EQ(w.name, "PE.Gepackt");
    EXPECT_EQ(w.hoechstes, 35);

    b.zertifikat = true;
    w = bewerte(b.Baue(), Typ::PE, "a.exe");
    // A certificate removes the packing finding entirely.
    EXPECT_EQ(w.punkte, 0) << plus;
    EXPECT_TRUE(w.gruende.empty());
  }
}

TEST(HeuristikPE, ZehnImporteSindGenug) {
  PEBau b = gepackterPE();
  std::vector<std::string> namen;
  // Nine distinct names stay under the limit; a tenth distinct name clears it.
  for (int i = 0; i < 9; ++i) namen.push_back("Funktion" + std::to_string(i));
  b.importe = {{"a.dll", namen}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE).punkte, 35);
  // Ten distinct names, one of them twice in another library.
  b.importe = {{"a.dll", namen}, {"b.dll", {"Funktion0", "ZEHNTE"}}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE).punkte, 0);
  // Names that differ only in case are one name.
  b.importe = {{"a.dll", namen}, {"b.dll", {"FUNKTION0", "funktion1"}}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE).punkte, 35);
  // Ordinal imports have no name.
  b.importe = {{"a.dll", namen}, {"b.dll", {"#17", "#18"}}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE).punkte, 35);
}

TEST(HeuristikPE, NurGrosseAusfuehrbareAbschnitteZaehlen) {
  PEBau b = gepackterPE();
  // .rsrc is random but not code, and .klein is code but only 1,024 bytes, so neither is measured.
  b.abschnitte = {{".text", testbau::kCode, Code(64 * 1024)},
                  {".rsrc", testbau::kDaten, Zufall(200 * 1024)},
                  {".klein", testbau::kCode, Zufall(1024)}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE).punkte, 0);
  // A random code section of 1,536 bytes is large enough to be measured.
  b.abschnitte.push_back({".zwei", testbau::kCode, Zufall(1536)});
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE).punkte, 35);
}

TEST(HeuristikPE, KoederAbschnitteVerbrauchenDasLesebudgetNicht) {
  // Seventeen code sections of 4 MiB point at one run of zero bytes (68 MiB
  // to measure, over the 64 MiB budget) before the packed section.
  PEBau b = gepackterPE();
  // Section 0 holds the 4 MiB of zeros. Sections 1 to 16 get one byte each and are then patched to
  // point at section 0's data.
  b.abschnitte = {{".k0", testbau::kCode, std::string(4u << 20, '\0')}};
  for (int i = 1; i < 17; ++i) b.abschnitte.push_back({".k" + std::to_string(i), testbau::kCode, "x"});
  b.abschnitte.push_back({".p", testbau::kCode, Zufall(200 * 1024)});
  std::string pe = b.Baue();
  const size_t tabelle = b.Tabelle();
  uint32_t roh = 0;  // section 0's PointerToRawData
  // Reads the little-endian 32-bit field at byte 20 of section 0's 40-byte header.
  for (int k = 3; k >= 0; --k) roh = (roh << 8) | static_cast<unsigned char>(pe[tabelle + 20 + static_cast<size_t>(k)]);
  for (size_t i = 1; i < 17; ++i) {
    testbau::Setze32(pe, tabelle + 40 * i + 16, 4u << 20);  // SizeOfRawData
    testbau::Setze32(pe, tabelle + 40 * i + 20, roh);       // PointerToRawData
  }
  const wertung w = bewerte(pe, Typ::PE, "a.exe");
  EXPECT_EQ(w.name, "PE.Gepackt");
  // The packed section after the decoys is still measured.
  EXPECT_EQ(w.punkte, 35);
}

TEST(HeuristikPE, UPXAbschnitteUndDownloadOrdner) {
  PEBau b;
  // The name UPX1 adds 15 to the 35 for packing; six imports are still fewer than ten.
  b.abschnitte = {{"UPX0", testbau::kCode, ""}, {"UPX1", testbau::kCode, Zufall(100 * 1024)}};
  b.importe = {{"KERNEL32.DLL", {"LoadLibraryA", "GetProcAddress", "VirtualProtect", "VirtualAlloc",
                                 "VirtualFree", "ExitProcess"}}};
  const std::string pe = b.Baue();
  wertung w = bewerte(pe, Typ::PE, "setup.exe");
  EXPECT_EQ(w.punkte, 50);
  EXPECT_EQ(w.gruende, (Gruende{"hochentropischer Codeabschnitt mit sehr wenigen Importen",
                                "Packer-Abschnitt UPX1"}));
  EXPECT_EQ(w.name, "PE.Gepackt");

  // A Downloads path adds 15 for an unsigned program: 50 + 15 = 65. The name still comes from the
  // 35.
  w = bewerte(pe, Typ::PE, "setup.exe", "C:\\Users\\x\\Downloads\\setup.exe");
  EXPECT_EQ(w.punkte, 65);
  EXPECT_EQ(w.gruende.back(), "unsigniertes Programm in Download-/Temp-Ordner");
  EXPECT_EQ(w.name, "PE.Gepackt");
}

TEST(HeuristikPE, Packernamen) {
  struct Fall {
    std::string name;
    bool packer;
  };
  // The false cases, with an extra character or another digit, pin what must not count as a packer
  // name.
  const Fall faelle[] = {{"UPX2", true},     {"upx", true},       {".petite", true}, {".nsp1", true},
                         {"MPRESS1", true},  {".vmp0", true},     {".aspack", true}, {".ADATA", true},
                         {".themida", true}, {".enigma1", true},  {".packed", true}, {"pec2", true},
                         {".aspackx", false}, {"pec23", false},   {".text", false},  {"xupx", false},
                         {".enigma2", false}};
  for (const Fall& f : faelle) {
    PEBau b;
    // The candidate is a data section of low-entropy code, so only its name can score: 15 points.
    b.abschnitte = {{".text", testbau::kCode, Code(4096)}, {f.name, testbau::kDaten, Code(512)}};
    b.importe = {{"k.dll", {"a"}}};
    const wertung w = bewerte(b.Baue(), Typ::PE);
    if (f.packer) {
      EXPECT_EQ(w.gruende, Gruende{"Packer-Abschnitt " + f.name}) << f.name;
      EXPECT_EQ(w.punkte, 15);
    } else {
      EXPECT_EQ(w.punkte, 0) << f.name;
    }
    b.zertifikat = true;
    // A certificate removes the packer finding as well.
    EXPECT_EQ(bewerte(b.Baue(), Typ::PE).punkte, 0) << f.name;
  }
}

TEST(HeuristikPE, PackernameMitGanzemFeld) {
  // Eight letters, no NUL: the name is the whole field.
  PEBau b;
  b.abschnitte = {{".text", testbau::kCode, Code(4096)}, {"UPXfremd", testbau::kDaten, Code(512)}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE).gruende, Gruende{"Packer-Abschnitt UPXfremd"});
}

struct ImportFall {
  std::vector<std::pair<std::string, std::vector<std::string>>> importe;
  int punkte;
  Gruende gruende;
  std::string name;
};
void PrintTo(const ImportFall& f, std::ostream* os) {
  for (const auto& [bib, namen] : f.importe) *os << bib << testing::PrintToString(namen);
}

class Importe : public testing::TestWithParam<ImportFall> {};

TEST_P(Importe, Kombinationen) {
  const ImportFall& f = GetParam();
  for (bool signiert : {false, true}) {
    PEBau b;
    b.abschnitte = {{".text", testbau::kCode, Code(8192)}};
    b.importe = f.importe;
    b.zertifikat = signiert;
    const wertung w = bewerte(b.Baue(), Typ::PE);
    // Import combinations score the same with or without a certificate.
    EXPECT_EQ(w.punkte, f.punkte) << signiert;
    EXPECT_EQ(w.gruende, f.gruende);
    EXPECT_EQ(w.name, f.name);
  }
}

const std::string kInjektion = "Importkombination für Code-Injektion";
const std::string kHook = "Tastatur-Hook mit Tastenabfrage";

// Injection needs an allocation, a write and a thread or APC start, matched across libraries and
// in any case; two of the three give nothing. A keyboard hook scores 15 only together with a
// key-state query, not with CallNextHookEx. Both together give 35 + 15 = 50, named after the 35.
INSTANTIATE_TEST_SUITE_P(
    HeuristikPE, Importe,
    testing::Values(
        ImportFall{{{"KERNEL32.dll", {"VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"}}},
                   35, {kInjektion}, "PE.Injektion"},
        ImportFall{{{"KERNEL32.dll", {"VirtualAllocEx", "WriteProcessMemory"}}}, 0, {}, ""},
        ImportFall{{{"ntdll.dll", {"NtAllocateVirtualMemory", "NtWriteVirtualMemory", "NtCreateThreadEx"}}},
                   35, {kInjektion}, "PE.Injektion"},
        ImportFall{{{"kernel32.dll", {"VirtualAllocEx"}}, {"ntdll.dll", {"NtWriteVirtualMemory"}},
                    {"x.dll", {"QueueUserAPC"}}},
                   35, {kInjektion}, "PE.Injektion"},
        ImportFall{{{"k.dll", {"virtualallocex", "WRITEPROCESSMEMORY", "SetThreadContext"}}},
                   35, {kInjektion}, "PE.Injektion"},
        ImportFall{{{"k.dll", {"VirtualAllocEx", "WriteProcessMemory", "RtlCreateUserThread"}},
                    {"user32.dll", {"SetWindowsHookExW", "GetAsyncKeyState"}}},
                   50, {kInjektion, kHook}, "PE.Injektion"},
        ImportFall{{{"user32.dll", {"SetWindowsHookExA", "GetKeyboardState"}}}, 15, {kHook}, "PE.Keylogger"},
        ImportFall{{{"user32.dll", {"SetWindowsHookExA", "CallNextHookEx"}}}, 0, {}, ""}));

TEST(HeuristikPE, UnsigniertAmGefaehrdetenOrt) {
  PEBau b;
  b.abschnitte = {{".text", testbau::kCode, Code(8192)}};
  b.importe = {{"k.dll", {"ExitProcess"}}};
  const std::string pe = b.Baue();
  const Gruende grund = {"unsigniertes Programm in Download-/Temp-Ordner"};
  // Download, temp and shared-memory paths, in either separator style, give the same single
  // reason.
  for (const char* pfad : {"/home/anna/Downloads/setup.exe", "/tmp/setup.exe",
                           "C:\\Users\\x\\AppData\\Local\\Temp\\setup.exe", "/dev/shm/a.exe"}) {
    const wertung w = bewerte(pe, Typ::PE, "setup.exe", pfad);
    EXPECT_EQ(w.gruende, grund) << pfad;
    EXPECT_EQ(w.name, "PE.Unsigniert");
  }
  // A path outside these folders, an empty path and a signed program each give nothing.
  EXPECT_EQ(bewerte(pe, Typ::PE, "setup.exe", "/opt/werkzeug/setup.exe").punkte, 0);
  // Archive members have no path.
  EXPECT_EQ(bewerte(pe, Typ::PE, "setup.exe", "").punkte, 0);
  b.zertifikat = true;
  EXPECT_EQ(bewerte(b.Baue(), Typ::PE, "setup.exe", "/tmp/setup.exe").punkte, 0);
}

// A download folder under another name counts only when the caller hands
// it in; nothing here looks it up.
TEST(HeuristikPE, UnsigniertImUebergebenenDownloadOrdner) {
  PEBau b;
  b.abschnitte = {{".text", testbau::kCode, Code(8192)}};
  b.importe = {{"k.dll", {"ExitProcess"}}};
  const std::string pe = b.Baue();
  SpeicherLeser ra(pe);
  heuristikEingabe e;
  e.name = "setup.exe";
  // This folder name is not in the fixed list of ortGefaehrdet, so it counts only once the caller
  // hands it in.
  e.pfad = "/home/marie/Téléchargements/setup.exe";
  e.typ = Typ::PE;
  e.groesse = static_cast<int64_t>(pe.size());
  e.ra = &ra;
  EXPECT_EQ(heuristik(e).punkte, 0);
  const std::vector<std::string> ordner = {"/home/marie/Téléchargements"};
  e.downloadOrdner = ordner;
  const wertung w = heuristik(e);
  EXPECT_EQ(w.gruende, Gruende{"unsigniertes Programm in Download-/Temp-Ordner"});
  EXPECT_EQ(w.name, "PE.Unsigniert");
}

TEST(HeuristikPE, KaputterKopf) {
  // Too short to be blamed, long enough to be blamed.
  EXPECT_EQ(bewerte(Zufall(512), Typ::PE).punkte, 0);
  // 2,000 bytes that start with MZ but do not parse score 10 as PE.Defekt.
  std::string mz = "MZ" + Zufall(2000 - 2);
  wertung w = bewerte(mz, Typ::PE);
  EXPECT_EQ(w.punkte, 10);
  EXPECT_EQ(w.gruende, Gruende{"PE-Kopf beschädigt"});
  EXPECT_EQ(w.name, "PE.Defekt");

  PEBau b = gepackterPE();
  const std::string gut = b.Baue();
  // A section table that claims more sections than the file holds.
  std::string luege = gut;
  // NumberOfSections, 2 bytes into the COFF header.
  testbau::Setze16(luege, PEBau::kCoff + 2, 0xffff);
  EXPECT_EQ(bewerte(luege, Typ::PE).gruende, Gruende{"PE-Kopf beschädigt"});
  // e_lfanew far behind the end.
  luege = gut;
  testbau::Setze32(luege, PEBau::kLfanew, 0xfffffff0);
  EXPECT_EQ(bewerte(luege, Typ::PE).gruende, Gruende{"PE-Kopf beschädigt"});
  // Unknown optional header.
  luege = gut;
  // 0x107 is neither the PE32 nor the PE32+ magic.
  testbau::Setze16(luege, PEBau::kOpt, 0x107);
  EXPECT_EQ(bewerte(luege, Typ::PE).gruende, Gruende{"PE-Kopf beschädigt"});
  // The whole file cut after its headers: the headers parse, the sections
  // read as empty, so nothing is counted.
  EXPECT_EQ(bewerte(gut.substr(0, 0x200), Typ::PE).punkte, 0);
}

TEST(HeuristikPE, LuegendeRohgroesse) {
  // The section claims 2 GiB: only the bytes present (and at most 4 MiB) are read.
  PEBau b = gepackterPE();
  std::string pe = b.Baue();
  // The first section's SizeOfRawData is set to 0x7fffffff.
  testbau::Setze32(pe, b.Tabelle() + 16, 0x7fffffff);
  ZaehlLeser ra(pe);
  heuristikEingabe e;
  e.typ = Typ::PE;
  e.groesse = static_cast<int64_t>(pe.size());
  e.ra = &ra;
  EXPECT_EQ(heuristik(e).punkte, 35);
  // Fewer than twice the file's bytes are read, because the claimed size is cut to what the file
  // holds.
  EXPECT_LT(ra.gelesen, 2 * pe.size());
}

TEST(HeuristikPE, LiestNurKoepfeUndVierMiBJeAbschnitt) {
  PEBau b = gepackterPE();
  // A 10 MiB code section of low entropy, plus a random data section that is not measured.
  b.abschnitte = {{".text", testbau::kCode, Code(10 << 20)}, {".data", testbau::kDaten, Zufall(1 << 20)}};
  const std::string pe = b.Baue();
  ZaehlLeser ra(pe);
  heuristikEingabe e;
  e.typ = Typ::PE;
  e.groesse = static_cast<int64_t>(pe.size());
  e.ra = &ra;
  EXPECT_EQ(heuristik(e).punkte, 0);
  // Only the first 4 MiB of the code section plus under 64 KiB of headers and imports are read.
  EXPECT_LT(ra.gelesen, (4u << 20) + 64 * 1024);
}

TEST(HeuristikPE, WiederholterAbschnittErschoepftDasBudget) {
  // Hundreds of section headers all pointing at the same 4 MiB of code.
  PEBau b;
  b.abschnitte = {{".text", testbau::kCode, Code(4 << 20)}};
  std::string pe = b.Baue();
  const size_t anzahl = 300;
  // The first section header is copied 300 times; each copy then points at the one 4 MiB code
  // block placed after the padded table.
  std::string tabelle = pe.substr(b.Tabelle(), 40);
  std::string kopf = pe.substr(0, b.Tabelle());
  testbau::Setze16(kopf, PEBau::kCoff + 2, anzahl);
  std::string neu = kopf;
  for (size_t i = 0; i < anzahl; ++i) neu += tabelle;
  // Pads the headers so the code block starts at a multiple of 0x200.
  neu.resize(testbau::Ausrichten(neu.size(), 0x200), '\0');
  const uint32_t roh = static_cast<uint32_t>(neu.size());
  for (size_t i = 0; i < anzahl; ++i) testbau::Setze32(neu, b.Tabelle() + 40 * i + 20, roh);
  neu += Code(4 << 20);
  ZaehlLeser ra(neu);
  heuristikEingabe e;
  e.typ = Typ::PE;
  e.groesse = static_cast<int64_t>(neu.size());
  e.ra = &ra;
  EXPECT_EQ(heuristik(e).punkte, 0);
  // At most the 64 MiB budget plus every byte of the file outside the code block.
  EXPECT_LE(ra.gelesen, (64u << 20) + neu.size() - (4u << 20));
}

// ------------------------------------------------------------ ELF

ELFBau gepacktesELF() {
  ELFBau b;
  b.typ = kELFExec;
  // A load segment with flags 5 (read and execute) that starts with the UPX! marker, followed by
  // 300 KiB of random bytes.
  b.segmente = {{1, 5, "UPX!" + Zufall(300 * 1024)}};
  return b;
}

TEST(HeuristikELF, GepacktOhneAbschnitte) {
  const wertung w = bewerte(gepacktesELF().Baue(), Typ::ELF, "x");
  // 20 for no section table, 30 for the high-entropy executable segment and 15 for the marker make
  // 65; the 30 names the score.
  EXPECT_EQ(w.punkte, 65);
  EXPECT_EQ(w.gruende, (Gruende{"ELF ohne Abschnittstabelle", "hochentropisches ausführbares Segment",
                                "UPX-Kennung"}));
  EXPECT_EQ(w.name, "ELF.Gepackt");
  EXPECT_EQ(w.hoechstes, 30);
}

TEST(HeuristikELF, GewoehnlichesProgramm) {
  for (bool bit64 : {true, false}) {
    for (bool gross : {false, true}) {
      ELFBau b;
      b.bit64 = bit64;
      b.gross = gross;
      b.typ = 3;  // ET_DYN
      b.segmente = {{1, 4, Code(4096)}, {1, 5, Code(64 * 1024)}, {1, 6, Zufall(64 * 1024)}};
      b.abschnitte = 28;
      EXPECT_EQ(bewerte(b.Baue(), Typ::ELF).punkte, 0) << bit64 << gross;
      // Random bytes in the read-execute segment are measured; the same bytes in the read-write
      // segment are not.
      b.segmente[1].daten = Zufall(64 * 1024);
      EXPECT_EQ(bewerte(b.Baue(), Typ::ELF).gruende, Gruende{"hochentropisches ausführbares Segment"})
          << bit64 << gross;
    }
  }
}

TEST(HeuristikELF, Abschnittszahl) {
  struct Fall {
    uint16_t typ;
    uint32_t abschnitte;
    int punkte;
  };
  // ET_EXEC (2) with 0 or 1 sections counts as having no section table, with 2 it does not. ET_DYN
  // (3) needs only 1 section, and ET_REL (1) with 0 counts too.
  for (const Fall& f : {Fall{2, 0, 20}, Fall{2, 1, 20}, Fall{2, 2, 0}, Fall{3, 0, 20}, Fall{3, 1, 0},
                        Fall{1, 0, 20}}) {
    ELFBau b;
    b.typ = f.typ;
    b.segmente = {{1, 5, Code(8192)}};
    b.abschnitte = f.abschnitte;
    const wertung w = bewerte(b.Baue(), Typ::ELF);
    EXPECT_EQ(w.punkte, f.punkte) << f.typ << " " << f.abschnitte;
    if (f.punkte > 0) {
      EXPECT_EQ(w.gruende, Gruende{"ELF ohne Abschnittstabelle"});
    }
  }
}

TEST(HeuristikELF, Segmentgrenzen) {
  ELFBau b;
  b.abschnitte = 10;
  // 4,096 bytes are not examined, a non-executable segment neither.
  b.segmente = {{1, 5, Zufall(4096)}, {1, 6, Zufall(100000)}, {4, 4, Zufall(100000)}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::ELF).punkte, 0);
  // Two packed segments: one finding.
  b.segmente = {{1, 5, Zufall(4097)}, {1, 7, Zufall(100000, 2)}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::ELF).punkte, 30);
}

TEST(HeuristikELF, TempOrdner) {
  ELFBau b;
  b.abschnitte = 20;
  b.segmente = {{1, 5, Code(8192)}};
  const std::string elf = b.Baue();
  for (const char* pfad : {"/tmp/x", "/var/tmp/a/b", "/dev/shm/x"}) {
    const wertung w = bewerte(elf, Typ::ELF, "x", pfad);
    EXPECT_EQ(w.punkte, 15) << pfad;
    EXPECT_EQ(w.gruende, Gruende{"Programm in /tmp, /var/tmp oder /dev/shm"});
    EXPECT_EQ(w.name, "ELF.Temp");
  }
  // The ELF check is case-sensitive and exact about the folder: /TMP, /usr/tmp and /tmpx do not
  // count, and neither does a Downloads folder.
  for (const char* pfad : {"/TMP/x", "/home/u/Downloads/x", "/usr/tmp/x", "/usr/bin/x", "", "/tmpx/y"}) {
    EXPECT_EQ(bewerte(elf, Typ::ELF, "x", pfad).punkte, 0) << pfad;
  }
}

TEST(HeuristikELF, UPXNurImBehaltenenAnfang) {
  ELFBau b;
  b.abschnitte = 5;
  b.segmente = {{1, 5, Code(8192)}};
  std::string elf = b.Baue();
  // The marker lies 70,000 bytes past the built file, beyond the 64 KiB kept beginning, so it is
  // not found.
  elf += std::string(70000, '\0') + "UPX!";
  EXPECT_EQ(bewerte(elf, Typ::ELF).punkte, 0);
  // Overwrites the last four bytes of the built file, well inside the kept beginning, so the
  // marker is found.
  elf.replace(elf.size() - 70004, 4, "UPX!");
  EXPECT_EQ(bewerte(elf, Typ::ELF).gruende, Gruende{"UPX-Kennung"});
}

TEST(HeuristikELF, KaputteKoepfe) {
  ELFBau b = gepacktesELF();
  const std::string gut = b.Baue();
  // Program header table out of the file, too small entries, unknown class:
  // nothing at all.
  std::string luege = gut;
  // A program header offset of 2^62, an entry size of 8 and a class byte of 7 each end the
  // analysis with no findings.
  testbau::Setze(luege, b.PhoffFeld(), uint64_t{1} << 62, 8);
  EXPECT_EQ(bewerte(luege, Typ::ELF).punkte, 0);
  luege = gut;
  testbau::Setze16(luege, b.PhentFeld(), 8);
  EXPECT_EQ(bewerte(luege, Typ::ELF).punkte, 0);
  luege = gut;
  luege[4] = 7;
  EXPECT_EQ(bewerte(luege, Typ::ELF).punkte, 0);
  // A section table that lies outside the file is not "no section table".
  luege = gut;
  // A section table 10 bytes before the end with 30 entries cannot be read, but it does not count
  // as absent.
  testbau::Setze(luege, b.ShoffFeld(), gut.size() - 10, 8);
  testbau::Setze16(luege, b.ShnumFeld(), 30);
  EXPECT_EQ(bewerte(luege, Typ::ELF).gruende,
            (Gruende{"hochentropisches ausführbares Segment", "UPX-Kennung"}));
  // Cut inside the header.
  EXPECT_EQ(bewerte(gut.substr(0, 40), Typ::ELF).punkte, 0);
}

TEST(HeuristikELF, GewoehnlichesProgrammDesSystems) {
  // This test program itself: a compiler-built ELF with sections.
  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  DateiLeser ra(fd);
  auto anfang = ra.Lies(0, 65536);
  heuristikEingabe e;
  e.name = "norva_engine_test";
  e.pfad = "/usr/bin/norva_engine_test";
  e.typ = Typ::ELF;
  e.groesse = st.st_size;
  e.ra = &ra;
  // The first 64 KiB become inhalt, as the facade keeps them; the text is empty on a read error.
  std::string inhalt = anfang.ok() ? *anfang : std::string();
  e.inhalt = inhalt;
  auto elf = LiesELF(ra, st.st_size);
  const wertung w = heuristik(e);
  // Closed only after heuristik and LiesELF have finished with the reader on fd.
  close(fd);
  ASSERT_TRUE(elf.ok());
  // Confirms that the image has more than one section, so the zero score is not due to a missing
  // table.
  EXPECT_GT(elf->abschnitte.value_or(0), 1u);
  EXPECT_EQ(w.punkte, 0) << testing::PrintToString(w.gruende);
}

// ------------------------------------------------------------ Mach-O

TEST(HeuristikMachO, PIE) {
  MachOBau b;
  b.abschnitte = {{"__text", "__TEXT", Code(8192)}};
  EXPECT_EQ(bewerte(b.Baue(), Typ::MachO).punkte, 0);
  b.flags &= ~kMachOPIE;
  // Missing PIE matters only for arm64, where it gives 5 points named MachO.Ungewoehnlich.
  EXPECT_EQ(bewerte(b.Baue(), Typ::MachO).punkte, 0);  // x86-64
  b.cpu = kMachOCpuARM64;
  wertung w = bewerte(b.Baue(), Typ::MachO);
  EXPECT_EQ(w.punkte, 5);
  EXPECT_EQ(w.gruende, Gruende{"arm64 ohne PIE"});
  EXPECT_EQ(w.name, "MachO.Ungewoehnlich");
  b.flags |= kMachOPIE;
  EXPECT_EQ(bewerte(b.Baue(), Typ::MachO).punkte, 0);
}

TEST(HeuristikMachO, HochentropischerText) {
  for (bool bit64 : {true, false}) {
    MachOBau b;
    b.bit64 = bit64;
    // A random __text section in __TEXT scores 35.
    b.abschnitte = {{"__text", "__TEXT", Zufall(8192)}};
    wertung w = bewerte(b.Baue(), Typ::MachO);
    EXPECT_EQ(w.punkte, 35) << bit64;
    EXPECT_EQ(w.gruende, Gruende{"hochentropischer Codeabschnitt"});
    EXPECT_EQ(w.name, "MachO.Gepackt");
    // Every such section counts; other names and small ones do not.
    b.abschnitte = {{"__text", "__TEXT", Zufall(8192)}, {"__text", "__ZWEI", Zufall(300 * 1024, 3)},
                    {"__data", "__DATA", Zufall(8192)}, {"__text", "__DREI", Zufall(4096)},
                    {"__textx", "__TEXT", Zufall(8192)}};
    // Both __text sections count, whatever their segment name: 35 + 35 = 70. __data, a 4,096-byte
    // __text and __textx add nothing.
    EXPECT_EQ(bewerte(b.Baue(), Typ::MachO).punkte, 70) << bit64;
  }
}

TEST(HeuristikMachO, UniversalUndKaputt) {
  MachOBau b;
  b.cpu = kMachOCpuARM64;
  b.flags = 0;
  b.abschnitte = {{"__text", "__TEXT", Zufall(8192)}};
  const std::string gut = b.Baue();
  // 35 for the random text plus 5 for arm64 without PIE.
  ASSERT_EQ(bewerte(gut, Typ::MachO).punkte, 40);
  // A universal file around the same thin file adds nothing.
  std::string fett = std::string("\xca\xfe\xba\xbe\x00\x00\x00\x01", 8);
  testbau::Setze(fett, 8, kMachOCpuARM64, 4, true);
  testbau::Setze(fett, 16, 4096, 4, true);
  testbau::Setze(fett, 20, gut.size(), 4, true);
  fett.resize(4096, '\0');
  fett += gut;
  // The universal file scores 0, although the thin file inside it scores 40.
  EXPECT_EQ(bewerte(fett, Typ::MachO).punkte, 0);
  // Lying counts and sizes.
  std::string luege = gut;
  testbau::Setze32(luege, 16, 0xffffffff);  // ncmds
  EXPECT_EQ(bewerte(luege, Typ::MachO).punkte, 0);
  luege = gut;
  testbau::Setze32(luege, 20, 0xfffffff0);  // sizeofcmds
  EXPECT_EQ(bewerte(luege, Typ::MachO).punkte, 0);
  luege = gut;
  testbau::Setze32(luege, 32 + 64, 0x10000000);  // nsects
  EXPECT_EQ(bewerte(luege, Typ::MachO).punkte, 0);
  // Section bytes behind the end give no entropy.
  luege = gut;
  // The first section's offset field (32-byte header + 72-byte segment command + 48) is moved far
  // behind the end. Only the 5 for missing PIE remains.
  testbau::Setze32(luege, 32 + 72 + 48, 0xfffffff0);
  EXPECT_EQ(bewerte(luege, Typ::MachO).punkte, 5);
  // 20 bytes are shorter than a Mach-O header.
  EXPECT_EQ(bewerte(gut.substr(0, 20), Typ::MachO).punkte, 0);
}

// ------------------------------------------------------------ dispatch

TEST(Heuristik, AndereTypenOhneInhaltsanalyse) {
  // A packed PE's bytes under another type are not analysed as PE.
  const std::string pe = gepackterPE().Baue();
  // Only the type decides which analysis runs: the PE bytes typed as Daten, Archiv, Medien, ELF,
  // MachO or Office score nothing.
  for (Typ t : {Typ::Daten, Typ::Archiv, Typ::Medien, Typ::ELF, Typ::MachO, Typ::Office}) {
    EXPECT_EQ(bewerte(pe, t, "a.bin").punkte, 0) << static_cast<int>(t);
  }
  heuristikEingabe ohneLeser;
  ohneLeser.typ = Typ::PE;
  ohneLeser.groesse = 5000;
  // Without a reader the PE analysis adds nothing and does not fail.
  EXPECT_EQ(heuristik(ohneLeser).punkte, 0);
}

// ------------------------------------------------------------ locations

TEST(OrtGefaehrdet, Pfade) {
  struct Fall {
    const char* pfad;
    bool gefaehrdet;
  };
  const std::vector<std::string> xdg = {"/home/marie/Téléchargements", "/srv/ablage/"};
  // The fixed folders match in any ASCII case and with either separator. A handed-in folder
  // matches only for paths below it, with or without a trailing slash; the folder itself,
  // /srv/ablagex, /tmp alone, a relative path and an empty path do not match.
  for (const Fall& f : {Fall{"C:\\Users\\x\\Downloads\\a.exe", true}, Fall{"/home/x/downloads/a", true},
                        Fall{"/home/x/DOWNLOADS/a", true}, Fall{"C:\\Windows\\Temp\\a.exe", true},
                        Fall{"/tmp/a", true}, Fall{"/TMP/a", true}, Fall{"/var/tmp/a", true},
                        Fall{"/dev/shm/a", true}, Fall{"/home/marie/Téléchargements/a", true},
                        Fall{"/home/marie/téléchargements/x/a", true}, Fall{"/srv/ablage/a", true},
                        Fall{"/srv/ablagex/a", false}, Fall{"/home/marie/Téléchargements", false},
                        Fall{"/usr/bin/ls", false}, Fall{"/tmp", false}, Fall{"Downloads/a", false},
                        Fall{"", false}}) {
    EXPECT_EQ(ortGefaehrdet(f.pfad, xdg), f.gefaehrdet) << f.pfad;
  }
}

}  // namespace
}  // namespace norva::engine::heuristik
