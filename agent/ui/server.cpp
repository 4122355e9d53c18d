#include "agent/ui/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include <httplib.h>

#include "agent/basis/datei.h"
#include "agent/basis/json.h"
#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/ui/anfrage.h"
#include "agent/ui/sitzungen.h"
#include "agent/ui/verbindung.h"
#include "agent/ui/web.h"

namespace norva::ui {

namespace {

const basis::Fehler ErrLauschen = basis::Fehler::Neu("Annehmen von Verbindungen fehlgeschlagen");

constexpr auto kAnmeldeFrist = std::chrono::seconds(30);
constexpr auto kCodeKurz = std::chrono::seconds(60);
constexpr auto kCodeLang = std::chrono::minutes(15);
constexpr std::chrono::milliseconds kSchreibFrist{10'000};
constexpr auto kWaechterTakt = std::chrono::milliseconds(100);
// A client that sends more than this after the kept 64 KiB is not read to
// the end; its connection closes after the answer.
constexpr size_t kMaxVerworfen = 1024 * 1024;
constexpr const char* kCsp =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; form-action 'self'";

// The connection whose request this thread is handling.
thread_local Verbindung* tlVerbindung = nullptr;

void setzeKopf(httplib::Response& res, const std::string& name, std::string_view wert) {
  res.set_header(name, KopfWert(wert));
}

void antworte(httplib::Response& res, int status, const basis::Json& j) {
  res.status = status;
  res.set_content(basis::JsonKompakt(j) + "\n", "application/json");
  setzeKopf(res, "Cache-Control", "no-store");
}

void fehler(httplib::Response& res, int status, std::string_view text) {
  antworte(res, status, basis::Json{{"fehler", std::string(text)}});
}

void text(httplib::Response& res, int status, std::string inhalt) {
  res.status = status;
  res.set_content(std::move(inhalt), "text/plain; charset=utf-8");
}

// A header value exactly as the client sent it; empty when absent.
std::string kopf(const char* name) {
  const std::string* w = tlVerbindung->Kopf(name);
  return w == nullptr ? "" : *w;
}
bool hat(const char* name) { return tlVerbindung->Kopf(name) != nullptr; }

// One of the application's files, compressed when the client takes gzip.
// The bytes live as long as the program, so they are handed to the library
// as a sized provider: it sends them as they are, where a body it holds
// itself would be compressed once more.
void sendeDatei(httplib::Response& res, int status, const web::Datei& d) {
  const bool gz = web::NimmtGzip(kopf("Accept-Encoding"));
  const std::string_view b = gz ? d.gz : d.inhalt;
  res.status = status;
  res.set_content_provider(b.size(), d.art, [b](size_t ab, size_t n, httplib::DataSink& sink) {
    if (ab > b.size()) return false;
    return sink.write(b.data() + ab, std::min(n, b.size() - ab));
  });
  if (gz) setzeKopf(res, "Content-Encoding", "gzip");
  setzeKopf(res, "Vary", "Accept-Encoding");
}

bool hatKoerper(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

}  // namespace

// What one `Lauf` owns: the open connections, the context that ends long
// polls and sign-ins when the server stops, and the stop state.
struct Betrieb {
  std::mutex mu;
  std::condition_variable cv;
  std::set<Verbindung*> offen;  // guarded by mu
  bool lauschEnde = false;      // guarded by mu
  bool kontextEnde = false;     // guarded by mu
  std::atomic<bool> stoppt{false};
  basis::Kontext ctx = basis::Kontext::Hintergrund().Kind();
  std::atomic<int> langePolls{0};

  void setzePhase(Verbindung& v, Phase p) {
    std::lock_guard l(mu);
    v.phase = p;
  }
  // Shuts the sockets down (the threads then end on their own) of every
  // connection, or of those between requests.
  void schliesse(bool alle) {
    std::lock_guard l(mu);
    for (Verbindung* v : offen) {
      if (alle || v->phase == Phase::Warten || v->phase == Phase::Kopf) ::shutdown(v->fd, SHUT_RDWR);
    }
  }
  // Ends the request context of every connection whose client has gone.
  void pruefeGegangene() {
    std::lock_guard l(mu);
    for (Verbindung* v : offen) {
      if (v->anfrage == nullptr) continue;
      pollfd p{v->fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) v->anfrage->Abbrechen();
    }
  }
};

struct Server::Innen {
  Kern& kern;
  std::string lokal;
  std::string admin;
  Optionen opt;
  std::string adresse;
  Sitzungen sitzungen;

  Betrieb* betrieb = nullptr;  // while Lauf runs

  void behandle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* leser);
  void startseite(const httplib::Request& req, httplib::Response& res);
  void api(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* leser);
  void lokalAPI(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* leser);
  void meldungen(const httplib::Request& req, httplib::Response& res);
  std::optional<std::string> sitzungAus(const httplib::Request& req);
  Felder koerper(const httplib::Request& req, const httplib::ContentReader* leser);
  basis::Status anmelden(const Felder& f, bool admin);
};

namespace {

// The HTTP server of one `Lauf`: cpp-httplib with connection handling of
// our own, so that every phase has a total limit and the stopper can reach
// every socket.
class Http final : public httplib::Server {
 public:
  Http(ui::Server::Innen& d, Betrieb& b) : d_(d), b_(b) {}
  int Lauscher() const { return svr_sock_; }

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool warteAufAnfrage(Verbindung& v, Strom& s);

