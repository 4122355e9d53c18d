#include "agent/echtzeit/waechter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "agent/basis/format.h"
#include "agent/echtzeit/ordner.h"
#include "agent/echtzeit/regeln.h"
#include "agent/pfade/pfade.h"

namespace norva::echtzeit {

const basis::Fehler ErrLaeuftSchon = basis::Fehler::Neu("Echtzeitwächter läuft bereits");

namespace {

using Zeit = basis::Uhr::time_point;

constexpr std::chrono::milliseconds kTakt{500};
// A file pending this long is handed on even if it still changes, so a
// file written without pause is still checked now and then.
constexpr std::chrono::seconds kLaengstens{180};
constexpr std::chrono::minutes kUeberlaufAbstand{1};

class Echtzeituhr final : public Zeitquelle {
 public:
  Zeit Jetzt() override { return basis::Uhr::now(); }
  bool Warte(const basis::Kontext& ctx, basis::Uhr::duration dauer) override {
    return basis::Pause(ctx, dauer);
  }
};

// The first key after every key that begins with `prefix` ("/" + 1 = "0").
std::string hinterPrefix(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

}  // namespace

// One run from `Start` to `Stop`: the facility, the maps and the three
// tasks. The destructor ends and joins the tasks.
class Waechter::Lauf {
 public:
  Lauf(Waechter& w, std::unique_ptr<Beobachter> b)
      : w_(w), beob_(std::move(b)), uhr_(w.opt_.uhr ? w.opt_.uhr : std::make_shared<Echtzeituhr>()) {
    ereignisTask_ = std::jthread([this] { ereignisse(); });
    reifTask_ = std::jthread([this] { reifenSchleife(); });
    walkerTask_ = std::jthread([this] { walker(); });
  }

  ~Lauf() {
    ctx_.Abbrechen();
    beob_->Wecke();
    {
      std::lock_guard l(mu_);
      ende_ = true;
    }
    neuCv_.notify_all();
    ereignisTask_.join();
    reifTask_.join();
    walkerTask_.join();
  }

  Lauf(const Lauf&) = delete;
  Lauf& operator=(const Lauf&) = delete;

  // Watches every location's own folder first, then walks below each.
  void beobachteOrte(const std::vector<Ort>& orte);

 private:
  // A watched folder.
  struct Ordner {
    int kennung = -1;
    int tiefe = 0;      // levels below it still watched
    bool oben = false;  // a location itself
  };
  // A pending file.
  struct Offen {
    Zeit erst;            // when it became pending
    Zeit letzt;           // its latest create or write event
    int64_t groesse = 0;  // at the last look; 0 before the first
    int64_t mtime = 0;    // at the last look, ns; 0 before the first
    int stabil = 0;       // looks in a row that found size and mtime unchanged
  };
  struct NeuerOrdner {
    std::string pfad;
    int tiefe = 0;
  };
  // What became of a folder handed to fuegeHinzu.
  enum class Hinzu {
    Neu,      // watched now
    Tiefer,   // was watched; its depth grew
    Bereits,  // was watched under this name with at least this depth
    Grenze,   // not watched: a limit is reached; its tree may still be walked for files
    Nicht,    // not watched and not to be entered: excluded, the same folder
              // under another name, gone or renamed meanwhile, unwatchable
  };
  // Limits, each logged once per run.
  enum Grund : unsigned { kOrdnerVoll = 1, kSystem = 2, kOffenVoll = 4, kSchlangeVoll = 8 };

  class Begehung;

  Hinzu fuegeHinzu(const std::string& pfad, int fd, int tiefe, bool oben, uint64_t stand);
  void ereignisse();
  void verarbeite(const Meldung& m, Zeit jetzt, basis::Zeitpunkt zeit, std::vector<Aenderung>& aus);
  void neuerOrdner(const Ordner& eltern, std::string_view name, const std::string& pfad);
  void vergiss(const std::string& pfad);
  void merke(const std::string& pfad, Zeit jetzt);
  void merkeAlle(std::vector<std::string>&& pfade);
  void walker();
  void reifenSchleife();
  void reifen();
  void grenze(Grund g, std::string zeile);
  void logAusgeben();

