// The watcher on a fake notification facility and a hand-driven clock: the
// maturation rules, the folder rules and the limits, with exact times and
// no sleeps. Files and folders are real (looks and walks read them).
#include "agent/echtzeit/waechter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "agent/echtzeit/waechter_testbau.h"

namespace norva::echtzeit {
namespace {

using namespace std::chrono_literals;
using testbau::FalscheMeldungen;
using testbau::FalscheUhr;
using testbau::TempOrdner;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

class WaechterTest : public ::testing::Test {
 protected:
  struct Uebergabe {
    std::string pfad;
    int64_t ms;  // since Start
  };

  // Starts a watcher on `orte` (default: the temporary folder, depth 0).
  void starte(std::vector<Ort> orte = {}, std::chrono::milliseconds ruhe = 1500ms, Optionen o = {}) {
    if (orte.empty()) orte = {{t_.pfad(), 0}};
    o.uhr = uhr_;
    o.beobachter = meldungen_->Fabrik();
    o.log = [this](const std::string& z) {
      std::lock_guard l(mu_);
      logs_.push_back(z);
    };
    w_ = std::make_unique<Waechter>(
        [this](const basis::Kontext&, const std::string& p) {
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(uhr_->Jetzt() - start_).count();
          std::lock_guard l(mu_);
          uebergaben_.push_back({p, ms});
        },
        [this](const Aenderung& a) {
          std::lock_guard l(mu_);
          aenderungen_.push_back(a);
        },
        [this](const std::string& p) { return ausschluss_ && ausschluss_(p); }, ruhe, std::move(o));
    start_ = uhr_->Jetzt();
    ASSERT_TRUE(w_->Start(orte).ok());
  }

  // Moves the clock on in steps of 100 ms, each maturation round run.
  void vergehe(std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 100ms) ASSERT_TRUE(uhr_->Weiter(100ms));
  }

  std::vector<std::string> uebergebenePfade() {
    std::lock_guard l(mu_);
    std::vector<std::string> v;
    for (const auto& u : uebergaben_) v.push_back(u.pfad);
    return v;
  }

  std::vector<std::string> logs() {
    std::lock_guard l(mu_);
    return logs_;
  }

  TempOrdner t_;
  std::shared_ptr<FalscheUhr> uhr_ = std::make_shared<FalscheUhr>();
  std::shared_ptr<FalscheMeldungen> meldungen_ = std::make_shared<FalscheMeldungen>();
  std::function<bool(const std::string&)> ausschluss_;
  std::unique_ptr<Waechter> w_;
  basis::Uhr::time_point start_;

  std::mutex mu_;
  std::vector<Uebergabe> uebergaben_;
  std::vector<Aenderung> aenderungen_;
  std::vector<std::string> logs_;
};

// ---- Maturation ----

struct Schritt {
  enum Art {
    Schreiben,   // create or replace with one byte: created + written
    Anhaengen,   // one more byte: written
    Loeschen,    // removed
    Attribute,   // mode changed: attributes only
    Umbenennen,  // renamed to `ziel`: renamed (old name), created (new name)
    Fifo,        // a FIFO appears: created
    Link,        // a link to `ziel` appears: created
  };
  int ms;
  Art art;
  std::string name;
  std::string ziel = "";
};

struct ReifFall {
  const char* name;  // for the test's name
  const char* was;
  std::vector<Schritt> schritte;
  int endeMs;
  // Expected hand-overs in order: name and the window [von, bis] in ms.
  struct Erwartet {
    std::string name;
    int von, bis;
  };
  std::vector<Erwartet> erwartet;
};

std::vector<Schritt> jedeSekunde(const std::string& name, int bisMs) {
  std::vector<Schritt> s{{0, Schritt::Schreiben, name}};
  for (int ms = 1000; ms < bisMs; ms += 1000) s.push_back({ms, Schritt::Anhaengen, name});
  return s;
}

std::vector<Schritt> mit(std::vector<Schritt> a, const std::vector<Schritt>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ReifenTest : public WaechterTest, public ::testing::WithParamInterface<ReifFall> {
 protected:
  void tue(const Schritt& s) {
    const std::string p = t_ / s.name;
    switch (s.art) {
      case Schritt::Schreiben:
        ASSERT_TRUE(testbau::schreibe(p, "x"));
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.name, kErstellt | kGeschrieben));
        break;
      case Schritt::Anhaengen:
        ASSERT_TRUE(testbau::schreibe(p, "x", true));
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.name, kGeschrieben));
        break;
      case Schritt::Loeschen:
        ASSERT_EQ(::unlink(p.c_str()), 0);
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.name, kEntfernt));
        break;
      case Schritt::Attribute:
        ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.name, kAttribute));
        break;
      case Schritt::Umbenennen:
        ASSERT_EQ(::rename(p.c_str(), (t_ / s.ziel).c_str()), 0);
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.name, kUmbenannt));
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.ziel, kErstellt));
        break;
      case Schritt::Fifo:
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.name, kErstellt));
        break;
      case Schritt::Link:
        ASSERT_EQ(::symlink(s.ziel.c_str(), p.c_str()), 0);
        ASSERT_TRUE(meldungen_->Melde(t_.pfad(), s.name, kErstellt));
        break;
    }
  }
};

