// The worker pool between a walk and the checks of the files it finds.
//
// The walk hands paths in with `Gib`; `arbeiter` threads run `arbeit` on
// them, and `abgabe` receives each result. Two forms:
//
//  - in order (`geordnet`): up to `fenster` paths are in flight in walk
//    order, and `abgabe` sees the results exactly in that order, so output
//    is that of a sequential run; one slow file holds up the delivery, not
//    the workers. A walk that filled the window waits until `nachschub`
//    places are free, so it is woken once per batch.
//  - as done: a queue of at most `fenster` waiting paths; `abgabe` runs in
//    the worker right after its `arbeit`.
//
// With no workers (`arbeiter` 0) `Gib` runs `arbeit` and `abgabe` itself.
// `abgabe` of the ordered form runs under the pool's lock, one at a time.
// `Schliesse` ends the input, waits until every path handed out is done and
// joins the workers; the destructor closes a pool that was not closed.
// `arbeit` gets the worker's number (0-based) for per-worker state, and
// `rahmen`, if given, runs each worker's whole loop (to set up and restore
// per-thread settings around it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/basis/kontext.h"

namespace norva::scanner {

template <typename T>
class Pool {
 public:
  struct Optionen {
    unsigned arbeiter = 1;
    size_t fenster = 64;    // paths in flight (in order) or waiting (as done)
    size_t nachschub = 1;   // free places that wake a waiting walk
    bool geordnet = false;
    std::function<void(const std::function<void()>& schleife)> rahmen;
  };

  Pool(Optionen o, std::function<T(const std::string& pfad, unsigned arbeiter)> arbeit,
       std::function<void(T&& ergebnis)> abgabe)
      : o_(std::move(o)), arbeit_(std::move(arbeit)), abgabe_(std::move(abgabe)) {
    if (o_.fenster == 0) o_.fenster = 1;
    if (o_.nachschub == 0 || o_.nachschub > o_.fenster) o_.nachschub = 1;
    for (unsigned k = 0; k < o_.arbeiter; ++k) {
      faeden_.emplace_back([this, k] {
        if (o_.rahmen) {
          o_.rahmen([this, k] { schleife(k); });
        } else {
          schleife(k);
        }
      });
    }
  }
  ~Pool() { Schliesse(false); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Hands a path in, waiting while there is no room. False if `ctx` ended
  // while waiting: the path was dropped.
  bool Gib(const basis::Kontext& ctx, std::string pfad) {
    if (o_.arbeiter == 0) {
      T r = arbeit_(pfad, 0);
      abgabe_(std::move(r));
      return true;
    }
    std::unique_lock l(mu_);
    if (belegt() >= o_.fenster) {
      // The end of `ctx` is looked at every 50 ms while waiting: a callback
      // on the context could outlive this call, and the pool's lock is no
      // place for it.
      wegWartet_ = true;
      while (!platz_.wait_for(l, std::chrono::milliseconds(50),
                              [&] { return belegt() + o_.nachschub <= o_.fenster; })) {
        if (ctx.Beendet()) break;
      }
      wegWartet_ = false;
      if (belegt() >= o_.fenster) return false;
    }
    fenster_.push_back(Platz{std::move(pfad), {}, false});
    arbeitDa_.notify_one();
    return true;
  }

  // No more paths; with `verwerfen` the paths not yet taken by a worker are
  // dropped. Waits for the rest and joins the workers.
  void Schliesse(bool verwerfen) {
    {
      std::unique_lock l(mu_);
      if (geschlossen_) return;
      geschlossen_ = true;
      if (verwerfen) fenster_.resize(naechste_ - kopf_);
      arbeitDa_.notify_all();
      if (o_.geordnet) gibFertige();
    }
    for (std::thread& t : faeden_) t.join();
    faeden_.clear();
  }

 private:
  struct Platz {
    std::string pfad;
    std::optional<T> ergebnis;
    bool fertig = false;
  };

  // Places taken: in order, everything in the window; as done, the paths
  // not yet taken by a worker.
  size_t belegt() const { return o_.geordnet ? fenster_.size() : fenster_.size() - (naechste_ - kopf_); }

  void schleife(unsigned nr) {
    std::unique_lock l(mu_);
    for (;;) {
      arbeitDa_.wait(l, [&] { return naechste_ < kopf_ + fenster_.size() || geschlossen_; });
      if (naechste_ >= kopf_ + fenster_.size()) return;  // nothing left and nothing comes
      const size_t n = naechste_++;
      std::string pfad = o_.geordnet ? fenster_[n - kopf_].pfad : std::move(fenster_[n - kopf_].pfad);
      if (!o_.geordnet) {
        // As done: the place is free once taken.
        fenster_.pop_front();
        ++kopf_;
        wecke();
      }
      l.unlock();
      T r = arbeit_(pfad, nr);
      if (!o_.geordnet) {
        abgabe_(std::move(r));
        l.lock();
        continue;
      }
      l.lock();
      Platz& p = fenster_[n - kopf_];
      p.ergebnis = std::move(r);
      p.fertig = true;
      if (n == kopf_) gibFertige();
    }
  }

  // Delivers the finished results at the head of the window; `mu_` held.
  void gibFertige() {
    while (!fenster_.empty() && fenster_.front().fertig) {
      abgabe_(std::move(*fenster_.front().ergebnis));
      fenster_.pop_front();
      ++kopf_;
    }
    wecke();
  }

  void wecke() {
    if (wegWartet_ && (belegt() + o_.nachschub <= o_.fenster || fenster_.empty())) platz_.notify_all();
  }

  Optionen o_;
  std::function<T(const std::string&, unsigned)> arbeit_;
  std::function<void(T&&)> abgabe_;
  std::mutex mu_;
  std::condition_variable arbeitDa_;
  std::condition_variable platz_;
  std::deque<Platz> fenster_;
  size_t kopf_ = 0;       // number of fenster_.front() in walk order
  size_t naechste_ = 0;   // next number to hand to a worker
  bool geschlossen_ = false;
  bool wegWartet_ = false;
  std::vector<std::thread> faeden_;
};

}  // namespace norva::scanner
