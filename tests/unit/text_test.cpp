// Text by code points: clipping and white-space trimming.
#include <gtest/gtest.h>

#include "util/text.hpp"

using namespace nuvra;

TEST(Text, ClipStrCountsCodePointsNotBytes) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"ção!", 2, "çã"},                          // 2-byte sequences
      {"日本語テキスト", 3, "日本語"},               // 3-byte
      {"😀😁😂", 2, "😀😁"},                        // 4-byte
      {"a\xff" "bc", 2, "a\xff"},                 // an invalid byte counts as one character
      {"ab\xe6\x97", 3, "ab\xe6"},                // a truncated sequence: one byte at a time
  };
  for (auto& c : cases) EXPECT_EQ(clipStr(c.in, c.n), c.out) << c.in << " " << c.n;
  EXPECT_EQ(countChars("Olá 😀"), 5u);
  EXPECT_EQ(clipStr(std::string(400, 'x'), 300).size(), 300u);
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "é";
  EXPECT_EQ(clipStr(accents, 300).size(), 600u);
}

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  oi  ", "oi"},
      {"\t\r\n oi \v\f", "oi"},
      {"\xc2\xa0oi\xe3\x80\x80", "oi"},          // no-break space, ideographic space
      {"\xe2\x80\x83" "a b\xe2\x80\xa8", "a b"},   // em space, line separator
      {"   ", ""},
      {"", ""},
      {"a  b", "a  b"},
      {" \xff ", "\xff"},
  };
  for (auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}