TEST_P(ReifenTest, Uebergaben) {
  const ReifFall& f = GetParam();
  ASSERT_TRUE(testbau::schreibe(t_ / "schon_da", "alt"));  // exists before the start
  starte();
  std::vector<Schritt> schritte = f.schritte;
  std::stable_sort(schritte.begin(), schritte.end(),
                   [](const Schritt& a, const Schritt& b) { return a.ms < b.ms; });
  size_t naechster = 0;
  for (int ms = 0; ms <= f.endeMs; ms += 100) {
    while (naechster < schritte.size() && schritte[naechster].ms == ms) {
      ASSERT_NO_FATAL_FAILURE(tue(schritte[naechster]));
      ++naechster;
    }
    ASSERT_TRUE(uhr_->Weiter(100ms));
  }
  std::vector<Uebergabe> u;
  {
    std::lock_guard l(mu_);
    u = uebergaben_;
  }
  ASSERT_EQ(u.size(), f.erwartet.size()) << f.was;
  for (size_t i = 0; i < u.size(); ++i) {
    EXPECT_EQ(u[i].pfad, t_ / f.erwartet[i].name) << f.was << " #" << i;
    EXPECT_GE(u[i].ms, f.erwartet[i].von) << f.was << " #" << i;
    EXPECT_LE(u[i].ms, f.erwartet[i].bis) << f.was << " #" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tabelle, ReifenTest,
    ::testing::Values(
        // Quiet period 1.5 s, then two looks 500 ms apart.
        ReifFall{"EinmalGeschrieben",
                 "einmal geschrieben",
                 {{0, Schritt::Schreiben, "a.exe"}},
                 6000,
                 {{"a.exe", 2000, 2500}}},
        ReifFall{"SpaetNochEinmal",
                 "spät noch einmal geschrieben",
                 {{0, Schritt::Schreiben, "a.exe"}, {1200, Schritt::Anhaengen, "a.exe"}},
                 8000,
                 {{"a.exe", 3200, 3700}}},
        // Handed on after 180 s pending however it changes, then pending
        // afresh with its next write; once more when it stops.
        ReifFall{"ZehnMinutenJedeSekunde",
                 "jede Sekunde zehn Minuten lang",
                 jedeSekunde("wachsend.log", 600000),
                 606000,
                 {{"wachsend.log", 180000, 181000},
                  {"wachsend.log", 361000, 362000},
                  {"wachsend.log", 542000, 543000},
                  {"wachsend.log", 600500, 601500}}},
        ReifFall{"FruehGeloescht",
                 "vor der Reife gelöscht",
                 {{0, Schritt::Schreiben, "a.tmp"}, {1000, Schritt::Loeschen, "a.tmp"}},
                 6000,
                 {}},
        ReifFall{"NurAttribute", "nur Attribute", {{0, Schritt::Attribute, "schon_da"}}, 6000, {}},
        // An unfinished download is never pending; its final name is.
        ReifFall{"UnfertigDannUmbenannt",
                 "unfertig, dann umbenannt",
                 mit(jedeSekunde("setup.exe.crdownload", 5000),
                     {{5000, Schritt::Umbenennen, "setup.exe.crdownload", "setup.exe"}}),
                 10000,
                 {{"setup.exe", 7000, 7500}}},
        ReifFall{
            "UnfertigGross", "unfertig in Großbuchstaben", {{0, Schritt::Schreiben, "film.PART"}}, 6000, {}},
        // Not regular files: dropped at the first look, never opened.
        ReifFall{"FifoUndLinks",
                 "FIFO und Links",
                 {{0, Schritt::Fifo, "rohr"},
                  {0, Schritt::Link, "zum_rohr", "rohr"},
                  {0, Schritt::Link, "zur_datei", "schon_da"},
                  {0, Schritt::Link, "zum_ordner", "/tmp"},
                  {300, Schritt::Schreiben, "danach.txt"}},
                 6000,
                 {{"danach.txt", 2000, 2500}}},
        // Several files: each once, in path order within a round.
        ReifFall{"ZweiDateien",
                 "zwei Dateien",
                 {{0, Schritt::Schreiben, "b"}, {0, Schritt::Schreiben, "a"}},
                 6000,
                 {{"a", 2000, 2500}, {"b", 2000, 2500}}}),
    [](const ::testing::TestParamInfo<ReifFall>& i) { return std::string(i.param.name); });

TEST_F(WaechterTest, JedesEreignisErreichtAenderung) {
  starte();
  ASSERT_TRUE(testbau::schreibe(t_ / "x.part", "x"));
  ASSERT_TRUE(meldungen_->Melde(t_.pfad(), "x.part", kErstellt | kGeschrieben));
  ASSERT_TRUE(meldungen_->Melde(t_.pfad(), "x.part", kAttribute));
  ASSERT_TRUE(meldungen_->Melde(t_.pfad(), "x.part", kEntfernt));
  ASSERT_TRUE(meldungen_->Melde(t_.pfad(), "neu", kErstellt, true));
  std::lock_guard l(mu_);
  ASSERT_EQ(aenderungen_.size(), 4u);
  EXPECT_EQ(aenderungen_[0].Pfad, t_ / "x.part");
  EXPECT_EQ(aenderungen_[0].Op, kErstellt | kGeschrieben);
  EXPECT_EQ(aenderungen_[1].Op, kAttribute);
  EXPECT_EQ(aenderungen_[2].Op, kEntfernt);
  EXPECT_EQ(aenderungen_[3].Pfad, t_ / "neu");
  EXPECT_NE(aenderungen_[0].Zeit, basis::Zeitpunkt{});
}

TEST_F(WaechterTest, AusgeschlossenWirdNichtUebergeben) {
  ausschluss_ = [](const std::string& p) { return p.ends_with(".ausgenommen"); };
  starte();
  for (const char* n : {"a.ausgenommen", "b"}) {
    ASSERT_TRUE(testbau::schreibe(t_ / n, "x"));
    ASSERT_TRUE(meldungen_->Melde(t_.pfad(), n, kErstellt));
  }
  vergehe(3000ms);
  EXPECT_THAT(uebergebenePfade(), ElementsAre(t_ / "b"));
}

// ---- Folders ----

// A tree with each rule in it: two locations, a depth-2 one and a profile
// watched with depth 1.
void baueRegelbaum(const TempOrdner& t) {
  for (const char* o :
       {"ort/a/b/c", "ort/a/.git", "ort/a/node_modules", "ort/a/AppData", "ort/.versteckt/x",
        "ort/node_modules/paket", "ort/AppData/Local", "ort/go", "ort/Go", "profil/AppData/Local",
        "profil/.cache/x", "profil/node_modules", "profil/Dokumente/d"}) {
    ASSERT_TRUE(testbau::ordner(t / o));
  }
  ASSERT_EQ(::symlink((t / "ort/a").c_str(), (t / "ort/link").c_str()), 0);
}

std::vector<std::string> erwartetImRegelbaum(const TempOrdner& t) {
  std::vector<std::string> v;
  for (const char* o : {"ort", "ort/a", "ort/a/b", "ort/.versteckt", "ort/.versteckt/x", "ort/Go", "profil",
                        "profil/AppData", "profil/.cache", "profil/node_modules", "profil/Dokumente"}) {
    v.push_back(t / o);
  }
  return v;
}

TEST_F(WaechterTest, Ordnerregeln) {
  baueRegelbaum(t_);
  starte({{t_ / "ort", 2}, {t_ / "profil", 1}});
  EXPECT_THAT(meldungen_->Beobachtet(), UnorderedElementsAreArray(erwartetImRegelbaum(t_)));
  EXPECT_EQ(w_->Beobachtet(), erwartetImRegelbaum(t_).size());
  EXPECT_FALSE(w_->Grenze());
}

TEST_F(WaechterTest, TieferNochEinmalZaehltEinmal) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort/a/b/c"));
  // ort/a first as a location of its own with depth 0, then below ort
  // with depth 1; ort/a/b again as a location of its own.
  starte({{t_ / "ort/a", 0}, {t_ / "ort", 2}, {t_ / "ort/a/b", 0}, {t_ / "ort/", 2}});
  EXPECT_THAT(meldungen_->Beobachtet(),
              UnorderedElementsAreArray({t_ / "ort", t_ / "ort/a", t_ / "ort/a/b"}));
  EXPECT_EQ(w_->Beobachtet(), 3u);
}

