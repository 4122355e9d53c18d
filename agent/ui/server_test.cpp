/*
 * Tests of the loopback server, run over real sockets against a FakeKern. Each test starts a
 * LaufenderServer, which supplies the port and both tokens and is ended with Stoppe. Requests go
 * out through Anfrage, or as raw bytes through Verbinde, Sende and LiesAlles. Browser routes first
 * need a session: NeueSitzung redeems a one-time code for a cookie and then fetches the CSRF token
 * that every POST under "/api/" must echo. Table tests run one request per case and compare
 * status, error key and the headers that the routing handlers add.
 */
#include "agent/ui/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "agent/ui/ui_testbau.h"
#include "agent/ui/web.h"

namespace norva::ui {
namespace {

using namespace testbau;
using namespace std::chrono_literals;

// Both fields are ready to paste into a request: cookie is a whole header line with its CRLF, and
// csrf is the bare token for the X-Kovra-CSRF header.
struct Sitzung {
  std::string cookie;  // "Cookie: kovra_sitzung=…\r\n"
  std::string csrf;
};

// Follows the browser's own path. A fresh code sent to "/" makes startseite answer 303 with
// Set-Cookie. The cookie then unlocks GET /api/zustand, the only route that hands out the CSRF
// token. A failed step leaves csrf empty, because value() falls back to "".
Sitzung NeueSitzung(LaufenderServer& s) {
  std::string code = s.server->NeuerCode(60s);
  Antwort a = Anfrage(s.port, "GET", "/?code=" + code);
  std::string sc = a.kopf("set-cookie");
  // Keeps only "name=id" by cutting at the first ';', which drops Path, Max-Age and the other
  // attributes. If there is no ';', find returns npos and substr keeps the whole string.
  std::string id = sc.substr(0, sc.find(';'));
  Sitzung z{"Cookie: " + id + "\r\n", ""};
  z.csrf = Anfrage(s.port, "GET", "/api/zustand", z.cookie).json().value("csrf", "");
  return z;
}

// kern is declared before s because members are built in declaration order, and s takes kern by
// reference.
class ServerTest : public ::testing::Test {
 protected:
  FakeKern kern;
  LaufenderServer s{kern};
  // host() gives the Host value the pre-routing check accepts; lokal() gives a complete
  // Authorization line carrying the local token.
  std::string host() const { return "127.0.0.1:" + std::to_string(s.port); }
  std::string lokal() const { return "Authorization: Bearer " + s.lokal + "\r\n"; }
};

// Every status code and error key of both APIs, one request each.
TEST_F(ServerTest, StatusTabelle) {
  Sitzung z = NeueSitzung(s);
  // A second session exists only so that its CSRF token can be offered with the first session's
  // cookie; api compares the token against the cookie's own session.
  Sitzung andere = NeueSitzung(s);
  // The CSRF token is 32 characters long; the "falsches CSRF" case relies on this length to build
  // a wrong token of the right size.
  ASSERT_EQ(z.csrf.size(), 32u);
  std::string p = std::to_string(s.port);
  std::string csrf = "X-Kovra-CSRF: " + z.csrf + "\r\n";
  // Another run makes other tokens.
  LaufenderServer frueher(kern, {}, "FrueheresLokalesToken-0123456789abcdefghijk", "FrueheresAdminToken-0123456789abcdefghijklm");
  // Stopped at once; only its tokens are used, to show that lokalAPI accepts nothing but the
  // running server's own pair.
  frueher.Stoppe();
  std::string t = s.lokal;
  // koepfe holds raw header lines, each ending in CRLF. status is what the server must answer, and
  // fehler is the JSON error key, if any.
  struct Fall {
    const char* name;
    std::string methode, ziel, koepfe, koerper;
    int status;
    std::string fehler;  // "" = no "fehler" expected
  } faelle[] = {
      {"Host ohne Port", "GET", "/app.js", "Host: 127.0.0.1\r\n", "", 403, ""},
      {"fremder Host", "GET", "/", "Host: evil.example:" + p + "\r\n", "", 403, ""},
      {"Host in anderer Schreibung", "GET", "/lokal/zustand", "Host: LOCALHOST:" + p + "\r\n" + lokal(), "", 403, ""},
      {"Host mit Punkt", "GET", "/api/zustand", "Host: localhost.:" + p + "\r\n" + z.cookie, "", 403, ""},
      {"Host doppelt", "GET", "/app.css", "Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", "", 403, ""},
      {"anderer Port", "GET", "/", "Host: 127.0.0.1:47811\r\n", "", 403, ""},
      {"localhost", "GET", "/app.css", "Host: localhost:" + p + "\r\n", "", 200, ""},
      {"IPv6", "GET", "/schild.svg", "Host: [::1]:" + p + "\r\n", "", 200, ""},
      {"unbekannter Pfad", "GET", "/gesperrt.html", "", "", 404, ""},
      {"ohne Sitzung", "GET", "/api/zustand", "", "", 401, "keine_sitzung"},
      {"falsche Sitzung", "POST", "/api/check", "Cookie: kovra_sitzung=xyz\r\n" + csrf, "", 401, "keine_sitzung"},
      {"PUT", "PUT", "/api/scan", z.cookie + csrf, "", 405, "methode"},
      {"GET auf POST-Pfad", "GET", "/api/scan", z.cookie + csrf, "", 405, "methode"},
      {"Origin https", "POST", "/api/modul", z.cookie + csrf + "Origin: https://127.0.0.1:" + p + "\r\n", "", 403, "origin"},
      {"Origin fremd", "POST", "/api/modul", z.cookie + csrf + "Origin: http://evil.example\r\n", "", 403, "origin"},
      {"Origin leer", "POST", "/api/check", z.cookie + csrf + "Origin: \r\n", "", 403, "origin"},
      {"Origin localhost", "POST", "/api/modul", z.cookie + csrf + "Origin: http://localhost:" + p + "\r\n",
       R"({"modul":"echtzeit","an":true})", 200, ""},
      {"ohne CSRF", "POST", "/api/modul", z.cookie, "", 403, "csrf"},
      {"falsches CSRF", "POST", "/api/check", z.cookie + "X-Kovra-CSRF: " + std::string(32, 'a') + "\r\n", "", 403, "csrf"},
      {"CSRF der anderen Sitzung", "POST", "/api/check", z.cookie + "X-Kovra-CSRF: " + andere.csrf + "\r\n", "", 403, "csrf"},
      {"API unbekannt", "POST", "/api/gibtsnicht", z.cookie + csrf, "", 404, "unbekannt"},
      {"API Fehler des Kerns", "POST", "/api/quarantaene/loeschen", z.cookie + csrf, R"({"id":"q9"})", 400, "unbekannter_eintrag"},
      {"API wiederherstellen", "POST", "/api/quarantaene/wiederherstellen", z.cookie + csrf, R"({"ID":"q1"})", 200, ""},
      {"Token fehlt", "GET", "/lokal/zustand", "", "", 401, "token"},
      {"Token leer", "GET", "/lokal/zustand", "Authorization: Bearer \r\n", "", 401, "token"},
      {"Token falsch", "GET", "/lokal/zustand", "Authorization: Bearer " + std::string(t.size(), 'x') + "\r\n", "", 401, "token"},
      {"Token zu kurz", "GET", "/lokal/zustand", "Authorization: Bearer " + t.substr(1) + "\r\n", "", 401, "token"},
      {"Token zu lang", "GET", "/lokal/zustand", "Authorization: Bearer " + t + "x\r\n", "", 401, "token"},
      {"Token andere Schreibung", "GET", "/lokal/zustand", "Authorization: bearer " + t + "\r\n", "", 401, "token"},
      {"Token mit Leerzeichen", "GET", "/lokal/zustand", "Authorization: Bearer  " + t + "\r\n", "", 401, "token"},
      {"Token eines frueheren Laufs", "GET", "/lokal/zustand", "Authorization: Bearer " + frueher.lokal + "\r\n", "", 401, "token"},
      {"Admin-Token eines frueheren Laufs", "GET", "/lokal/zustand", "Authorization: Bearer " + frueher.admin + "\r\n", "", 401, "token"},
      {"Token 10 KiB", "GET", "/lokal/zustand", "Authorization: Bearer " + std::string(10240, 'a') + "\r\n", "", 401, "token"},
      {"Token ohne Bearer", "GET", "/lokal/zustand", "Authorization: " + t + "\r\n", "", 200, ""},
      {"Admin-Token", "GET", "/lokal/zustand", "Authorization: Bearer " + s.admin + "\r\n", "", 200, ""},
      {"lokal mit Origin", "GET", "/lokal/zustand", lokal() + "Origin: http://127.0.0.1:" + p + "\r\n", "", 403, "origin"},
      {"lokal mit leerem Origin", "GET", "/lokal/zustand", lokal() + "Origin: \r\n", "", 403, "origin"},
      {"lokal unbekannt", "GET", "/lokal/nichts", lokal(), "", 404, "unbekannt"},
      {"lokal falsche Methode", "GET", "/lokal/scan", lokal(), "", 404, "unbekannt"},
      {"lokal Scan-Fehler", "POST", "/lokal/scan", lokal(), R"({"art":"benutzer"})", 409, "pfade_fehlen"},
      {"Pfad mit CR LF", "GET", "/lokal/zu%0D%0Astand", lokal(), "", 404, "unbekannt"},
      {"Host prozentkodiert", "GET", "/app.css", "Host: 127.0.0.1%3A" + p + "\r\n", "", 403, ""},
      {"Token prozentkodiert", "GET", "/lokal/zustand", "Authorization: Bearer %" + [&] {
         // Percent-encodes the token's first byte as two hex digits, for example 'A' (0x41)
         // becomes "%41". The buffer holds those two digits plus the terminating NUL. lokalAPI
         // compares the raw bytes without decoding them, so this must fail with 401.
         char b[3];
         snprintf(b, sizeof(b), "%02X", static_cast<unsigned char>(t[0]));
         return std::string(b);
       }() + t.substr(1) + "\r\n", "", 401, "token"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    Antwort a = Anfrage(s.port, f.methode, f.ziel, f.koepfe, f.koerper);
    EXPECT_EQ(a.status, f.status);
    // Every JSON error goes through antworte, which sets application/json and no-store and appends
    // a newline to the compact JSON.
    if (!f.fehler.empty()) {
      EXPECT_EQ(a.fehler(), f.fehler);
      EXPECT_EQ(a.kopf("content-type"), "application/json");
      EXPECT_EQ(a.kopf("cache-control"), "no-store");
      EXPECT_EQ(a.inhalt.back(), '\n');
    }
    // A 403 without an error key only comes from the pre-routing Host check. That check answers
    // "forbidden\n" before hostErlaubt is set, so the post-routing handler adds none of the four
    // security headers.
    if (a.status == 403 && f.fehler.empty()) {
      EXPECT_EQ(a.inhalt, "forbidden\n");
      EXPECT_FALSE(a.hat("x-frame-options"));
    } else {
      // Every other answer passed the Host check, so hostErlaubt is set and the post-routing
      // handler adds these headers, including kCsp.
      EXPECT_EQ(a.kopf("x-frame-options"), "DENY");
      EXPECT_EQ(a.kopf("x-content-type-options"), "nosniff");
      EXPECT_EQ(a.kopf("referrer-policy"), "no-referrer");
      EXPECT_NE(a.kopf("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
    }
  }
}

TEST_F(ServerTest, BrowserAPIErfolge) {
  Sitzung z = NeueSitzung(s);
  // Cookie plus CSRF header, the pair that every POST under "/api/" needs.
  std::string k = z.cookie + "X-Kovra-CSRF: " + z.csrf + "\r\n";
  Antwort a = Anfrage(s.port, "GET", "/api/zustand", z.cookie);
  EXPECT_EQ(a.json(), (basis::Json{{"zustand", {{"gesamt", "geschuetzt"}}}, {"csrf", z.csrf}}));
  a = Anfrage(s.port, "POST", "/api/scan", k, R"({"art":"schnell"})");
  EXPECT_EQ(a.inhalt, "{\"ok\":true,\"scan_id\":\"job-1\"}\n");
  // The first scan is still running in kern, so the second one fails. api turns that failure into
  // 400, where lokalAPI uses 409.
  a = Anfrage(s.port, "POST", "/api/scan", k, R"({"art":"voll"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.fehler(), "scan_laeuft");
  EXPECT_EQ(Anfrage(s.port, "POST", "/api/scan/abbrechen", k, "{}").inhalt, "{\"ok\":true}\n");
  EXPECT_EQ(Anfrage(s.port, "POST", "/api/scan/abbrechen", k, "{}").inhalt, "{\"ok\":true}\n");
  // Sent without a body: hatKoerper is false, so koerper returns empty Felder and CheckStarten
  // still runs once.
  EXPECT_EQ(Anfrage(s.port, "POST", "/api/check", k).status, 200);
  EXPECT_EQ(kern.checks, 1);
  EXPECT_EQ(Anfrage(s.port, "POST", "/api/signaturen", k).status, 200);
  a = Anfrage(s.port, "POST", "/api/quarantaene/wiederherstellen", k, R"({"id":"q1","ausnahme":true})");
  EXPECT_EQ(a.inhalt, "{\"ok\":true,\"pfad\":\"/home/a/datei.exe\"}\n");
  a = Anfrage(s.port, "POST", "/api/modul", k, R"({"modul":"web","an":false})");
  // A Status error from ModulSchalten falls through to the shared 400 at the end of api.
  EXPECT_EQ(a.fehler(), "unbekanntes_modul");
}

TEST_F(ServerTest, AnmeldenUndAdminFlag) {
  Sitzung z = NeueSitzung(s);
  std::string k = z.cookie + "X-Kovra-CSRF: " + z.csrf + "\r\n";
  std::string adm = "Authorization: Bearer " + s.admin + "\r\n";
  // A first enrolment needs no admin; the flag says who asked.
  Antwort a = Anfrage(s.port, "POST", "/lokal/anmelden", lokal(), R"({"Schluessel":"k1","Name":"pc","Server":"s"})");
  EXPECT_EQ(a.inhalt, "{\"ok\":true}\n");
  EXPECT_EQ(kern.letzteAnmeldung.schluessel, "k1");
  EXPECT_EQ(kern.letzteAnmeldung.name, "pc");
  EXPECT_EQ(kern.letzteAnmeldung.server, "s");
  EXPECT_FALSE(kern.letzteAnmeldung.admin);
  // Connected now: only the admin token may enrol again.
  a = Anfrage(s.port, "POST", "/lokal/anmelden", lokal(), R"({"Schluessel":"k2"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.fehler(), "nur_administrator");
  EXPECT_EQ(kern.anmeldungen, 1);
  a = Anfrage(s.port, "POST", "/lokal/anmelden", adm, R"({"schluessel":"k3"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(kern.letzteAnmeldung.admin);
  // The browser never enrols a connected device and is never admin.
  a = Anfrage(s.port, "POST", "/api/anmelden", k, R"({"schluessel":"k4"})");
  EXPECT_EQ(a.fehler(), "bereits_verbunden");
  // Resets the connected state so that the request reaches Kern.Anmelden.
  kern.verbunden = false;
  a = Anfrage(s.port, "POST", "/api/anmelden", k, R"({"schluessel":"k5","name":"n"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(kern.letzteAnmeldung.admin);
  kern.verbunden = false;
  a = Anfrage(s.port, "POST", "/lokal/anmelden", adm, "{}");
  // A missing key comes back from Kern as an ordinary error, which AnmeldeStatus maps to 400.
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.fehler(), "schluessel_fehlt");
  // A server only an administrator may name is refused as a matter of
  // rights on both routes; the admin token passes.
  a = Anfrage(s.port, "POST", "/lokal/anmelden", lokal(), R"({"Schluessel":"k6","Server":"fremd"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.fehler(), "nur_administrator");
  a = Anfrage(s.port, "POST", "/api/anmelden", k, R"({"schluessel":"k7","server":"fremd"})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.fehler(), "nur_administrator");
  a = Anfrage(s.port, "POST", "/lokal/anmelden", adm, R"({"Schluessel":"k8","Server":"fremd"})");
  EXPECT_EQ(a.status, 200);
}

TEST_F(ServerTest, LokaleAPI) {
  Antwort a = Anfrage(s.port, "GET", "/lokal/zustand", lokal());
  EXPECT_EQ(a.inhalt, "{\"gesamt\":\"geschuetzt\"}\n");
  a = Anfrage(s.port, "POST", "/lokal/scan", lokal(), R"({"art":"benutzer","pfade":["/tmp"]})");
  EXPECT_EQ(a.inhalt, "{\"scan_id\":\"job-1\"}\n");
  EXPECT_EQ(Anfrage(s.port, "POST", "/lokal/scan/abbrechen", lokal()).inhalt, "{\"ok\":true}\n");
  // lokalAPI reports ScanAbbrechen's result, which is false here because the scan was already
  // stopped by the previous request.
  EXPECT_EQ(Anfrage(s.port, "POST", "/lokal/scan/abbrechen", lokal()).inhalt, "{\"ok\":false}\n");
  a = Anfrage(s.port, "POST", "/lokal/sitzung?ziel=scan", lokal());
  std::string url = a.json().value("url", "");
  std::string anfang = "http://127.0.0.1:" + std::to_string(s.port) + "/?code=";
  ASSERT_EQ(url.substr(0, anfang.size()), anfang);
  // The URL is the base, then a 32-character code, then "&ziel=" with the QueryKodiert target, so
  // everything after the code must be exactly "&ziel=scan".
  EXPECT_EQ(url.substr(anfang.size() + 32), "&ziel=scan");
  // The address works once.
  std::string pfad = url.substr(url.find("/?"));
  a = Anfrage(s.port, "GET", pfad);
  // Einloesen accepts the code, and Weiterleitung turns "scan" into the fragment "/#scan".
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.kopf("location"), "/#scan");
  std::string sc = a.kopf("set-cookie");
  EXPECT_EQ(sc.substr(sc.find(';')), "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
  // The code was consumed by the first use. startseite falls through to the Gesperrt page with
  // 401, because the request carries no session cookie.
  a = Anfrage(s.port, "GET", pfad);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.kopf("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(a.inhalt.find("norva-security oeffnen"), std::string::npos);
  // With the session, the start page is the application.
  a = Anfrage(s.port, "GET", "/index.html", "Cookie: a=b; " + sc.substr(0, sc.find(';')) + "\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf("cache-control"), "no-store");
  EXPECT_NE(a.inhalt.find("app.js"), std::string::npos);
  // Static files need no session and get no-cache, unlike the start page, which gets no-store.
  a = Anfrage(s.port, "GET", "/app.js");
  EXPECT_EQ(a.kopf("cache-control"), "no-cache");
  EXPECT_EQ(a.kopf("content-type"), "text/javascript; charset=utf-8");
  a = Anfrage(s.port, "GET", "/nichts");
  // Paths that match nothing get the plain-text 404 from behandle.
  EXPECT_EQ(a.inhalt, "404 page not found\n");
}

TEST_F(ServerTest, ZielDerWeiterleitung) {
  struct Fall {
    std::string ziel, ort;
  } faelle[] = {
      {"scan", "/#scan"},
      {"", "/"},
      {"a/b", "/"},
      {"a:b", "/"},
      {"a%5Cb", "/"},
      {std::string(40, 'x'), "/"},
      {std::string(31, 'x'), "/#" + std::string(31, 'x')},
      {"a%0D%0ASet-Cookie:x", "/"},
      {"a%0D%0Ab", "/#a  b"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.ziel);
    // Each case needs a fresh code, because a code works only once.
    Antwort a = Anfrage(s.port, "GET", "/?code=" + s.server->NeuerCode(60s) + "&ziel=" + f.ziel);
    EXPECT_EQ(a.status, 303);
    EXPECT_EQ(a.kopf("location"), f.ort);
    // Exactly one Set-Cookie header proves that no target, not even one with CR LF, could add a
    // header line.
    EXPECT_EQ(a.koepfe.count("set-cookie"), 1u);
  }
}

TEST(WebTest, NimmtGzip) {
  struct Fall {
    std::string wert;
    bool gzip;
  } faelle[] = {
      {"", false},
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, GZIP;q=0.5", true},
      {"x-gzip", true},
      {"identity", false},
      {"br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzipped", false},
      {" deflate , gzip ; q=0.3", true},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.wert);
    EXPECT_EQ(web::NimmtGzip(f.wert), f.gzip);
  }
}

// Every file and both pages, compressed or not by the client's wish; the
// compressed bytes are the embedded stream and are not compressed again.
TEST_F(ServerTest, DateienNachAcceptEncoding) {
  Sitzung z = NeueSitzung(s);
  struct Fall {
    std::string pfad, koepfe;
    int status;
    const web::Datei* datei;
  } faelle[] = {
      {"/app.js", "", 200, nullptr},
      {"/app.css", "", 200, nullptr},
      {"/schild.svg", "", 200, nullptr},
      {"/", z.cookie, 200, &web::Index()},
      {"/", "", 401, &web::Gesperrt()},
  };
  for (const auto& f : faelle) {
    // The two pages come from their fixed accessors; the static files come from a lookup by path.
    auto datei = f.datei ? *f.datei : *web::Statisch(f.pfad);
    // Both forms must be present and non-trivial, so that the byte comparison below means
    // something.
    ASSERT_GT(datei.inhalt.size(), 100u) << f.pfad;
    ASSERT_EQ(datei.gz.substr(0, 2), "\x1f\x8b") << f.pfad;
    // An empty value sends no Accept-Encoding header at all, which NimmtGzip treats as no gzip.
    for (const char* ae : {"", "gzip, deflate, br, zstd", "br", "gzip;q=0"}) {
      SCOPED_TRACE(f.pfad + " / " + ae);
      const bool gz = web::NimmtGzip(ae);
      std::string k = f.koepfe + (*ae ? "Accept-Encoding: " + std::string(ae) + "\r\n" : "");
      Antwort a = Anfrage(s.port, "GET", f.pfad, k);
      EXPECT_EQ(a.status, f.status);
      EXPECT_EQ(a.kopf("content-type"), datei.art);
      EXPECT_EQ(a.kopf("vary"), "Accept-Encoding");
      EXPECT_EQ(a.kopf("content-encoding"), gz ? "gzip" : "");
      // The body must equal the stored gz bytes exactly. sendeDatei hands them over as a sized
      // provider, so the library sends them without compressing them again.
      EXPECT_EQ(a.inhalt, gz ? datei.gz : datei.inhalt);
      // The size given to set_content_provider becomes Content-Length, so it must equal the bytes
      // received.
      EXPECT_EQ(a.kopf("content-length"), std::to_string(a.inhalt.size()));
    }
  }
  // The script carries the installation-key prefix of the build, not the
  // placeholder.
  std::string_view js = web::Statisch("/app.js")->inhalt;
  EXPECT_EQ(js.find("@NORVA_INSTALL_KEY_PREFIX@"), std::string_view::npos);
  EXPECT_NE(js.find("textContent"), std::string_view::npos);
}

TEST_F(ServerTest, KoerperUeber64KiBLaesstFelderLeer) {
  Sitzung z = NeueSitzung(s);
  std::string k = z.cookie + "X-Kovra-CSRF: " + z.csrf + "\r\n";
  // About 70 KiB is over koerper's 64 KiB limit. The kept data is dropped, so Felder stay empty
  // and ScanStarten rejects the empty scan type.
  std::string gross = R"({"art":"schnell","x":")" + std::string(70 * 1024, 'a') + "\"}";
  Antwort a = Anfrage(s.port, "POST", "/api/scan", k, gross);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.fehler(), "unbekannte_scanart");
  // koerper set schliessen, so the post-routing handler removes Keep-Alive and adds Connection:
  // close.
  EXPECT_EQ(a.kopf("connection"), "close");
  // Far beyond what is read to the end: still an answer, no 413.
  a = Anfrage(s.port, "POST", "/api/scan", k, std::string(3 * 1024 * 1024, ' '));
  EXPECT_TRUE(a.status == 400 || a.status == 0);
  EXPECT_NE(a.status, 413);
  // Fields of the wrong type stay empty, the others are taken.
  a = Anfrage(s.port, "POST", "/lokal/scan", lokal(), R"({"art":"benutzer","pfade":"/tmp"})");
  EXPECT_EQ(a.fehler(), "pfade_fehlen");
  // 40000 bytes of nesting stay under the limit; the reply shows the body was read through to a
  // normal answer with no scan type.
  a = Anfrage(s.port, "POST", "/lokal/scan", lokal(), std::string(20000, '[') + std::string(20000, ']'));
  EXPECT_EQ(a.fehler(), "unbekannte_scanart");
}

TEST_F(ServerTest, TausendCookies) {
  // viele holds 1000 pairs: 10 of 6 bytes, 90 of 7 and 900 of 8, which makes 7890 bytes.
  Sitzung z = NeueSitzung(s);
  std::string viele;
  for (int i = 0; i < 1000; ++i) viele += "c" + std::to_string(i) + "=1; ";
  // substr(8) strips "Cookie: ", so the session pair joins the same header line, which stays under
  // 8000 bytes.
  Antwort a = Anfrage(s.port, "GET", "/api/zustand", "Cookie: " + viele + z.cookie.substr(8));
  EXPECT_EQ(a.status, 200);
  // A header line over 8000 bytes is ignored as a whole, the rest still counts.
  a = Anfrage(s.port, "GET", "/api/zustand", "Cookie: " + viele + viele + z.cookie.substr(8) + z.cookie);
  EXPECT_EQ(a.status, 200);
  a = Anfrage(s.port, "GET", "/api/zustand", "Cookie: " + viele + viele + z.cookie.substr(8));
  EXPECT_EQ(a.status, 401);
}

TEST_F(ServerTest, KeepAliveMitMehrerenAnfragen) {
  int c = Verbinde(s.port);
  // Two requests go out in one write. warteAufAnfrage returns at once when bytes are already
  // buffered, so the second is served without waiting for poll.
  std::string anfrage = "GET /lokal/zustand HTTP/1.1\r\nHost: " + host() + "\r\n" + lokal() + "\r\n";
  Sende(c, anfrage + anfrage);
  // Connection: close on the third request lets the server end the connection, which is what lets
  // LiesAlles return.
  Sende(c, "GET /app.css HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  std::string alles = LiesAlles(c);
  ::close(c);
  size_t n = 0;
  // ++p moves past each match, so each status line is counted once.
  for (size_t p = 0; (p = alles.find("HTTP/1.1 200", p)) != std::string::npos; ++p) ++n;
  EXPECT_EQ(n, 3u);
}

TEST_F(ServerTest, MeldungenLangePoll) {
  // "ab" negative: the current number without old notifications.
  kern.hub.Melde("info", {"T", "T"}, "scan", {"x", "x"});
  // With a negative ab, meldungen sends null as the list but the current number, here 1 after one
  // notification.
  Antwort a = Anfrage(s.port, "GET", "/lokal/meldungen?ab=-1", lokal());
  EXPECT_EQ(a.inhalt, "{\"meldungen\":null,\"nr\":1}\n");
  a = Anfrage(s.port, "GET", "/lokal/meldungen?ab=0", lokal());
  ASSERT_EQ(a.json()["meldungen"].size(), 1u);
  EXPECT_EQ(a.json()["meldungen"][0]["ziel"], "scan");
  // Waits for the next one.
  std::thread melder([&] {
    std::this_thread::sleep_for(200ms);
    kern.hub.Melde("warnung", {"T2", "T2"}, "", {"y", "y"});
  });
  auto start = std::chrono::steady_clock::now();
  a = Anfrage(s.port, "GET", "/lokal/meldungen?ab=1", lokal());
  melder.join();
  // The default LangePoll is 25 s, so returning within 10 s shows that the poll woke for the new
  // notification.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(a.json()["nr"], 2);
  EXPECT_EQ(a.json()["meldungen"][0]["nr"], 2);
  // For a value that is not a number, both notifications come back, the same as from the start.
  a = Anfrage(s.port, "GET", "/lokal/meldungen?ab=zwei", lokal());
  EXPECT_EQ(a.json()["meldungen"].size(), 2u);
}

TEST(ServerOhneFixture, PortBelegtGibtFehler) {
  FakeKern kern;
  LaufenderServer erster(kern);
  Optionen o;
  o.Port = erster.port;
  auto zweiter = Server::Neu(kern, "a", "b", o);
  auto start = std::chrono::steady_clock::now();
  // Only SO_REUSEADDR is set, so bind_to_port fails on a taken port and Lauf returns its error
  // without listening.
  auto st = zweiter->Lauf(basis::Kontext::Hintergrund());
  EXPECT_FALSE(st.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Adresse is set in the constructor, so it is right even though Lauf failed.
  EXPECT_EQ(zweiter->Adresse(), "127.0.0.1:" + std::to_string(erster.port));
  // Sessions survive a new Lauf of the same server.
  erster.Stoppe();
  // The first server was not disturbed and its Lauf still ends with Ok.
  EXPECT_TRUE(erster.ergebnis.ok());
}

TEST(ServerOhneFixture, AblaufMitEingestellterUhr) {
  FakeKern kern;
  // The offset is shared through an atomic because request threads read the clock while the test
  // changes it.
  auto jetzt = std::make_shared<std::atomic<int64_t>>(0);
  Optionen o;
  o.Uhr = [jetzt] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000 + jetzt->load())); };
  LaufenderServer s(kern, o);
  // Codes: 60 s, or 15 minutes with lang=1.
  std::string kurz = s.server->NeuerCode(60s);
  std::string auth = "Authorization: Bearer " + s.lokal + "\r\n";
  std::string url = Anfrage(s.port, "POST", "/lokal/sitzung?lang=1", auth).json().value("url", "");
  std::string lang = url.substr(url.find("code=") + 5);
  *jetzt = 61;
  // At 61 s, the 60 s code has expired, while the 15-minute code from lang=1 is still valid.
  EXPECT_EQ(Anfrage(s.port, "GET", "/?code=" + kurz).status, 401);
  Antwort a = Anfrage(s.port, "GET", "/?code=" + lang);
  ASSERT_EQ(a.status, 303);
  std::string cookie = "Cookie: " + a.kopf("set-cookie").substr(0, a.kopf("set-cookie").find(';')) + "\r\n";
  // Sessions: 12 hours from creation, not extended by use.
  *jetzt = 61 + 12 * 3600 - 1;
  // Sessions last 43200 s, the same value as the cookie's Max-Age. A session made at 61 s is still
  // valid at 61+43199 and gone at 61+43200.
  EXPECT_EQ(Anfrage(s.port, "GET", "/api/zustand", cookie).status, 200);
  *jetzt = 61 + 12 * 3600;
  EXPECT_EQ(Anfrage(s.port, "GET", "/api/zustand", cookie).fehler(), "keine_sitzung");
  // Without a valid session, the start page falls back to the Gesperrt page with 401.
  EXPECT_EQ(Anfrage(s.port, "GET", "/", cookie).status, 401);
}

TEST(ServerOhneFixture, VerbindungsGrenzeUndLangePolls) {
  FakeKern kern;
  Optionen o;
  o.MaxVerbindungen = 8;
  o.MaxLangePolls = 3;
  LaufenderServer s(kern, o);
  std::string auth = "Authorization: Bearer " + s.lokal + "\r\n";
  std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  std::vector<int> polls;
  for (int i = 0; i < 3; ++i) {
    int c = Verbinde(s.port);
    Sende(c, "GET /lokal/meldungen?ab=0 HTTP/1.1\r\n" + host + auth + "\r\n");
    polls.push_back(c);
  }
  // The pause lets all three polls reach meldungen's counter. The fourth then finds 3 >=
  // MaxLangePolls and gets 503.
  std::this_thread::sleep_for(300ms);
  Antwort a = Anfrage(s.port, "GET", "/lokal/meldungen?ab=0", auth);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.fehler(), "ausgelastet");
  // Fill the connections up; one more is closed without an answer.
  std::vector<int> offen;
  // 3 polls plus 5 idle connections fill all 8 connection threads.
  for (int i = 0; i < 5; ++i) offen.push_back(Verbinde(s.port));
  std::this_thread::sleep_for(300ms);
  // The ninth connection is shut in process_and_close_socket before anything is read, so no answer
  // comes back.
  int zuviel = Verbinde(s.port);
  Sende(zuviel, "GET /app.css HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(LiesAlles(zuviel), "");
  ::close(zuviel);
  for (int c : offen) ::close(c);
  std::this_thread::sleep_for(300ms);
  // Closing the idle connections frees their threads, and a new request is served again.
  EXPECT_EQ(Anfrage(s.port, "GET", "/app.css").status, 200);
  for (int c : polls) ::close(c);
}

// Connections that arrive together each get a thread of their own, even
// while earlier ones are held by long polls.
TEST(ServerOhneFixture, GleichzeitigeVerbindungenWartenNicht) {
  FakeKern kern;
  Optionen o;
  o.LangePoll = 60s;  // longer than the client waits for an answer
  LaufenderServer s(kern, o);
  std::string auth = "Authorization: Bearer " + s.lokal + "\r\n";
  std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  std::vector<int> alle;
  // 40 polls stay under the default MaxLangePolls of 64, so all of them keep waiting.
  for (int i = 0; i < 40; ++i) {
    int c = Verbinde(s.port);
    Sende(c, "GET /lokal/meldungen?ab=0 HTTP/1.1\r\n" + host + auth + "\r\n");
    alle.push_back(c);
  }
  std::vector<int> kurz;
  for (int i = 0; i < 40; ++i) {
    int c = Verbinde(s.port);
    Sende(c, "GET /app.css HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    kurz.push_back(c);
  }
  // 80 connections are within MaxVerbindungen of 128, so each short request gets its own thread
  // and answers while the polls still hold theirs.
  for (int c : kurz) {
    EXPECT_EQ(Zerlege(LiesAlles(c)).status, 200);
    ::close(c);
  }
  for (int c : alle) ::close(c);
}

TEST(ServerOhneFixture, TroepfelnderSenderWirdAbgeschnitten) {
  FakeKern kern;
  Optionen o;
  // Both limits are totals over the whole phase, measured from its start, not per read.
  o.KopfFrist = 500ms;
  o.KoerperFrist = 500ms;
  LaufenderServer s(kern, o);
  std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  struct Fall {
    const char* name;
    std::string anfang;
  } faelle[] = {
      {"Kopf", "GET /app.css HTTP/1.1\r\n" + host},
      {"Koerper", "POST /lokal/scan HTTP/1.1\r\n" + host + "Authorization: Bearer " + s.lokal +
                      "\r\nContent-Length: 100\r\n\r\n{"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    int c = Verbinde(s.port);
    Sende(c, f.anfang);
    auto start = std::chrono::steady_clock::now();
    bool zu = false;
    // One byte every 100 ms: each read is quick, the whole is not.
    for (int i = 0; i < 50 && !zu; ++i) {
      std::this_thread::sleep_for(100ms);
      zu = ::send(c, "X", 1, MSG_NOSIGNAL) < 0;
      // An answer (the library's 400) or the close both end the trickle.
      char b[512];
      ssize_t r = ::recv(c, b, sizeof(b), MSG_DONTWAIT);
      // r >= 0 covers both an answer and end of stream. Any error other than "would block" means
      // the connection is gone.
      if (!zu) zu = r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
    EXPECT_TRUE(zu);
    // Fifty bytes at 100 ms would take 5 s; being cut off within 3 s shows the 500 ms total limit
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::close(c);
  }
}

TEST(ServerOhneFixture, StopTrotzLangerPollsUndTroepfelndemKoerper) {
  FakeKern kern;
  Optionen o;
  LaufenderServer s(kern, o);
  std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  std::string auth = "Authorization: Bearer " + s.lokal + "\r\n";
  std::vector<int> offen;
  // 50 polls stay under MaxLangePolls, so all of them are waiting when the stop begins.
  for (int i = 0; i < 50; ++i) {
    int c = Verbinde(s.port);
    Sende(c, "GET /lokal/meldungen?ab=0 HTTP/1.1\r\n" + host + auth + "\r\n");
    offen.push_back(c);
  }
  int t = Verbinde(s.port);
  // This body stays incomplete. Its connection is in the body phase, so the watcher shuts it only
  // once StoppFrist (2 s) has passed.
  Sende(t, "POST /lokal/scan HTTP/1.1\r\n" + host + auth + "Content-Length: 100\r\n\r\n{");
  offen.push_back(t);
  std::this_thread::sleep_for(500ms);
  auto start = std::chrono::steady_clock::now();
  // Once the context ends, the watcher stops listening, cancels b.ctx to end the polls, and shuts
  // idle connections at once. That keeps Stoppe well under 5 s.
  s.Stoppe();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(s.ergebnis.ok());
  // The long polls were answered, not cut.
  Antwort a = Zerlege(LiesAlles(offen[0]));
  EXPECT_EQ(a.status, 200);
  for (int c : offen) ::close(c);
}

}  // namespace
}  // namespace norva::ui
