/*
 * Implements the watcher. Aenderung sorts raw events under mu_ into three places: a queue of decoy
 * checks and file judgements, a list of decoys renamed away, and one pending re-creation time. A
 * single worker thread takes work from these in that order of priority. It drops the lock for all
 * file access and for every call of melden. Judged files that look encrypted enter a sliding
 * window, which raises the mass-change suspicion. Decoy paths are kept in koeder_ and saved as a
 * list, so removal still works later from disk alone.
 */
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"
#include "agent/pfade/pfade.h"
#include "agent/quarantaene/ort.h"
#include "agent/ransomware/datei.h"
#include "agent/ransomware/liste.h"
#include "agent/ransomware/prozess.h"
#include "agent/ransomware/ransomware.h"
#include "agent/ransomware/urteil.h"

namespace norva::ransomware {

namespace {

// Entries of the window at most: a flood of encrypted-looking files within
// 30 s cannot grow memory past this.
constexpr size_t kMaxFenster = 8192;
// Decoy list read at most (a list of 100,000 long paths).
constexpr size_t kMaxListenDatei = 64u << 20;

// The folder and the last element of an absolute path.
std::pair<std::string, std::string> teile(const std::string& pfad) {
  // Splits at the last slash. "/a/b" gives {"/a", "b"} and "/b" gives {"/", "b"}. A path without
  // any slash gives an empty folder, which entferne refuses.
  const size_t s = pfad.rfind('/');
  if (s == std::string::npos) return {{}, pfad};
  return {s == 0 ? "/" : pfad.substr(0, s), pfad.substr(s + 1)};
}

std::string letztes(const std::string& pfad) { return teile(pfad).second; }

std::string verbinde(const std::string& ordner, std::string_view name) {
  std::string p = ordner;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p != "/") p += '/';
  p += name;
  return p;
}

// Processor time of the calling thread only; the worker calls it to report its own cost. Returns 0
// if the clock cannot be read.
int64_t cpuNs() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Deletes the decoy at `pfad` through its folder, if the last element is
// the decoy name.
void entferne(const std::string& pfad) {
  auto [ordner, name] = teile(pfad);
  // Only entries whose last element is the decoy name, and that have a folder part, are deleted.
  // Any other path in the list is passed over.
  if (name != kKoederName || ordner.empty()) return;
  auto fd = quarantaene::OeffneOrdner(ordner, false);
  if (!fd) return;
  (void)EntferneKoeder(fd->get(), name);
}

}  // namespace

// The decoy content and its hash are computed once per watcher. Every later check compares against
// hash_.
Waechter::Waechter(std::string statePfad, Melden melden, Optionen o)
    : statePfad_(std::move(statePfad)),
      melden_(std::move(melden)),
      opt_(std::move(o)),
      inhalt_(KoederInhalt()),
      hash_(basis::Sha256Hex(inhalt_)) {}

// Stopping on destruction joins the worker before the members it uses are destroyed. The decoys
// are kept.
Waechter::~Waechter() { Stop(false); }

basis::Uhr::time_point Waechter::jetzt() const { return opt_.uhr ? opt_.uhr() : basis::Uhr::now(); }

void Waechter::Start(const std::vector<std::string>& ordner) {
  std::lock_guard a(ablauf_);
  // On a restart the old worker is stopped and joined first, so two workers never share the queue.
  // koeder_ and the window are kept.
  if (arbeiter_.joinable()) {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    arbeiter_.join();
  }
  {
    std::lock_guard l(mu_);
    orte_.clear();
    for (const std::string& o : ordner) {
      std::string s = pfade::Saeubere(o);
      // Keeps only cleaned, absolute paths, each one once. Relative or empty entries are dropped
      // silently.
      if (!s.empty() && s[0] == '/' && std::find(orte_.begin(), orte_.end(), s) == orte_.end()) orte_.push_back(s);
    }
    pruefen_.clear();
    wartend_.clear();
    alarme_.clear();
    wiederAnlegenUm_.reset();
    // The statistics restart at zero, so Stand describes this run only.
    stand_ = {};
    stop_ = false;
    laeuft_ = true;
  }
  // The decoys are laid out on the caller's thread before the worker starts. laeuft_ is already
  // true, but events for a new decoy not yet in koeder_ are dropped by the name check in
  // Aenderung.
  koederAnlegen();
  arbeiter_ = std::thread([this] { arbeiter(); });
}

