/*
 * Table tests for PruefeServer. Each accepted URL is checked through both Text and Kennung, and
 * each rejected one through the identity of its error and, for three cases, the exact message.
 */
#include "agent/protokoll/adresse.h"

#include <gtest/gtest.h>

namespace norva::protokoll {
namespace {

// Tracing the third case: white space and both trailing slashes are removed, the scheme and host
// are lower-cased, and :443 is the https default, so Text leaves it out while Kennung keeps it.
TEST(PruefeServerTest, GueltigeAdressen) {
  struct Fall {
    const char* url;
    const char* text;
    const char* kennung;
  } faelle[] = {
      {"https://verwaltung.example", "https://verwaltung.example", "https://verwaltung.example:443"},
      {"https://verwaltung.example/", "https://verwaltung.example", "https://verwaltung.example:443"},
      {"  HTTPS://Verwaltung.EXAMPLE:443//\n", "https://verwaltung.example", "https://verwaltung.example:443"},
      {"https://verwaltung.example:8443/basis/", "https://verwaltung.example:8443/basis",
       "https://verwaltung.example:8443/basis"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.9.0.1", "http://127.9.0.1", "http://127.9.0.1:80"},
      {"http://LOCALHOST:9", "http://localhost:9", "http://localhost:9"},
      {"http://[::1]:8080/", "http://[::1]:8080", "http://[::1]:8080"},
  };
  for (const Fall& f : faelle) {
    auto a = PruefeServer(f.url);
    ASSERT_TRUE(a.ok()) << f.url << ": " << a.fehler().Meldung();
    EXPECT_EQ(a->Text(), f.text) << f.url;
    EXPECT_EQ(a->Kennung(), f.kennung) << f.url;
  }
}

// Text that fails to parse gives ErrUngueltigeServerURL before the scheme is looked at. This
// covers an empty host or port, a port out of range, user info, a query or fragment, a space and a
// malformed IPv6 host. Only URLs that parse well reach the http and scheme rules.
TEST(PruefeServerTest, AbgelehnteAdressen) {
  struct Fall {
    const char* url;
    const basis::Fehler* fehler;
  } faelle[] = {
      {"", &ErrUngueltigeServerURL},
      {"   ", &ErrUngueltigeServerURL},
      {"verwaltung.example", &ErrUngueltigeServerURL},
      {"https://", &ErrUngueltigeServerURL},
      {"https://:443", &ErrUngueltigeServerURL},
      {"https://host:", &ErrUngueltigeServerURL},
      {"https://host:0", &ErrUngueltigeServerURL},
      {"https://host:65536", &ErrUngueltigeServerURL},
      {"https://host:44x", &ErrUngueltigeServerURL},
      {"https://verwaltung.example@boese.example", &ErrUngueltigeServerURL},
      {"https://host/pfad?x=1", &ErrUngueltigeServerURL},
      {"https://host/#a", &ErrUngueltigeServerURL},
      {"https://ho st", &ErrUngueltigeServerURL},
      {"https://[::1", &ErrUngueltigeServerURL},
      {"https://[kein-v6]", &ErrUngueltigeServerURL},
      {"http://192.168.1.10", &ErrNurLoopbackHttp},
      {"http://10.0.0.1:80", &ErrNurLoopbackHttp},
      {"http://verwaltung.example", &ErrNurLoopbackHttp},
      {"ftp://verwaltung.example", &ErrNurHttps},
      {"file://host/etc/passwd", &ErrNurHttps},
  };
  for (const Fall& f : faelle) {
    auto a = PruefeServer(f.url);
    ASSERT_FALSE(a.ok()) << f.url;
    EXPECT_TRUE(a.fehler().Ist(*f.fehler)) << f.url << ": " << a.fehler().Meldung();
  }
  // The messages are compared word for word, so changing the error texts breaks these checks.
  EXPECT_EQ(PruefeServer("http://10.0.0.1").fehler().Meldung(),
            "unverschlüsseltes http ist nur für 127.0.0.1 erlaubt");
  EXPECT_EQ(PruefeServer("ftp://x").fehler().Meldung(), "Server-URL muss mit https:// beginnen");
  EXPECT_EQ(PruefeServer("").fehler().Meldung(), "ungültige Server-URL");
}

}  // namespace
}  // namespace norva::protokoll