  ui::Server::Innen& d_;
  Betrieb& b_;
};

bool Http::warteAufAnfrage(Verbindung& v, Strom& s) {
  if (s.HatGepuffert()) return true;
  auto frist = Stetig::now() + d_.opt.Leerlauf;
  for (;;) {
    pollfd p{v.fd, POLLIN, 0};
    auto rest = std::chrono::ceil<std::chrono::milliseconds>(frist - Stetig::now()).count();
    if (rest <= 0) return false;
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(rest, 60'000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool Http::process_and_close_socket(socket_t sock) {
  basis::Fd fd(sock);
  if (Pool::Abweisen() || b_.stoppt) {
    ::shutdown(sock, SHUT_RDWR);
    return false;
  }
  // The library writes head and body separately; with Nagle the body would
  // wait for the client's delayed acknowledgement (40 ms).
  int ja = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &ja, sizeof(ja));
  Verbindung v(sock);
  {
    std::lock_guard l(b_.mu);
    b_.offen.insert(&v);
  }
  Strom strom(v, kSchreibFrist);
  tlVerbindung = &v;
  bool ok = false;
  while (!v.schliessen && !b_.stoppt && warteAufAnfrage(v, strom)) {
    b_.setzePhase(v, Phase::Kopf);
    strom.BeginneKopf(Stetig::now() + d_.opt.KopfFrist);
    v.hostErlaubt = false;
    bool geschlossen = false;
    ok = process_request(strom, false, geschlossen, nullptr);
    b_.setzePhase(v, Phase::Warten);
    v.frist = Stetig::time_point::max();
    if (!ok || geschlossen) break;
  }
  tlVerbindung = nullptr;
  {
    std::lock_guard l(b_.mu);
    b_.offen.erase(&v);
  }
  b_.cv.notify_all();
  ::shutdown(sock, SHUT_RDWR);
  return ok;
}

}  // namespace

Server::Server(Kern& kern, std::string lokal, std::string admin, Optionen o)
    : d_(new Innen{kern, std::move(lokal), std::move(admin), o, "", Sitzungen(o.Uhr)}) {
  d_->adresse = "127.0.0.1:" + std::to_string(d_->opt.Port);
}
Server::~Server() = default;

std::unique_ptr<Server> Server::Neu(Kern& kern, std::string lokal, std::string admin, Optionen o) {
  return std::unique_ptr<Server>(new Server(kern, std::move(lokal), std::move(admin), std::move(o)));
}

const std::string& Server::Adresse() const { return d_->adresse; }

std::string Server::NeuerCode(std::chrono::seconds lebensdauer) { return d_->sitzungen.NeuerCode(lebensdauer); }

std::optional<std::string> Server::Innen::sitzungAus(const httplib::Request&) {
  std::vector<std::string> koepfe;
  for (const auto& [n, w] : tlVerbindung->koepfe) {
    if (basis::GleichOhneGross(n, "Cookie")) koepfe.push_back(w);
  }
  auto id = SitzungAusCookies(koepfe);
  if (!id) return std::nullopt;
  return sitzungen.Csrf(*id);
}

// Reads the body through the 64 KiB limit. A longer body is read on (and
// dropped) up to a bound, so that the client sees the answer instead of a
// reset, and the connection closes after it.
Felder Server::Innen::koerper(const httplib::Request& req, const httplib::ContentReader* leser) {
  Verbindung* v = tlVerbindung;
  if (leser == nullptr || !hatKoerper(req)) return {};
  betrieb->setzePhase(*v, Phase::Koerper);
  v->frist = Stetig::now() + opt.KoerperFrist;
  std::string daten;
  size_t gesamt = 0;
  bool zuLang = false;
  bool ganz = (*leser)([&](const char* p, size_t n) {
    gesamt += n;
    if (!zuLang && daten.size() + n > kMaxKoerper) {
      zuLang = true;
      std::string().swap(daten);
    }
    if (!zuLang) daten.append(p, n);
    return gesamt <= kMaxKoerper + kMaxVerworfen;
  });
  v->frist = Stetig::time_point::max();
  betrieb->setzePhase(*v, Phase::Bearbeitung);
  tlVerbindung->schliessen = tlVerbindung->schliessen || !ganz || zuLang;
  if (!ganz || zuLang) return {};
  return LiesFelder(daten);
}

namespace {
// A sign-in the agent refused because only an administrator may name that
// server is a matter of rights, not of a bad request.
int AnmeldeStatus(const basis::Fehler& f) { return f.Meldung() == "nur_administrator" ? 403 : 400; }
}  // namespace

basis::Status Server::Innen::anmelden(const Felder& f, bool istAdmin) {
  basis::Kontext ctx = betrieb->ctx.MitFrist(kAnmeldeFrist);
  Verbindung* v = tlVerbindung;
  {
    std::lock_guard l(betrieb->mu);
    v->anfrage = &ctx;
  }
  auto s = kern.Anmelden(ctx, f.schluessel, f.name, f.server, istAdmin);
  {
    std::lock_guard l(betrieb->mu);
    v->anfrage = nullptr;
  }
  return s;
}

void Server::Innen::startseite(const httplib::Request& req, httplib::Response& res) {
  std::string code = req.get_param_value("code");
  if (!code.empty()) {
    if (auto neu = sitzungen.Einloesen(code)) {
      setzeKopf(res, "Set-Cookie",
                std::string(kSitzungsCookie) + "=" + neu->id + "; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict");
      setzeKopf(res, "Location", Weiterleitung(req.get_param_value("ziel")));
      setzeKopf(res, "Cache-Control", "no-store");
      res.status = 303;
      return;
    }
  }
  bool gueltig = sitzungAus(req).has_value();
  sendeDatei(res, gueltig ? 200 : 401, gueltig ? web::Index() : web::Gesperrt());
  setzeKopf(res, "Cache-Control", "no-store");
}

void Server::Innen::api(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* leser) {
  auto csrf = sitzungAus(req);
  if (!csrf) return fehler(res, 401, "keine_sitzung");
  if (req.method == "GET" && req.path == "/api/zustand") {
    return antworte(res, 200, basis::Json{{"zustand", kern.Zustand()}, {"csrf", *csrf}});
  }
  if (req.method != "POST") return fehler(res, 405, "methode");
  if (hat("Origin") && !ErlaubterOrigin(kopf("Origin"), opt.Port)) {
    return fehler(res, 403, "origin");
  }
  if (!hat("X-Kovra-CSRF") || !basis::GleichKonstant(kopf("X-Kovra-CSRF"), *csrf)) {
    return fehler(res, 403, "csrf");
  }
  Felder f = koerper(req, leser);
  const std::string& p = req.path;
  basis::Json ok{{"ok", true}};
  basis::Status s;
  if (p == "/api/scan") {
    auto r = kern.ScanStarten(f.art, f.pfade);
    if (!r.ok()) return fehler(res, 400, r.fehler().Meldung());
    ok["scan_id"] = *r;
  } else if (p == "/api/scan/abbrechen") {
    kern.ScanAbbrechen();
  } else if (p == "/api/check") {
    kern.CheckStarten();
  } else if (p == "/api/modul") {
    s = kern.ModulSchalten(f.modul, f.an);
  } else if (p == "/api/signaturen") {
    s = kern.SignaturenJetzt();
  } else if (p == "/api/anmelden") {
    if (kern.Verbunden()) return fehler(res, 400, "bereits_verbunden");
    s = anmelden(f, false);
    if (!s.ok()) return fehler(res, AnmeldeStatus(s.fehler()), s.fehler().Meldung());
  } else if (p == "/api/quarantaene/loeschen") {
    s = kern.Loeschen(f.id);
  } else if (p == "/api/quarantaene/wiederherstellen") {
    auto r = kern.Wiederherstellen(f.id, f.ausnahme);
    if (!r.ok()) return fehler(res, 400, r.fehler().Meldung());
    ok["pfad"] = *r;
  } else {
    return fehler(res, 404, "unbekannt");
  }
  if (!s.ok()) return fehler(res, 400, s.fehler().Meldung());
  antworte(res, 200, ok);
}

void Server::Innen::meldungen(const httplib::Request& req, httplib::Response& res) {
  if (betrieb->langePolls.fetch_add(1) >= opt.MaxLangePolls) {
    betrieb->langePolls.fetch_sub(1);
    return fehler(res, 503, "ausgelastet");
  }
  int64_t ab = AbWert(req.get_param_value("ab"));
  basis::Kontext ctx = betrieb->ctx.Kind();
  Verbindung* v = tlVerbindung;
  {
    std::lock_guard l(betrieb->mu);
    v->anfrage = &ctx;
  }
  auto abruf = kern.Meldungen().Ab(ctx, ab, opt.LangePoll);
  {
    std::lock_guard l(betrieb->mu);
    v->anfrage = nullptr;
  }
  betrieb->langePolls.fetch_sub(1);
  // An empty list goes out as null, as every list of the state view does.
  basis::Json liste = nullptr;
  if (ab >= 0 && !abruf.Liste.empty()) liste = abruf.Liste;
  antworte(res, 200, basis::Json{{"meldungen", liste}, {"nr", abruf.Nr}});
}

void Server::Innen::lokalAPI(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* leser) {
  std::string autorisierung = kopf("Authorization");
  std::string_view token = OhneBearer(autorisierung);
  bool istAdmin = basis::GleichKonstant(token, admin);
  bool istLokal = basis::GleichKonstant(token, lokal);
  if (token.empty() || (!istAdmin && !istLokal)) return fehler(res, 401, "token");
  if (hat("Origin")) return fehler(res, 403, "origin");
  const std::string& p = req.path;
  const std::string& m = req.method;
  if (m == "POST" && p == "/lokal/sitzung") {
    auto dauer = req.get_param_value("lang") == "1" ? std::chrono::seconds(kCodeLang) : kCodeKurz;
    std::string url = "http://127.0.0.1:" + std::to_string(opt.Port) + "/?code=" + sitzungen.NeuerCode(dauer);
    std::string ziel = req.get_param_value("ziel");
    if (!ziel.empty()) url += "&ziel=" + QueryKodiert(ziel);
    return antworte(res, 200, basis::Json{{"url", url}});
  }
  if (m == "GET" && p == "/lokal/meldungen") return meldungen(req, res);
  if (m == "GET" && p == "/lokal/zustand") return antworte(res, 200, kern.Zustand());
  if (m == "POST" && p == "/lokal/scan") {
    Felder f = koerper(req, leser);
    auto r = kern.ScanStarten(f.art, f.pfade);
    if (!r.ok()) return fehler(res, 409, r.fehler().Meldung());
    return antworte(res, 200, basis::Json{{"scan_id", *r}});
  }
  if (m == "POST" && p == "/lokal/scan/abbrechen") {
    return antworte(res, 200, basis::Json{{"ok", kern.ScanAbbrechen()}});
  }
  if (m == "POST" && p == "/lokal/anmelden") {
    if (kern.Verbunden() && !istAdmin) return fehler(res, 403, "nur_administrator");
    auto s = anmelden(koerper(req, leser), istAdmin);
    if (!s.ok()) return fehler(res, AnmeldeStatus(s.fehler()), s.fehler().Meldung());
    return antworte(res, 200, basis::Json{{"ok", true}});
  }
  fehler(res, 404, "unbekannt");
}

void Server::Innen::behandle(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* leser) {
  const std::string& p = req.path;
  if (p == "/" || p == "/index.html") {
    startseite(req, res);
  } else if (auto datei = web::Statisch(p)) {
    sendeDatei(res, 200, *datei);
    setzeKopf(res, "Cache-Control", "no-cache");
  } else if (basis::BeginntMit(p, "/api/")) {
    api(req, res, leser);
  } else if (basis::BeginntMit(p, "/lokal/")) {
    lokalAPI(req, res, leser);
  } else {
    text(res, 404, "404 page not found\n");
  }
  // A body the handler did not read would be taken for the next request.
  if (hatKoerper(req) && leser == nullptr) tlVerbindung->schliessen = true;
}

basis::Status Server::Lauf(const basis::Kontext& ctx) {
  Betrieb b;
  Innen& d = *d_;
  Http http(d, b);
  d.betrieb = &b;
  // The application's files are inflated here, not at the first request.
  (void)web::Index();

  http.new_task_queue = [&] { return new Pool(d.opt.MaxVerbindungen, [&] {
                                // Listening failed on its own: nobody else ends the connections.
                                if (!b.stoppt) b.schliesse(true);
                              }); };
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
  // listener share the port instead of failing.
  http.set_socket_options([](socket_t s) {
    int ja = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof(ja));
  });
  http.set_keep_alive_max_count(std::numeric_limits<int>::max());
  http.set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(d.opt.Leerlauf).count());
  http.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    Verbindung* v = tlVerbindung;
    b.setzePhase(*v, Phase::Bearbeitung);
    v->frist = Stetig::time_point::max();
    if (v->Anzahl("Host") != 1 || !ErlaubterHost(kopf("Host"), d.opt.Port)) {
      text(res, 403, "forbidden\n");
      if (hatKoerper(req)) v->schliessen = true;
      return httplib::Server::HandlerResponse::Handled;
    }
    v->hostErlaubt = true;
    // Only the routes that read a body go on to the library's body reader.
    bool mitKoerper = req.method == "POST" && req.path.size() < 64 &&
                      (basis::BeginntMit(req.path, "/api/") || basis::BeginntMit(req.path, "/lokal/")) &&
                      std::none_of(req.path.begin(), req.path.end(), [](unsigned char c) { return c < 0x20; });
    if (mitKoerper) return httplib::Server::HandlerResponse::Unhandled;
    d.behandle(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  http.Post("[\\s\\S]*", [&](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& leser) { d.behandle(req, res, &leser); });
  http.set_post_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    Verbindung* v = tlVerbindung;
    if (v == nullptr) return;
    if (v->hostErlaubt) {
      setzeKopf(res, "X-Frame-Options", "DENY");
      setzeKopf(res, "X-Content-Type-Options", "nosniff");
      setzeKopf(res, "Referrer-Policy", "no-referrer");
      setzeKopf(res, "Content-Security-Policy", kCsp);
    }
    if (v->schliessen) {
      res.headers.erase("Keep-Alive");
      setzeKopf(res, "Connection", "close");
    }
  });