void Waechter::Stop(bool koederEntfernen) {
  std::lock_guard a(ablauf_);
  {
    std::lock_guard l(mu_);
    // laeuft_ is cleared first, so Aenderung stops queueing. The queues and any pending
    // re-creation are cleared, so the worker finds nothing left and ends at once, without waiting
    // for delays.
    laeuft_ = false;
    stop_ = true;
    pruefen_.clear();
    wartend_.clear();
    alarme_.clear();
    wiederAnlegenUm_.reset();
  }
  cv_.notify_all();
  if (arbeiter_.joinable()) arbeiter_.join();
  // Without removal koeder_ stays filled, so a later Start still knows these decoys.
  if (!koederEntfernen) return;
  std::map<std::string, std::string> bekannt;
  {
    std::lock_guard l(mu_);
    // The swap empties koeder_ under the lock. The deletions then run without the lock held.
    bekannt.swap(koeder_);
  }
  std::set<std::string> alle;
  for (const auto& [p, h] : bekannt) alle.insert(p);
  // The union of the paths known in memory and those in the saved list. A missing or unreadable
  // list leaves only the known ones, and the list file is unlinked in either case.
  if (auto text = basis::LiesDatei(statePfad_, kMaxListenDatei)) {
    if (auto liste = LiesListe(*text)) alle.insert(liste->begin(), liste->end());
  }
  for (const std::string& p : alle) entferne(p);
  (void)::unlink(statePfad_.c_str());
}

void Waechter::KoederEntfernen() {
  // A running watcher would put the decoys back; stop it first.
  Stop(true);
}

void KoederEntfernen(const std::string& statePfad) {
  // A watcher that is never started, with no melden. Its Stop(true) has no worker to join and only
  // removes.
  Waechter w(statePfad, nullptr);
  w.KoederEntfernen();
}

Statistik Waechter::Stand() const {
  std::lock_guard l(mu_);
  return stand_;
}

// Opens each folder in turn. A decoy of exactly the same size and hash is kept, so its inode stays
// the same. Anything else is rewritten without a suspicion. A folder that cannot be opened or
// written is skipped and does not enter the list.
void Waechter::koederAnlegen() {
  std::vector<std::string> orte;
  {
    std::lock_guard l(mu_);
    orte = orte_;
  }
  std::map<std::string, std::string> neu;
  for (const std::string& ordner : orte) {
    const std::string pfad = verbinde(ordner, kKoederName);
    auto fd = quarantaene::OeffneOrdner(ordner, false);
    if (!fd) continue;
    // Reads one byte more than the content, so a longer file shows up as a size mismatch
    // (KoederVerlaengert).
    Befund b = LiesKoeder(fd->get(), std::string(kKoederName), inhalt_.size() + 1);
    const bool heil = b.platz == Platz::Datei && b.inhalt.size() == inhalt_.size() && basis::Sha256Hex(b.inhalt) == hash_;
    if (!heil && !SchreibeKoeder(fd->get(), std::string(kKoederName), inhalt_)) continue;
    // Linux has no hidden attribute: the leading dot of the name hides it.
    neu[pfad] = hash_;
  }
  std::vector<std::string> liste;
  {
    std::lock_guard l(mu_);
    // The new decoys are merged into the known ones. Entries of folders that failed this time
    // stay, so the saved list keeps every decoy laid out since the last removal.
    for (auto& [p, h] : neu) koeder_[p] = h;
    for (const auto& [p, h] : koeder_) liste.push_back(p);
  }
  speichern(liste);
}

// A failed write is ignored; Stop still removes the decoys held in koeder_.
void Waechter::speichern(const std::vector<std::string>& pfade) {
  (void)basis::SchreibeAtomar(statePfad_, ListeText(pfade));
}

