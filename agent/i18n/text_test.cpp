#include "agent/i18n/text.h"

#include <gtest/gtest.h>

namespace norva::i18n {
namespace {

TEST(TextTest, InWaehltNachSprachcode) {
  const Text t{"Hallo", "Hello"};
  struct Fall {
    const char* code;
    const char* erwartet;
  } faelle[] = {
      {"de", "Hallo"}, {"DE", "Hallo"}, {"De-CH", "Hallo"}, {"de_AT", "Hallo"},
      {"d", "Hello"},  {"", "Hello"},   {"en", "Hello"},    {"fr-FR", "Hello"},
  };
  for (const auto& f : faelle) EXPECT_EQ(t.In(f.code), f.erwartet) << f.code;
  EXPECT_EQ((Text{"Nur deutsch", ""}.In("en")), "");
}

TEST(TextTest, JsonSchreibtBeideSchluessel) {
  basis::Json j = Text{"", ""};
  EXPECT_EQ(basis::JsonKompakt(j), R"({"de":"","en":""})");
  Text zurueck = basis::Json{{"en", "x"}, {"de", 3}}.get<Text>();
  EXPECT_EQ(zurueck, (Text{"", "x"}));
  EXPECT_EQ(basis::Json("kein Objekt").get<Text>(), Text{});
}

}  // namespace
}  // namespace norva::i18n
