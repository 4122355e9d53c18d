/*
 * Builds one signed signature version from a source folder. An optional hashes.txt becomes a
 * binary hash file, every *.json rule file is validated and merged into one regeln.json, and an
 * optional domains.txt is copied. The parts are listed with their SHA-256 and size in a manifest,
 * which is signed with the given private key. Everything is written into a hidden staging folder,
 * which is then renamed to the version folder, replacing any earlier one. The aktuell file is
 * written only after that rename succeeds.
 */
#include "agent/signaturen/paket.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/basis/json.h"
#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/engine/hashdb.h"
#include "agent/engine/regeln/regeln.h"
#include "agent/signatur/signatur.h"
#include "agent/signaturen/signaturen.h"

namespace norva::signaturen {

using basis::Fehler;

namespace {

// Returns names ending in .json, sorted so that rules merge in the same order whatever order the
// directory lists them in. A folder that cannot be opened gives an empty list.
std::vector<std::string> jsonDateien(const std::string& ordner) {
  std::vector<std::string> namen;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(ordner.c_str()), ::closedir);
  if (!d) return namen;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string n = e->d_name;
    if (basis::EndetMit(n, ".json")) namen.push_back(n);
  }
  std::sort(namen.begin(), namen.end());
  return namen;
}

// Each line that is not blank and does not start with # must be exactly 64 hex digits after
// trimming, and the error names the 1-based line. Digests keep file order and go to BaueHashDatei,
// whose output becomes hashes.bin.
basis::Resultat<std::string> hashBild(const std::string& text) {
  std::vector<basis::Digest> digests;
  int nr = 0;
  for (const std::string& zeile : basis::Teile(text, '\n')) {
    ++nr;
    std::string_view z = basis::Trimme(zeile);
    if (z.empty() || z[0] == '#') continue;
    auto roh = basis::AusHex(z.substr(0, 64));
    if (z.size() != 64 || !roh) return Fehler::Neu("hashes.txt Zeile " + std::to_string(nr) + ": kein SHA-256");
    basis::Digest d{};
    std::copy(roh->begin(), roh->end(), d.begin());
    digests.push_back(d);
  }
  return engine::BaueHashDatei(std::move(digests));
}

// Removes a file or a folder with everything in it, without following links.
void loescheBaum(const std::string& pfad) {
  // lstat reports a link as a link, so links are unlinked rather than followed. A path that does
  // not exist is ignored, and failures of unlink and rmdir are not reported.
  struct stat st{};
  if (::lstat(pfad.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(pfad.c_str());
    return;
  }
  std::vector<std::string> namen;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(pfad.c_str()), ::closedir);
    while (d) {
      struct dirent* e = ::readdir(d.get());
      if (!e) break;
      std::string n = e->d_name;
      if (n != "." && n != "..") namen.push_back(n);
    }
  }
  // Names are gathered and the folder handle closed before recursing, so no entry is deleted while
  // readdir is still walking the same folder.
  for (const auto& n : namen) loescheBaum(pfad + "/" + n);
  ::rmdir(pfad.c_str());
}

}  // namespace

