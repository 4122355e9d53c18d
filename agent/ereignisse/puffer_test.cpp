#include "agent/ereignisse/puffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "agent/basis/datei.h"
#include "agent/basis/json.h"
#include "agent/basis/kontext.h"

namespace norva::ereignisse {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using basis::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A timer the test fires by hand, on the test's own thread.
class HandWecker : public Wecker {
 public:
  void Starte(std::chrono::milliseconds dauer, std::function<void()> f) override {
    std::lock_guard l(mu_);
    f_ = std::move(f);
    dauern_.push_back(dauer);
  }
  void Stoppe() override {
    std::lock_guard l(mu_);
    f_ = nullptr;
  }
  // Takes the pending call as the timer thread would when it is due.
  std::function<void()> Nimm() {
    std::lock_guard l(mu_);
    auto f = std::move(f_);
    f_ = nullptr;
    return f;
  }
  // Runs the pending call; false if there was none.
  bool Feuere() {
    auto f = Nimm();
    if (!f) return false;
    f();
    return true;
  }
  std::vector<std::chrono::milliseconds> Dauern() {
    std::lock_guard l(mu_);
    return dauern_;
  }

 private:
  std::mutex mu_;
  std::function<void()> f_;
  std::vector<std::chrono::milliseconds> dauern_;
};

// The real timer thread, due after a millisecond instead of two seconds, so
// delayed saves run often while other threads append.
class KurzerWecker : public Wecker {
 public:
  void Starte(std::chrono::milliseconds, std::function<void()> f) override {
    echt_->Starte(1ms, std::move(f));
  }
  void Stoppe() override { echt_->Stoppe(); }

 private:
  std::unique_ptr<Wecker> echt_ = NeuerWecker();
};

std::vector<std::string> ids(const std::vector<Ereignis>& l) {
  std::vector<std::string> r;
  for (const auto& e : l) r.push_back(e.ID);
  return r;
}

class PufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva_ereignisse_XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    ordner_ = muster;
    pfad_ = ordner_ + "/ereignisse.json";
  }
  void TearDown() override { fs::remove_all(ordner_); }

  // A buffer on `pfad_` whose timer the test fires through `wecker_`.
  std::unique_ptr<Puffer> oeffne() {
    auto w = std::make_unique<HandWecker>();
    wecker_ = w.get();
    return Puffer::Neu(pfad_, std::move(w));
  }
  void schreibe(const std::string& inhalt) const { std::ofstream(pfad_, std::ios::binary) << inhalt; }
  std::string lies() const {
    auto r = basis::LiesDatei(pfad_);
    return r ? *r : std::string();
  }
  // The events in the file; fails the test if it does not decode whole.
  std::vector<Ereignis> imFile() const {
    auto j = basis::ParseJson(lies());
    EXPECT_TRUE(j && j->is_array()) << lies().substr(0, 200);
    std::vector<Ereignis> l;
    if (!j || !j->is_array()) return l;
    for (const auto& e : *j) {
      auto x = Ereignis::AusJson(e);
      EXPECT_TRUE(x) << basis::JsonKompakt(e);
      if (x) l.push_back(*x);
    }
    return l;
  }

  std::string ordner_;
  std::string pfad_;
  HandWecker* wecker_ = nullptr;
};

