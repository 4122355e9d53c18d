// Test support of the watcher tests: a temporary tree, a hand-driven clock
// and a notification facility the test feeds by hand. Both fakes hand over
// in lock step (condition variables, no sleeps): `FalscheUhr::Weiter`
// returns once the maturation round it made due has run, and
// `FalscheMeldungen::Melde` once the event task has handled the event.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/basis/datei.h"
#include "agent/echtzeit/waechter.h"

namespace norva::echtzeit::testbau {

// Hand-overs that do not come within this time fail the test instead of
// hanging it.
inline constexpr std::chrono::seconds kHoechstens{20};

// A fresh folder under /tmp, removed with all content.
class TempOrdner {
 public:
  TempOrdner() {
    char muster[] = "/tmp/norva_echtzeit_XXXXXX";
    if (::mkdtemp(muster) != nullptr) pfad_ = muster;
  }
  ~TempOrdner() {
    std::error_code ec;
    std::filesystem::remove_all(pfad_, ec);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  const std::string& pfad() const { return pfad_; }
  std::string operator/(const std::string& rel) const { return pfad_ + "/" + rel; }

 private:
  std::string pfad_;
};

// Creates or replaces a file with `inhalt`; appends with `anhaengen`.
inline bool schreibe(const std::string& pfad, const std::string& inhalt, bool anhaengen = false) {
  basis::Fd fd(::open(pfad.c_str(),
                      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (anhaengen ? O_APPEND : O_TRUNC), 0644));
  return fd.ok() && basis::SchreibeAlles(fd.get(), inhalt).ok();
}

inline bool ordner(const std::string& pfad) {
  std::error_code ec;
  std::filesystem::create_directories(pfad, ec);
  return !ec;
}

// The maturation clock, moved on by the test.
class FalscheUhr final : public Zeitquelle {
 public:
  basis::Uhr::time_point Jetzt() override {
    std::lock_guard l(mu_);
    return jetzt_;
  }

  bool Warte(const basis::Kontext& ctx, basis::Uhr::duration dauer) override {
    auto reg = ctx.BeiEnde([this] {
      std::lock_guard l(mu_);
      beendet_ = true;
      cv_.notify_all();
    });
    std::unique_lock l(mu_);
    weckzeit_ = jetzt_ + dauer;
    schlaeft_ = true;
    ++eintritte_;
    cv_.notify_all();
    cv_.wait(l, [&] { return jetzt_ >= weckzeit_ || beendet_; });
    schlaeft_ = false;
    const bool weiter = !beendet_;
    beendet_ = false;  // the next run's context is a new one
    return weiter;
  }

  // Moves the time on by `d`. When that wakes the sleeper, returns once its
  // round has run and it sleeps again. False if no sleeper came.
  bool Weiter(basis::Uhr::duration d) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, kHoechstens, [&] { return schlaeft_; })) return false;
    jetzt_ += d;
    if (jetzt_ < weckzeit_) return true;
    const uint64_t vorher = eintritte_;
    cv_.notify_all();
    return cv_.wait_for(l, kHoechstens, [&] { return eintritte_ > vorher && schlaeft_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  basis::Uhr::time_point jetzt_{std::chrono::hours(1000)};
  basis::Uhr::time_point weckzeit_{};
  bool schlaeft_ = false;
  bool beendet_ = false;
  uint64_t eintritte_ = 0;
};

// The state a test shares with the facilities that `Optionen::beobachter`
// creates at each Start.
class FalscheMeldungen : public std::enable_shared_from_this<FalscheMeldungen> {
 public:
  // From `Beobachte` on, once this many watches exist, fails as the system
  // does when its watches are used up; -1: never.
  void GrenzeAb(int n) {
    std::lock_guard l(mu_);
    grenzeAb_ = n;
  }

  // Delivers an event about `name` in the watched folder `ordner` and waits
  // until the event task has handled it. False if the folder is not
  // watched or the task did not come.
  bool Melde(const std::string& ordner, const std::string& name, uint32_t op, bool istOrdner = false) {
    Meldung m;
    {
      std::lock_guard l(mu_);
      auto it = kennungen_.find(ordner);
      if (it == kennungen_.end()) return false;
      m.Kennung = it->second;
    }
    m.Name = name;
    m.Op = op;
    m.Ordner = istOrdner;
    return liefere(std::move(m));
  }
  // The watched folder itself was moved or removed.
  bool MeldeWeg(const std::string& ordner) {
    Meldung m;
    {
      std::lock_guard l(mu_);
      auto it = kennungen_.find(ordner);
      if (it == kennungen_.end()) return false;
      m.Kennung = it->second;
    }
    m.Weg = true;
    return liefere(std::move(m));
  }
  bool MeldeUeberlauf() {
    Meldung m;
    m.Ueberlauf = true;
    return liefere(std::move(m));
  }

  // Waits until the folder `pfad` is watched (by the walker, which runs on
  // its own). False if it is not within kHoechstens.
  bool WarteAuf(const std::string& pfad) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kHoechstens, [&] { return kennungen_.count(pfad) != 0; });
  }

