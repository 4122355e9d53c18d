/*
 * Checks the exact compact JSON of a notification and that ziel appears only once set. It also
 * reads the JSON back and checks number, exact time, title and target.
 */
#include "agent/meldungen/meldung.h"

#include <gtest/gtest.h>

namespace norva::meldungen {
namespace {

TEST(MeldungTest, JsonInFeldreihenfolgeZielNurWennGesetzt) {
  Meldung m;
  m.Nr = 7;
  m.Zeit = basis::Zeitpunkt(std::chrono::seconds(1765800000) + std::chrono::milliseconds(500));
  m.Stufe = Kritisch;
  m.Titel = {"Titel", "Title"};
  m.Text = {"Text", "Body"};
  basis::Json j = m;
  EXPECT_EQ(
      basis::JsonKompakt(j),
      R"({"nr":7,"zeit":")" + basis::Rfc3339Nano(m.Zeit) +
          R"(","stufe":"kritisch","titel":{"de":"Titel","en":"Title"},"text":{"de":"Text","en":"Body"}})");
  // Half a second is written as .5, because trailing zeros of the fraction are dropped.
  EXPECT_NE(basis::Rfc3339Nano(m.Zeit).find(".5"), std::string::npos);

  m.Ziel = "bedrohungen";
  j = m;
  EXPECT_EQ(j["ziel"], "bedrohungen");
  Meldung zurueck = j.get<Meldung>();
  EXPECT_EQ(zurueck.Nr, 7);
  EXPECT_EQ(zurueck.Zeit, m.Zeit);
  EXPECT_EQ(zurueck.Titel, m.Titel);
  EXPECT_EQ(zurueck.Ziel, "bedrohungen");
}

}  // namespace
}  // namespace norva::meldungen
