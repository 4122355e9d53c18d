// The bridge's logic: finding, version text, file checks and the reading of
// answers and tables. Sockets, processes and files are in clamav_*_linux.cpp.
#include "agent/engine/clamav.h"

#include <re2/re2.h>

#include <cstring>
#include <utility>

#include "agent/basis/text.h"

namespace norva::engine {

const basis::Fehler ErrKeinClamAV = basis::Fehler::Neu("kein ClamAV");
const basis::Fehler ErrClamdNichtVertraut =
    basis::Fehler::Neu("clamd: der lauschende Socket gehört keinem vertrauten Konto");
const basis::Fehler ErrClamdAntwortZuLang = basis::Fehler::Neu("clamd: Antwort länger als 4 KiB");

namespace {

// Larger files go to the command-line programs instead of the daemon.
constexpr int64_t kDaemonHoechstens = 26214400;  // 25 MiB, the daemon's stream limit
// Time limits for the version query, a clamdscan run and a clamscan run.
constexpr std::chrono::milliseconds kVersionFrist{10000};
constexpr std::chrono::milliseconds kClamdscanFrist{60000};
constexpr std::chrono::milliseconds kClamscanFrist{180000};

// The suffix is cut only when present. Otherwise s is returned unchanged.
std::string_view ohneEnde(std::string_view s, std::string_view ende) {
  if (basis::EndetMit(s, ende)) s.remove_suffix(ende.size());
  return s;
}

}  // namespace

// "ClamAV 1.0.3/26543/Mon" matches with programm "1.0.3" and db "26543", giving "1.0.3/26543". The
// outer optional group is skipped through nullptr. Empty or unmatched text gives "vorhanden".
std::string VersionAusText(std::string_view text) {
  static const RE2 muster("ClamAV ([0-9.]+)(/([0-9]+))?");
  std::string programm, db;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), muster, &programm, nullptr,
                         &db)) {
    return "vorhanden";
  }
  if (!db.empty()) return programm + "/" + db;
  return programm;
}

// "stream: X FOUND" loses its 7-byte prefix and the FOUND suffix, and is trimmed to "X". Any
// answer not ending in FOUND counts as clean and gives an empty name.
std::string NameAusDaemonAntwort(std::string_view a) {
  if (a.size() < 5 || !basis::EndetMit(a, "FOUND")) return {};
  if (a.size() > 6 && basis::BeginntMit(a, "stream:")) a.remove_prefix(7);
  a.remove_suffix(5);
  return std::string(basis::Trimme(a));
}

std::string NameAusAusgabe(std::string_view ausgabe) {
  for (const std::string& zeile : basis::Teile(ausgabe, '\n')) {
    std::string_view t = basis::Trimme(zeile);
    if (t.size() < 5 || !basis::EndetMit(t, "FOUND")) continue;
    // The name follows the last ": " in the line, so a path that itself contains ": " does not cut
    // it short. "/f: X FOUND" gives "X".
    size_t pos = zeile.rfind(": ");
    if (pos == std::string::npos) continue;
    std::string_view rest = basis::Trimme(std::string_view(zeile).substr(pos + 2));
    return std::string(basis::Trimme(ohneEnde(rest, "FOUND")));
  }
  // This fallback is used when no line carries a name. Pruefe calls this only after exit code 1.
  return "ClamAV.Treffer";
}

// ---- The bridge -------------------------------------------------------------

ClamAVBruecke::ClamAVBruecke(ClamAVEinstellungen e, bool daemon, std::string clamdscan,
                             std::string clamscan)
    : e_(std::move(e)), clamdscan_(std::move(clamdscan)), clamscan_(std::move(clamscan)) {
  if (!e_.laeufer) e_.laeufer = LaufeBefehl;
  // An empty netz_ means no daemon for every later call.
  if (daemon) {
    netz_ = "tcp";
    adresse_ = "127.0.0.1:" + std::to_string(e_.port);
  }
}

basis::Resultat<std::string> ClamAVBruecke::befehl(const basis::Kontext& ctx, std::string_view wort,
                                                   const Inhaltsleser* inhalt) const {
  if (netz_.empty()) return ErrKeinClamAV;
  return ClamdAustausch(ctx, e_, wort, inhalt);
}

std::string ClamAVBruecke::version() const {
  std::string text;
  // The daemon answer comes first. A failed or empty answer falls through to the programs, with
  // clamdscan preferred.
  if (!netz_.empty()) {
    auto r = befehl(basis::Kontext::Hintergrund(), "VERSION", nullptr);
    if (r.ok()) text = std::move(*r);
  }
  if (text.empty()) {
    const std::string& prog = !clamdscan_.empty() ? clamdscan_ : clamscan_;
    if (!prog.empty()) {
      LaufAusgabe a = e_.laeufer(basis::Kontext::Hintergrund(), kVersionFrist, prog, {"--version"});
      text = std::string(basis::Trimme(a.ausgabe));
    }
  }
  return VersionAusText(text);
}

ClamAVAntwort ClamAVBruecke::Pruefe(const basis::Kontext& ctx, const std::string& pfad,
                                    int64_t groesse, bool kommandozeileErlaubt) {
  ClamAVAntwort antwort;
  if (netz_.empty() && clamdscan_.empty() && clamscan_.empty()) {
    antwort.fehler = ErrKeinClamAV;
    return antwort;
  }
  // A daemon error is returned as it is, with no retry on the command line.
  if (!netz_.empty() && groesse <= kDaemonHoechstens) {
    auto r = ClamdPruefeDatei(ctx, e_, pfad);
    if (!r.ok()) {
      antwort.fehler = r.fehler();
    } else {
      antwort.name = NameAusDaemonAntwort(*r);
    }
    return antwort;
  }

  std::string prog;
  std::chrono::milliseconds frist{};
  // When neither program may run, the answer carries neither a name nor an error.
  if (!clamdscan_.empty()) {
    prog = clamdscan_;
    frist = kClamdscanFrist;
  } else if (!clamscan_.empty() && kommandozeileErlaubt) {
    prog = clamscan_;
    frist = kClamscanFrist;
  } else {
    return antwort;
  }
  // "--" keeps a path that begins with a dash from being read as an option.
  LaufAusgabe a = e_.laeufer(ctx, frist, prog, {"--no-summary", "--infected", "--", pfad});
  if (a.fehler) {
    antwort.fehler = a.fehler;
  } else if (a.code == 1) {
    antwort.name = NameAusAusgabe(a.ausgabe);
  }
  return antwort;
}

std::shared_ptr<ClamAVBruecke> FindeClamAV(ClamAVEinstellungen e) {
  // The daemon and both programs are probed independently. The handle exists only if at least one
  // is found.
  bool daemon = ClamdErreichbar(e.port, e.findeFrist, e.vertraut);
  std::string clamdscan = SucheProgramm("clamdscan", e.suchpfad, e.ordner);
  std::string clamscan = SucheProgramm("clamscan", e.suchpfad, e.ordner);
  if (!daemon && clamdscan.empty() && clamscan.empty()) return nullptr;
  auto b = std::make_shared<ClamAVBruecke>(std::move(e), daemon, std::move(clamdscan),
                                           std::move(clamscan));
  // The version is read once, through the new bridge's own daemon call and runner, and Version
  // returns it from then on.
  b->version_ = b->version();
  return b;
}

std::shared_ptr<ClamAV> FindeClamAV() { return FindeClamAV(ClamAVEinstellungen{}); }

}  // namespace norva::engine
