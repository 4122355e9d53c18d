/*
 * Scores script, macro, PDF and shortcut content by matching fixed substrings and named patterns,
 * each match adding a weighted finding to the caller's wertung. psKontext decides, from the file's
 * extension or its first MiB, whether hSkript also runs the PowerShell checks. hSkript first
 * strips zero bytes from UTF-16LE text, so that hPowerShell and hSkriptAllgemein match against
 * plain bytes. hMakro, hPDF and hLNK work directly on e.inhalt. Findings are added in a fixed
 * order, so when two weigh the same the earlier one names the score.
 */
#include "agent/engine/heuristik/heuristik_dokument.h"

#include <algorithm>
#include <array>
#include <string>

#include "agent/basis/text.h"
#include "agent/engine/regeln/atomsuche.h"

namespace norva::engine::heuristik {

using regeln::EnthaeltKlein;

namespace {

// One MiB: the PowerShell word search reads this much, the PDF checks four times this, the
// shortcut checks twice this.
constexpr size_t kMiB = 1048576;

// ASCII lower-casing: only A-Z change.
std::string klein(std::string_view s) {
  std::string k(s);
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return k;
}

bool enthaelt(std::string_view s, std::string_view teil) { return s.find(teil) != std::string_view::npos; }

}  // namespace

bool psKontext(std::string_view name, std::string_view inhalt) {
  static constexpr std::array<std::string_view, 10> kEndungen = {
      ".ps1", ".psm1", ".bat", ".cmd", ".hta", ".lnk", ".sct", ".vbs", ".vbe", ".wsf"};
  // Only the last path element counts, so a folder called d.ps1 gives its files no PowerShell
  // context. An element without a dot goes straight to the content check.
  const size_t trenner = name.find_last_of("/\\");
  const std::string_view element = trenner == std::string_view::npos ? name : name.substr(trenner + 1);
  const size_t punkt = element.rfind('.');
  if (punkt != std::string_view::npos) {
    // The extension keeps its dot and is lower-cased, so "A.PS1" gives ".ps1" and matches.
    const std::string endung = klein(element.substr(punkt));
    if (std::find(kEndungen.begin(), kEndungen.end(), endung) != kEndungen.end()) return true;
  }
  // The word may be in any ASCII case but must end within the first 1,048,576 bytes. A word that
  // crosses that limit is not found.
  return EnthaeltKlein(inhalt.substr(0, kMiB), "powershell");
}

void hPowerShell(const Utf8Text& text, wertung& w) {
  // The enum values are bit positions in the mask from Passende and follow the order of the
  // pattern names below, so both lists must change together.
  enum { kEnc, kVersteckt, kCradle, kCradleIEX, kFromB64, kIEX, kB64 };
  static const MusterGruppe gruppe{"rePsEnc", "rePsVersteckt", "reCradle", "reCradleIEX",
                                   "reFromB64", "reIEX", "reB64Block"};
  const uint64_t m = gruppe.Passende(text);
  // Bit i of m is set when pattern i matched.
  auto passt = [m](int i) { return (m >> i) & 1; };
  if (passt(kEnc)) w.finde(45, "PowerShell mit kodiertem Befehl (-enc)", "Skript.PowerShell");
  // A hidden-window switch alone adds nothing: the word powershell must also be in the first MiB
  // of the decoded text.
  if (passt(kVersteckt) && EnthaeltKlein(text.sicht().substr(0, kMiB), "powershell")) {
    w.finde(15, "verstecktes PowerShell-Fenster", "Skript.PowerShell");
  }
  // A cradle that the IEX pattern also shows being executed weighs 60, otherwise 25. The
  // IEX-cradle pattern alone adds nothing.
  if (passt(kCradle)) w.finde(passt(kCradleIEX) ? 60 : 25, "Download-Cradle", "Skript.Download");
  // All three must match; the size of the Base64 block plays no part here.
  if (passt(kFromB64) && passt(kIEX) && passt(kB64)) {
    w.finde(30, "Base64-Dekodierung mit Ausführung", "Skript.Verschleiert");
  }
}

void hSkriptAllgemein(const Utf8Text& text, wertung& w) {
  enum { kB64, kDevTCP, kNcE, kPyRev, kMiner, kMinerName, kWebshell, kWebshell2, kPregE, kCurlSh, kTmpExec };
  static const MusterGruppe gruppe{"reB64Block", "reDevTCP",   "reNcE",       "rePyRev",
                                   "reMiner",    "reMinerName", "reWebshell",  "reWebshell2",
                                   "rePregE",    "reCurlSh",   "reTmpExec"};
  const uint64_t m = gruppe.Passende(text);
  auto passt = [m](int i) { return (m >> i) & 1; };
  // The mask only says that a block exists. Zaehle then fills b64 with the total that the
  // thresholds test. In the tests, three 400-character lines (1,200) weigh 15 and thirteen lines
  // (5,200) weigh 25.
  if (passt(kB64)) {
    int64_t b64 = 0;
    Zaehle(Muster("reB64Block"), text, 50, &b64);
    if (b64 > 5000) {
      w.finde(25, "große Base64-Blöcke", "Skript.Verschleiert");
    } else if (b64 > 1000) {
      w.finde(15, "Base64-Block", "Skript.Verschleiert");
    }
  }
  if (passt(kDevTCP)) {
    // /dev/tcp together with an interactive shell (reShellI) weighs 70, otherwise 40.
    w.finde(Passt(Muster("reShellI"), text) ? 70 : 40, "Shell über /dev/tcp", "Skript.ReverseShell");
  }
  if (passt(kNcE)) w.finde(65, "netcat mit -e Shell", "Skript.ReverseShell");
  if (passt(kPyRev)) w.finde(60, "Python-Socket mit Shell", "Skript.ReverseShell");
  // A stratum+tcp URL and a miner name are separate findings, so xmrig with stratum+tcp scores 60
  // + 30 = 90.
  if (passt(kMiner)) w.finde(60, "Mining-Protokoll stratum+tcp", "Miner");
  if (passt(kMinerName)) w.finde(30, "Kennzeichen eines Kryptominers", "Miner");
  if (passt(kWebshell)) w.finde(65, "PHP eval mit Dekodierung bzw. Eingabe", "Webshell");
  if (passt(kWebshell2)) w.finde(65, "Systembefehl aus Anfrageparametern", "Webshell");
  if (passt(kPregE)) w.finde(35, "preg_replace mit /e", "Webshell");
  if (passt(kCurlSh)) w.finde(20, "Download direkt in die Shell", "Skript.Download");
  if (passt(kTmpExec)) w.finde(20, "macht Datei in Temp-Ordner ausführbar", "Skript.Temp");
}

void hSkript(const heuristikEingabe& e, bool powershell, wertung& w) {
  const std::string_view inhalt = e.inhalt;
  // Empty content adds nothing, not even PowerShell findings.
  if (inhalt.empty()) return;
  std::string ohneNull;
  std::string_view roh = inhalt;
  // Only a leading FF FE marks UTF-16LE. Dropping every zero byte turns ASCII-range text into one
  // byte per character, and the FF FE bytes stay at the front. Text without the mark is used as it
  // is, with no copy.
  if (inhalt.size() >= 2 && static_cast<unsigned char>(inhalt[0]) == 0xFF &&
      static_cast<unsigned char>(inhalt[1]) == 0xFE) {
    ohneNull.reserve(inhalt.size());
    for (char c : inhalt) {
      if (c != '\0') ohneNull.push_back(c);
    }
    roh = ohneNull;
  }
  const Utf8Text text(roh);
  if (powershell) hPowerShell(text, w);
  hSkriptAllgemein(text, w);
}

void hMakro(const heuristikEingabe& e, wertung& w) {
  // Every document that reaches here scores 10 for having macros, before any pattern is checked.
  w.finde(10, "Office-Dokument mit Makro", "Makro");
  const Utf8Text text(e.inhalt);
  const bool a = Passt(Muster("reMakroAuto"), text);
  const bool s = Passt(Muster("reMakroShell"), text);
  const bool l = Passt(Muster("reMakroLaden"), text);
  if (a) w.finde(20, "Makro startet automatisch", "Makro.Auto");
  if (s) w.finde(30, "Makro führt Befehle aus", "Makro.Shell");
  if (l) w.finde(30, "Makro lädt aus dem Netz", "Makro.Download");
  // The three together add 10 more: 10 + 20 + 30 + 30 + 10 = 100. The score is named Makro.Shell,
  // because the later 30 is not higher than the first.
  if (a && s && l) w.finde(10, "Auto-Start + Befehl + Download", "Makro.Download");
  // At least 201 reChr matches are needed; the tests show that 200 give nothing.
  if (Zaehle(Muster("reChr"), text, 201) >= 201) {
    w.finde(10, "stark verschleierter Makrotext", "Makro.Verschleiert");
  }
}

void hPDF(const heuristikEingabe& e, wertung& w) {
  // The search is a case-sensitive plain substring search over the first 4 MiB, so /javascript or
  // /launch does not count.
  const std::string_view t = e.inhalt.substr(0, 4 * kMiB);
  const bool js = enthaelt(t, "/JavaScript") || enthaelt(t, "/JS");
  const bool oeffnen = enthaelt(t, "/OpenAction") || enthaelt(t, "/AA");
  if (js) {
    w.finde(20, "PDF mit JavaScript", "PDF.JavaScript");
    // An opening action (/OpenAction or /AA) counts only together with JavaScript, giving 20 + 25
    // = 45.
    if (oeffnen) w.finde(25, "JavaScript startet beim Öffnen", "PDF.JavaScript");
  }
  if (enthaelt(t, "/Launch")) {
    // /Launch weighs 40, or 60 in total when an embedded file is present too.
    w.finde(40, "PDF startet Programme (/Launch)", "PDF.Launch");
    if (enthaelt(t, "/EmbeddedFile")) w.finde(20, "eingebettete Datei mit /Launch", "PDF.Launch");
  }
}

void hLNK(const heuristikEingabe& e, wertung& w) {
  static constexpr std::array<std::string_view, 10> kInterpreter = {
      "powershell", "cmd.exe", "mshta",    "wscript",  "cscript",
      "rundll32",   "regsvr32", "certutil", "bitsadmin", "conhost"};
  const std::string_view roh = e.inhalt.substr(0, 2 * kMiB);
  std::string t;
  t.reserve(roh.size());
  // Zero bytes are dropped and ASCII is lower-cased, so the UTF-16LE text "PowerShell.exe -Enc"
  // matches "powershell" and " -enc".
  for (char c : roh) {
    if (c == '\0') continue;
    t.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Without one of the listed interpreters the shortcut adds nothing, even when it holds a URL.
  if (std::none_of(kInterpreter.begin(), kInterpreter.end(), [&](std::string_view n) { return enthaelt(t, n); })) {
    return;
  }
  // Each shortcut gets exactly one finding, taken in this order: URL (65), encoded command (65),
  // hidden window or /c (35), otherwise 15.
  if (enthaelt(t, "http://") || enthaelt(t, "https://")) {
    w.finde(65, "Verknüpfung startet Interpreter mit Download", "LNK.Befehl");
  } else if (enthaelt(t, " -enc") || enthaelt(t, " -e ") || enthaelt(t, "frombase64")) {
    w.finde(65, "Verknüpfung startet kodierten Befehl", "LNK.Befehl");
  } else if (enthaelt(t, "hidden") || enthaelt(t, "/c ")) {
    w.finde(35, "Verknüpfung startet versteckten Interpreter", "LNK.Befehl");
  } else {
    w.finde(15, "Verknüpfung startet einen Interpreter", "LNK.Befehl");
  }
}

}  // namespace norva::engine::heuristik
