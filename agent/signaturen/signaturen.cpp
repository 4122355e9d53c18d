/*
 * Loads signature versions for the scanner. Laden reads the pointer file and calls ladeVersion,
 * which checks the manifest's signature, then the size and digest of each accepted data file, and
 * only then builds an engine::Satz. That set always keeps the built-in hashes and rules alongside
 * the version's own. Any failure in Laden falls back to setzeNurEingebettet, so a set exists after
 * every Laden call. Each load replaces satz_ and stand_ together under one lock of mu_.
 */
#include "agent/signaturen/signaturen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"
#include "agent/basis/format.h"
#include "agent/basis/text.h"
#include "agent/signaturen/eingebettet/eingebettet.h"

namespace norva::signaturen {

using basis::Fehler;

// Linear scan with exact comparison, so "Hashes.bin" gives -1. ladeVersion uses -1 to skip a
// manifest entry, and the positive value as a read limit.
int64_t GroessteGroesse(std::string_view name) {
  for (const auto& a : kAkzeptiert) {
    if (name == a.name) return a.groesse;
  }
  return -1;
}

basis::Json Stand::AlsJson() const {
  basis::Json j = basis::Json::object();
  j["version"] = Version;
  j["stand"] = Stand_;
  j["hashes"] = Hashes;
  j["regeln"] = Regeln;
  j["domains"] = Domains;
  return j;
}

// Example: ".", ".." and "..." fail through nurPunkte, so a name can never denote the store folder
// or its parent. "a." passes because one character is not a dot. ".neu-x" passes the character
// test but is refused by the prefix check.
bool GueltigeVersion(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  bool nurPunkte = true;
  for (char c : v) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
    if (c != '.') nurPunkte = false;
  }
  return !nurPunkte && !basis::BeginntMit(v, ".neu-");
}

// Hex entries that do not decode to exactly 32 bytes are skipped rather than failing. If the
// database cannot be built the result is nullptr, which both callers still push into Satz::Hashes.
std::shared_ptr<engine::HashDB> eingebetteteHashes() {
  std::vector<basis::Digest> d;
  for (const auto& [hex, name] : eingebettet::Hashes()) {
    auto roh = basis::AusHex(hex);
    if (!roh || roh->size() != 32) continue;
    basis::Digest x{};
    std::copy(roh->begin(), roh->end(), x.begin());
    d.push_back(x);
  }
  auto db = engine::NeueHashDB(engine::BaueHashDatei(std::move(d)));
  return db.ok() ? *db : nullptr;
}

// Uses the same 32-byte filter as eingebetteteHashes, so names exist only for digests that went
// into the database. A digest listed twice keeps the later name.
std::map<basis::Digest, std::string, engine::DigestVergleich> hashNamen() {
  std::map<basis::Digest, std::string, engine::DigestVergleich> m;
  for (const auto& [hex, name] : eingebettet::Hashes()) {
    auto roh = basis::AusHex(hex);
    if (!roh || roh->size() != 32) continue;
    basis::Digest x{};
    std::copy(roh->begin(), roh->end(), x.begin());
    m[x] = name;
  }
  return m;
}

// A parse failure of the built-in rule text yields an empty list, not an error.
std::vector<engine::regeln::Regel> eingebetteteRegeln() {
  auto r = engine::regeln::LadeRegelJSON(eingebettet::Regeln());
  if (!r.ok()) return {};
  return std::move(r).wert();
}