TEST_F(WaechterTest, JederOrtVorJedemUnterordner) {
  // The first location alone would use up the limit.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(testbau::ordner(t_ / ("gross/" + std::to_string(i))));
  ASSERT_TRUE(testbau::ordner(t_ / "klein"));
  Optionen o;
  o.maxOrdner = 5;
  starte({{t_ / "gross", 1}, {t_ / "klein", 1}}, 1500ms, o);
  const auto b = meldungen_->Beobachtet();
  EXPECT_EQ(b.size(), 5u);
  EXPECT_TRUE(std::find(b.begin(), b.end(), t_ / "klein") != b.end());
  EXPECT_TRUE(w_->Grenze());
  EXPECT_THAT(logs(), ElementsAre(HasSubstr("Ordnergrenze (5)")));
}

TEST_F(WaechterTest, FehlendeOrteUndLinksWerdenUebergangen) {
  ASSERT_TRUE(testbau::ordner(t_ / "echt"));
  ASSERT_EQ(::symlink((t_ / "echt").c_str(), (t_ / "verweis").c_str()), 0);
  starte({{t_ / "fehlt", 1}, {t_ / "verweis", 1}, {t_ / "echt", 1}});
  EXPECT_THAT(meldungen_->Beobachtet(), ElementsAre(t_ / "echt"));
}

