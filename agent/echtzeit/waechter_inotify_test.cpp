// The watcher on real inotify and the real clock. Deadlines are generous;
// the order of one inotify queue stands in for waiting where something
// must not happen: a marker file written last arrives after everything
// written before it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/echtzeit/waechter.h"
#include "agent/echtzeit/waechter_testbau.h"

namespace norva::echtzeit {
namespace {

using namespace std::chrono_literals;
using testbau::TempOrdner;
using ::testing::UnorderedElementsAreArray;

// Fixture around one watcher on a temporary folder. The callbacks record hand-overs, raw changes
// and log lines in vectors guarded by mu_, and notify cv_ so that `warte` can re-test its
// condition.
class InotifyTest : public ::testing::Test {
 protected:
  // One call of `bereit`, stamped on the steady clock after the test's hook has returned.
  // NichtVorDerRuheUebergeben compares this stamp with the time of the last write.
  struct Uebergabe {
    std::string pfad;
    basis::Uhr::time_point zeit;
  };

  // Builds and starts the watcher with no exclusion callback, so every path may be watched and
  // handed on. The test's `ruhe` defaults to 100 ms, which keeps maturation short.
  void starte(std::vector<Ort> orte, std::chrono::milliseconds ruhe = 100ms, Optionen o = {}) {
    o.log = [this](const std::string& z) {
      std::lock_guard l(mu_);
      logs_.push_back(z);
    };
    w_ = std::make_unique<Waechter>(
        [this](const basis::Kontext& ctx, const std::string& p) {
          // The hook runs before mu_ is taken, so a hook that blocks (as in
          // StopBrichtBereitAbUndBleibtZuegig) never holds up the change callback or `warte`. Its
          // hand-over is only recorded once the hook returns.
          if (bereitFn_) bereitFn_(ctx, p);
          std::lock_guard l(mu_);
          uebergaben_.push_back({p, basis::Uhr::now()});
          cv_.notify_all();
        },
        [this](const Aenderung& a) {
          std::lock_guard l(mu_);
          aenderungen_.push_back(a);
          cv_.notify_all();
        },
        nullptr, ruhe, std::move(o));
    ASSERT_TRUE(w_->Start(orte).ok());
  }

  // Waits until `bedingung` holds (tested under the lock whenever a
  // callback reports), at most `frist`.
  bool warte(const std::function<bool()>& bedingung, std::chrono::seconds frist = 20s) {
    std::unique_lock l(mu_);
    // wait_for with a predicate returns the predicate's last value: false once `frist` passes
    // without it holding. The predicate runs with mu_ held.
    return cv_.wait_for(l, frist, bedingung);
  }

  // Reads the vectors without locking, so the caller holds mu_: either inside a `warte` condition
  // or under an explicit lock_guard.
  bool geaendert(const std::string& pfad) {
    return std::any_of(aenderungen_.begin(), aenderungen_.end(),
                       [&](const Aenderung& a) { return a.Pfad == pfad; });
  }
  size_t uebergeben(const std::string& pfad) {
    return std::count_if(uebergaben_.begin(), uebergaben_.end(),
                         [&](const Uebergabe& u) { return u.pfad == pfad; });
  }
  // Writes the marker and waits until its event has come.
  void marke(const std::string& pfad) {
    ASSERT_TRUE(testbau::schreibe(pfad, "m"));
    ASSERT_TRUE(warte([&] { return geaendert(pfad); }));
  }