DomainZahl ZaehleDomains(const std::string& pfad) {
  DomainZahl z;
  basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    z.fehler = basis::SystemFehler("öffnen " + pfad, errno);
    return z;
  }
  // A line may hold at most kZeile bytes. The 65537th byte of one line stops counting with an
  // error, and the count made so far is kept, so a short first line still counts 1.
  constexpr size_t kZeile = 65536;
  std::string zeile;
  char puffer[65536];
  auto zaehle = [&](std::string_view l) {
    // A trailing CR is dropped before trimming, so CR LF files count the same as LF ones.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    l = basis::Trimme(l);
    if (!l.empty() && l[0] != '#') ++z.anzahl;
  };
  for (;;) {
    ssize_t n = ::read(fd.get(), puffer, sizeof puffer);
    if (n < 0) {
      // An interrupted read is retried instead of failing.
      if (errno == EINTR) continue;
      z.fehler = basis::SystemFehler("lesen " + pfad, errno);
      return z;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (puffer[i] == '\n') {
        zaehle(zeile);
        zeile.clear();
      } else {
        zeile.push_back(puffer[i]);
        if (zeile.size() > kZeile) {
          z.fehler = Fehler::Neu(pfad + ": Zeile zu lang");
          return z;
        }
      }
    }
  }
  // A last line without a newline still counts.
  if (!zeile.empty()) zaehle(zeile);
  return z;
}

basis::Status PruefeDatendatei(const std::string& pfad, const signatur::Datei& d) {
  // O_NOFOLLOW makes the open fail when the data file is a symbolic link, so a link to a file
  // outside the version folder is refused.
  basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return basis::SystemFehler("öffnen " + pfad, errno);
  basis::Sha256Rechner rechner;
  std::vector<char> puffer(1u << 20);
  int64_t gelesen = 0;
  for (;;) {
    // rest counts down to one byte past the signed size. Example: with Groesse 10, up to 11 bytes
    // are requested. A file of 11 or more bytes gives gelesen 11 and fails the size check, while a
    // 6-byte file stops at end of file with gelesen 6.
    const int64_t rest = d.Groesse + 1 - gelesen;
    if (rest <= 0) break;
    const size_t will = static_cast<size_t>(std::min<int64_t>(rest, static_cast<int64_t>(puffer.size())));
    const ssize_t n = ::read(fd.get(), puffer.data(), will);
    if (n < 0) {
      if (errno == EINTR) continue;
      return basis::SystemFehler("lesen " + pfad, errno);
    }
    if (n == 0) break;
    rechner.Dazu(puffer.data(), static_cast<size_t>(n));
    gelesen += n;
  }
  if (gelesen != d.Groesse) {
    return Fehler::Umhuellt(
        basis::Format("%s: Größe weicht vom signierten Manifest ab (%d Bytes signiert)", d.Name, d.Groesse),
        ErrDatendateiVeraendert);
  }
  const basis::Digest ist = rechner.Fertig();
  // Both sides are lower-cased, so a manifest digest written in capitals still matches.
  if (basis::Klein(basis::Hex(ist.data(), ist.size())) != basis::Klein(d.SHA256)) {
    return Fehler::Umhuellt(d.Name + ": SHA-256 weicht vom signierten Manifest ab", ErrDatendateiVeraendert);
  }
  return {};
}

basis::Status Manager::Laden() {
  std::string zeiger;
  // A missing or unreadable pointer file leaves zeiger empty, which means built-in only and
  // success. Trimming lets the file end in a newline or CR LF.
  if (auto t = basis::LiesDatei(zeigerPfad(), 4096); t.ok()) zeiger = std::string(basis::Trimme(*t));
  if (zeiger.empty()) {
    setzeNurEingebettet();
    return {};
  }
  // The name is checked before it becomes part of a path, so a pointer such as "../v1" is refused.
  basis::Status s = GueltigeVersion(zeiger)
                        ? ladeVersion(zeiger)
                        : basis::Status(Fehler::Neu("ungültiger Versionsname in der Zeigerdatei"));
  if (s.ok()) return {};
  // The fallback runs before returning so that Satz() is usable. The cause is passed as the
  // wrapped error so callers can still test it with Ist.
  setzeNurEingebettet();
  return Fehler::Umhuellt(basis::Format("gespeicherter Signaturstand %s: %w", zeiger, s.fehler()), s.fehler());
}

Stand Manager::Stand() const {
  std::lock_guard l(mu_);
  return stand_;
}

std::shared_ptr<const engine::Satz> Manager::Satz() const {
  std::lock_guard l(mu_);
  return satz_;
}