// Under mu_.
bool Waechter::stelle(char art, const std::string& pfad, std::chrono::milliseconds verzoegerung) {
  // The key is the kind letter followed by the path. The same path may wait once as 'K' and once
  // as 'A'.
  std::string schluessel(1, art);
  schluessel += pfad;
  // If the path is already waiting, no new entry is made. Its delay keeps counting from the first
  // report (WartenderPfadEinmal).
  if (wartend_.count(schluessel)) return true;
  // At 2048 waiting entries the change is only counted as dropped. Entries already queued are
  // untouched.
  if (pruefen_.size() >= kQueueGroesse) {
    ++stand_.Verworfen;
    return false;
  }
  wartend_.insert(std::move(schluessel));
  // The due time comes from basis::Uhr::now() and not from jetzt(), so the test clock drives only
  // the window and the pause.
  pruefen_.push_back({art, pfad, basis::Uhr::now() + verzoegerung});
  return true;
}

// Under mu_.
void Waechter::alarmStellen(const std::string& pfad) {
  // Each decoy path waits for its report only once. A re-creation is scheduled only if none is
  // already pending.
  if (std::find(alarme_.begin(), alarme_.end(), pfad) == alarme_.end()) alarme_.push_back(pfad);
  if (!wiederAnlegenUm_) wiederAnlegenUm_ = basis::Uhr::now() + opt_.wiederAnlegen;
}

void Waechter::Aenderung(const std::string& pfad, bool geschrieben, bool umbenannt, bool entfernt) {
  {
    std::lock_guard l(mu_);
    // While stopped nothing is queued, even though koeder_ still holds the decoys.
    if (!laeuft_) return;
    if (koeder_.count(pfad)) {
      // For a known decoy there are three cases. A write brings a delayed content check. A rename
      // away brings an immediate suspicion and a re-creation. A removal brings only a re-creation,
      // with no suspicion.
      if (geschrieben) {
        stelle('K', pfad, opt_.verzoegerungKoeder);
      } else if (umbenannt) {
        alarmStellen(pfad);
      } else if (entfernt && !wiederAnlegenUm_) {
        // One pending re-creation: further deletions within its delay add nothing.
        wiederAnlegenUm_ = basis::Uhr::now() + opt_.wiederAnlegen;
      }
    } else if (geschrieben || umbenannt) {
      bool unter = false;
      for (const std::string& o : orte_) {
        if (pfade::Unter(pfad, o)) {
          unter = true;
          break;
        }
      }
      // The path must lie under a protected folder; subfolders count, a sibling such as
      // "Dokumentex" does not. A file carrying the decoy name is ignored anywhere, even in
      // subfolders where no decoy was laid.
      if (!unter || letztes(pfad) == kKoederName) return;
      stelle('A', pfad, opt_.verzoegerungDatei);
    } else {
      return;
    }
  }
  cv_.notify_all();
}

void Waechter::arbeiter() {
  // The worker holds mu_ except while it works on files or reports. Every branch continues the
  // loop, so stop_ is checked again after each item.
  std::unique_lock l(mu_);
  for (;;) {
    if (stop_) return;
    const auto nun = basis::Uhr::now();
    // Order of priority: decoys renamed away, then a due re-creation, then the due front of the
    // queue.
    if (!alarme_.empty()) {
      std::string pfad = std::move(alarme_.front());
      alarme_.pop_front();
      l.unlock();
      alarm(Verdacht{{pfad}, 1, 1, "koeder", std::nullopt});
      l.lock();
      continue;
    }
    if (wiederAnlegenUm_ && *wiederAnlegenUm_ <= nun) {
      wiederAnlegenUm_.reset();
      l.unlock();
      koederAnlegen();
      l.lock();
      continue;
    }
    // Only the front entry is examined. A later entry that is already due waits behind it until
    // the front is due.
    if (!pruefen_.empty() && pruefen_.front().faellig <= nun) {
      Eintrag e = std::move(pruefen_.front());
      pruefen_.pop_front();
      // The key leaves wartend_ before the work is done, so a change arriving during the read
      // queues the path again.
      wartend_.erase(std::string(1, e.art) + e.pfad);
      l.unlock();
      if (e.art == 'K') {
        pruefeKoeder(e.pfad);
      } else {
        // A file that cannot be read, or is judged not encrypted, is not counted, but it still
        // raises Beurteilt.
        auto kopf = LiesAnfang(e.pfad, kLeseGrenze);
        if (kopf && Verschluesselt(*kopf)) zaehle(e.pfad);
      }
      // The CPU time is read on the worker thread itself, before it takes the lock again.
      const int64_t ns = cpuNs();
      l.lock();
      ++(e.art == 'A' ? stand_.Beurteilt : stand_.Geprueft);
      stand_.CpuNs = ns;
      continue;
    }
    // Sleeps until the earlier of the front's due time and the re-creation time, or with neither
    // pending until notified. A spurious wake simply runs the loop again.
    std::optional<basis::Uhr::time_point> bis;
    if (!pruefen_.empty()) bis = pruefen_.front().faellig;
    if (wiederAnlegenUm_ && (!bis || *wiederAnlegenUm_ < *bis)) bis = wiederAnlegenUm_;
    if (bis) {
      cv_.wait_until(l, *bis);
    } else {
      cv_.wait(l);
    }
  }
}

