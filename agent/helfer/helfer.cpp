#include "agent/helfer/helfer.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/basis/datei.h"
#include "agent/basis/format.h"
#include "agent/basis/text.h"
#include "agent/i18n/sprache.h"
#include "agent/konfig/schutz.h"
#include "agent/system/tcp.h"

namespace norva::helfer {

using basis::Fehler;
using i18n::W;

// These two values are passed as causes to Fehler::Umhuellt by keinToken and nichtErreichbar, next
// to the localized texts.
const Fehler ErrKeinToken = Fehler::Neu("Norva-Security-Dienst läuft nicht (kein Token)");
const Fehler ErrNichtErreichbar = Fehler::Neu("Norva-Security-Dienst nicht erreichbar");

namespace {

// Limit for the whole transfer in milliseconds (40 s), passed as CURLOPT_TIMEOUT_MS.
constexpr long kFristMs = 40000;
// A token is 43 characters; anything far longer is not a token file.
constexpr size_t kTokenHoechstens = 4096;

Fehler keinToken() {
  return Fehler::Umhuellt(
      W("Norva-Security-Dienst läuft nicht (kein Token)", "Norva Security service is not running (no token)"),
      ErrKeinToken);
}

Fehler nichtErreichbar() {
  return Fehler::Umhuellt(W("Norva-Security-Dienst nicht erreichbar", "Norva Security service not reachable"),
                          ErrNichtErreichbar);
}

// A file that LiesDatei does not return, or one holding only whitespace, counts as no token.
std::optional<std::string> lies(const std::string& pfad) {
  auto text = basis::LiesDatei(pfad, kTokenHoechstens);
  if (!text) return std::nullopt;
  std::string t(basis::Trimme(*text));
  if (t.empty()) return std::nullopt;
  return t;
}

// call_once runs curl_global_init a single time per process, even when the first calls come from
// several threads.
void curlEinmal() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFrei {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListeFrei {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one exchange collects; the callbacks run in the calling thread.
struct Austausch {
  // `ziel` is read by the pre-request callback; `abgeschnitten` marks a body cut at the limit;
  // `fremd` marks a listener rejected after connecting.
  const Ziel* ziel = nullptr;
  std::string koerper;
  bool abgeschnitten = false;
  std::string statuszeile;
  bool fremd = false;
};

// Returning less than the chunk length makes curl stop with CURLE_WRITE_ERROR, which Anfrage
// accepts when `abgeschnitten` is set; e.g. with 10 bytes of room and a 100-byte chunk, 10 are
// kept and 0 is returned.
size_t schreibe(char* p, size_t groesse, size_t n, void* nutzer) {
  auto* a = static_cast<Austausch*>(nutzer);
  const size_t laenge = groesse * n;
  const size_t platz = kAntwortHoechstens - a->koerper.size();
  if (laenge > platz) {
    // The rest is not read: ending the transfer here keeps a flood from
    // holding the caller for the whole time limit.
    a->koerper.append(p, platz);
    a->abgeschnitten = true;
    return 0;
  }
  a->koerper.append(p, laenge);
  return laenge;
}

size_t kopf(char* p, size_t groesse, size_t n, void* nutzer) {
  auto* a = static_cast<Austausch*>(nutzer);
  std::string_view zeile(p, groesse * n);
  // "HTTP/1.1 403 Forbidden": a later status line (after 100 Continue) wins.
  if (basis::BeginntMit(zeile, "HTTP/")) {
    size_t leer = zeile.find(' ');
    // "HTTP/1.1 403 Forbidden\r\n" becomes "403 Forbidden"; a status line without a space leaves
    // it empty.
    a->statuszeile = leer == std::string_view::npos ? "" : std::string(basis::Trimme(zeile.substr(leer + 1)));
  }
  // The full length must be returned, or curl aborts the transfer.
  return groesse * n;
}

// Runs once connected, before the request is written: the server's end of
// this connection and every listener must still be trusted.
int vorDemSenden(void* nutzer, char*, char*, int, int lokalerPort) {
  auto* a = static_cast<Austausch*>(nutzer);
  // The range check guards the cast to uint16_t; the local port lets LauscherVertraut judge the
  // other end of this very connection.
  if (lokalerPort <= 0 || lokalerPort > 0xFFFF ||
      !system::LauscherVertraut(system::LiesTcpTabellen(), a->ziel->port, static_cast<uint16_t>(lokalerPort),
                                a->ziel->vertraut)) {
    a->fremd = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The error text comes from a non-empty "fehler" string in a JSON body, then from the status line,
// then from the bare code; e.g. a 403 with no JSON gives "403 Forbidden".
Fehler fehlerAusAntwort(const Austausch& a, long code) {
  auto j = basis::ParseJson(a.koerper);
  if (j.ok()) {
    const basis::Json* f = basis::Mitglied(*j, "fehler");
    if (f != nullptr && f->is_string() && !f->get<std::string>().empty()) {
      return Fehler::Neu(f->get<std::string>());
    }
  }
  if (!a.statuszeile.empty()) return Fehler::Neu(a.statuszeile);
  return Fehler::Neu(std::to_string(code));
}

}  // namespace

// An admin request tries the admin token first and falls back to the local one.
basis::Resultat<std::string> Token(bool admin) {
  if (admin) {
    if (auto t = lies(konfig::AdminTokenPfad())) return *t;
  }
  if (auto t = lies(konfig::LokalTokenPfad())) return *t;
  return keinToken();
}

basis::Status Anfrage(const std::string& methode, const std::string& pfad, const basis::Json* koerper,
                      basis::Json* antwort, bool admin, const Ziel& ziel) {
  auto token = Token(admin);
  if (!token) return token.fehler();
  // This first check has no local port yet (nullopt); vorDemSenden repeats it once connected.
  if (!system::LauscherVertraut(system::LiesTcpTabellen(), ziel.port, std::nullopt, ziel.vertraut)) {
    return nichtErreichbar();
  }

  curlEinmal();
  std::unique_ptr<CURL, CurlFrei> c(curl_easy_init());
  if (!c) return nichtErreichbar();
  std::unique_ptr<curl_slist, ListeFrei> koepfe;
  // On success, curl_slist_append returns the head of the list that already holds the old entries,
  // so the old pointer is released and the new head owned; on failure the list stays as it was.
  auto kopfDazu = [&](const std::string& k) {
    curl_slist* neu = curl_slist_append(koepfe.get(), k.c_str());
    if (neu != nullptr) {
      (void)koepfe.release();
      koepfe.reset(neu);
    }
  };
  kopfDazu("Authorization: Bearer " + *token);
  // `daten` has to outlive curl_easy_perform, since CURLOPT_POSTFIELDS uses the buffer without
  // copying it.
  std::string daten;
  if (koerper != nullptr) {
    daten = basis::JsonKompakt(*koerper);
    kopfDazu("Content-Type: application/json");
  }
  // curl would otherwise announce "Expect: 100-continue" for larger bodies.
  kopfDazu("Expect:");

  Austausch a;
  a.ziel = &ziel;
  const std::string url = "http://127.0.0.1:" + std::to_string(ziel.port) + pfad;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Proxy settings from the environment are turned off, only http is allowed and redirects are not
  // followed, so the request stays at 127.0.0.1.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps curl from using signals for its timeouts, which matters in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kFristMs);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methode.c_str());
  if (koerper != nullptr) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, daten.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(daten.size()));
  } else if (methode == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, koepfe.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, schreibe);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, kopf);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, vorDemSenden);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &a);