  TempOrdner t_;
  std::function<void(const basis::Kontext&, const std::string&)> bereitFn_;
  std::unique_ptr<Waechter> w_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Uebergabe> uebergaben_;
  std::vector<Aenderung> aenderungen_;
  std::vector<std::string> logs_;
};

// `ort` has depth 2, so in it the table names node_modules, AppData and go are passed over, while
// Go (different case) and .versteckt are watched. Below it, a's .git, node_modules and AppData are
// skipped. a/b gets a watch with depth 0, so a/b/c is never entered. `profil` has depth 1, so all
// four of its subfolders are watched, but nothing below them.
TEST_F(InotifyTest, Ordnerregeln) {
  for (const char* o :
       {"ort/a/b/c", "ort/a/.git", "ort/a/node_modules", "ort/a/AppData", "ort/.versteckt/x",
        "ort/node_modules/paket", "ort/AppData/Local", "ort/go", "ort/Go", "profil/AppData/Local",
        "profil/.cache/x", "profil/node_modules", "profil/Dokumente/d"}) {
    ASSERT_TRUE(testbau::ordner(t_ / o));
  }
  // The link points at ort/a. Probes written into ort/a must never be reported under ort/link/,
  // which shows the walk does not follow links to folders.
  ASSERT_EQ(::symlink((t_ / "ort/a").c_str(), (t_ / "ort/link").c_str()), 0);
  starte({{t_ / "ort", 2}, {t_ / "profil", 1}});

  // A probe in every folder (and through the link); the watched ones report.
  std::vector<std::string> alle;
  for (const char* o : {"ort",
                        "ort/a",
                        "ort/a/b",
                        "ort/a/b/c",
                        "ort/a/.git",
                        "ort/a/node_modules",
                        "ort/a/AppData",
                        "ort/.versteckt",
                        "ort/.versteckt/x",
                        "ort/node_modules",
                        "ort/node_modules/paket",
                        "ort/AppData",
                        "ort/AppData/Local",
                        "ort/go",
                        "ort/Go",
                        "profil",
                        "profil/AppData",
                        "profil/AppData/Local",
                        "profil/.cache",
                        "profil/.cache/x",
                        "profil/node_modules",
                        "profil/Dokumente",
                        "profil/Dokumente/d"}) {
    alle.push_back(t_ / o);
    ASSERT_TRUE(testbau::schreibe(t_ / (std::string(o) + "/probe"), "p"));
  }
  // The marker is written after every probe. Once its event is seen, every probe event that will
  // ever come is already recorded, so a missing probe means an unwatched folder.
  marke(t_ / "ort/marke");
  std::vector<std::string> gemeldet;
  {
    std::lock_guard l(mu_);
    for (const std::string& o : alle) {
      if (geaendert(o + "/probe")) gemeldet.push_back(o);
    }
    for (const Aenderung& a : aenderungen_) EXPECT_EQ(a.Pfad.find("/ort/link/"), std::string::npos) << a.Pfad;
  }
  std::vector<std::string> erwartet;
  for (const char* o : {"ort", "ort/a", "ort/a/b", "ort/.versteckt", "ort/.versteckt/x", "ort/Go", "profil",
                        "profil/AppData", "profil/.cache", "profil/node_modules", "profil/Dokumente"}) {
    erwartet.push_back(t_ / o);
  }
  // Eleven folders report: ort, a, a/b, .versteckt, .versteckt/x, Go, profil and its four
  // subfolders. Each of them holds exactly one watch.
  EXPECT_THAT(gemeldet, UnorderedElementsAreArray(erwartet));
  EXPECT_EQ(w_->Beobachtet(), erwartet.size());
}

TEST_F(InotifyTest, NeuerOrdner) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  starte({{t_ / "ort", 2}});
  // The first file may come before the watch (the walk finds it) or after
  // (its event does): it is handed on once either way.
  ASSERT_TRUE(testbau::ordner(t_ / "ort/neu"));
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/neu/erste", "1"));
  ASSERT_TRUE(warte([&] { return uebergeben(t_ / "ort/neu/erste") == 1; }));
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/neu/zweite", "2"));
  ASSERT_TRUE(warte([&] { return uebergeben(t_ / "ort/neu/zweite") == 1; }));
  // After `zweite` has been handed on, `erste` is still counted once. No second hand-over from the
  // walk or from the event appeared in the meantime.
  std::lock_guard l(mu_);
  EXPECT_EQ(uebergeben(t_ / "ort/neu/erste"), 1u);
}

// The location's depth is 1, so the moved-in `baum` is watched with depth 0. Its deeper folders
// fall below the watched levels, but the walk still makes their files pending, down to e five
// levels in.
TEST_F(InotifyTest, TieferBaumHineinverschoben) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  ASSERT_TRUE(testbau::ordner(t_ / "aussen/baum/1/2/3/4"));
  std::vector<std::string> dateien;
  for (const char* d : {"baum/a", "baum/1/b", "baum/1/2/c", "baum/1/2/3/d", "baum/1/2/3/4/e"}) {
    ASSERT_TRUE(testbau::schreibe(t_ / (std::string("aussen/") + d), d));
    dateien.push_back(t_ / (std::string("ort/") + d));
  }
  starte({{t_ / "ort", 1}});
  ASSERT_EQ(::rename((t_ / "aussen/baum").c_str(), (t_ / "ort/baum").c_str()), 0);
  ASSERT_TRUE(warte([&] {
    return std::all_of(dateien.begin(), dateien.end(),
                       [&](const std::string& d) { return uebergeben(d) >= 1; });
  }));
  // Once each: give a second hand-over time to show.
  std::this_thread::sleep_for(1500ms);
  std::lock_guard l(mu_);
  for (const std::string& d : dateien) EXPECT_EQ(uebergeben(d), 1u) << d;
  EXPECT_EQ(uebergaben_.size(), dateien.size());
}

