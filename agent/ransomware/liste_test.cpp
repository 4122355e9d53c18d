/*
 * Checks that ListeText and LiesListe round-trip every byte value from 1 to 255, bytes that are
 * not UTF-8, and an empty path. It also checks that standard JSON escapes, including surrogate
 * pairs, are read, and that damaged or foreign input is refused.
 */
#include "agent/ransomware/liste.h"

#include <gtest/gtest.h>

namespace norva::ransomware {
namespace {

TEST(Liste, KeepsEveryByte) {
  std::string alle;
  // Bytes 1 to 255 in one path, each of which must come back unchanged.
  for (int c = 1; c < 256; ++c) alle += static_cast<char>(c);
  const std::vector<std::string> pfade = {"/home/a/Dokumente/.!Norva-Security-Koeder.docx", "/home/\xff\xfe/x", alle,
                                          ""};
  const std::string text = ListeText(pfade);
  EXPECT_EQ(LiesListe(text), pfade);
  EXPECT_EQ(ListeText({}), "[]\n");
  EXPECT_EQ(LiesListe("[]\n"), std::vector<std::string>{});
}

TEST(Liste, ReadsJsonEscapes) {
  EXPECT_EQ(LiesListe(R"([ "a\/b\u00e4\ud83d\ude00\t" , "\"\\" ])"),
            (std::vector<std::string>{"a/b\xc3\xa4\xf0\x9f\x98\x80\t", "\"\\"}));
}

TEST(Liste, RefusesDamage) {
  // Covers a lone high or low surrogate, a high surrogate followed by a non-surrogate, a raw
  // newline inside a text, a trailing or missing comma, elements that are not strings, and text
  // after the array.
  for (const char* text : {"", "{}", "[", "[\"a\"", "[\"a\",]", "[\"a\" \"b\"]", "[1]", "[\"a\"] x", "[\"\\x\"]",
                           "[\"\\u12\"]", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"a\nb\"]",
                           "[null]"}) {
    EXPECT_FALSE(LiesListe(text)) << text;
  }
}

}  // namespace
}  // namespace norva::ransomware