TEST_F(WaechterTest, SystemgrenzeSetztGrenze) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(testbau::ordner(t_ / ("o/" + std::to_string(i))));
  meldungen_->GrenzeAb(3);
  starte({{t_ / "o", 1}});
  EXPECT_TRUE(w_->Grenze());
  EXPECT_EQ(w_->Beobachtet(), 3u);
  EXPECT_THAT(logs(), ElementsAre(HasSubstr("No space left on device")));

  // Cleared by the next start.
  w_->Stop();
  EXPECT_TRUE(w_->Grenze());
  meldungen_->GrenzeAb(-1);
  ASSERT_TRUE(w_->Start({{t_ / "o", 1}}).ok());
  EXPECT_FALSE(w_->Grenze());
  EXPECT_EQ(w_->Beobachtet(), 6u);
}

TEST_F(WaechterTest, NeuerOrdnerUndSeineDateien) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  starte({{t_ / "ort", 2}});
  // A tree deeper than the depth left, arriving with its files.
  for (const char* o : {"neu/eins/zwei/drei", "neu/.versteckt", "neu/node_modules/p"}) {
    ASSERT_TRUE(testbau::ordner(t_ / (std::string("ort/") + o)));
  }
  std::vector<std::string> dateien;
  for (const char* d :
       {"neu/a", "neu/eins/b", "neu/eins/zwei/c", "neu/eins/zwei/drei/d", "neu/eins/c.part"}) {
    ASSERT_TRUE(testbau::schreibe(t_ / (std::string("ort/") + d), "x"));
    dateien.push_back(t_ / (std::string("ort/") + d));
  }
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/neu/.versteckt/v", "x"));
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/neu/node_modules/p/n", "x"));
  ASSERT_TRUE(testbau::ordner(t_ / "ort/zz"));
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "neu", kErstellt, true));
  // The walker takes new folders in order: once the second one is watched,
  // the walk of the first is complete.
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "zz", kErstellt, true));
  ASSERT_TRUE(meldungen_->WarteAuf(t_ / "ort/zz"));
  EXPECT_THAT(meldungen_->Beobachtet(),
              UnorderedElementsAreArray({t_ / "ort", t_ / "ort/neu", t_ / "ort/neu/eins", t_ / "ort/zz"}));
  // Its files are pending from the walk; they mature like written ones.
  // (A moved-in unfinished download counts: it arrived complete.)
  vergehe(3000ms);
  EXPECT_THAT(uebergebenePfade(), UnorderedElementsAreArray(dateien));
}

