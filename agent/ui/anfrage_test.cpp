/*
 * Tests the request readers of anfrage.h with accepted inputs and malformed or hostile ones. Every
 * case is checked for its result.
 */
#include "agent/ui/anfrage.h"

#include <gtest/gtest.h>

namespace norva::ui {
namespace {

// All cases use port 4000. A different port, a case change, a trailing dot or space, or IPv6
// without brackets fails.
TEST(Anfrage, Host) {
  struct Fall {
    const char* host;
    bool ok;
  } faelle[] = {
      {"127.0.0.1:4000", true}, {"localhost:4000", true}, {"[::1]:4000", true},
      {"127.0.0.1", false},     {"LOCALHOST:4000", false}, {"localhost.:4000", false},
      {"127.0.0.1:40000", false}, {"127.0.0.1:400", false}, {"evil:4000", false},
      {"", false},              {"127.0.0.1:4000 ", false}, {"::1:4000", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(ErlaubterHost(f.host, 4000), f.ok) << f.host;
}

// A trailing "/" fails because the remaining host text must match exactly.
TEST(Anfrage, Origin) {
  struct Fall {
    const char* origin;
    bool ok;
  } faelle[] = {
      {"http://localhost:4000", true}, {"localhost:4000", true}, {"https://localhost:4000", false},
      {"null", false},                 {"", false},              {"http://localhost:4000/", false},
      {"http://http://localhost:4000", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(ErlaubterOrigin(f.origin, 4000), f.ok) << f.origin;
}

TEST(Anfrage, SitzungsCookie) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SitzungAusCookies(V{"kovra_sitzung=abc"}), "abc");
  // Spaces around the name and value are trimmed, and the first kovra_sitzung wins over "zweites".
  EXPECT_EQ(SitzungAusCookies(V{"a=1; kovra_sitzung = abc ; kovra_sitzung=zweites"}), "abc");
  EXPECT_EQ(SitzungAusCookies(V{"a=1", "kovra_sitzung=\"q\""}), "q");
  // Names that merely contain the cookie name, or a bare name without '=', give no session.
  EXPECT_EQ(SitzungAusCookies(V{"kovra_sitzungX=1; xkovra_sitzung=2; kovra_sitzung"}), std::nullopt);
  EXPECT_EQ(SitzungAusCookies(V{"kovra_sitzung="}), "");
  EXPECT_EQ(SitzungAusCookies(V{}), std::nullopt);
}

TEST(Anfrage, TokenUndAb) {
  EXPECT_EQ(OhneBearer("Bearer abc"), "abc");
  EXPECT_EQ(OhneBearer("abc"), "abc");
  EXPECT_EQ(OhneBearer("bearer abc"), "bearer abc");
  EXPECT_EQ(OhneBearer("Bearer "), "");
  struct Fall {
    const char* ab;
    int64_t wert;
  } faelle[] = {{"5", 5}, {"-1", -1}, {"", 0}, {"x", 0}, {"1x", 0}, {"99999999999999999999", 0}, {" 3", 0}};
  for (const auto& f : faelle) EXPECT_EQ(AbWert(f.ab), f.wert) << f.ab;
}

TEST(Anfrage, KopfWertUndKodierung) {
  // Each CR and LF is replaced separately, so "\r\n" becomes two spaces.
  EXPECT_EQ(KopfWert("a\r\nb\rc\n"), "a  b c ");
  EXPECT_EQ(QueryKodiert("scan"), "scan");
  // "ü" is two UTF-8 bytes, C3 and BC, each percent-encoded.
  EXPECT_EQ(QueryKodiert("a b&c=d/ü"), "a%20b%26c%3Dd%2F%C3%BC");
}

TEST(Anfrage, Felder) {
  // Keys in other cases ("ART", "Pfade", "Schluessel", "Name") still fill their fields.
  Felder f = LiesFelder(R"({"ART":"benutzer","Pfade":["/a","/b"],"modul":"web","an":true,"id":"q","ausnahme":true,)"
                        R"("Schluessel":"k","Name":"n","server":"s"})");
  EXPECT_EQ(f.art, "benutzer");
  EXPECT_EQ(f.pfade, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(f.modul, "web");
  EXPECT_TRUE(f.an);
  EXPECT_EQ(f.id, "q");
  EXPECT_TRUE(f.ausnahme);
  EXPECT_EQ(f.schluessel, "k");
  EXPECT_EQ(f.name, "n");
  EXPECT_EQ(f.server, "s");
  // Wrong types leave only that field empty.
  f = LiesFelder(R"({"art":1,"pfade":["/a",2],"an":"ja","id":"q"})");
  EXPECT_EQ(f.art, "");
  EXPECT_TRUE(f.pfade.empty());
  EXPECT_FALSE(f.an);
  EXPECT_EQ(f.id, "q");
  // 40 levels of nesting exceed kMaxTiefe (32), even as the value of an unrelated member, so
  // nothing is read.
  for (std::string kaputt : {std::string(""), std::string("[]"), std::string("{"), std::string("null"),
                             std::string(40, '[') + std::string(40, ']'),
                             "{\"a\":" + std::string(40, '[') + std::string(40, ']') + ",\"art\":\"x\"}"}) {
    EXPECT_EQ(LiesFelder(kaputt).art, "") << kaputt;
  }
  // Brackets inside a JSON string do not count as nesting, so this body is read.
  EXPECT_EQ(LiesFelder(R"({"x":"[[[[","art":"voll"})").art, "voll");
}

}  // namespace
}  // namespace norva::ui