TEST_F(InotifyTest, MehrAlsDreitausendOrdnerSetzenGrenze) {
  // Folders 0 to 3000 are 3001 subfolders. The location's own watch plus 2999 of them reach the
  // default maxOrdner of 3000, so Grenze is set.
  for (int i = 0; i <= 3000; ++i) ASSERT_TRUE(testbau::ordner(t_ / ("ort/" + std::to_string(i))));
  starte({{t_ / "ort", 1}});
  EXPECT_TRUE(w_->Grenze());
  EXPECT_EQ(w_->Beobachtet(), 3000u);
  w_->Stop();
  // A fresh Start resets Grenze and the count. With depth 0 only the location itself is watched.
  ASSERT_TRUE(w_->Start({{t_ / "ort", 0}}).ok());
  EXPECT_FALSE(w_->Grenze());
  EXPECT_EQ(w_->Beobachtet(), 1u);
}

TEST_F(InotifyTest, NichtVorDerRuheUebergeben) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  starte({{t_ / "ort", 0}}, 1500ms);
  const std::string p = t_ / "ort/wachsend.bin";
  basis::Uhr::time_point zuletzt;
  // Each write refreshes the file's latest event, so it never rests for `ruhe` (1.5 s) during the
  // loop. The loop lasts about 5.1 s, far below the 180 s forced hand-over.
  for (int i = 0; i < 17; ++i) {  // every 300 ms for 5 s
    ASSERT_TRUE(testbau::schreibe(p, std::string(100, 'x'), true));
    zuletzt = basis::Uhr::now();
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(warte([&] { return uebergeben(p) == 1; }));
  // Another second of waiting must not add a second hand-over.
  std::this_thread::sleep_for(1s);
  std::lock_guard l(mu_);
  ASSERT_EQ(uebergaben_.size(), 1u);
  EXPECT_GE(uebergaben_[0].zeit - zuletzt, 1500ms);
}

TEST_F(InotifyTest, HineinUmbenannt) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  ASSERT_TRUE(testbau::ordner(t_ / "aussen"));
  ASSERT_TRUE(testbau::schreibe(t_ / "aussen/x.bin", "x"));
  starte({{t_ / "ort", 0}});
  ASSERT_EQ(::rename((t_ / "aussen/x.bin").c_str(), (t_ / "ort/x.bin").c_str()), 0);
  EXPECT_TRUE(warte([&] { return uebergeben(t_ / "ort/x.bin") == 1; }));
}