TEST_F(PufferTest, StartAusDatei) {
  const std::string zwei = R"([{"id":"a","art":"scan_ende","zeit":"2025-03-14T08:26:53Z","daten":{"n":1}},)"
                           R"({"id":"b","art":"bedrohung","zeit":"2025-03-14T08:26:54Z","daten":null}])";
  struct Fall {
    const char* name;
    std::optional<std::string> inhalt;  // nothing: no file
    std::vector<std::string> ids;
  };
  const std::vector<Fall> faelle{
      {"keine Datei", std::nullopt, {}},
      {"leer", "", {}},
      {"kein JSON", "{nicht json", {}},
      {"null", "null", {}},
      {"leere Liste", "[]", {}},
      {"kein Array", R"({"id":"a"})", {}},
      {"zwei Ereignisse", zwei, {"a", "b"}},
      // Valid JSON, but one byte over the cap: refused unread.
      {"zu groß", "[" + std::string(kMaxDateiBytes - 1, ' ') + "]", {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    fs::remove(pfad_);
    if (f.inhalt) schreibe(*f.inhalt);
    auto p = oeffne();
    EXPECT_EQ(ids(p->Naechste(10)), f.ids);
    EXPECT_EQ(p->Anzahl(), f.ids.size());
    EXPECT_EQ(p->Schreibvorgaenge(), 0u);
    // The next save replaces whatever was there with a valid list.
    p->Hinzu("scan_ende", {});
    ASSERT_TRUE(wecker_->Feuere());
    auto danach = ids(imFile());
    ASSERT_EQ(danach.size(), f.ids.size() + 1);
    EXPECT_TRUE(std::equal(f.ids.begin(), f.ids.end(), danach.begin()));
  }
}

TEST_F(PufferTest, OrdnerStattDateiGibtLeerenPuffer) {
  fs::create_directory(pfad_);
  auto p = oeffne();
  EXPECT_EQ(p->Anzahl(), 0u);
}

TEST_F(PufferTest, GrenzeBehaeltDieNeuesten) {
  auto p = oeffne();
  std::vector<std::string> alle;
  for (size_t i = 0; i <= kMaxEreignisse; ++i) alle.push_back(p->Hinzu("scan_ende", {{"n", i}}).ID);
  ASSERT_EQ(p->Anzahl(), kMaxEreignisse);
  auto l = ids(p->Naechste(kMaxEreignisse + 1));
  EXPECT_EQ(l, std::vector<std::string>(alle.begin() + 1, alle.end()));

  // A file with more than the limit (written by hand) is cut the same way.
  std::vector<Ereignis> mehr;
  for (size_t i = 0; i < kMaxEreignisse + 3; ++i) mehr.push_back({std::to_string(i), "modul", "", {}});
  p.reset();
  schreibe(ListeAlsText(mehr));
  p = oeffne();
  auto r = p->Naechste(kMaxEreignisse + 3);
  ASSERT_EQ(r.size(), kMaxEreignisse);
  EXPECT_EQ(r.front().ID, "3");
  EXPECT_EQ(r.back().ID, std::to_string(kMaxEreignisse + 2));
}

TEST_F(PufferTest, EineBoeGewoehnlicherEreignisseKostetEinenVerzoegertenSchreibvorgang) {
  auto p = oeffne();
  for (int i = 0; i < 10; ++i) p->Hinzu("scan_ende", {{"n", i}});
  // One timer for the burst, two seconds after the first event; nothing on
  // disk until it fires.
  EXPECT_THAT(wecker_->Dauern(), ElementsAre(2000ms));
  EXPECT_FALSE(fs::exists(pfad_));
  EXPECT_EQ(p->Schreibvorgaenge(), 0u);

  ASSERT_TRUE(wecker_->Feuere());
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
  EXPECT_EQ(imFile(), p->Naechste(10));
  EXPECT_FALSE(wecker_->Feuere());

  // The next change after the save schedules anew.
  p->Hinzu("scan_ende", {});
  EXPECT_EQ(wecker_->Dauern().size(), 2u);
}

TEST_F(PufferTest, DringendeSindSofortAufDerPlatteUndWeckenEinmal) {
  for (const char* art : {"bedrohung", "ransomware_verdacht"}) {
    SCOPED_TRACE(art);
    fs::remove(pfad_);
    auto p = oeffne();
    EXPECT_FALSE(p->Sofort().Nimm());
    for (int i = 0; i < 3; ++i) {
      Ereignis e = p->Hinzu(art, {{"pfad", "/tmp/boese" + std::to_string(i)}});
      auto l = imFile();
      ASSERT_FALSE(l.empty());
      EXPECT_EQ(l.back(), e);
    }
    EXPECT_EQ(p->Schreibvorgaenge(), 3u);
    EXPECT_THAT(wecker_->Dauern(), IsEmpty());
    EXPECT_TRUE(p->Sofort().Nimm());
    EXPECT_FALSE(p->Sofort().Nimm());
  }
}

TEST_F(PufferTest, DringendesLaesstGeplantesSpeichernStehen) {
  auto p = oeffne();
  p->Hinzu("scan_ende", {});
  p->Hinzu("bedrohung", {});
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
  EXPECT_EQ(imFile().size(), 2u);
  // Already on disk with the urgent one: the delayed save finds nothing new.
  ASSERT_TRUE(wecker_->Feuere());
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
}

TEST_F(PufferTest, Naechste) {
  struct Fall {
    size_t vorhanden, n, erwartet;
  };
  for (const Fall& f : {Fall{50, 200, 50}, Fall{500, 200, 200}, Fall{3, 0, 0}, Fall{0, 200, 0}}) {
    SCOPED_TRACE(testing::Message() << f.vorhanden << " vorhanden, " << f.n << " verlangt");
    fs::remove(pfad_);
    auto p = oeffne();
    std::vector<std::string> alle;
    for (size_t i = 0; i < f.vorhanden; ++i) alle.push_back(p->Hinzu("scan_ende", {}).ID);
    EXPECT_EQ(ids(p->Naechste(f.n)), std::vector<std::string>(alle.begin(), alle.begin() + f.erwartet));
    EXPECT_EQ(p->Anzahl(), f.vorhanden);
  }
}

TEST_F(PufferTest, GesendetEntferntGenauDenStapel) {
  auto p = oeffne();
  for (int i = 0; i < 10; ++i) p->Hinzu("scan_ende", {});
  ASSERT_TRUE(wecker_->Feuere());
  auto stapel = ids(p->Naechste(200));
  std::vector<std::string> neu;
  for (int i = 0; i < 3; ++i) neu.push_back(p->Hinzu("modul", {}).ID);
  ASSERT_TRUE(wecker_->Feuere());

  stapel.push_back("nicht-mehr-da");
  p->Gesendet(stapel);
  EXPECT_EQ(ids(p->Naechste(200)), neu);
  ASSERT_TRUE(wecker_->Feuere());
  EXPECT_EQ(ids(imFile()), neu);

  // Nothing removed, nothing to save.
  p->Gesendet({"unbekannt"});
  EXPECT_FALSE(wecker_->Feuere());
  EXPECT_EQ(ids(p->Naechste(200)), neu);
}

TEST_F(PufferTest, SpeichernSofortHebtDenTimerAuf) {
  auto p = oeffne();
  p->Hinzu("scan_ende", {});
  // The timer has taken its call just before Speichern cancels it; the call
  // must not save again or clear the next schedule.
  auto spaet = wecker_->Nimm();
  ASSERT_TRUE(spaet);
  p->Speichern();
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
  EXPECT_EQ(imFile().size(), 1u);
  p->Hinzu("scan_ende", {});
  spaet();
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
  ASSERT_TRUE(wecker_->Feuere());
  EXPECT_EQ(p->Schreibvorgaenge(), 2u);
  EXPECT_EQ(imFile().size(), 2u);

  // A buffer read from a file saves even when unchanged (replacing a
  // damaged file at stop); after that, an unchanged list is not rewritten.
  p.reset();
  p = oeffne();
  p->Speichern();
  p->Speichern();
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
}

TEST_F(PufferTest, FormatDerDatei) {
  auto p = oeffne();
  Ereignis e = p->Hinzu("bedrohung", {{"z", 1}, {"a", Json::object({{"y", 1}, {"b", 2}})}, {"m", "ä"}});
  p->Hinzu("scan_ende", {});
  p->Speichern();
  const std::string text = lies();
  EXPECT_EQ(text, ListeAlsText(p->Naechste(10)));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("daten":{"a":{"b":2,"y":1},"m":"ä","z":1})"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(pfad_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::regex zeit(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  const std::regex id(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::set<std::string> gesehen;
  for (int i = 0; i < 100; ++i) p->Hinzu("scan_ende", {});
  for (const auto& x : p->Naechste(200)) {
    EXPECT_TRUE(std::regex_match(x.Zeit, zeit)) << x.Zeit;
    EXPECT_TRUE(std::regex_match(x.ID, id)) << x.ID;
    EXPECT_TRUE(gesehen.insert(x.ID).second) << x.ID;
  }
}

TEST_F(PufferTest, SchreibfehlerBehaeltEreignisseUndAlteDatei) {
  // The folder does not exist yet: saving fails, the event stays.
  const std::string ohneOrdner = ordner_ + "/fehlt/ereignisse.json";
  auto p = Puffer::Neu(ohneOrdner, std::make_unique<HandWecker>());
  Ereignis e = p->Hinzu("bedrohung", {});
  EXPECT_EQ(p->Schreibvorgaenge(), 0u);
  EXPECT_TRUE(p->Sofort().Nimm());
  fs::create_directory(ordner_ + "/fehlt");
  p->Speichern();
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
  auto r = basis::LiesDatei(ohneOrdner);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids(*ListeAusText(*r)), std::vector<std::string>{e.ID});

  // A folder in the way of the ".neu" file blocks the write even for root;
  // the previous file stays as it was.
  auto q = oeffne();
  Ereignis erstes = q->Hinzu("bedrohung", {});
  const std::string vorher = lies();
  fs::create_directory(pfad_ + ".neu");
  q->Hinzu("bedrohung", {});
  EXPECT_EQ(lies(), vorher);
  EXPECT_EQ(q->Anzahl(), 2u);
  fs::remove(pfad_ + ".neu");
  q->Speichern();
  EXPECT_EQ(imFile().size(), 2u);
  EXPECT_EQ(imFile().front(), erstes);
}

TEST_F(PufferTest, EndeSpeichertNichtUndWartetNichtAufDenTimer) {
  auto p = Puffer::Neu(pfad_);
  p->Hinzu("scan_ende", {});
  const auto start = std::chrono::steady_clock::now();
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(fs::exists(pfad_));
}

// Four threads append 2,500 events each while the event loop takes batches
// and removes what it sent, and delayed saves run every millisecond. Every
// event comes out exactly once, each thread's in the order it added them.
TEST_F(PufferTest, VieleThreadsVerlierenUndVerdoppelnNichts) {
  constexpr int kThreads = 4, kJe = 2500;
  auto p = Puffer::Neu(pfad_, std::make_unique<KurzerWecker>());
  std::atomic<int> fertig{0};
  std::vector<Ereignis> heraus;
  std::thread schleife([&] {
    for (;;) {
      const bool zuletzt = fertig.load() == kThreads;
      auto stapel = p->Naechste(200);
      if (stapel.empty()) {
        if (zuletzt) return;
        std::this_thread::yield();
        continue;
      }
      p->Gesendet(ids(stapel));
      heraus.insert(heraus.end(), stapel.begin(), stapel.end());
    }
  });
  std::vector<std::thread> erzeuger;
  for (int t = 0; t < kThreads; ++t) {
    erzeuger.emplace_back([&, t] {
      for (int i = 0; i < kJe; ++i) {
        // Stay clear of the limit, which would drop events by design.
        while (p->Anzahl() > kMaxEreignisse - 1000) std::this_thread::yield();
        p->Hinzu(i % 500 == 0 ? "bedrohung" : "scan_ende", {{"t", t}, {"i", i}});
      }
      ++fertig;
    });
  }
  for (auto& e : erzeuger) e.join();
  schleife.join();

  EXPECT_EQ(p->Anzahl(), 0u);
  ASSERT_EQ(heraus.size(), size_t{kThreads} * kJe);
  std::set<std::string> einmal;
  std::vector<int> naechstes(kThreads, 0);
  for (const auto& e : heraus) {
    EXPECT_TRUE(einmal.insert(e.ID).second) << e.ID;
    const int t = e.Daten.at("t").get<int>();
    EXPECT_EQ(e.Daten.at("i").get<int>(), naechstes[t]++);
  }
  p->Speichern();
  EXPECT_THAT(imFile(), IsEmpty());
  EXPECT_TRUE(p->Sofort().Nimm());
}

// A child appends and saves until it is killed at a random moment; the file
// must then decode whole and hold an unbroken run of the child's numbers
// that never ends earlier than after the previous round.
TEST_F(PufferTest, AbsturzHinterlaesstAlteOderNeueDatei) {
  constexpr uint32_t kSaat = 20261215;
  std::mt19937 zufall(kSaat);
  std::uniform_int_distribution<int> warte(0, 30000);  // microseconds
  int64_t bisher = -1;
  for (int runde = 0; runde < 50; ++runde) {
    SCOPED_TRACE(testing::Message() << "Saat " << kSaat << ", Runde " << runde);
    pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      auto p = Puffer::Neu(pfad_);
      auto l = p->Naechste(kMaxEreignisse);
      int64_t n = l.empty() ? 0 : l.back().Daten.at("n").get<int64_t>() + 1;
      for (;; ++n) {
        p->Hinzu(n % 3 == 0 ? "scan_ende" : "bedrohung", {{"n", n}, {"text", std::string(n % 200, 'x')}});
        if (n % 7 == 0) p->Speichern();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(warte(zufall)));
    ::kill(kind, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kind, &status, 0), kind);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (!fs::exists(pfad_)) continue;
    auto l = imFile();
    ASSERT_FALSE(l.empty());
    int64_t erstes = l.front().Daten.at("n").get<int64_t>();
    for (size_t i = 0; i < l.size(); ++i) ASSERT_EQ(l[i].Daten.at("n").get<int64_t>(), erstes + int64_t(i));
    const int64_t letztes = l.back().Daten.at("n").get<int64_t>();
    EXPECT_GE(letztes, bisher);
    bisher = letztes;
  }
  EXPECT_GE(bisher, 0) << "the child never saved";
  // A ".neu" left by a kill does not hinder the next save.
  auto p = Puffer::Neu(pfad_);
  p->Hinzu("bedrohung", {{"n", bisher + 1}});
  EXPECT_EQ(p->Schreibvorgaenge(), 1u);
}

}  // namespace
}  // namespace norva::ereignisse
