/*
 * Checks the JSON helpers: member order and indentation of both dump forms, replacement of invalid
 * UTF-8 on output, parse errors as values, case-insensitive member lookup, sorted objects and the
 * nesting-depth pre-check.
 */
#include "agent/basis/json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norva::basis {
namespace {

TEST(JsonTest, FeldreihenfolgeUndEinrueckung) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = Json::array({true, nullptr});
  // Members stay in insertion order, zeta before alpha, though a sorted map would put alpha first.
  EXPECT_EQ(JsonText(j), "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null\n  ]\n}");
  EXPECT_EQ(JsonKompakt(j), R"({"zeta":1,"alpha":[true,null]})");
}

TEST(JsonTest, UngueltigesUtf8OhneAusnahme) {
  Json j = {{"pfad", std::string("/tmp/a\xff\xfe"
                                 "b.exe")},
            {"ok", "ä"}};
  std::string text;
  ASSERT_NO_THROW(text = JsonKompakt(j));
  // Each of the two invalid bytes becomes its own U+FFFD, while the valid ä passes through
  // unescaped.
  EXPECT_EQ(text,
            "{\"pfad\":\"/tmp/a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b.exe\",\"ok\":\"ä\"}");
  ASSERT_NO_THROW(text = JsonText(j));
  // The output is valid JSON again.
  EXPECT_TRUE(ParseJson(text).ok());
}

TEST(JsonTest, ParseFehlerAlsWert) {
  // Covers empty input, unclosed and incomplete values, a trailing comma, invalid UTF-8 inside a
  // string and trailing text after a complete value.
  for (const char* kaputt : {"", "{", "{\"a\":}", "[1,]", "\"\xff\"", "{} x"}) {
    auto r = ParseJson(kaputt);
    ASSERT_FALSE(r.ok()) << kaputt;
    EXPECT_EQ(r.fehler().Meldung().rfind("JSON: ", 0), 0u);
  }
  auto r = ParseJson(R"({"b":1,"a":2})");
  ASSERT_TRUE(r.ok());
  // A parsed object keeps the member order of the text.
  EXPECT_EQ(r->begin().key(), "b");
}

TEST(JsonTest, MitgliedOhneGrossKlein) {
  Json j = {{"Name", 1}, {"name", 2}, {"PFAD", 3}};
  ASSERT_NE(Mitglied(j, "name"), nullptr);
  EXPECT_EQ(*Mitglied(j, "name"), 2);  // the exact match first
  EXPECT_EQ(*Mitglied(j, "NAME"), 1);  // else the first that matches
  EXPECT_EQ(*Mitglied(j, "pfad"), 3);
  EXPECT_EQ(Mitglied(j, "pfa"), nullptr);
  EXPECT_EQ(Mitglied(Json::array({1}), "name"), nullptr);
  EXPECT_EQ(Mitglied(Json(), "name"), nullptr);
}

TEST(JsonTest, SortiertesObjekt) {
  Json j = SortiertesObjekt({{"zahl", 3}, {"art", "x"}, {"Z", true}});
  // Sorting is by byte value, so upper-case Z comes before art.
  EXPECT_EQ(JsonKompakt(j), R"({"Z":true,"art":"x","zahl":3})");
  EXPECT_EQ(JsonKompakt(SortiertesObjekt({})), "{}");
}

TEST(JsonTest, TextTieferAls) {
  struct Fall {
    std::string text;
    int grenze;
    bool tiefer;
  };
  // With limit 2, {"a":[{"b":1}]} reaches depth 3 at the inner object and counts as deeper; with
  // limit 3 it does not.
  const std::vector<Fall> faelle = {
      {"{}", 1, false},
      {"[[]]", 1, true},
      {R"({"a":[{"b":1}]})", 3, false},
      {R"({"a":[{"b":1}]})", 2, true},
      {R"(["[[[[", "\"[[["])", 1, false},  // brackets inside strings do not count
      {"]]]][[", 2, false},                 // stray closers never go below zero
      {std::string(100000, '['), 64, true},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(TextTieferAls(f.text, f.grenze), f.tiefer) << f.text.substr(0, 20) << " " << f.grenze;
  }
}

}  // namespace
}  // namespace norva::basis