  if (!http.bind_to_port("127.0.0.1", d.opt.Port)) {
    d.betrieb = nullptr;
    return basis::Fehler::Neu(d.adresse + " nicht verfügbar (Port belegt?)");
  }
  // The library's backlog of 5 would drop connections opened in a burst.
  ::listen(http.Lauscher(), 128);

  auto registrierung = ctx.BeiEnde([&b] {
    std::lock_guard l(b.mu);
    b.kontextEnde = true;
    b.cv.notify_all();
  });

  // The watcher: ends the requests of clients that went away and, once
  // `ctx` ends, stops listening, ends long polls and sign-ins, closes idle
  // connections at once and every other one after the stop limit.
  std::thread waechter([&] {
    std::unique_lock l(b.mu);
    Stetig::time_point stoppBis{};
    bool gestoppt = false;
    while (!b.lauschEnde) {
      b.cv.wait_for(l, kWaechterTakt);
      if (b.lauschEnde) break;
      if (b.kontextEnde && !b.stoppt) {
        b.stoppt = true;
        stoppBis = Stetig::now() + d.opt.StoppFrist;
        b.ctx.Abbrechen();
      }
      l.unlock();
      if (b.stoppt) {
        if (!gestoppt && http.is_running()) {
          http.stop();
          gestoppt = true;
        }
        b.schliesse(Stetig::now() >= stoppBis);
      } else {
        b.pruefeGegangene();
      }
      l.lock();
    }
  });

  bool ok = http.listen_after_bind();
  {
    std::lock_guard l(b.mu);
    b.lauschEnde = true;
  }
  b.cv.notify_all();
  waechter.join();
  d.betrieb = nullptr;
  if (!ok && !b.stoppt) return ErrLauschen;
  return basis::Status::Ok();
}

}  // namespace norva::ui
