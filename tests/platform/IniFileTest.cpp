/*
 * Checks how TIniFile reads profile text written to a temporary file. It covers how lines,
 * sections and keys are recognised, how long values are cut, and what a missing file gives. Load
 * writes the text and opens it at once, so each test reads back exactly what it wrote.
 * TryIniInteger's number syntax is checked on its own.
 */
#include "platform/IniFile.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::TempFolder;
using testsupport::WriteFileBytes;

class IniFileTest : public ::testing::Test {
protected:
  // Always writes the same file name, so a second Load in one test replaces the first file's
  // content.
  TIniFile Load(const std::string& content) {
    WriteFileBytes(folder_.PathOf("site.ftp"), content);
    return TIniFile(folder_.PathOf("site.ftp"));
  }
  TempFolder folder_;
};

TEST_F(IniFileTest, ReadsTextAsWindowsProfilesDo) {
  // The text opens with a UTF-8 byte order mark and mixes CRLF and LF endings. [HostInfo] must
  // still be found and its keys read.
  const TIniFile ini = Load(
      "\xEF\xBB\xBF; a comment=not a key\r\n"
      "Orphan=before any section\r\n"
      "[HostInfo]\r\n"
      "  host  =  ftp.example  \r\n"
      "no equals sign here\n"
      "Quoted=\"  kept  \"\n"
      "Empty=\n"
      "Equals=a=b\n"
      "Host=second\n"
      "[ hostinfo ]\n"
      "Username=from a repeated section\n"
      "[Other]\n"
      "Username=other\n");
  struct Case { const char* section; const char* key; const char* expected; };
  // A line without = is no key, and a key before any section belongs to none. A value is split at
  // its first =, so Equals reads a=b.
  const Case cases[] = {
      {"HOSTINFO", "HOST", "ftp.example"},        // names without regard to case, blanks trimmed, first wins
      {"HostInfo", "Quoted", "\"  kept  \""},    // quotation marks stay
      {"HostInfo", "Empty", ""},
      {"HostInfo", "Equals", "a=b"},
      {"HostInfo", "no equals sign here", "default"},
      {"HostInfo", "; a comment", "default"},
      {"HostInfo", "Orphan", "default"},
      {"HostInfo", "Username", "default"},        // the first section of a name is the only one read
      {"Other", "Username", "other"},
      {"Missing", "Host", "default"},
  };
  // Every lookup passes "default", so the expected value shows whether the key was found at all.
  // Empty finds an empty value, not the default.
  for (const auto& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniFileTest, CutsValuesAtTheBufferLength) {
  // A 3000-character value is cut to MaxValueLength characters. StoredLength reports the length in
  // the file before the cut, and 0 for an absent key or section.
  const TIniFile ini = Load("[s]\nlong=" + std::string(3000, 'x') + "\nlimit=" + std::string(2047, 'x') +
                            "\njust over=" + std::string(2048, 'x') + "\nshort=x\n");
  EXPECT_EQ(ini.ReadString("s", "long", ""), std::string(TIniFile::MaxValueLength, 'x'));
  // The length before the cut, for a caller to which a cut value is a wrong one.
  const struct {
    const char* key;
    size_t length;
  } cases[] = {{"long", 3000}, {"just over", 2048}, {"limit", 2047}, {"short", 1}, {"missing", 0}};
  for (const auto& c : cases) EXPECT_EQ(ini.StoredLength("s", c.key), c.length) << c.key;
  EXPECT_EQ(ini.StoredLength("missing", "long"), 0u);
}

// A missing file is no error: every reader returns the default it is given.
TEST_F(IniFileTest, MissingFileGivesDefaults) {
  const TIniFile ini(folder_.PathOf("absent.ftp"));
  EXPECT_EQ(ini.ReadString("HostInfo", "Host", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("HostInfo", "Port", 21), 21);
  EXPECT_TRUE(ini.ReadBool("HostInfo", "EIP", true));
}

// Decimal must fit in int32 and is rejected beyond it. Hexadecimal may be written 0x, 0X or $,
// with an optional sign before the $, and takes any 32-bit pattern, so 0xFFFFFFFF reads as -1.
// Leftover characters, a bare prefix and an empty text all fail.
TEST(IniInteger, DecimalOrHexadecimalWithin32Bits) {
  struct Case { const char* text; bool ok; int32_t value; };
  const Case cases[] = {
      {"42", true, 42},           {"+7", true, 7},         {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},   {"99999999999", false, 0}, {"0x1f", true, 31},
      {"0XfF", true, 255},        {"$10", true, 16},       {"-$10", true, -16},
      {"0xFFFFFFFF", true, -1},   {"$100000000", false, 0}, {"0x", false, 0},
      {"$", false, 0},            {"12abc", false, 0},     {"", false, 0},
      {"0x1g", false, 0},         {"1 2", false, 0},       {"yes", false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(TryIniInteger(c.text, value), c.ok) << c.text;
    // A failed parse makes no promise about value, so only successes are compared.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

} // namespace
} // namespace ferrowyn
