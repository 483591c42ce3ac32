/*
 * Checks the text helpers. Copy, Pos and Delete count from 1 and clamp or ignore out-of-range
 * input. Trim and the case functions change only ASCII bytes. The number parsers need the whole
 * text and leave the output alone on failure. SplitLines ends a line at CR, LF or CRLF.
 */
#include "platform/Text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

// An index below 1 acts as 1, so -5 gives "ab". An index past the length 6, or a count of zero or
// less, gives "". A count that runs past the end stops at the last byte, so 4 with 99 gives "def".
TEST(Text, CopyClampsLikeOneBasedColumns) {
  struct Case { const char* s; int index, count; const char* expected; };
  const Case cases[] = {
      {"abcdef", 1, 3, "abc"}, {"abcdef", 4, 99, "def"}, {"abcdef", 0, 2, "ab"}, {"abcdef", -5, 2, "ab"},
      {"abcdef", 6, 1, "f"},   {"abcdef", 7, 1, ""},     {"abcdef", 2, 0, ""},  {"abcdef", 2, -1, ""},
      {"", 1, 1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Copy(c.s, c.index, c.count), c.expected) << c.s << " " << c.index << " " << c.count;
}

TEST(Text, PosIsOneBasedAndZeroForAbsentOrEmpty) {
  EXPECT_EQ(Pos("->", "a -> b"), 3);
  EXPECT_EQ(Pos("a", "a"), 1);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("abcd", "abc"), 0);
}

// Each call works on the previous result: starts 0 and 7 change nothing, start 5 with count 99
// cuts to "abcd", then start 1 drops "a".
TEST(Text, DeleteIgnoresOutOfRangeStart) {
  std::string s = "abcdef";
  Delete(s, 0, 2);
  EXPECT_EQ(s, "abcdef");
  Delete(s, 7, 2);
  EXPECT_EQ(s, "abcdef");
  Delete(s, 5, 99);
  EXPECT_EQ(s, "abcd");
  Delete(s, 1, 1);
  EXPECT_EQ(s, "bcd");
}

TEST(Text, TrimRemovesControlBytesButKeepsHighBytes) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(Trim("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Trim("\xA0"), "\xA0");
  EXPECT_EQ(Trim("   "), "");
}

// Setting value to -99 before each call lets the second check prove that a failed parse writes
// nothing into it.
TEST(Text, IntegersMustFillTheWholeText) {
  struct Case { const char* s; bool ok; int32_t value; };
  const Case cases[] = {
      {"0", true, 0},          {"42", true, 42},       {"-5", true, -5},     {"+7", true, 7},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"9:", false, 0},      {" 1", false, 0},     {"1 ", false, 0},
      {"", false, 0},          {"-", false, 0},        {"+", false, 0},      {"+-5", false, 0},
      {"$1F", false, 0},       {"0x1", false, 0},      {"1.0", false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(TryStrToInt(c.s, value), c.ok) << "'" << c.s << "'";
    EXPECT_EQ(value, c.ok ? c.value : -99) << "'" << c.s << "'";
  }
  int64_t big = 0;
  EXPECT_TRUE(TryStrToInt64("5368709120", big));
  EXPECT_EQ(big, 5368709120LL);
}

// "100000000" is 2^32 and fails, while nine digits with leading zeros pass when the value fits in
// 32 bits.
TEST(Text, HexadecimalNumbersMustFillTheWholeTextAndThirtyTwoBits) {
  struct Case { const char* s; bool ok; uint32_t value; };
  const Case cases[] = {
      {"0", true, 0},          {"1f", true, 0x1F},     {"FFFFFFFF", true, 0xFFFF'FFFFu},
      {"000000001", true, 1},  {"100000000", false, 0}, {"", false, 0},      {"1g", false, 0},
      {"0x1", false, 0},       {" 1", false, 0},       {"-1", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t value = 99;
    EXPECT_EQ(TryHexToUInt32(c.s, value), c.ok) << "'" << c.s << "'";
    EXPECT_EQ(value, c.ok ? c.value : 99u) << "'" << c.s << "'";
  }
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
  EXPECT_EQ(UpperCase("readme.txt"), "README.TXT");
  EXPECT_EQ(LowerCase("ReadMe-1"), "readme-1");
  // "é" and "É" in UTF-8 differ in their second byte; folding must neither change nor conflate them.
  EXPECT_EQ(UpperCase("\xC3\xA9"), "\xC3\xA9");
  EXPECT_TRUE(SameText("Readme", "README"));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(SameText("abc", "abcd"));
}

TEST(Text, LinesEndAtCrOrLfOrBoth) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("\n"), Lines{""});
  EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), Lines{"a"});
  // The "\n\r\n" after "a" is two line ends and gives one empty line; the final "\r\r" gives "b"
  // then "", with no extra line after the last end.
  EXPECT_EQ(SplitLines("a\n\r\nb\r\r"), (Lines{"a", "", "b", ""}));
  EXPECT_EQ(SplitLines(std::string("x\0y\n", 4)), Lines{std::string("x\0y", 3)});
}

} // namespace
} // namespace ferrowyn
