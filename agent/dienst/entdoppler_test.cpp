#include "agent/dienst/entdoppler.h"

#include <gtest/gtest.h>

namespace norva::dienst {
namespace {

using namespace std::chrono_literals;

TEST(EntdopplerTest, FensterUndGrenze) {
  Entdoppler d(1h, 5000);
  const basis::Zeitpunkt t0{};
  struct Schritt {
    std::string schluessel;
    std::chrono::minutes nach;
    bool neu;
  };
  const Schritt schritte[] = {
      {"/a|1", 0min, true},   {"/a|1", 10min, false},  // scan, then real time ten minutes later
      {"/a|2", 10min, true},                          // the file changed
      {"/A|1", 10min, true},                          // paths compare exactly
      {"/a|1", 59min, false}, {"/a|1", 60min, true},  // an hour after it was first handled
      {"/a|1", 61min, false},
  };
  for (const Schritt& s : schritte) {
    EXPECT_EQ(d.Neu(s.schluessel, t0 + s.nach), s.neu) << s.schluessel << " " << s.nach.count();
  }
  // 5,001 distinct keys empty the map; an earlier key is then new again.
  for (int i = 0; i < 5001; ++i) d.Neu("/viele|" + std::to_string(i), t0 + 62min);
  EXPECT_LE(d.Groesse(), 5000u);
  EXPECT_TRUE(d.Neu("/a|1", t0 + 62min));
}

}  // namespace
}  // namespace norva::dienst