TEST_F(InotifyTest, FifoUndLinksBlockierenNie) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  ASSERT_TRUE(testbau::ordner(t_ / "aussen"));
  starte({{t_ / "ort", 2}});
  ASSERT_EQ(::mkfifo((t_ / "ort/rohr").c_str(), 0666), 0);
  ASSERT_EQ(::symlink((t_ / "ort/rohr").c_str(), (t_ / "ort/zum_rohr").c_str()), 0);
  ASSERT_EQ(::symlink((t_ / "aussen").c_str(), (t_ / "ort/zum_ordner").c_str()), 0);
  // A FIFO with a writer waiting on it: a reader would get stuck after it.
  ASSERT_EQ(::mkfifo((t_ / "ort/rohr2").c_str(), 0666), 0);
  // The non-blocking reader is opened first. A non-blocking write-only open of a FIFO fails when
  // no reader has it open, so this order is needed for the writer's open to succeed.
  basis::Fd leser(::open((t_ / "ort/rohr2").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  basis::Fd schreiber(::open((t_ / "ort/rohr2").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(schreiber.ok());
  ASSERT_EQ(::write(schreiber.get(), "abc", 3), 3);

  // This file is handed on after the FIFOs and links became pending. That shows maturation goes
  // past them: their looks find no regular file, and they are dropped.
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/danach.txt", "x"));
  ASSERT_TRUE(warte([&] { return uebergeben(t_ / "ort/danach.txt") == 1; }));
  // Through the folder link nothing is watched.
  ASSERT_TRUE(testbau::schreibe(t_ / "aussen/drinnen.txt", "x"));
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/noch_eine.txt", "x"));
  ASSERT_TRUE(warte([&] { return uebergeben(t_ / "ort/noch_eine.txt") == 1; }));
  {
    std::lock_guard l(mu_);
    // Only the two regular files in `ort` are handed on. Both FIFOs and both links are dropped,
    // and drinnen.txt behind the folder link is never seen.
    EXPECT_EQ(uebergaben_.size(), 2u);
    EXPECT_FALSE(geaendert(t_ / "ort/zum_ordner/drinnen.txt"));
  }
  const auto vorher = basis::Uhr::now();
  w_->Stop();
  EXPECT_LT(basis::Uhr::now() - vorher, 2s);
}

TEST_F(InotifyTest, NieUnterEinemAltenNamen) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort/a/b"));
  ASSERT_TRUE(testbau::ordner(t_ / "ort2/unten"));
  starte({{t_ / "ort", 2}, {t_ / "ort2", 1}});
  // Five watches: ort, ort/a and ort/a/b from the first location, and ort2 and ort2/unten from the
  // second.
  ASSERT_EQ(w_->Beobachtet(), 5u);

  // A watched folder renamed within the location: reported by its new name.
  ASSERT_EQ(::rename((t_ / "ort/a").c_str(), (t_ / "ort/z").c_str()), 0);
  // The rename drops the watches on a and a/b. The file appears under z only after z has been
  // watched afresh and walked.
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/z/b/f", "x"));
  ASSERT_TRUE(warte([&] { return uebergeben(t_ / "ort/z/b/f") == 1; }));
  // Removed and made again: the new folder under its name.
  ASSERT_EQ(::rename((t_ / "ort/z").c_str(), (t_ / "aussen").c_str()), 0);
  ASSERT_TRUE(testbau::ordner(t_ / "ort/a/b"));
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/a/b/g", "x"));
  ASSERT_TRUE(warte([&] { return uebergeben(t_ / "ort/a/b/g") == 1; }));
  // A location renamed: nothing of it is reported any more, by either name.
  ASSERT_EQ(::rename((t_ / "ort2").c_str(), (t_ / "ort3").c_str()), 0);
  ASSERT_TRUE(testbau::schreibe(t_ / "ort3/unten/h", "x"));
  // `aussen` is the former z, moved out of the location. Its watches were dropped, so this file
  // must not surface as ort/z/b/i.
  ASSERT_TRUE(testbau::schreibe(t_ / "aussen/b/i", "x"));
  marke(t_ / "ort/marke");

  std::lock_guard l(mu_);
  for (const Aenderung& a : aenderungen_) {
    // rfind(prefix, 0) returns 0 only when the path begins with the prefix, so each EXPECT_NE
    // rejects any path under that prefix.
    EXPECT_NE(a.Pfad.rfind(t_ / "ort/a/b/f", 0), 0u) << a.Pfad;
    EXPECT_NE(a.Pfad.rfind(t_ / "ort2/", 0), 0u) << a.Pfad;
    EXPECT_NE(a.Pfad.rfind(t_ / "ort/z/b/i", 0), 0u) << a.Pfad;
  }
  for (const Uebergabe& u : uebergaben_) {
    EXPECT_TRUE(u.pfad == t_ / "ort/z/b/f" || u.pfad == t_ / "ort/a/b/g" || u.pfad == t_ / "ort/marke")
        << u.pfad;
  }
}

TEST_F(InotifyTest, NamenSindBytes) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  starte({{t_ / "ort", 0}});
  // This name contains a line feed, a "|" and bytes that are not valid UTF-8. It must reach both
  // callbacks unchanged.
  const std::string p = t_ / "ort/a\nb|\xff\xfe.exe";
  ASSERT_TRUE(testbau::schreibe(p, "x"));
  ASSERT_TRUE(warte([&] { return uebergeben(p) == 1; }));
  std::lock_guard l(mu_);
  EXPECT_TRUE(geaendert(p));
}

TEST_F(InotifyTest, StopBrichtBereitAbUndBleibtZuegig) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  std::mutex m;
  std::condition_variable cv;
  bool drin = false;
  std::optional<basis::Fehler> grund;
  // The hook blocks until the context handed to `bereit` ends, then keeps the error that ended it.
  bereitFn_ = [&](const basis::Kontext& ctx, const std::string&) {
    {
      std::lock_guard l(m);
      drin = true;
    }
    cv.notify_all();
    basis::Fehler f = ctx.WarteEnde();  // a check that only ends when told
    std::lock_guard l(m);
    grund = f;
  };
  starte({{t_ / "ort", 0}});
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/a", "x"));
  // Two files are written, but only one can be inside the blocking hook at a time, because
  // hand-overs run one after the other.
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/b", "x"));
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return drin; }));
  }
  const auto vorher = basis::Uhr::now();
  // Stop cancels the context before joining the tasks, which releases the blocked hook. The
  // maturation round checks the cancellation before handing on the next file.
  w_->Stop();
  EXPECT_LT(basis::Uhr::now() - vorher, 2s);
  std::lock_guard l(m);
  ASSERT_TRUE(grund.has_value());
  EXPECT_TRUE(grund->Ist(basis::ErrAbgebrochen));
  // The second file was not handed on after the stop.
  std::lock_guard l2(mu_);
  // Exactly one hand-over is recorded: the first file's, whose hook returned after the cancel. The
  // second file never reached `bereit`.
  EXPECT_EQ(uebergaben_.size(), 1u);
}

}  // namespace
}  // namespace norva::echtzeit