  Waechter& w_;
  const std::unique_ptr<Beobachter> beob_;
  const std::shared_ptr<Zeitquelle> uhr_;
  // Handed to `bereit`; cancelled first when the run ends.
  const basis::Kontext ctx_ = basis::Kontext::Hintergrund().Kind();

  std::mutex mu_;  // guards everything below up to the tasks
  std::condition_variable neuCv_;
  std::map<std::string, Ordner> ordner_;  // watched folders by path
  // The same by watch; map iterators stay valid until their own entry goes.
  std::unordered_map<int, std::map<std::string, Ordner>::iterator> pfadVon_;
  std::map<std::string, Offen> offen_;  // pending files
  std::deque<NeuerOrdner> neu_;         // for the walker
  // Counts folder watches dropped for a move or removal: a walk that sees
  // it change checks that its path still names the folder it opened.
  uint64_t entfernt_ = 0;
  unsigned gemeldet_ = 0;  // Grund bits already logged
  std::optional<Zeit> ueberlaufGemeldet_;
  std::vector<std::string> ausstehend_;  // log lines, written outside mu_
  bool ende_ = false;

  std::jthread ereignisTask_;
  std::jthread reifTask_;
  std::jthread walkerTask_;
};

// A walk over a location (`start`: watch its subfolders down to its depth)
// or over a new folder (watch as deep as allowed, and make every file of
// the tree pending).
class Waechter::Lauf::Begehung final : public Gang {
 public:
  Begehung(Lauf& l, int tiefe, bool oben, bool start, uint64_t stand)
      : l_(l), tiefe_(tiefe), oben_(oben), start_(start), stand_(stand) {}

  bool Ordner(const std::string& pfad, int fd, int ebene) override {
    const int rest = tiefe_ - ebene;
    if (start_) {
      if (ebene == 0) return true;  // the location's own watch is taken already
      const Hinzu h = l_.fuegeHinzu(pfad, fd, rest, false, stand_);
      return rest > 0 && (h == Hinzu::Neu || h == Hinzu::Tiefer);
    }
    if (rest < 0) return true;  // below the watched levels: only its files count
    return l_.fuegeHinzu(pfad, fd, rest, false, stand_) != Hinzu::Nicht;
  }

  bool Betreten(const std::string&, std::string_view name, int ebene) override {
    return !Uebergangen(name, oben_ && ebene == 0, tiefe_ - ebene);
  }

  void Dateien(std::vector<std::string>&& pfade) override { l_.merkeAlle(std::move(pfade)); }