void Waechter::pruefeKoeder(const std::string& pfad) {
  {
    std::lock_guard l(mu_);
    // A decoy dropped from koeder_ meanwhile, as by Stop(true), is not checked.
    if (!koeder_.count(pfad)) return;
  }
  auto [ordner, name] = teile(pfad);
  auto fd = quarantaene::OeffneOrdner(ordner, false);
  if (!fd) return;
  Befund b = LiesKoeder(fd->get(), name, inhalt_.size() + 1);
  // A missing or unreadable decoy brings no suspicion; a deletion is handled by the re-creation
  // path.
  if (b.platz == Platz::Fehlt || b.platz == Platz::Unlesbar) return;
  // A decoy rewritten with identical bytes passes silently (KoederMitEigenemInhalt).
  if (b.platz == Platz::Datei && b.inhalt.size() == inhalt_.size() && basis::Sha256Hex(b.inhalt) == hash_) return;
  {
    std::lock_guard l(mu_);
    // Checked again after the read, because Stop(true) may have emptied koeder_ while the lock was
    // free.
    if (!koeder_.count(pfad)) return;
  }
  alarm(Verdacht{{pfad}, 1, 1, "koeder", std::nullopt});
  // Whatever stands there (a link, a FIFO, other bytes) is replaced by a
  // fresh file; a folder stays and the rename fails.
  (void)SchreibeKoeder(fd->get(), name, inhalt_);
}

void Waechter::zaehle(const std::string& pfad) {
  Verdacht v;
  {
    std::lock_guard l(mu_);
    // The window runs on jetzt(), the test-driven clock when one is given.
    const auto nun = jetzt();
    fenster_.push_back({pfad, nun});
    ++imFenster_[pfad];
    auto vorne = [&] {
      if (--imFenster_[fenster_.front().pfad] == 0) imFenster_.erase(fenster_.front().pfad);
      fenster_.pop_front();
    };
    while (!fenster_.empty() && nun - fenster_.front().zeit > kFenster) vorne();
    while (fenster_.size() > kMaxFenster) vorne();
    if (imFenster_.size() < kSchwelle) return;
    // Within 300 s of the last suspicion nothing is raised. The window is kept, so it goes on
    // filling for later.
    if (letzter_ && nun - *letzter_ < kPause) return;
    // Up to 20 distinct paths, oldest first; a file written many times appears once.
    std::unordered_set<std::string> gesehen;
    for (const Schreiben& s : fenster_) {
      if (v.Pfade.size() >= kMaxPfade) break;
      if (gesehen.insert(s.pfad).second) v.Pfade.push_back(s.pfad);
    }
    v.Anzahl = static_cast<int64_t>(imFenster_.size());
    // Example: 25 files one second apart, the first at t and the last at t+24 s, give ZeitraumS
    // 24+1 = 25.
    v.ZeitraumS = std::chrono::duration_cast<std::chrono::seconds>(nun - fenster_.front().zeit).count() + 1;
    v.Grund = "massenaenderung";
    letzter_ = nun;
    // The window is emptied after a suspicion, so the next one needs 25 fresh distinct files.
    fenster_.clear();
    imFenster_.clear();
  }
  alarm(std::move(v));
}

void Waechter::alarm(Verdacht v) {
  // ZeitraumS is raised to at least 1, as Verdacht promises.
  if (v.ZeitraumS < 1) v.ZeitraumS = 1;
  // The process lookup runs on the worker without the lock, bounded by prozessFrist. The agent's
  // own PID is passed along with the paths.
  v.Prozess = FindeProzess(opt_.proc, v.Pfade, static_cast<int64_t>(::getpid()), opt_.prozessFrist);
  if (melden_) melden_(v);
}

}  // namespace norva::ransomware
