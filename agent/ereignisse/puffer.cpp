/*
 * Keeps each event with its JSON text encoded once, in a deque of shared immutable entries guarded
 * by `mu_`, where `stand_` counts every change. Ordinary changes arm a single timer through
 * `spaeterSpeichern`. Its call, `faellig`, saves only if its plan number is still the current one.
 * Urgent events are saved on the caller's thread and then signalled. `speichern` copies the list
 * under `mu_` and writes it outside, under `schreibMu_`, remembering which change count reached
 * the disk.
 */
#include "agent/ereignisse/puffer.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "agent/basis/datei.h"
#include "agent/basis/krypto.h"
#include "agent/basis/zeit.h"

namespace norva::ereignisse {

bool Dringend(const std::string& art) { return art == "bedrohung" || art == "ransomware_verdacht"; }

Puffer::Puffer(std::string pfad, std::unique_ptr<Wecker> wecker)
    : pfad_(std::move(pfad)), wecker_(wecker ? std::move(wecker) : NeuerWecker()) {}

Puffer::~Puffer() {
  // The timer's call uses every other field: join it while they still exist.
  wecker_.reset();
}

std::unique_ptr<Puffer> Puffer::Neu(std::string pfad, std::unique_ptr<Wecker> wecker) {
  std::unique_ptr<Puffer> p(new Puffer(std::move(pfad), std::move(wecker)));
  auto text = basis::LiesDatei(p->pfad_, kMaxDateiBytes);
  if (!text) return p;
  auto l = ListeAusText(*text);
  if (!l) return p;
  // A file with 5003 events gives weg = 3, so the kept list starts at the fourth event.
  const size_t weg = l->size() > kMaxEreignisse ? l->size() - kMaxEreignisse : 0;
  for (auto it = l->begin() + static_cast<std::ptrdiff_t>(weg); it != l->end(); ++it) {
    std::string json = basis::JsonKompakt(it->AlsJson());
    p->l_.push_back(std::make_shared<const Eintrag>(Eintrag{std::move(*it), std::move(json)}));
  }
  return p;
}

Ereignis Puffer::Hinzu(std::string art, std::map<std::string, basis::Json> daten) {
  Ereignis e{basis::NeueID(), std::move(art), basis::Rfc3339Utc(std::chrono::system_clock::now()),
             std::move(daten)};
  // Encoded before the lock is taken: the save only joins ready texts.
  std::string json = basis::JsonKompakt(e.AlsJson());
  auto eintrag = std::make_shared<const Eintrag>(Eintrag{e, std::move(json)});
  const bool dringend = Dringend(e.Art);
  {
    std::lock_guard l(mu_);
    l_.push_back(std::move(eintrag));
    while (l_.size() > kMaxEreignisse) l_.pop_front();
    ++stand_;
    if (!dringend) spaeterSpeichern();
  }
  if (dringend) {
    // Called after the lock is released: `speichern` takes `mu_` itself, and the mutex is not
    // recursive. The signal follows the write, so a woken waiter finds the event on disk.
    speichern();
    sofort_.Sende();
  }
  return e;
}

std::vector<Ereignis> Puffer::Naechste(size_t n) const {
  std::vector<std::shared_ptr<const Eintrag>> auswahl;
  {
    std::lock_guard l(mu_);
    n = std::min(n, l_.size());
    // Only the shared pointers are copied under the lock; the event copies are made after it is
    // released.
    auswahl.assign(l_.begin(), l_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::vector<Ereignis> r;
  r.reserve(auswahl.size());
  for (const auto& e : auswahl) r.push_back(e->e);
  return r;
}

void Puffer::Gesendet(const std::vector<std::string>& ids) {
  const std::unordered_set<std::string> weg(ids.begin(), ids.end());
  std::lock_guard l(mu_);
  // When no id matched, the change count stays the same and no save is scheduled.
  if (std::erase_if(l_, [&](const auto& e) { return weg.contains(e->e.ID); }) == 0) return;
  ++stand_;
  spaeterSpeichern();
}

size_t Puffer::Anzahl() const {
  std::lock_guard l(mu_);
  return l_.size();
}

void Puffer::Speichern() {
  {
    std::lock_guard l(mu_);
    if (plan_ != 0) {
      wecker_->Stoppe();
      plan_ = 0;
    }
  }
  speichern();
}

void Puffer::spaeterSpeichern() {
  if (plan_ != 0) return;
  // Numbers start at 1, so 0 keeps meaning that no save is scheduled.
  plan_ = ++letzterPlan_;
  wecker_->Starte(kSpeicherVerzug, [this, plan = plan_] { faellig(plan); });
}

void Puffer::faellig(uint64_t plan) {
  {
    std::lock_guard l(mu_);
    // Cancelled by Speichern (and perhaps scheduled anew) after the timer
    // had already taken the call.
    if (plan_ != plan) return;
    plan_ = 0;
  }
  speichern();
}

void Puffer::speichern() {
  std::lock_guard s(schreibMu_);
  std::vector<std::shared_ptr<const Eintrag>> bild;
  uint64_t stand;
  {
    std::lock_guard l(mu_);
    // `gespeichert_` is empty until the first successful write, so a new buffer writes once even
    // when `stand_` is still 0.
    if (gespeichert_ == stand_) return;
    bild.assign(l_.begin(), l_.end());
    stand = stand_;
  }
  // Two brackets plus one byte per entry for its comma. Two 10-byte entries reserve 24 bytes for a
  // 23-byte text.
  size_t laenge = 2;
  for (const auto& e : bild) laenge += e->json.size() + 1;
  std::string text;
  text.reserve(laenge);
  text += '[';
  for (const auto& e : bild) {
    if (text.size() > 1) text += ',';
    text += e->json;
  }
  text += ']';
  // After a failed write `gespeichert_` is left as it was, so the next save tries the same content
  // again.
  if (basis::SchreibeAtomar(pfad_, text, 0600)) {
    gespeichert_ = stand;
    schreibvorgaenge_.fetch_add(1);
  }
}

}  // namespace norva::ereignisse