 private:
  Lauf& l_;
  const int tiefe_;
  const bool oben_;
  const bool start_;
  const uint64_t stand_;
};

void Waechter::Lauf::beobachteOrte(const std::vector<Ort>& orte) {
  uint64_t stand;
  {
    std::lock_guard l(mu_);
    stand = entfernt_;
  }
  // Every location's own folder before any subfolder: a large tree in the
  // first location must not use up the folder limit of the others.
  std::vector<std::pair<std::string, int>> wurzeln;
  for (const Ort& o : orte) {
    if (ctx_.Beendet()) break;
    const std::string pfad = pfade::Saeubere(o.Pfad);
    const int tiefe = std::max(o.Tiefe, 0);
    basis::Fd fd = OeffneOrdner(pfad);
    if (!fd.ok()) continue;
    const Hinzu h = fuegeHinzu(pfad, fd.get(), tiefe, true, stand);
    if (tiefe > 0 && (h == Hinzu::Neu || h == Hinzu::Tiefer)) wurzeln.emplace_back(pfad, tiefe);
  }
  for (const auto& [pfad, tiefe] : wurzeln) {
    if (ctx_.Beendet()) break;
    {
      // A later location may have deepened this one; it is walked once,
      // with the depth it has now.
      std::lock_guard l(mu_);
      auto it = ordner_.find(pfad);
      if (it == ordner_.end() || it->second.tiefe != tiefe) continue;
    }
    Begehung b(*this, tiefe, true, true, stand);
    Gehe(ctx_, pfad, b, false);
  }
  logAusgeben();
}

Waechter::Lauf::Hinzu Waechter::Lauf::fuegeHinzu(const std::string& pfad, int fd, int tiefe, bool oben,
                                                 uint64_t stand) {
  if (w_.ausschluss_ && w_.ausschluss_(pfad)) return Hinzu::Nicht;
  std::lock_guard l(mu_);
  if (ende_) return Hinzu::Nicht;
  if (auto it = ordner_.find(pfad); it != ordner_.end()) {
    it->second.oben = it->second.oben || oben;
    if (it->second.tiefe >= tiefe) return Hinzu::Bereits;
    it->second.tiefe = tiefe;
    return Hinzu::Tiefer;
  }
  if (ordner_.size() >= static_cast<size_t>(std::max(w_.opt_.maxOrdner, 0))) {
    grenze(kOrdnerVoll,
           basis::Format("Echtzeit: Ordnergrenze (%d) erreicht, weitere Ordner werden nicht überwacht",
                         w_.opt_.maxOrdner));
    return Hinzu::Grenze;
  }
  auto k = beob_->Beobachte(fd, pfad);
  if (!k.ok()) {
    if (!k.fehler().Ist(ErrSystemgrenze)) return Hinzu::Nicht;
    grenze(kSystem, "Echtzeit: " + k.fehler().Meldung());
    return Hinzu::Grenze;
  }
  const bool anderswo = pfadVon_.count(*k) != 0;
  // A folder moved away since this walk began may have been opened under
  // its old name; its watch would report under that name.
  if (entfernt_ != stand && !NochDort(pfad, fd)) {
    if (!anderswo) beob_->Vergiss(*k);
    return Hinzu::Nicht;
  }
  if (anderswo) return Hinzu::Nicht;  // watched already under another name (a bind mount)
  pfadVon_.emplace(*k, ordner_.emplace(pfad, Ordner{*k, tiefe, oben}).first);
  w_.beobachtet_.store(ordner_.size());
  return Hinzu::Neu;
}

void Waechter::Lauf::ereignisse() {
  std::vector<Meldung> meldungen;
  std::vector<Aenderung> aenderungen;
  for (;;) {
    meldungen.clear();
    auto r = beob_->Warte(meldungen);
    if (!r.ok()) {
      if (!ctx_.Beendet() && w_.opt_.log) {
        w_.opt_.log("Echtzeit: " + r.fehler().Meldung() + "; Änderungen werden nicht mehr gelesen");
      }
      return;
    }
    if (!*r) return;
    const Zeit jetzt = uhr_->Jetzt();
    const basis::Zeitpunkt zeit = std::chrono::system_clock::now();
    aenderungen.clear();
    {
      // One read's events in order under one lock: a folder moved away is
      // forgotten before the next event could be resolved by its old name.
      std::lock_guard l(mu_);
      for (const Meldung& m : meldungen) verarbeite(m, jetzt, zeit, aenderungen);
    }
    logAusgeben();
    for (const Aenderung& a : aenderungen) w_.aenderung_(a);
  }
}

void Waechter::Lauf::verarbeite(const Meldung& m, Zeit jetzt, basis::Zeitpunkt zeit,
                                std::vector<Aenderung>& aus) {
  if (m.Ueberlauf) {
    if (!ueberlaufGemeldet_ || jetzt - *ueberlaufGemeldet_ >= kUeberlaufAbstand) {
      ueberlaufGemeldet_ = jetzt;
      ausstehend_.push_back("Echtzeit: Änderungen verloren, die Warteschlange des Systems ist übergelaufen");
    }
    return;
  }
  auto pv = pfadVon_.find(m.Kennung);
  if (pv == pfadVon_.end()) return;  // a watch dropped already: its names are stale
  if (m.Weg) {
    const std::string ordner = pv->second->first;
    vergiss(ordner);
    return;
  }
  const auto eltern = pv->second;
  std::string pfad = Darunter(eltern->first, m.Name);
  if (m.Op & (kEntfernt | kUmbenannt)) {
    vergiss(pfad);
  } else if (m.Op & (kErstellt | kGeschrieben)) {
    if (m.Ordner) {
      if (m.Op & kErstellt) neuerOrdner(eltern->second, m.Name, pfad);
    } else if (!IstUnfertig(pfad)) {
      // Whether it is a regular file is seen at its first look; the event
      // task asks the file system nothing, so it keeps pace with bursts.
      merke(pfad, jetzt);
    }
  }
  if (w_.aenderung_) aus.push_back(Aenderung{std::move(pfad), m.Op, zeit});
}

void Waechter::Lauf::neuerOrdner(const Ordner& eltern, std::string_view name, const std::string& pfad) {
  if (eltern.tiefe <= 0 || Uebergangen(name, eltern.oben, eltern.tiefe)) return;
  if (neu_.size() >= w_.opt_.maxNeueOrdner) {
    grenze(kSchlangeVoll, "Echtzeit: zu viele neue Ordner auf einmal, nicht alle werden überwacht");
    return;
  }
  neu_.push_back(NeuerOrdner{pfad, eltern.tiefe - 1});
  neuCv_.notify_one();
}

void Waechter::Lauf::vergiss(const std::string& pfad) {
  offen_.erase(pfad);
  const std::string unten = Darunter(pfad, "");
  const std::string hinter = hinterPrefix(unten);
  offen_.erase(offen_.lower_bound(unten), offen_.lower_bound(hinter));
  bool weg = false;
  auto drop = [&](std::map<std::string, Ordner>::iterator it) {
    beob_->Vergiss(it->second.kennung);
    pfadVon_.erase(it->second.kennung);
    weg = true;
    return ordner_.erase(it);
  };
  if (auto it = ordner_.find(pfad); it != ordner_.end()) drop(it);
  for (auto it = ordner_.lower_bound(unten); it != ordner_.end() && it->first < hinter;) it = drop(it);
  if (weg) {
    ++entfernt_;
    w_.beobachtet_.store(ordner_.size());
  }
}

void Waechter::Lauf::merke(const std::string& pfad, Zeit jetzt) {
  if (auto it = offen_.find(pfad); it != offen_.end()) {
    it->second.letzt = jetzt;
    it->second.stabil = 0;
    return;
  }
  if (offen_.size() >= w_.opt_.maxOffen) {
    grenze(kOffenVoll, basis::Format("Echtzeit: mehr als %d offene Dateien, weitere werden nicht geprüft",
                                     w_.opt_.maxOffen));
    return;
  }
  offen_.emplace(pfad, Offen{jetzt, jetzt});
}

void Waechter::Lauf::merkeAlle(std::vector<std::string>&& pfade) {
  const Zeit jetzt = uhr_->Jetzt();
  {
    std::lock_guard l(mu_);
    for (std::string& p : pfade) {
      if (offen_.count(p) != 0) continue;
      if (offen_.size() >= w_.opt_.maxOffen) {
        grenze(kOffenVoll, basis::Format("Echtzeit: mehr als %d offene Dateien, weitere werden nicht geprüft",
                                         w_.opt_.maxOffen));
        break;
      }
      offen_.emplace(std::move(p), Offen{jetzt, jetzt});
    }
  }
  logAusgeben();
}

void Waechter::Lauf::walker() {
  for (;;) {
    NeuerOrdner n;
    uint64_t stand;
    {
      std::unique_lock l(mu_);
      neuCv_.wait(l, [&] { return ende_ || !neu_.empty(); });
      if (ende_) return;
      n = std::move(neu_.front());
      neu_.pop_front();
      stand = entfernt_;
    }
    Begehung b(*this, n.tiefe, false, false, stand);
    Gehe(ctx_, n.pfad, b, true);
    logAusgeben();
  }
}

void Waechter::Lauf::reifenSchleife() {
  while (uhr_->Warte(ctx_, kTakt)) reifen();
}

void Waechter::Lauf::reifen() {
  const Zeit jetzt = uhr_->Jetzt();
  // Due files with the time of their latest event, to notice one that
  // changed again while it was looked at.
  std::vector<std::pair<std::string, Zeit>> faellig;
  {
    std::lock_guard l(mu_);
    for (const auto& [pfad, o] : offen_) {
      if (jetzt - o.letzt < w_.ruhe_ && jetzt - o.erst < kLaengstens) continue;
      faellig.emplace_back(pfad, o.letzt);
    }
  }
  if (faellig.empty()) return;
  // The looks run without the lock, so events keep flowing meanwhile.
  std::vector<std::optional<Blick>> blicke;
  blicke.reserve(faellig.size());
  for (const auto& f : faellig) blicke.push_back(Schaue(f.first));

  std::vector<std::string> reif;
  {
    std::lock_guard l(mu_);
    for (size_t i = 0; i < faellig.size(); ++i) {
      auto it = offen_.find(faellig[i].first);
      if (it == offen_.end()) continue;
      Offen& o = it->second;
      const bool zuLange = jetzt - o.erst > kLaengstens;
      if (o.letzt != faellig[i].second && !zuLange) continue;
      const std::optional<Blick>& b = blicke[i];
      if (!b || !b->Regulaer) {  // gone, or a FIFO, link, socket, device or folder
        offen_.erase(it);
        continue;
      }
      if (b->Groesse == o.groesse && b->MtimeNs == o.mtime) {
        ++o.stabil;
      } else {
        o.groesse = b->Groesse;
        o.mtime = b->MtimeNs;
        o.stabil = 0;
      }
      if (o.stabil > 0 || zuLange) {
        reif.push_back(it->first);
        offen_.erase(it);
      }
    }
  }
  for (const std::string& pfad : reif) {
    if (ctx_.Beendet()) return;
    if (w_.ausschluss_ && w_.ausschluss_(pfad)) continue;
    if (w_.bereit_) w_.bereit_(ctx_, pfad);
  }
}

void Waechter::Lauf::grenze(Grund g, std::string zeile) {
  w_.grenze_.store(true);
  if (gemeldet_ & g) return;
  gemeldet_ |= g;
  ausstehend_.push_back(std::move(zeile));
}

void Waechter::Lauf::logAusgeben() {
  std::vector<std::string> zeilen;
  {
    std::lock_guard l(mu_);
    zeilen.swap(ausstehend_);
  }
  if (!w_.opt_.log) return;
  for (const std::string& z : zeilen) w_.opt_.log(z);
}

Waechter::Waechter(Bereit bereit, AenderungFn aenderung, Ausschluss ausschluss,
                   std::chrono::milliseconds ruhe, Optionen o)
    : bereit_(std::move(bereit)),
      aenderung_(std::move(aenderung)),
      ausschluss_(std::move(ausschluss)),
      ruhe_(ruhe),
      opt_(std::move(o)) {}

Waechter::~Waechter() { Stop(); }

basis::Status Waechter::Start(const std::vector<Ort>& orte) {
  std::lock_guard s(steuer_);
  if (lauf_) return ErrLaeuftSchon;
  auto b = opt_.beobachter ? opt_.beobachter() : NeuerBeobachter();
  if (!b.ok()) return b.fehler();
  grenze_.store(false);
  beobachtet_.store(0);
  lauf_ = std::make_unique<Lauf>(*this, std::move(b).wert());
  laeuft_.store(true);
  lauf_->beobachteOrte(orte);
  return basis::Status::Ok();
}

void Waechter::Stop() {
  std::lock_guard s(steuer_);
  if (!lauf_) return;
  lauf_.reset();
  laeuft_.store(false);
  beobachtet_.store(0);
}

}  // namespace norva::echtzeit
