// Test support for the interface server: a fake agent, a server on a free
// port in a thread of its own, and a raw HTTP client that sends exactly the
// bytes a test wants (the library's client fills in Host itself).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "agent/basis/json.h"
#include "agent/meldungen/hub.h"
#include "agent/ui/kern.h"
#include "agent/ui/server.h"

namespace norva::ui::testbau {

// Answers like the agent would, with its error texts.
class FakeKern : public Kern {
 public:
  // Records every attempt under `mu`, failing ones included; it fails on an empty key, or on
  // server "fremd" without admin, and only success sets `verbunden`.
  basis::Status Anmelden(const basis::Kontext&, const std::string& schluessel, const std::string& name,
                         const std::string& server, bool admin) override {
    std::lock_guard l(mu);
    anmeldungen++;
    letzteAnmeldung = {schluessel, name, server, admin};
    if (schluessel.empty()) return basis::Fehler::Neu("schluessel_fehlt");
    if (server == "fremd" && !admin) return basis::Fehler::Neu("nur_administrator");
    verbunden = true;
    return basis::Status::Ok();
  }
  void CheckStarten() override { checks++; }
  basis::Status Loeschen(const std::string& id) override {
    // Only entry "q1" is known; any other id returns the agent's error text.
    if (id != "q1") return basis::Fehler::Neu("unbekannter_eintrag");
    return basis::Status::Ok();
  }
  meldungen::Hub& Meldungen() override { return hub; }
  basis::Status ModulSchalten(const std::string& modul, bool) override {
    if (modul != "echtzeit") return basis::Fehler::Neu("unbekanntes_modul");
    return basis::Status::Ok();
  }
  // Clears the flag and reports whether a scan was running in one atomic step, so a second abort
  // returns false.
  bool ScanAbbrechen() override { return scanLaeuft.exchange(false); }
  // Checks run in order: "benutzer" without paths, then an unknown kind, then a running scan; a
  // successful start sets the flag, so a second one fails until ScanAbbrechen.
  basis::Resultat<std::string> ScanStarten(const std::string& art, const std::vector<std::string>& pfade) override {
    if (art == "benutzer" && pfade.empty()) return basis::Fehler::Neu("pfade_fehlen");
    if (art != "schnell" && art != "voll" && art != "benutzer") return basis::Fehler::Neu("unbekannte_scanart");
    if (scanLaeuft.exchange(true)) return basis::Fehler::Neu("scan_laeuft");
    return std::string("job-1");
  }
  basis::Status SignaturenJetzt() override { return basis::Status::Ok(); }
  bool Verbunden() override { return verbunden; }
  basis::Resultat<std::string> Wiederherstellen(const std::string& id, bool) override {
    if (id != "q1") return basis::Fehler::Neu("unbekannter_eintrag");
    return std::string("/home/a/datei.exe");
  }
  basis::Json Zustand() override {
    // Copies the state under `mu`, so a test can replace `zustand` while the server thread reads
    // it.
    std::lock_guard l(mu);
    return zustand;
  }