TEST_F(WaechterTest, NeueOrdnerNachDenRegeln) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort/a"));
  starte({{t_ / "ort", 2}});
  for (const char* o :
       {"ort/node_modules", "ort/.neu", "ort/a/.git", "ort/a/tief", "ort/a/tief/zu_tief", "ort/zz"}) {
    ASSERT_TRUE(testbau::ordner(t_ / o));
  }
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "node_modules", kErstellt, true));  // in the table
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", ".neu", kErstellt, true));          // a dot folder in a location
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort/a", ".git", kErstellt, true));        // a dot folder below
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort/a", "tief", kErstellt, true));
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "zz", kErstellt, true));  // the last one the walker gets
  ASSERT_TRUE(meldungen_->WarteAuf(t_ / "ort/zz"));
  EXPECT_THAT(meldungen_->Beobachtet(), UnorderedElementsAreArray({t_ / "ort", t_ / "ort/a", t_ / "ort/.neu",
                                                                   t_ / "ort/a/tief", t_ / "ort/zz"}));
}

TEST_F(WaechterTest, VerschobenerOrdnerVergisstAllesDarunter) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort/a/b"));
  ASSERT_TRUE(testbau::ordner(t_ / "ort/c"));
  starte({{t_ / "ort", 2}});
  ASSERT_EQ(w_->Beobachtet(), 4u);
  ASSERT_TRUE(testbau::schreibe(t_ / "ort/a/b/f", "x"));
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort/a/b", "f", kErstellt));
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "a", kUmbenannt, true));
  EXPECT_THAT(meldungen_->Beobachtet(), UnorderedElementsAreArray({t_ / "ort", t_ / "ort/c"}));
  EXPECT_EQ(w_->Beobachtet(), 2u);
  // Its watches are gone, so nothing more comes by the old names; the file
  // pending under the old name is not handed on.
  EXPECT_FALSE(meldungen_->Melde(t_ / "ort/a/b", "g", kErstellt));
  vergehe(3000ms);
  EXPECT_TRUE(uebergebenePfade().empty());

  // A location itself moved away: its watch and everything below go.
  ASSERT_TRUE(meldungen_->MeldeWeg(t_ / "ort"));
  EXPECT_TRUE(meldungen_->Beobachtet().empty());
  EXPECT_EQ(w_->Beobachtet(), 0u);
}

TEST_F(WaechterTest, OffeneDateienSindBegrenzt) {
  Optionen o;
  o.maxOffen = 3;
  starte({}, 1500ms, o);
  for (const char* n : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(testbau::schreibe(t_ / n, "x"));
    ASSERT_TRUE(meldungen_->Melde(t_.pfad(), n, kErstellt));
  }
  EXPECT_TRUE(w_->Grenze());
  EXPECT_THAT(logs(), ElementsAre(HasSubstr("mehr als 3 offene Dateien")));
  vergehe(3000ms);
  EXPECT_THAT(uebergebenePfade(), ElementsAre(t_ / "a", t_ / "b", t_ / "c"));
}

