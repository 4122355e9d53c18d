/*
 * Tests the event codec: the byte order of keys in the encoded form, a round trip through the list
 * text, and a table of buffer texts covering damaged input, skipped elements, duplicate keys,
 * member names in other case and the nesting limit. Further tests cover which member values are
 * taken over and the depth check of `AusJson` on an already parsed value.
 */
#include "agent/ereignisse/ereignis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva::ereignisse {
namespace {

using basis::Json;
using ::testing::IsEmpty;

std::vector<std::string> ids(const std::vector<Ereignis>& l) {
  std::vector<std::string> r;
  for (const auto& e : l) r.push_back(e.ID);
  return r;
}

// A list holding one event whose "daten" member "x" nests `ebenen` arrays,
// so the whole text nests `ebenen` + 3 levels.
std::string verschachtelt(int ebenen) {
  // The list is level 1, the event object 2 and "daten" 3, so the arrays add `ebenen` more: with
  // `kMaxTiefe` 64, 61 arrays give exactly 64 levels and are accepted, while 62 give 65 and fail.
  return R"([{"id":"a","daten":{"x":)" + std::string(ebenen, '[') + std::string(ebenen, ']') + "}}]";
}

TEST(EreignisTest, JsonInFeldfolgeUndDatenSchluesselInByteFolgeAuchVerschachtelt) {
  Json innen = Json::object();
  innen["z"] = 1;
  innen["a"] = Json::array({Json::object({{"y", 2}, {"b", 3}})});
  Ereignis e{"id-1",
             "scan_ende",
             "2025-03-14T08:26:53Z",
             {{"\xc3\xa4nderung", 1}, {"a", "x"}, {"B", true}, {"innen", innen}}};
  // Keys sort by bytes: "B" (0x42) before "a" (0x61), and the key starting with byte 0xC3 after
  // every ASCII key; objects inside "innen", even one inside an array, are sorted too.
  EXPECT_EQ(basis::JsonKompakt(e.AlsJson()),
            R"({"id":"id-1","art":"scan_ende","zeit":"2025-03-14T08:26:53Z",)"
            R"("daten":{"B":true,"a":"x","innen":{"a":[{"b":3,"y":2}],"z":1},)"
            "\"\xc3\xa4nderung\":1}}");
}

TEST(EreignisTest, ListeHinUndZurueck) {
  std::vector<Ereignis> l{
      {"a", "bedrohung", "2025-03-14T08:26:53Z", {{"pfad", "/tmp/x"}, {"n", 5}, {"f", 1.5}}},
      {"b", "scan_ende", "2025-03-14T08:26:54Z", {}},
      {"c",
       "modul",
       "2025-03-14T08:26:55Z",
       {{"liste", Json::array({"x", nullptr, false})}, {"obj", Json::object({{"k", -7}})}}},
  };
  // Integers, a double, null, false, nested objects and an empty "daten" must all come back equal
  // to the original events.
  auto r = ListeAusText(ListeAlsText(l));
  ASSERT_TRUE(r) << r.fehler().Meldung();
  EXPECT_EQ(*r, l);
  EXPECT_EQ(ListeAlsText({}), "[]");
}

struct Fall {
  const char* name;
  std::string text;
  bool ok;
  std::vector<std::string> ids;
};

TEST(EreignisTest, ListeAusText) {
  // Of the skipped elements, "f" is kept because "ID" matches ignoring case, "g" because null
  // counts as absent, and "h" because unknown members are ignored. The others lack an id, have a
  // non-text or empty one, or have "daten", "art" or "zeit" of the wrong type.
  const std::vector<Fall> faelle{
      {"null", "null", true, {}},
      {"leere Liste", " [ ] ", true, {}},
      {"leer", "", false, {}},
      {"kein JSON", "nicht json", false, {}},
      {"abgeschnitten", R"([{"id":"a"},{"id":"b")", false, {}},
      {"Rest dahinter", R"([{"id":"a"}] x)", false, {}},
      {"Objekt", R"({"id":"a"})", false, {}},
      {"Zahl", "42", false, {}},
      {"ungültiges UTF-8", "[{\"id\":\"a\xff\"}]", false, {}},
      {"unpassende Elemente übersprungen",
       R"([1, "x", [], null, {"id":"a"}, {"art":"b"}, {"id":5}, {"id":""}, {"id":"c","daten":[]},)"
       R"( {"id":"d","art":7}, {"id":"e","zeit":{}}, {"ID":"f"}, {"id":"g","daten":null,"art":null},)"
       R"( {"id":"h","unbekannt":[1,2]}])",
       true,
       {"a", "f", "g", "h"}},
      {"doppelter Schlüssel: der letzte gilt", R"([{"id":"a","id":"b"}])", true, {"b"}},
      {"Tiefe an der Grenze", verschachtelt(kMaxTiefe - 3), true, {"a"}},
      {"Tiefe über der Grenze", verschachtelt(kMaxTiefe - 2), false, {}},
      {"Klammern in Texten zählen nicht",
       R"([{"id":"a","daten":{"t":")" + std::string(200, '[') + R"(\"["}}])",
       true,
       {"a"}},
      {"nur öffnende Klammern", std::string(1 << 20, '['), false, {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = ListeAusText(f.text);
    // Every failure must be `ErrBeschaedigt`; on success the ids must match in order.
    ASSERT_EQ(r.ok(), f.ok);
    if (r) {
      EXPECT_EQ(ids(*r), f.ids);
    } else {
      EXPECT_TRUE(r.fehler().Ist(ErrBeschaedigt));
    }
  }
}

TEST(EreignisTest, ElementFelderWerdenUebernommen) {
  // "Id" and "ART" are found only by the case-insensitive fallback.
  auto r = ListeAusText(
      R"([{"Id":"a","ART":"bedrohung","zeit":"2025-03-14T08:26:53Z","daten":{"z":[1,{"y":true}],"a":"t"}}])");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  const Ereignis& e = r->front();
  EXPECT_EQ(e.ID, "a");
  EXPECT_EQ(e.Art, "bedrohung");
  EXPECT_EQ(e.Zeit, "2025-03-14T08:26:53Z");
  EXPECT_EQ(e.Daten.at("a"), "t");
  EXPECT_EQ(e.Daten.at("z"), Json::parse(R"([1,{"y":true}])"));
}

TEST(EreignisTest, AusJsonPrueftTiefe) {
  Json x = Json::array();
  // x starts as one empty array and is wrapped `kMaxTiefe` - 4 times, giving 61 levels. With the
  // event object and "daten" that makes 63, the most `AusJson` allows.
  for (int i = 1; i < kMaxTiefe - 3; ++i) x = Json::array({x});  // kMaxTiefe - 3 levels
  Json e = Json::object({{"id", "a"}, {"daten", Json::object({{"x", x}})}});
  ASSERT_TRUE(Ereignis::AusJson(e));
  // One more array makes 64 levels, which `AusJson` refuses.
  e["daten"]["x"] = Json::array({x});
  EXPECT_FALSE(Ereignis::AusJson(e));
  EXPECT_FALSE(Ereignis::AusJson(Json::array()));
  EXPECT_THAT(ids(*ListeAusText("[]")), IsEmpty());
}

}  // namespace
}  // namespace norva::ereignisse