  struct Anmeldung {
    std::string schluessel, name, server;
    bool admin = false;
  };
  std::mutex mu;
  basis::Json zustand = basis::Json{{"gesamt", "geschuetzt"}};
  Anmeldung letzteAnmeldung;
  int anmeldungen = 0;
  std::atomic<bool> verbunden{false};
  std::atomic<bool> scanLaeuft{false};
  std::atomic<int> checks{0};
  meldungen::Hub hub;
};

// A port nobody listens on right now.
inline int FreierPort() {
  // Binds loopback port 0 so the kernel picks a free port, reads it back with getsockname, then
  // closes the socket.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

inline int Verbinde(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // -1 when nobody listens yet, which LaufenderServer uses to wait for startup.
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(s);
    return -1;
  }
  // A 30 s receive timeout bounds LiesAlles when the server never closes.
  timeval tv{30, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return s;
}

inline void Sende(int s, const std::string& daten) {
  size_t ganz = 0;
  while (ganz < daten.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; on error the
    // rest is dropped without notice.
    ssize_t n = ::send(s, daten.data() + ganz, daten.size() - ganz, MSG_NOSIGNAL);
    if (n <= 0) return;
    ganz += static_cast<size_t>(n);
  }
}

// Everything the server sends until it closes (or 30 s pass).
inline std::string LiesAlles(int s) {
  std::string r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(s, buf, sizeof(buf), 0);
    // 0 is the server closing and a negative value includes the receive timeout; both end the
    // read.
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  return r;
}

struct Antwort {
  int status = 0;  // 0: no answer
  std::multimap<std::string, std::string> koepfe;  // names in lower case
  std::string inhalt;
  std::string kopf(const std::string& name) const {
    auto it = koepfe.find(name);
    return it == koepfe.end() ? "" : it->second;
  }
  bool hat(const std::string& name) const { return koepfe.count(name) > 0; }
  std::string fehler() const {
    auto j = basis::ParseJson(inhalt);
    // Empty when the body is not JSON, not an object, or has no "fehler".
    if (!j.ok() || !j->is_object() || !j->contains("fehler")) return "";
    return (*j)["fehler"].get<std::string>();
  }
  basis::Json json() const {
    auto j = basis::ParseJson(inhalt);
    return j.ok() ? *j : basis::Json();
  }
};

inline Antwort Zerlege(const std::string& roh) {
  Antwort a;
  size_t ende = roh.find("\r\n\r\n");
  // Anything without this status line or without the blank line yields status 0.
  if (roh.compare(0, 9, "HTTP/1.1 ") != 0 || ende == std::string::npos) return a;
  // The three digits after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives 404.
  a.status = std::stoi(roh.substr(9, 3));
  // Skips the status line; the loop then reads header lines up to the blank line at `ende`.
  size_t pos = roh.find("\r\n") + 2;
  while (pos < ende) {
    size_t zeile = roh.find("\r\n", pos);
    std::string z = roh.substr(pos, zeile - pos);
    size_t dp = z.find(':');
    // A line without a colon becomes a header whose lower-cased name is the whole line, with an
    // empty value.
    std::string name = z.substr(0, dp);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string wert = dp == std::string::npos ? "" : z.substr(dp + 1);
    while (!wert.empty() && wert.front() == ' ') wert.erase(0, 1);
    a.koepfe.emplace(name, wert);
    pos = zeile + 2;
  }
  // The body is everything after the blank line, read in full because the request asks the server
  // to close.
  a.inhalt = roh.substr(ende + 4);
  return a;
}

// One request on a connection of its own; `koepfe` are whole header lines
// each ending in CRLF. Host is the test server's unless `koepfe` has one.
inline Antwort Anfrage(int port, const std::string& methode, const std::string& ziel, std::string koepfe = "",
                       const std::string& koerper = "") {
  // The search is case-sensitive, so only "Host:" spelled this way suppresses the default.
  if (koepfe.find("Host:") == std::string::npos) koepfe += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string r = methode + " " + ziel + " HTTP/1.1\r\n" + koepfe + "Connection: close\r\n";
  // POST always gets Content-Length, even 0 for an empty body.
  if (!koerper.empty() || methode == "POST") r += "Content-Length: " + std::to_string(koerper.size()) + "\r\n";
  r += "\r\n" + koerper;
  int s = Verbinde(port);
  if (s < 0) return {};
  Sende(s, r);
  Antwort a = Zerlege(LiesAlles(s));
  ::close(s);
  return a;
}

// A server on a free port, running until the object goes.
class LaufenderServer {
 public:
  explicit LaufenderServer(Kern& kern, Optionen o = {}, std::string lokal = "L0kalesToken-0123456789abcdefghijklmnopqrstu",
                           std::string admin = "AdminToken-0123456789abcdefghijklmnopqrstuvw")
      : lokal(lokal), admin(admin) {
    // The port is picked here and replaces any port set in `o`.
    o.Port = FreierPort();
    port = o.Port;
    server = Server::Neu(kern, lokal, admin, o);
    // Lauf runs until `ctx` is cancelled, and its status lands in `ergebnis`.
    thread_ = std::thread([this] { ergebnis = server->Lauf(ctx); });
    // Waits up to about 2 s (200 × 10 ms) for the listener; if it never answers, construction
    // still finishes and requests then get status 0.
    for (int i = 0; i < 200; ++i) {
      int s = Verbinde(port);
      if (s >= 0) {
        ::close(s);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~LaufenderServer() { Stoppe(); }
  // Calling it twice is harmless: after the first join the thread is no longer joinable.
  void Stoppe() {
    ctx.Abbrechen();
    if (thread_.joinable()) thread_.join();
  }

  std::string lokal, admin;
  int port = 0;
  std::unique_ptr<Server> server;
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  basis::Status ergebnis;

 private:
  // Declared last and started in the constructor body, so `server`, `ctx` and `ergebnis` exist
  // before the thread touches them.
  std::thread thread_;
};

}  // namespace norva::ui::testbau
