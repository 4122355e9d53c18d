/*
 * Implements the platform-independent part of the vault: the error kinds, construction with
 * cleanup of leftovers, reading a description by id, listing, and deleting for good. The public
 * methods shown take mu_; lies is private and is called with it held. An entry's two paths are
 * built from dir_ and the id by datenPfad and metaPfad, and every id coming from outside passes
 * gueltigeID inside lies before it becomes part of a path. Each change of names in the folder is
 * followed by an fsync of the folder, so the removals persist.
 */
#include "agent/quarantaene/quarantaene.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "agent/basis/datei.h"
#include "agent/basis/json.h"
#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/quarantaene/strom.h"

namespace norva::quarantaene {

using basis::Fehler;
using basis::Resultat;

const Fehler ErrDateiGesperrt = Fehler::Neu("datei_gesperrt");
const Fehler ErrUnbekannteID = Fehler::Neu("unbekannte Quarantäne-ID");
const Fehler ErrKeineRegulaereDatei = Fehler::Neu("keine reguläre Datei");
const Fehler ErrPruefsumme = Fehler::Neu("quarantäne: Prüfsumme stimmt nicht");
const Fehler ErrInhaltGeaendert = Fehler::Neu("quarantäne: Inhalt weicht vom geprüften ab");
const Fehler ErrAusgetauscht = Fehler::Neu("quarantäne: Datei wurde ausgetauscht");
const Fehler ErrVerknuepfung = Fehler::Neu("quarantäne: Verknüpfung im Pfad nicht erlaubt");
const Fehler ErrPfadNichtAbsolut = Fehler::Neu("quarantäne: Pfad nicht absolut");

namespace {

// A description is a few hundred bytes; anything far larger is not one.
constexpr size_t kHoechstensBeschreibung = 1u << 20;

// 36 characters of 0-9, a-f and '-'; the positions of the hyphens are not
// checked. Keeps ids from naming anything outside the vault.
bool gueltigeID(const std::string& id) {
  // Upper-case hex is refused as well, so "0F8FAD5B-…" is unknown even though "0f8fad5b-…" has the
  // right form.
  return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

// The names in folder `dir` (none if it cannot be read).
std::vector<std::string> namenIn(const std::string& dir) {
  // Deleter for the unique_ptr, so closedir runs on every return path.
  struct Schliesser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::vector<std::string> r;
  std::unique_ptr<DIR, Schliesser> d(::opendir(dir.c_str()));
  // An unreadable folder gives an empty list, so listing and cleanup see nothing instead of
  // failing.
  if (!d) return r;
  while (const dirent* de = ::readdir(d.get())) r.emplace_back(de->d_name);
  return r;
}

}  // namespace

std::string NeueID() { return basis::NeueID(); }

Quarantaene::Quarantaene(std::string dir, std::unique_ptr<Siegel> aead)
    : dir_(std::move(dir)), aead_(std::move(aead)) {}

Quarantaene::~Quarantaene() = default;

Resultat<std::unique_ptr<Quarantaene>> Quarantaene::Neu(std::string dir, std::string schluessel) {
  // The key is checked first, so a bad key creates no folders.
  auto siegel = Siegel::Neu(schluessel);
  if (!siegel) return siegel.fehler();
  std::error_code ec;
  const auto eltern = std::filesystem::path(dir).parent_path();
  // Errors from creating the parents are dropped here; if a parent is really missing, the mkdir
  // below fails and reports it.
  if (!eltern.empty()) std::filesystem::create_directories(eltern, ec);
  // An existing folder is accepted as it is; mkdir does not change its mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return basis::SystemFehler("anlegen " + dir, errno);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return basis::SystemFehler("Status " + dir, errno);
  if (!S_ISDIR(st.st_mode)) return Fehler::Neu(dir + ": kein Ordner");
  std::unique_ptr<Quarantaene> q(new Quarantaene(std::move(dir), std::make_unique<Siegel>(std::move(*siegel))));
  q->raeumeAuf();
  return q;
}

void Quarantaene::raeumeAuf() {
  std::vector<std::string> weg;
  for (const auto& name : namenIn(dir_)) {
    // A ".daten.neu" is always an intake cut off before its rename, so it is removed whatever else
    // is present.
    if (basis::EndetMit(name, ".daten.neu")) {
      weg.push_back(name);
    } else if (basis::EndetMit(name, ".daten")) {
      // Drops the 6 characters of ".daten", so "ID.daten" gives "ID".
      const std::string id = name.substr(0, name.size() - 6);
      struct stat st {};
      // Only a description that is definitely missing (ENOENT) condemns the data file; any other
      // lstat error keeps it.
      if (::lstat(metaPfad(id).c_str(), &st) != 0 && errno == ENOENT) weg.push_back(name);
    }
  }
  for (const auto& name : weg) ::unlink((dir_ + "/" + name).c_str());
  // The folder is flushed only when a name was actually removed.
  if (!weg.empty()) sichereOrdner();
}

std::string Quarantaene::datenPfad(const std::string& id) const { return dir_ + "/" + id + ".daten"; }

std::string Quarantaene::metaPfad(const std::string& id) const { return dir_ + "/" + id + ".json"; }

void Quarantaene::verwirf(const std::string& id) {
  // Description first, as everywhere: never an entry without its content.
  ::unlink(metaPfad(id).c_str());
  ::unlink(datenPfad(id).c_str());
  // The unlink results are ignored; the flush follows either way.
  sichereOrdner();
}

void Quarantaene::sichereOrdner() const {
  basis::Fd ordner(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: failing to open or flush the folder is not reported.
  if (ordner.ok()) ::fsync(ordner.get());
}

Resultat<Eintrag> Quarantaene::lies(const std::string& id) const {
  // The id is checked before any path is built from it. A missing or unreadable description gives
  // ErrUnbekannteID, but a description that is there and fails to parse returns the parse error.
  if (!gueltigeID(id)) return ErrUnbekannteID;
  auto text = basis::LiesDatei(metaPfad(id), kHoechstensBeschreibung);
  if (!text) return ErrUnbekannteID;
  auto j = basis::ParseJson(*text);
  if (!j) return j.fehler();
  return Eintrag::AusJson(*j);
}

std::vector<Eintrag> Quarantaene::Liste() {
  std::lock_guard l(mu_);
  std::vector<Eintrag> liste;
  for (const auto& name : namenIn(dir_)) {
    // Only ".json" files are read, so data files and foreign names are passed over.
    if (!basis::EndetMit(name, ".json")) continue;
    auto text = basis::LiesDatei(dir_ + "/" + name, kHoechstensBeschreibung);
    if (!text) continue;
    auto j = basis::ParseJson(*text);
    if (!j) continue;
    auto e = Eintrag::AusJson(*j);
    // A description without an ID, such as a stray JSON file that only has "pfad", is left out.
    if (e && !e->ID.empty()) liste.push_back(std::move(*e));
  }
  // Sorted by Zeit, newest first; stable_sort keeps directory order among equal times.
  std::stable_sort(liste.begin(), liste.end(), [](const Eintrag& a, const Eintrag& b) { return a.Zeit > b.Zeit; });
  return liste;
}

// The data file goes first, and any failure other than ENOENT returns before the description is
// touched, so the entry stays. The result of the description's unlink is ignored.
Resultat<Eintrag> Quarantaene::Loeschen(const std::string& id) {
  std::lock_guard l(mu_);
  auto e = lies(id);
  if (!e) return e.fehler();
  if (::unlink(datenPfad(id).c_str()) != 0 && errno != ENOENT) {
    return basis::SystemFehler("löschen " + datenPfad(id), errno);
  }
  ::unlink(metaPfad(id).c_str());
  sichereOrdner();
  return e;
}

}  // namespace norva::quarantaene
