/*
 * Table and spot tests for the text helpers, aimed at the cases the code treats specially: signs,
 * overflow, stray characters, non-ASCII bytes, empty pieces and bad hexadecimal.
 */
#include "agent/basis/text.h"

#include <gtest/gtest.h>

namespace norva::basis {
namespace {

TEST(TextHelferTest, ParseInt) {
  struct Fall {
    const char* text;
    std::optional<int64_t> erwartet;
  } faelle[] = {
      {"0", 0},   {"42", 42}, {"-7", -7}, {"+7", 7},    {"9223372036854775807", INT64_MAX},
      {"", {}},   {"+", {}},  {"-", {}},  {"+-1", {}},  {"9223372036854775808", {}},
      {" 1", {}}, {"1 ", {}}, {"1x", {}}, {"0x10", {}},
  };
  // Each family ends at its border: INT64_MAX is accepted, one more overflows, and blanks or a hex
  // prefix fail the whole-text check.
  for (const auto& f : faelle) EXPECT_EQ(ParseInt(f.text), f.erwartet) << f.text;
}

TEST(TextHelferTest, Helfer) {
  // The non-ASCII letter is several UTF-8 bytes in the source and must come back unchanged.
  EXPECT_EQ(Klein("ÄbC"), "Äbc");
  EXPECT_EQ(Gross("äbc"), "äBC");
  EXPECT_TRUE(GleichOhneGross("Name", "nAME"));
  EXPECT_FALSE(GleichOhneGross("Name", "Names"));
  EXPECT_EQ(Trimme(" \t\r\nx y\v\f "), "x y");
  EXPECT_EQ(Trimme("   "), "");
  EXPECT_EQ(Teile("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(Teile("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(Hex(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(AusHex("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(AusHex("abc"), std::nullopt);
  EXPECT_EQ(AusHex("zz"), std::nullopt);
  EXPECT_TRUE(BeginntMit("abc", "ab"));
  EXPECT_TRUE(EndetMit("abc", "bc"));
  EXPECT_FALSE(EndetMit("c", "bc"));
}

TEST(TextHelferTest, Utf8Anhaengen) {
  std::string s;
  // One code point for each encoded length, plus the highest allowed.
  for (uint32_t cp : {0x41u, 0xE4u, 0x20ACu, 0x1F600u, 0x10FFFFu}) Utf8Anhaengen(s, cp);
  EXPECT_EQ(s, "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

}  // namespace
}  // namespace norva::basis