  const CURLcode rc = curl_easy_perform(h);
  // A listener rejected after connecting always counts as unreachable, whatever code curl
  // returned.
  if (a.fremd) return nichtErreichbar();
  // A write error caused by the cut at the limit is not a transport failure: the truncated body is
  // still checked.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && a.abgeschnitten)) return nichtErreichbar();
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // Redirects are not followed, so a 3xx answer also ends up as an error.
  if (code >= 300) return fehlerAusAntwort(a, code);
  if (antwort == nullptr) return {};
  auto j = basis::ParseJson(a.koerper);
  // On a parse failure `antwort` stays untouched.
  if (!j) return j.fehler();
  *antwort = std::move(*j);
  return {};
}

// E.g. `lang` with target "x" posts an empty JSON object to "/lokal/sitzung?lang=1&ziel=x"; an
// answer without a string "url" yields "".
basis::Resultat<std::string> SitzungsURL(bool lang, const std::string& ziel) {
  std::string pfad = "/lokal/sitzung?";
  if (lang) pfad += "lang=1&";
  if (!ziel.empty()) pfad += "ziel=" + ziel;
  const basis::Json leer = basis::Json::object();
  basis::Json antwort;
  if (basis::Status s = Anfrage("POST", pfad, &leer, &antwort, false); !s) return s.fehler();
  const basis::Json* url = basis::Mitglied(antwort, "url");
  if (url == nullptr || !url->is_string()) return std::string();
  return url->get<std::string>();
}

bool OeffnenErlaubt(std::string_view url) { return basis::BeginntMit(url, kBasisURL); }

// The address must start with kBasisURL before it reaches a program; a non-empty BROWSER variable
// replaces xdg-open, and the URL goes in as a single argument.
basis::Status Oeffnen(const std::string& ziel) {
  auto url = SitzungsURL(false, ziel);
  if (!url) return url.fehler();
  if (!OeffnenErlaubt(*url)) {
    return Fehler::Neu(basis::Format(W("die Adresse %q gehört nicht zur lokalen Oberfläche",
                                       "the address %q is not the local interface's"),
                                     *url));
  }
  const char* browser = std::getenv("BROWSER");
  const std::string programm = browser != nullptr && *browser != '\0' ? browser : "xdg-open";
  return ausfuehren::Starte(programm, {*url});
}

}  // namespace norva::helfer