  std::vector<std::string> Beobachtet() {
    std::lock_guard l(mu_);
    std::vector<std::string> v;
    for (const auto& [p, k] : kennungen_) v.push_back(p);
    return v;
  }

  std::function<basis::Resultat<std::unique_ptr<Beobachter>>()> Fabrik();

 private:
  class Falsch;

  bool liefere(Meldung m) {
    std::unique_lock l(mu_);
    schlange_.push_back(std::move(m));
    const uint64_t meine = ++gesendet_;
    cv_.notify_all();
    return cv_.wait_for(l, kHoechstens, [&] { return verarbeitet_ >= meine; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> kennungen_;
  int naechste_ = 1;
  int grenzeAb_ = -1;
  std::deque<Meldung> schlange_;
  uint64_t gesendet_ = 0;     // events handed to liefere
  uint64_t geliefert_ = 0;    // events taken by Warte
  uint64_t verarbeitet_ = 0;  // events the task has handled (it came back to Warte)
  bool geweckt_ = false;
};

class FalscheMeldungen::Falsch final : public Beobachter {
 public:
  explicit Falsch(std::shared_ptr<FalscheMeldungen> g) : g_(std::move(g)) {
    std::lock_guard l(g_->mu_);
    g_->kennungen_.clear();
    g_->schlange_.clear();
    g_->verarbeitet_ = g_->geliefert_ = g_->gesendet_;
    g_->geweckt_ = false;
  }

  basis::Resultat<int> Beobachte(int, const std::string& pfad) override {
    std::lock_guard l(g_->mu_);
    if (auto it = g_->kennungen_.find(pfad); it != g_->kennungen_.end()) return it->second;
    if (g_->grenzeAb_ >= 0 && static_cast<int>(g_->kennungen_.size()) >= g_->grenzeAb_) {
      return basis::Fehler::Umhuellt("inotify_add_watch " + pfad + ": No space left on device",
                                     ErrSystemgrenze);
    }
    g_->kennungen_.emplace(pfad, g_->naechste_);
    g_->cv_.notify_all();
    return g_->naechste_++;
  }

  void Vergiss(int kennung) override {
    std::lock_guard l(g_->mu_);
    for (auto it = g_->kennungen_.begin(); it != g_->kennungen_.end(); ++it) {
      if (it->second == kennung) {
        g_->kennungen_.erase(it);
        return;
      }
    }
  }

  basis::Resultat<bool> Warte(std::vector<Meldung>& aus) override {
    std::unique_lock l(g_->mu_);
    g_->verarbeitet_ = g_->geliefert_;
    g_->cv_.notify_all();
    g_->cv_.wait(l, [&] { return g_->geweckt_ || !g_->schlange_.empty(); });
    if (g_->geweckt_) return false;
    while (!g_->schlange_.empty()) {
      aus.push_back(std::move(g_->schlange_.front()));
      g_->schlange_.pop_front();
      ++g_->geliefert_;
    }
    return true;
  }

  void Wecke() override {
    std::lock_guard l(g_->mu_);
    g_->geweckt_ = true;
    g_->cv_.notify_all();
  }

 private:
  std::shared_ptr<FalscheMeldungen> g_;
};

inline std::function<basis::Resultat<std::unique_ptr<Beobachter>>()> FalscheMeldungen::Fabrik() {
  std::shared_ptr<FalscheMeldungen> g = shared_from_this();
  return [g]() -> basis::Resultat<std::unique_ptr<Beobachter>> {
    return std::unique_ptr<Beobachter>(new Falsch(g));
  };
}

}  // namespace norva::echtzeit::testbau