TEST_F(WaechterTest, WarteschlangeNeuerOrdnerIstBegrenzt) {
  ASSERT_TRUE(testbau::ordner(t_ / "ort"));
  // The walker stops in the exclusion test of the first new folder until
  // the test lets it go, so the queue behind it fills.
  std::mutex m;
  std::condition_variable cv;
  bool drin = false, los = false;
  ausschluss_ = [&](const std::string& p) {
    if (!p.ends_with("/halt")) return false;
    std::unique_lock l(m);
    drin = true;
    cv.notify_all();
    cv.wait(l, [&] { return los; });
    return false;
  };
  Optionen o;
  o.maxNeueOrdner = 1;
  starte({{t_ / "ort", 1}}, 1500ms, o);
  for (const char* n : {"halt", "zwei", "drei"}) ASSERT_TRUE(testbau::ordner(t_ / (std::string("ort/") + n)));
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "halt", kErstellt, true));
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, testbau::kHoechstens, [&] { return drin; }));
  }
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "zwei", kErstellt, true));
  EXPECT_FALSE(w_->Grenze());
  ASSERT_TRUE(meldungen_->Melde(t_ / "ort", "drei", kErstellt, true));
  EXPECT_TRUE(w_->Grenze());
  EXPECT_THAT(logs(), ElementsAre(HasSubstr("zu viele neue Ordner")));
  {
    std::lock_guard l(m);
    los = true;
  }
  cv.notify_all();
  ASSERT_TRUE(meldungen_->WarteAuf(t_ / "ort/zwei"));
  EXPECT_THAT(meldungen_->Beobachtet(),
              UnorderedElementsAreArray({t_ / "ort", t_ / "ort/halt", t_ / "ort/zwei"}));
}

TEST_F(WaechterTest, UeberlaufHoechstensEinmalProMinuteGeloggt) {
  starte();
  ASSERT_TRUE(meldungen_->MeldeUeberlauf());
  ASSERT_TRUE(meldungen_->MeldeUeberlauf());
  EXPECT_EQ(logs().size(), 1u);
  ASSERT_TRUE(uhr_->Weiter(59s));
  ASSERT_TRUE(meldungen_->MeldeUeberlauf());
  EXPECT_EQ(logs().size(), 1u);
  ASSERT_TRUE(uhr_->Weiter(2s));
  ASSERT_TRUE(meldungen_->MeldeUeberlauf());
  EXPECT_THAT(logs(), ElementsAre(HasSubstr("verloren"), HasSubstr("verloren")));
  EXPECT_FALSE(w_->Grenze());
}

TEST_F(WaechterTest, StartUndStop) {
  starte();
  EXPECT_TRUE(w_->Laeuft());
  EXPECT_TRUE(w_->Start({{t_.pfad(), 0}}).fehler().Ist(ErrLaeuftSchon));
  ASSERT_TRUE(testbau::schreibe(t_ / "a", "x"));
  ASSERT_TRUE(meldungen_->Melde(t_.pfad(), "a", kErstellt));
  w_->Stop();
  EXPECT_FALSE(w_->Laeuft());
  EXPECT_EQ(w_->Beobachtet(), 0u);
  w_->Stop();  // on a stopped watcher: nothing

  // Started again: no pending file survives the stop.
  ASSERT_TRUE(w_->Start({{t_.pfad(), 0}}).ok());
  vergehe(3000ms);
  EXPECT_TRUE(uebergebenePfade().empty());
}

TEST_F(WaechterTest, StartFehlerDerEinrichtung) {
  const basis::Fehler kaputt = basis::Fehler::Neu("inotify_init1: Too many open files");
  Optionen o;
  o.beobachter = [&]() -> basis::Resultat<std::unique_ptr<Beobachter>> { return kaputt; };
  Waechter w(nullptr, nullptr, nullptr, 1500ms, o);
  auto s = w.Start({{t_.pfad(), 0}});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.fehler().Ist(kaputt));
  EXPECT_FALSE(w.Laeuft());
  w.Stop();
}

}  // namespace
}  // namespace norva::echtzeit
