// Everything a client of the local interface sends that is read by code of
// our own: the body decoder of both APIs, the Cookie, Host, Origin and
// Authorization values, the Accept-Encoding value, and the query values
// "ab" and "ziel". The input is split at the first NUL bytes into those
// pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ui/anfrage.h"
#include "agent/ui/web.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto stueck = [&]() {
    size_t n = rest.find('\0');
    std::string_view s = rest.substr(0, n);
    rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
    return s;
  };
  std::string_view koerper = stueck();
  std::string_view cookie = stueck();
  std::string_view host = stueck();
  std::string_view autorisierung = stueck();
  std::string_view ab = stueck();
  std::string_view ziel = rest;

  norva::ui::Felder f = norva::ui::LiesFelder(koerper);
  (void)f;
  (void)norva::ui::SitzungAusCookies(std::vector<std::string>{std::string(cookie), std::string(host)});
  (void)norva::ui::ErlaubterHost(host, 47811);
  (void)norva::ui::ErlaubterOrigin(host, 47811);
  (void)norva::ui::OhneBearer(autorisierung);
  (void)norva::ui::web::NimmtGzip(autorisierung);
  (void)norva::ui::AbWert(ab);
  std::string ort = norva::ui::Weiterleitung(ziel);
  if (ort != "/" && (ort.size() > 33 || ort.find_first_of("/:\\", 1) != std::string::npos)) __builtin_trap();
  std::string kopf = norva::ui::KopfWert(ort);
  if (kopf.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  (void)norva::ui::QueryKodiert(ziel);
  return 0;
}
