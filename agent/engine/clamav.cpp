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

constexpr int64_t kDaemonHoechstens = 26214400;  // 25 MiB, the daemon's stream limit
constexpr std::chrono::milliseconds kVersionFrist{10000};
constexpr std::chrono::milliseconds kClamdscanFrist{60000};
constexpr std::chrono::milliseconds kClamscanFrist{180000};

std::string_view ohneEnde(std::string_view s, std::string_view ende) {
  if (basis::EndetMit(s, ende)) s.remove_suffix(ende.size());
  return s;
}

}  // namespace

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
    size_t pos = zeile.rfind(": ");
    if (pos == std::string::npos) continue;
    std::string_view rest = basis::Trimme(std::string_view(zeile).substr(pos + 2));
    return std::string(basis::Trimme(ohneEnde(rest, "FOUND")));
  }
  return "ClamAV.Treffer";
}

// ---- /proc/net/tcp ----------------------------------------------------------

namespace {

std::optional<uint32_t> hex32(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

// "0100007F:0CEE": the address is printed as the 32-bit words of the
// network-order bytes read in the machine's byte order, the port as a number.
bool adresseLesen(std::string_view feld, bool v6, uint8_t (&ziel)[16], uint16_t& port) {
  size_t doppel = feld.find(':');
  if (doppel == std::string_view::npos) return false;
  std::string_view adr = feld.substr(0, doppel);
  auto p = hex32(feld.substr(doppel + 1));
  if (!p || *p > 0xFFFF) return false;
  port = static_cast<uint16_t>(*p);
  std::memset(ziel, 0, sizeof ziel);
  if (!v6) {
    if (adr.size() != 8) return false;
    auto w = hex32(adr);
    if (!w) return false;
    ziel[10] = ziel[11] = 0xFF;
    std::memcpy(ziel + 12, &*w, 4);
    return true;
  }
  if (adr.size() != 32) return false;
  for (int i = 0; i < 4; ++i) {
    auto w = hex32(adr.substr(static_cast<size_t>(i) * 8, 8));
    if (!w) return false;
    std::memcpy(ziel + i * 4, &*w, 4);
  }
  return true;
}

std::vector<std::string_view> felder(std::string_view zeile) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < zeile.size()) {
    while (i < zeile.size() && (zeile[i] == ' ' || zeile[i] == '\t')) ++i;
    size_t a = i;
    while (i < zeile.size() && zeile[i] != ' ' && zeile[i] != '\t') ++i;
    if (i > a) f.push_back(zeile.substr(a, i - a));
  }
  return f;
}

bool istLoopback4(const uint8_t (&a)[16]) {
  static const uint8_t l[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  return std::memcmp(a, l, 16) == 0;
}
bool istWildcard(const uint8_t (&a)[16]) {
  static const uint8_t w4[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  static const uint8_t w6[16] = {};
  return std::memcmp(a, w4, 16) == 0 || std::memcmp(a, w6, 16) == 0;
}

}  // namespace

std::vector<TcpEintrag> ParseTcpTabelle(std::string_view text, bool v6) {
  std::vector<TcpEintrag> out;
  for (const std::string& zeile : basis::Teile(text, '\n')) {
    auto f = felder(zeile);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    TcpEintrag e;
    if (!adresseLesen(f[1], v6, e.lokal, e.lokalPort)) continue;
    if (!adresseLesen(f[2], v6, e.fern, e.fernPort)) continue;
    auto st = hex32(f[3]);
    auto uid = basis::ParseInt(f[7]);
    auto inode = basis::ParseInt(f[9]);
    if (!st || !uid || *uid < 0 || *uid > 0xFFFFFFFFLL || !inode || *inode < 0) continue;
    e.zustand = static_cast<int>(*st);
    e.uid = static_cast<uint32_t>(*uid);
    e.inode = static_cast<uint64_t>(*inode);
    out.push_back(e);
  }
  return out;
}

bool LauscherVertraut(const std::vector<TcpEintrag>& eintraege, uint16_t port,
                      std::optional<uint16_t> eigenerPort, const std::vector<uint32_t>& vertraut) {
  auto istVertraut = [&](uint32_t uid) {
    for (uint32_t v : vertraut) {
      if (v == uid) return true;
    }
    return false;
  };
  bool lauscher = false;
  for (const TcpEintrag& e : eintraege) {
    if (e.lokalPort != port) continue;
    if (e.zustand == 0x0A) {
      if (!istLoopback4(e.lokal) && !istWildcard(e.lokal)) continue;
      if (!istVertraut(e.uid)) return false;
      lauscher = true;
    } else if (eigenerPort && e.fernPort == *eigenerPort && istLoopback4(e.lokal) &&
               istLoopback4(e.fern) && e.inode != 0) {
      // The daemon's end of our connection, once accepted.
      if (!istVertraut(e.uid)) return false;
    }
  }
  return lauscher;
}

// ---- The bridge -------------------------------------------------------------

ClamAVBruecke::ClamAVBruecke(ClamAVEinstellungen e, bool daemon, std::string clamdscan,
                             std::string clamscan)
    : e_(std::move(e)), clamdscan_(std::move(clamdscan)), clamscan_(std::move(clamscan)) {
  if (!e_.laeufer) e_.laeufer = LaufeBefehl;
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
  if (!clamdscan_.empty()) {
    prog = clamdscan_;
    frist = kClamdscanFrist;
  } else if (!clamscan_.empty() && kommandozeileErlaubt) {
    prog = clamscan_;
    frist = kClamscanFrist;
  } else {
    return antwort;
  }
  LaufAusgabe a = e_.laeufer(ctx, frist, prog, {"--no-summary", "--infected", "--", pfad});
  if (a.fehler) {
    antwort.fehler = a.fehler;
  } else if (a.code == 1) {
    antwort.name = NameAusAusgabe(a.ausgabe);
  }
  return antwort;
}

std::shared_ptr<ClamAVBruecke> FindeClamAV(ClamAVEinstellungen e) {
  bool daemon = ClamdErreichbar(e.port, e.findeFrist, e.vertraut);
  std::string clamdscan = SucheProgramm("clamdscan", e.suchpfad, e.ordner);
  std::string clamscan = SucheProgramm("clamscan", e.suchpfad, e.ordner);
  if (!daemon && clamdscan.empty() && clamscan.empty()) return nullptr;
  auto b = std::make_shared<ClamAVBruecke>(std::move(e), daemon, std::move(clamdscan),
                                           std::move(clamscan));
  b->version_ = b->version();
  return b;
}

std::shared_ptr<ClamAV> FindeClamAV() { return FindeClamAV(ClamAVEinstellungen{}); }

}  // namespace norva::engine