basis::Status BaueVersion(const VersionAuftrag& a) {
  // The version string is checked before anything is read or written, because it becomes part of
  // folder names.
  if (!GueltigeVersion(a.version)) return Fehler::Neu("ungültige Version: " + a.version);

  struct Teil {
    std::string name, inhalt;
  };
  std::vector<Teil> teile;

  // A missing hashes.txt just leaves out hashes.bin. Any other read error, or a bad line, aborts
  // the build.
  if (auto h = basis::LiesDatei(a.quelle + "/hashes.txt"); h.ok()) {
    auto bild = hashBild(*h);
    if (!bild.ok()) return bild.fehler();
    teile.push_back({"hashes.bin", std::move(bild).wert()});
  } else if (!h.fehler().Ist(basis::ErrNichtVorhanden)) {
    return h.fehler();
  }

  basis::Json regeln = basis::Json::array();
  for (const std::string& n : jsonDateien(a.quelle)) {
    // Each rule file is read under the size cap for regeln.json and must pass the rule loader
    // before its regeln array is appended. Errors carry the file name.
    auto t = basis::LiesDatei(a.quelle + "/" + n, static_cast<size_t>(GroessteGroesse("regeln.json")));
    if (!t.ok()) return t.fehler();
    if (auto pruef = engine::regeln::LadeRegelJSON(*t); !pruef.ok()) return Fehler::Mit(n, pruef.fehler());
    auto j = basis::ParseJson(*t);
    if (!j.ok()) return Fehler::Mit(n, j.fehler());
    const basis::Json* liste = basis::Mitglied(*j, "regeln");
    if (!liste || !liste->is_array()) return Fehler::Neu(n + ": kein \"regeln\"-Feld");
    for (const auto& r : *liste) regeln.push_back(r);
  }
  // If the rule files contributed no rules, regeln.json is left out of the version entirely.
  if (!regeln.empty()) {
    basis::Json datei = basis::Json::object();
    datei["regeln"] = std::move(regeln);
    teile.push_back({"regeln.json", basis::JsonText(datei) + "\n"});
  }

  if (auto d = basis::LiesDatei(a.quelle + "/domains.txt", static_cast<size_t>(GroessteGroesse("domains.txt")));
      d.ok()) {
    teile.push_back({"domains.txt", std::move(d).wert()});
  } else if (!d.fehler().Ist(basis::ErrNichtVorhanden)) {
    return d.fehler();
  }

  signatur::Manifest m;
  m.Version = a.version;
  m.Erstellt = a.erstellt;
  for (const Teil& t : teile) {
    // Each entry records the hash and byte size of exactly the content written below, and no URL.
    m.Dateien.push_back({t.name, basis::Sha256Hex(t.inhalt), static_cast<int64_t>(t.inhalt.size()), ""});
  }
  auto sig = signatur::Signiere(a.privatPem, signatur::SignaturenNachricht(m));
  if (!sig.ok()) return sig.fehler();
  m.Signatur = *sig;

  ::mkdir(a.signaturDir.c_str(), 0700);
  // The mkdir result above is ignored, so an existing folder is fine; real failures surface when
  // the staging folder is created. Leftovers of an earlier failed run are removed first.
  const std::string ziel = a.signaturDir + "/" + a.version;
  const std::string stufe = a.signaturDir + "/.neu-" + a.version;
  loescheBaum(stufe);
  if (::mkdir(stufe.c_str(), 0700) != 0) return basis::SystemFehler("anlegen " + stufe, errno);
  // On failure, fertig removes the staging folder so that no half-written version stays behind.
  auto fertig = [&](basis::Status s) {
    if (!s.ok()) loescheBaum(stufe);
    return s;
  };
  for (const Teil& t : teile) {
    if (auto s = basis::SchreibeAtomar(stufe + "/" + t.name, t.inhalt, 0600); !s) return fertig(s);
  }
  if (auto s = basis::SchreibeAtomar(stufe + "/manifest.json", basis::JsonText(signatur::AlsJson(m)) + "\n", 0600);
      !s) {
    return fertig(s);
  }
  // The old version folder is removed first, because rename cannot replace a non-empty directory.
  // Between these two steps the version is briefly absent.
  loescheBaum(ziel);
  if (::rename(stufe.c_str(), ziel.c_str()) != 0) return fertig(basis::SystemFehler("umbenennen " + stufe, errno));
  if (a.aktuell) {
    // A failure here returns the error but leaves the newly built version folder in place.
    if (auto s = basis::SchreibeAtomar(a.signaturDir + "/aktuell", a.version + "\n", 0600); !s) return s;
  }
  return {};
}

}  // namespace norva::signaturen
