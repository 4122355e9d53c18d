/*
 * Checks KurzeZahl and %v against expected shortest float forms. A table of placeholders covers
 * padding, precision, signs, hex, errors, optionals, and missing or surplus arguments. Quote is
 * tested on empty, invalid and truncated UTF-8.
 */
#include "agent/basis/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norva::basis {
namespace {

TEST(FormatTest, KurzeZahlWieGo) {
  // The cases straddle both layout limits: exponent -4 (0.0001) stays positional while -5 switches
  // to e-form, and exponent 5 (123456, 100000) stays positional while 6 switches.
  struct Fall {
    double d;
    const char* erwartet;
  } faelle[] = {
      {0.1, "0.1"},
      {1e6, "1e+06"},
      {123456, "123456"},
      {1.5e-05, "1.5e-05"},
      {100000, "100000"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {3, "3"},
      {0, "0"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& f : faelle) {
    EXPECT_EQ(KurzeZahl(f.d), f.erwartet);
    // %v of a double must print the same text as KurzeZahl.
    EXPECT_EQ(Format("%v", f.d), f.erwartet);
  }
}

TEST(FormatTest, Platzhalter) {
  const Fehler fehler = Fehler::Mit("laden", Fehler::Neu("kaputt"));
  // Each case holds its already formatted output. Notable ones: -0.04 rounds to "-0.0" and keeps
  // its sign, "%05d" of -42 puts the zeros after the sign, and "%x" of -255 gives "-ff".
  struct Fall {
    std::string ist;
    const char* erwartet;
  } faelle[] = {
      {Format("%5.1f", 3.14159), "  3.1"},
      {Format("%5.1f", 123.456), "123.5"},
      {Format("%5.1f", -0.04), " -0.0"},
      {Format("%.2f%%", 99.5), "99.50%"},
      {Format("%-12s|", "abc"), "abc         |"},
      {Format("%-6s|", "äö"), "äö    |"},  // width counts characters
      {Format("%12s|", "abc"), "         abc|"},
      {Format("%d %d", 42, -7), "42 -7"},
      {Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Format("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Format("%x", std::string("\x01\xab\xff")), "01abff"},
      {Format("%x %x", 255, -255), "ff -ff"},
      {Format("%w", fehler), "laden: kaputt"},
      {Format("%v", fehler), "laden: kaputt"},
      {Format("%s=%v", "an", true), "an=true"},
      {Format("%v %v", nullptr, std::optional<int>()), "<nil> <nil>"},
      {Format("%v", std::optional<int>(4)), "4"},
      {Format("100%%"), "100%"},
      {Format("%q", "a\"b\\c\n\t"), R"("a\"b\\c\n\t")"},
      {Format("%q", "grün"), "\"grün\""},
      {Format("%q", std::string("\x01\x7f\xff", 3)), R"("\x01\x7f\xff")"},
      {Format("%s und %d", "eins"), "eins und %!d(MISSING)"},
      {Format("%v"), "%!v(MISSING)"},
      {Format("x", 1), "x%!(EXTRA 1)"},
      {Format("ende %"), "ende %!(NOVERB)"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.ist, f.erwartet);
}

TEST(FormatTest, Quote) {
  EXPECT_EQ(Quote(""), "\"\"");
  // Overlong and surrogate encodings are not valid UTF-8.
  EXPECT_EQ(Quote("\xc0\xaf"), R"("\xc0\xaf")");
  // ED is rejected as a lead because A0 80 decodes to the surrogate D800, and then A0 and 80 are
  // each escaped as stray continuation bytes.
  EXPECT_EQ(Quote("\xed\xa0\x80"), R"("\xed\xa0\x80")");
  // A valid four-byte sequence is copied unchanged between the quotes.
  EXPECT_EQ(Quote("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
  EXPECT_EQ(Quote("\xe2\x82"), R"("\xe2\x82")");  // cut off at the end
}

}  // namespace
}  // namespace norva::basis