// Every early return happens before the final swap, so a failure changes nothing. The name is
// checked again because this method is public. The signature is verified before any data file is
// opened.
basis::Status Manager::ladeVersion(const std::string& v) {
  if (!GueltigeVersion(v)) return Fehler::Neu("ungültige Version");
  const std::string ordner = dir_ + "/" + v;
  auto text = basis::LiesDatei(ordner + "/manifest.json", 16u << 20);
  if (!text.ok()) return text.fehler();
  auto m = signatur::ParseManifest(*text);
  if (!m.ok()) return m.fehler();
  if (auto s = signatur::Pruefe(pub_, signatur::SignaturenNachricht(*m), m->Signatur); !s) return s;

  auto satz = std::make_shared<engine::Satz>();
  satz->Version = m->Version;
  satz->Hashes.push_back(eingebetteteHashes());
  satz->Namen = hashNamen();
  signaturen::Stand st;
  st.Version = m->Version;
  st.Stand_ = m->Erstellt;
  // Starts as the built-in count. When hashes.bin is listed it becomes database plus built-in,
  // e.g. 1000 listed plus 1 built-in gives 1001.
  st.Hashes = static_cast<int64_t>(eingebettet::Hashes().size());
  // Built-in rules come first; the version's rule list is appended, and Kompiliere merges them.
  std::vector<std::vector<engine::regeln::Regel>> listen{eingebetteteRegeln()};

  for (const signatur::Datei& d : m->Dateien) {
    const std::string pfad = ordner + "/" + d.Name;
    // Names not in kAkzeptiert are skipped, neither verified nor opened.
    if (GroessteGroesse(d.Name) < 0) continue;
    // Size and digest are checked before the file is opened for parsing; a listed but missing file
    // fails here.
    if (auto s = PruefeDatendatei(pfad, d); !s.ok()) return s;
    if (d.Name == "hashes.bin") {
      auto db = engine::OeffneHashDB(pfad);
      if (!db.ok()) return db.fehler();
      st.Hashes = static_cast<int64_t>((*db)->Anzahl()) + static_cast<int64_t>(eingebettet::Hashes().size());
      satz->Hashes.push_back(std::move(db).wert());
    } else if (d.Name == "domains.txt") {
      DomainZahl z = ZaehleDomains(pfad);
      if (z.fehler) return *z.fehler;
      st.Domains = z.anzahl;
      // Only the count and path are kept; the list itself is not loaded here.
      st.Domainpfad = pfad;
    } else if (d.Name == "regeln.json") {
      // The read limit is the accepted maximum for regeln.json.
      auto r = basis::LiesDatei(pfad, static_cast<size_t>(GroessteGroesse("regeln.json")));
      if (!r.ok()) return r.fehler();
      auto regeln = engine::regeln::LadeRegelJSON(*r);
      if (!regeln.ok()) return regeln.fehler();
      listen.push_back(std::move(regeln).wert());
    }
  }
  satz->Regeln = engine::regeln::Kompiliere(listen);
  st.Regeln = static_cast<int64_t>(satz->Regeln->Anzahl());
  satz->Domains = st.Domains;

  // Only now are satz_ and stand_ replaced, both under the same lock.
  std::lock_guard l(mu_);
  satz_ = std::move(satz);
  stand_ = std::move(st);
  return {};
}

void Manager::setzeNurEingebettet() {
  // Compiled before the lock is taken, so the lock covers only building and swapping the set.
  auto regeln = engine::regeln::Kompiliere({eingebetteteRegeln()});
  std::lock_guard l(mu_);
  auto satz = std::make_shared<engine::Satz>();
  satz->Version = "eingebettet";
  satz->Hashes.push_back(eingebetteteHashes());
  satz->Namen = hashNamen();
  satz->Regeln = regeln;
  signaturen::Stand st;
  st.Version = "eingebettet";
  st.Hashes = static_cast<int64_t>(eingebettet::Hashes().size());
  st.Regeln = static_cast<int64_t>(regeln->Anzahl());
  satz_ = std::move(satz);
  stand_ = std::move(st);
}

}  // namespace norva::signaturen
