/*
 * Tests the keyed byte scrambler used for stored strings. Scrambling keeps the length and is
 * undone by unscrambling with the same key, and the stored form is the scrambled bytes as
 * uppercase hex. A fixed vector pins the output, and the seed of a key, hex parsing with its
 * errors and the program-wide stored key are checked too.
 */
#include "listing/Scrambler.h"

#include <random>

#include <gtest/gtest.h>

#include "platform/Errors.h"

namespace ferrowyn {
namespace {

// The key holds a NUL and bytes above 0x7F, so it must be taken by its 17-byte length.
const std::string AnotherKey("\x00\xFFkey with \x80 bytes", 17);

std::string RandomBytes(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text(length, '\0');
  for (auto& c : text) c = static_cast<char>(byte(generator));
  // Make sure the codes that trip signed-char and NUL-terminated handling are present.
  const char special[] = {'\x00', '\x80', '\xFF'};
  // Puts NUL, 0x80 and 0xFF at positions 0, length/3 and 2*length/3. At length 1 only the NUL
  // fits, and at length 2 the 0x80 overwrites it at position 0.
  for (size_t i = 0; i < length && i < 3; ++i) text[i * length / 3] = special[i];
  return text;
}

TEST(Scrambler, GoldenVectorPinsTheConstants) {
  // Changing this vector means stored passwords no longer decode: it must only ever be extended.
  const std::string plain("Secret pass\x00\xFF", 13);
  // The stored form equals StrToHex of these raw bytes, and decoding it gives the plain text back,
  // NUL and 0xFF included.
  const std::string raw("\x75\x74\xA9\x3F\xFF\x77\x5F\x62\xD7\xF5\x22\xDF\x20", 13);
  EXPECT_EQ(StrToHex(ScrambleStr(plain, "k.wolvent")), "7574A93FFF775F62D7F522DF20");
  EXPECT_EQ(ScrambleStr(plain, "k.wolvent"), raw);
  EXPECT_EQ(EncodeStoredString(plain, "k.wolvent"), "7574A93FFF775F62D7F522DF20");
  EXPECT_EQ(DecodeStoredString("7574A93FFF775F62D7F522DF20", "k.wolvent"), plain);
}

TEST(Scrambler, RoundTripsAnyBytesUnderAnyKey) {
  for (const std::string& key : {std::string(), std::string("k.wolvent"), AnotherKey}) {
    for (size_t length : {0u, 1u, 255u, 256u, 1000u}) {
      const std::string plain = RandomBytes(length, static_cast<unsigned>(length) + 17);
      const std::string raw = ScrambleStr(plain, key);
      ASSERT_EQ(raw.size(), plain.size());
      EXPECT_EQ(UnscrambleStr(raw, key), plain) << "length " << length << ", key of " << key.size();
      const std::string hex = EncodeStoredString(plain, key);
      EXPECT_EQ(hex, StrToHex(raw));
      EXPECT_EQ(DecodeStoredString(hex, key), plain) << "length " << length << ", key of " << key.size();
      // Only longer inputs must change, since a short one may come out as it was; the empty key,
      // for example, leaves the first character unchanged.
      if (length >= 255) {
        EXPECT_NE(raw, plain);
      }
    }
  }
}

TEST(Scrambler, IsDeterministicAndChainsForward) {
  const std::string text = "password";
  EXPECT_EQ(ScrambleStr(text, "k.wolvent"), ScrambleStr(text, "k.wolvent"));

  // The first scrambled character depends on the key and the first character only.
  EXPECT_EQ(ScrambleStr("pZZZ", "k.wolvent")[0], ScrambleStr(text, "k.wolvent")[0]);
  // Changing one character of the key changes the output.
  EXPECT_NE(ScrambleStr(text, "k.wolvent"), ScrambleStr(text, "k.wolvenu"));

  std::string changed = text;
  changed[2] = 'S';
  const std::string a = ScrambleStr(text, "k.wolvent"), b = ScrambleStr(changed, "k.wolvent");
  // The output before the change is equal, so each output byte depends only on the key and the
  // input bytes up to it.
  EXPECT_EQ(a.substr(0, 2), b.substr(0, 2));
  int differing = 0;
  for (size_t i = 2; i < a.size(); ++i) differing += a[i] != b[i];
  // At least five of the six bytes from the change on must differ.
  EXPECT_GE(differing, 5) << "a change should spread to the characters after it";
  EXPECT_NE(a[2], b[2]);
}

TEST(Scrambler, DataScrambledUnderOneKeyDoesNotReadBackUnderAnother) {
  const std::string raw = ScrambleStr("password", "k.wolvent");
  EXPECT_NE(UnscrambleStr(raw, AnotherKey), "password");
  EXPECT_NE(UnscrambleStr(raw, ""), "password");
}

TEST(Scrambler, SeedWeighsEachCodeByItsPosition) {
  EXPECT_EQ(ScrambleSeed(""), 0);
  EXPECT_EQ(ScrambleSeed("A"), 65);
  // The seed adds each unsigned byte times its 1-based position, kept to 16 bits. "AB" gives 65 +
  // 2*66 = 197, and 1000 bytes of 0xFF give 255*500500 modulo 65536.
  EXPECT_EQ(ScrambleSeed("AB"), 65 + 2 * 66);
  EXPECT_EQ(ScrambleSeed(std::string("\xFF\x00\xFF", 3)), 255 + 3 * 255);
  EXPECT_EQ(ScrambleSeed(std::string(1000, '\xFF')), (255u * 1000u * 1001u / 2u) % 65536u);
  // The empty key starts at state 0, so its first character is left as it is.
  EXPECT_EQ(ScrambleStr("x", ""), "x");
}

TEST(Scrambler, HexConversionBothWays) {
  EXPECT_EQ(StrToHex("abc"), "616263");
  EXPECT_EQ(StrToHex(std::string("\x00\x0F\xA0\xFF", 4)), "000FA0FF");
  EXPECT_EQ(StrToHex(""), "");
  struct Case { const char* hex; std::string expected; };
  const Case cases[] = {
      {"616263", "abc"}, {"6a6B", "jk"}, {"61626", "ab"}, {"6", ""}, {"", ""}, {"00FF", std::string("\x00\xFF", 2)},
  };
  // Hex digits of either case are read, and a single leftover digit at the end is dropped, so
  // "61626" gives "ab" and "6" gives "".
  for (const auto& c : cases) EXPECT_EQ(HexToStr(c.hex), c.expected) << c.hex;
}

// Each pair is parsed as a '$' hex integer, and the first bad pair is quoted in the error. "61+1"
// passes "61" and then fails on "+1"; "0x10" fails on "0x". The stored-string decoder raises the
// same error type.
TEST(Scrambler, BadHexPairRaisesTheConversionError) {
  struct Case { std::string hex; const char* message; };
  const Case cases[] = {
      {"616G", "'$6G' is not a valid integer value"},  {"6 ", "'$6 ' is not a valid integer value"},
      {"-1", "'$-1' is not a valid integer value"},    {" 6", "'$ 6' is not a valid integer value"},
      {"61+1", "'$+1' is not a valid integer value"},  {"0x10", "'$0x' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    try {
      HexToStr(c.hex);
      ADD_FAILURE() << "no error for " << c.hex;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_THROW(DecodeStoredString(c.hex, "k.wolvent"), EConvertError) << c.hex;
  }
}

// The key is program-wide, so the test puts the default back for later tests; the default is the
// "k.wolvent" used above.
TEST(Scrambler, StoredPasswordKeyDefaultsAndCanBeConfigured) {
  EXPECT_EQ(StoredPasswordKey(), DefaultStoredPasswordKey);
  SetStoredPasswordKey(AnotherKey);
  EXPECT_EQ(StoredPasswordKey(), AnotherKey);
  SetStoredPasswordKey(std::string(DefaultStoredPasswordKey));
  EXPECT_EQ(StoredPasswordKey(), "k.wolvent");
}

} // namespace
} // namespace ferrowyn
