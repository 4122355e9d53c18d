// The local interface of the real program, end to end: the service runs in
// the foreground with a data directory of its own and is used over HTTP as
// the browser application and the command line use it. It takes the
// program's fixed port, so these tests run one at a time with every other
// test that starts the service (a CTest resource lock).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <gtest/gtest.h>

#include "cmd/norva-security/programm_testbau.h"
#include <nlohmann/json.hpp>

namespace norva::cmd {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The fixed port of the local interface. sitzung expects the same port in the URL prefix it
// checks.
constexpr int kPort = 47811;
// File content that the scanner reports as a threat; the scan test expects one detection for each
// file holding it.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::string lies(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Parsing with exceptions off means a body that is not JSON gives a discarded value instead of
// throwing, and a failed request gives a null Json.
Json json(const httplib::Result& r) {
  if (!r) return Json();
  return Json::parse(r->body, nullptr, false);
}

// Policy for these tests: every detection goes to quarantine; web
// protection is off by policy and users may not switch modules.
constexpr const char* kKonfig = R"({
  "server": "",
  "richtlinie": {"version": 7, "name": "Test", "echtzeit": true, "web_schutz": false, "ransomware": true,
                 "autostart": true, "auto_quarantaene": "alle", "max_dateigroesse_mb": 10,
                 "clamav": "aus", "nutzer_darf_ausschalten": false}
})";

class OberflaecheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char muster[] = "/tmp/norva-oberflaeche-XXXXXX";
    ASSERT_NE(::mkdtemp(muster), nullptr);
    dir_ = muster;
    daten_ = dir_ + "/daten";
    std::filesystem::create_directories(daten_);
    ::chmod(daten_.c_str(), 0700);
    // The policy is written before the service starts, so the very first state already reflects
    // it.
    std::ofstream(daten_ + "/konfig.json") << kKonfig;
    starte();
    ASSERT_TRUE(warteBereit()) << lies(dir_ + "/err");
    // Both token files are read only after warteBereit, once lokal.token has been proven valid by
    // a 200 answer.
    lokal_ = lies(daten_ + "/lokal.token");
    admin_ = lies(daten_ + "/admin.token");
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void starte() {
    const std::string err = dir_ + "/err";
    pid_ = testbau::StarteProgramm({"dienst", "--vordergrund"}, testbau::DienstUmgebung(dir_, daten_), err);
    ASSERT_GE(pid_, 0);
  }

  // Ready once the local API answers with this run's token.
  bool warteBereit() {
    // Up to 600 rounds of 50 ms, about 30 s. A child that has exited ends the wait at once with
    // false, and SetUp then prints its standard error.
    for (int i = 0; i < 600; ++i) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      // The token file can exist before the server listens, so readiness needs a 200 answer to a
      // request carrying the token, not just the file.
      const std::string token = lies(daten_ + "/lokal.token");
      if (!token.empty()) {
        httplib::Client c("127.0.0.1", kPort);
        c.set_connection_timeout(1s);
        auto r = c.Get("/lokal/zustand", {{"Authorization", "Bearer " + token}});
        if (r && r->status == 200) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Asks for a clean stop and waits up to 1200 × 50 ms, about 60 s. It returns the exit status, or
  // -1 on timeout, death by a signal or a failed kill.
  int stoppe() {
    if (::kill(pid_, SIGTERM) != 0) return -1;
    for (int i = 0; i < 1200; ++i) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", kPort);
    c.set_read_timeout(30s);
    return c;
  }

  httplib::Result lokal(const std::string& pfad, const std::string& token, const Json& koerper) {
    return client().Post(pfad, {{"Authorization", "Bearer " + token}}, koerper.dump(), "application/json");
  }

  // A browser session from a one-time code: the code URL sets the cookie.
  void sitzung() {
    // A session needs three steps in this order. The local token obtains a one-time code URL.
    // Fetching that URL answers 303 with the session cookie. The browser state then yields the
    // CSRF token that every api call must send.
    auto r = client().Post("/lokal/sitzung", {{"Authorization", "Bearer " + lokal_}}, "", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string url = json(r)["url"];
    const std::string praefix = "http://127.0.0.1:47811";
    // rfind starting at 0 is a prefix test: the URL must begin with the service's own address
    // followed by the code parameter.
    ASSERT_EQ(url.rfind(praefix + "/?code=", 0), 0u) << url;
    auto s = client().Get(url.substr(praefix.size()));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->status, 303);
    const std::string keks = s->get_header_value("Set-Cookie");
    ASSERT_EQ(keks.rfind("kovra_sitzung=", 0), 0u) << keks;
    // Only the name=value part before the first ";" is kept, as a client sends it back.
    keks_ = keks.substr(0, keks.find(';'));
    auto z = client().Get("/api/zustand", {{"Cookie", keks_}});
    ASSERT_TRUE(z);
    ASSERT_EQ(z->status, 200);
    csrf_ = json(z)["csrf"];
    ASSERT_FALSE(csrf_.empty());
  }

  Json zustand() { return json(client().Get("/api/zustand", {{"Cookie", keks_}}))["zustand"]; }

  httplib::Result api(const std::string& pfad, const Json& koerper) {
    return client().Post(pfad, {{"Cookie", keks_}, {"X-Kovra-CSRF", csrf_}}, koerper.dump(), "application/json");
  }

  std::string dir_, daten_, lokal_, admin_, keks_, csrf_;
  pid_t pid_ = -1;
};

TEST_F(OberflaecheTest, OrdnerScanQuarantaeneWiederherstellenUndLoeschen) {
  ASSERT_NO_FATAL_FAILURE(sitzung());
  const std::string ordner = dir_ + "/ordner";
  std::filesystem::create_directories(ordner);
  std::ofstream(ordner + "/eins.com") << kEicar;
  std::ofstream(ordner + "/zwei.com") << kEicar;
  std::ofstream(ordner + "/harmlos.txt") << "nichts";

  // Without the CSRF token the browser API refuses.
  auto ohne = client().Post("/api/scan", {{"Cookie", keks_}}, R"({"art": "benutzer", "pfade": ["/tmp"]})",
                            "application/json");
  ASSERT_TRUE(ohne);
  EXPECT_EQ(ohne->status, 403);

  auto r = api("/api/scan", {{"art", "benutzer"}, {"pfade", {ordner}}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string id = json(r)["scan_id"];
  Json z;
  // The scan finishes after the request returns, so the state is polled up to 600 × 50 ms until
  // the last scan carries the returned id.
  for (int i = 0; i < 600; ++i) {
    z = zustand();
    if (z["status"].contains("letzter_scan") && z["status"]["letzter_scan"]["id"] == id) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(z["status"]["letzter_scan"]["id"], id) << z.dump();
  EXPECT_EQ(z["status"]["letzter_scan"]["bedrohungen"], 2);
  ASSERT_EQ(z["quarantaene"].size(), 2u) << z["quarantaene"].dump();
  EXPECT_EQ(z["status"]["quarantaene"], 2);
  EXPECT_EQ(z["funde"][0]["aktion"], "quarantaene");
  EXPECT_EQ(z["gesamt"], "eingeschraenkt");  // web protection is off by policy
  EXPECT_FALSE(std::filesystem::exists(ordner + "/eins.com"));

  std::string einsID, zweiID;
  // Assigns the two quarantine entries by their original path: the entry for eins.com goes to
  // einsID and the other one to zweiID.
  for (const Json& e : z["quarantaene"]) (e["pfad"] == ordner + "/eins.com" ? einsID : zweiID) = e["id"];
  ASSERT_FALSE(einsID.empty());
  ASSERT_FALSE(zweiID.empty());

  // Restoring with ausnahme set must put the original bytes back at their path and add an
  // ausnahme_hashes entry to konfig.json.
  auto w = api("/api/quarantaene/wiederherstellen", {{"id", einsID}, {"ausnahme", true}});
  ASSERT_TRUE(w);
  ASSERT_EQ(w->status, 200) << w->body;
  EXPECT_EQ(json(w)["pfad"], ordner + "/eins.com");
  EXPECT_EQ(lies(ordner + "/eins.com"), kEicar);
  EXPECT_NE(lies(daten_ + "/konfig.json").find("\"ausnahme_hashes\""), std::string::npos);

  auto l = api("/api/quarantaene/loeschen", {{"id", zweiID}});
  ASSERT_TRUE(l);
  ASSERT_EQ(l->status, 200) << l->body;
  EXPECT_FALSE(std::filesystem::exists(ordner + "/zwei.com"));
  // Once the last entry is deleted, the quarantine field is absent or null rather than an empty
  // list.
  EXPECT_TRUE(zustand()["quarantaene"].is_null());

  // Deleting the same id a second time is an error (400), not a silent success.
  auto nochmal = api("/api/quarantaene/loeschen", {{"id", zweiID}});
  ASSERT_TRUE(nochmal);
  EXPECT_EQ(nochmal->status, 400);

  EXPECT_EQ(stoppe(), 0);
  // The events file is read after the service has stopped, and it must record both the restore and
  // the delete.
  const std::string ereignisse = lies(daten_ + "/ereignisse.json");
  EXPECT_NE(ereignisse.find("\"wiederhergestellt\""), std::string::npos);
  EXPECT_NE(ereignisse.find("\"geloescht\""), std::string::npos);
}

TEST_F(OberflaecheTest, ModulschalterUndRichtlinie) {
  ASSERT_NO_FATAL_FAILURE(sitzung());
  // Each switch request must fail with 400 and its own error code. A module the policy turns off
  // cannot be switched on, a module users may not switch cannot be switched off, and an unknown
  // module name is refused.
  struct Fall {
    const char* modul;
    bool an;
    const char* fehler;
  } faelle[] = {
      {"web_schutz", true, "richtlinie_aus"},
      {"echtzeit", false, "nicht_erlaubt"},
      {"firewall", false, "unbekanntes_modul"},
  };
  for (const Fall& f : faelle) {
    auto r = api("/api/modul", {{"modul", f.modul}, {"an", f.an}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << f.modul;
    EXPECT_EQ(json(r)["fehler"], f.fehler) << f.modul;
  }
  // The refused requests leave the state as kKonfig set it: realtime protection stays on and shows
  // as not switchable, and the policy version is 7.
  const Json z = zustand();
  EXPECT_EQ(z["module"]["web_schutz"]["hinweis"], "Durch die Richtlinie ausgeschaltet");
  EXPECT_EQ(z["module"]["echtzeit"]["an"], true);
  EXPECT_EQ(z["module"]["echtzeit"]["schaltbar"], false);
  EXPECT_EQ(z["richtlinie"]["version"], 7);
  EXPECT_EQ(z["konto"]["dashboard"], "https://verwaltung.norva-security.invalid/app");
}

TEST_F(OberflaecheTest, AnmeldungAnFremdenServerMitLokalemTokenIst403) {
  // A server other than the default, sent with the local token, is refused with 403 and
  // nur_administrator.
  const Json fremd = {{"Schluessel", "NORVA-TEST_x"}, {"Name", "pc"}, {"Server", "https://boese.example"}};
  auto r = lokal("/lokal/anmelden", lokal_, fremd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(json(r)["fehler"], "nur_administrator");

  // A browser session is never an administrator's.
  ASSERT_NO_FATAL_FAILURE(sitzung());
  auto b = api("/api/anmelden", {{"schluessel", "NORVA-TEST_x"}, {"server", "https://boese.example"}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 403);
  EXPECT_EQ(json(b)["fehler"], "nur_administrator");
}

TEST_F(OberflaecheTest, AnmeldungWaehltDenServerNurMitAdministratortoken) {
  // The local token may not name a foreign server.
  auto r = lokal("/lokal/anmelden", lokal_,
                 {{"Schluessel", "NORVA-TEST_x"}, {"Name", "pc"}, {"Server", "https://boese.example"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(json(r)["fehler"], "nur_administrator");

  // The administrator passes the check and meets the enrolment, which this
  // build does not have yet; so does anyone for the default server.
  for (const auto& [token, server] : {std::pair{admin_, std::string("https://boese.example")},
                                      std::pair{lokal_, std::string("")},
                                      std::pair{lokal_, std::string("https://VERWALTUNG.norva-security.invalid/")}}) {
    auto a = lokal("/lokal/anmelden", token, {{"Schluessel", "NORVA-TEST_x"}, {"Server", server}});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 400) << server;
    EXPECT_EQ(json(a)["fehler"],
              "Die Anmeldung an einem Verwaltungsserver ist in dieser Version noch nicht verfügbar.")
        << server;
  }
  EXPECT_EQ(stoppe(), 0);
}

}  // namespace
}  // namespace norva::cmd
