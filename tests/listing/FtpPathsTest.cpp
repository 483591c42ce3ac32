/*
 * Checks the path and text helpers used around listings, each against a table of inputs and
 * expected outputs. The helpers cover trailing slash and backslash handling, slash conversion,
 * turning a local path into a remote one, cutting a base name, building a cache file name, reading
 * permission text into bits and octal, zero padding, and looking up separated fields. Each table
 * runs through one helper and prints the input on failure, so a failing case names itself.
 */
#include "listing/FtpPaths.h"

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

// Removing takes off one slash only, so "/a//" keeps "/a/". The result is never empty: "" and "/"
// both give "/". A trailing backslash is not a slash and stays.
TEST(FtpPaths, SetTrailingSlashRemovesOneSlashAndNeverGivesEmpty) {
  struct Case { const char* path; bool add; const char* expected; };
  const Case cases[] = {
      {"", false, "/"},       {"/", false, "/"},    {"/a/", false, "/a"}, {"/a//", false, "/a/"},
      {"/a", false, "/a"},    {"/a", true, "/a/"},  {"/a/", true, "/a/"}, {"/", true, "/"},
      {"", true, "/"},        {"a\\", false, "a\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SetTrailingSlash(c.path, c.add), c.expected) << '"' << c.path << "\" add=" << c.add;
}

// Only a final backslash counts. "C:\x\\" with add keeps both backslashes, and "a/" still gets one
// appended. Unlike the slash variant, removal may leave "" (from "\").
TEST(FtpPaths, SetTrailingBackslashRemovesOneAndAddsOne) {
  struct Case { const char* path; bool add; const char* expected; };
  const Case cases[] = {
      {"C:\\x", true, "C:\\x\\"}, {"C:\\x\\", true, "C:\\x\\"}, {"C:\\x\\\\", true, "C:\\x\\\\"},
      {"", true, "\\"},           {"", false, ""},              {"C:\\x\\", false, "C:\\x"},
      {"\\", false, ""},          {"a/", true, "a/\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SetTrailingBackslash(c.path, c.add), c.expected) << '"' << c.path << "\" add=" << c.add;
}

// Follows the same one-slash rule as SetTrailingSlash, but removing from "/" leaves an empty
// string.
TEST(FtpPaths, AdjustTrailingSlashMayGiveEmpty) {
  EXPECT_EQ(AdjustTrailingSlash("a//", false), "a/");
  EXPECT_EQ(AdjustTrailingSlash("a", true), "a/");
  EXPECT_EQ(AdjustTrailingSlash("a/", true), "a/");
  EXPECT_EQ(AdjustTrailingSlash("", true), "/");
  EXPECT_EQ(AdjustTrailingSlash("/", false), "");
}

TEST(FtpPaths, BackslashToSlashTouchesNothingElse) {
  // Only the separators change: doubled ones stay doubled and the colon is kept.
  EXPECT_EQ(BackslashToSlash("\\a\\\\b/c:\\"), "/a//b/c:/");
  // The NUL inside the string is kept and conversion goes on past it, so the whole length is
  // handled rather than the text up to a terminator.
  EXPECT_EQ(BackslashToSlash(std::string("x\0\\", 3)), std::string("x\0/", 3));
  EXPECT_EQ(SlashToBackslash("/a//b\\c:/"), "\\a\\\\b\\c:\\");
  EXPECT_EQ(BackslashToSlash(""), "");
}

// A drive prefix is one letter and a colon, at the start or after one leading slash. It is cut and
// the slash after it is kept, so "/C:/x/y" gives "/x/y" and "/d:" gives "". A digit before the
// colon ("1:") is no drive, and backslashes become slashes whether or not a drive is cut.
TEST(FtpPaths, LocalPathToRemoteDropsOnlyARealDrivePrefix) {
  struct Case { const char* path; const char* expected; };
  const Case cases[] = {
      {"/C:/x/y", "/x/y"}, {"C:\\x\\y", "/x/y"}, {"c:/x", "/x"},     {"/d:", ""},
      {"/pub/x", "/pub/x"}, {"pub\\x", "pub/x"}, {"/1:/x", "/1:/x"}, {"1:\\x", "1:/x"},
      {"/C/x", "/C/x"},     {"C", "C"},          {"", ""},           {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalPathToRemote(c.path), c.expected) << c.path;
}

// The 999-character limit applies after the prefix is cut. "/C:" plus 1201 characters keeps the
// first 999 of those 1201, and the last call, exactly 999 characters after the cut, comes back
// whole.
TEST(FtpPaths, LocalPathToRemoteKeeps999CharactersCountedFromTheCut) {
  const std::string rest = "/" + std::string(1200, 'a');
  EXPECT_EQ(LocalPathToRemote("/C:" + rest), rest.substr(0, 999));
  EXPECT_EQ(LocalPathToRemote("C:" + rest), rest.substr(0, 999));
  EXPECT_EQ(LocalPathToRemote(rest), rest.substr(0, 999));
  EXPECT_EQ(LocalPathToRemote("C:" + rest.substr(0, 999)), rest.substr(0, 999));
}

// The name is what follows the last '/', '\' or ':', and its last four characters are dropped
// whatever they are. "a.html" gives "a.", "abcdefgh" gives "abcd", and a name of four characters
// or fewer gives "".
TEST(FtpPaths, ExtractFileBaseNameCutsFourCharactersOfTheName) {
  struct Case { const char* path; const char* expected; };
  const Case cases[] = {
      {"C:\\S\\Office.ftp", "Office"}, {"/h/u/Office.ftp", "Office"}, {"C:Office.ftp", "Office"},
      {"Office.ftp", "Office"},        {"a.html", "a."},              {"abcdefgh", "abcd"},
      {"abc", ""},                     {"abcd", ""},                  {"/dir.with.dots/abcd", ""},
      {"C:\\S\\", ""},                 {"", ""},                      {"/a\\b/c:x/Site.ftp", "Site"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractFileBaseName(c.path), c.expected) << c.path;
}

// Slashes and backslashes become '-', while only '"', '*', ':' and '?' take the given replacement.
// The other bytes in these cases, control codes and a NUL included, pass through.
TEST(FtpPaths, MakeCacheFileNameReplacesOnlyTheUnsafeCharacters) {
  EXPECT_EQ(MakeCacheFileName("/pub/a\\b", '~'), "-pub-a-b");
  EXPECT_EQ(MakeCacheFileName("a\"b*c:d?e", '~'), "a~b~c~d~e");
  EXPECT_EQ(MakeCacheFileName("a\"b*c:d?e", '_'), "a_b_c_d_e");
  const std::string kept("<>|\x01\t\xFF", 6);
  EXPECT_EQ(MakeCacheFileName(kept, '~'), kept);
  const std::string withNul("a\0:", 3);
  EXPECT_EQ(MakeCacheFileName(withNul, '~'), std::string("a\0~", 3));
  EXPECT_EQ(MakeCacheFileName("", '~'), "");
}

// Character i of the text sets bit i only when it is the letter r, w or x expected at that place,
// in either case. 's', 't', '-' or a letter out of place sets nothing, and text past nine
// characters is ignored. "rwxr-xr-x" sets bits 0,1,2,3,5,6,8, which weigh 400+200+100+40+10+4+1 =
// 755.
TEST(FtpPaths, PermissionTextToOctalColumn) {
  struct Case { const char* text; uint16_t bits; const char* octal; };
  const Case cases[] = {
      {"rwxr-xr-x", 0b101101111, "755"}, {"RWXR-XR-X", 0b101101111, "755"}, {"rwsr-xr-x", 0b101101011, "655"},
      {"", 0, "000"},                    {"rwxrwxrwx", 0x1FF, "777"},        {"rw-r--r--", 0b001001011, "644"},
      {"rwxrwxrwt", 0xFF, "776"},        {"rw", 0b11, "600"},                {"---------rwx", 0, "000"},
      {"xwrxwrxwr", 0b010010010, "222"}, {"r-x------", 0b101, "500"},        {"-------w-", 0b010000000, "002"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PermissionBits(c.text), c.bits) << c.text;
    EXPECT_EQ(IntToStrZeroPad(PermissionOctal(PermissionBits(c.text)), 3), c.octal) << c.text;
  }
}

// Bit 0 weighs 400, down to bit 8 weighing 1, so the sum reads in decimal as the three octal
// digits.
TEST(FtpPaths, PermissionOctalWeighsEachBit) {
  const int32_t weights[9] = {400, 200, 100, 40, 20, 10, 4, 2, 1};
  for (int bit = 0; bit < 9; ++bit) EXPECT_EQ(PermissionOctal(static_cast<uint16_t>(1u << bit)), weights[bit]);
  EXPECT_EQ(PermissionOctal(0x1FF), 777);
  EXPECT_EQ(PermissionOctal(0xFE00), 0) << "bits above 8 carry no right";
}

// A width of 0 or less pads nothing, and a longer number is never cut. The width is capped, so 300
// gives 255 characters: 254 zeros and "7".
TEST(FtpPaths, IntToStrZeroPadFillsTheFieldWithZeros) {
  struct Case { int32_t value; int width; const char* expected; };
  const Case cases[] = {
      {7, 3, "007"}, {755, 3, "755"}, {1234, 3, "1234"}, {0, 3, "000"},
      {7, 0, "7"},   {7, -4, "7"},    {0, 0, "0"},       {2147483647, 12, "002147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(IntToStrZeroPad(c.value, c.width), c.expected) << c.value << "/" << c.width;
  const std::string capped = IntToStrZeroPad(7, 300);
  EXPECT_EQ(capped, std::string(254, '0') + "7");
}

TEST(FtpPaths, CountAndGetFields) {
  // CountFields gives the number of separators plus one, so "" gives 1 and ";;" gives 3.
  EXPECT_EQ(CountFields("", ';'), 1);
  EXPECT_EQ(CountFields("a;b;c", ';'), 3);
  EXPECT_EQ(CountFields(";;", ';'), 3);
  EXPECT_EQ(CountFields("a|b", ';'), 1);

  // GetField is 1-based and trims blanks, tabs, CR and LF from the field. Index 0, a negative
  // index or one past the last field gives "", as does the empty field after "a;".
  struct Case { const char* text; int index; const char* expected; };
  const Case cases[] = {
      {"a; b ;c", 1, "a"}, {"a; b ;c", 2, "b"}, {"a; b ;c", 3, "c"}, {"a; b ;c", 0, ""},
      {"a; b ;c", 4, ""},  {"a; b ;c", -1, ""}, {"a;", 1, "a"},      {"a;", 2, ""},
      {"", 1, ""},         {";x", 2, "x"},      {"\t x \r\n", 1, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetField(c.text, c.index, ';'), c.expected) << c.text << " #" << c.index;
}

// The list's fields are trimmed before comparing but the value is not, so " .txt" fails, and the
// value is not split at the separator, so ".txt |" fails too. Case is ignored for ASCII letters
// only; bytes above 0x7F must match exactly. An empty value matches both lists tested, the empty
// one included.
TEST(FtpPaths, HasFieldIgnoresCaseAndBlanksOfTheFieldsOnly) {
  struct Case { const char* list; const char* value; char separator; bool expected; };
  const Case cases[] = {
      {" .TXT | .htm ", ".txt", '|', true},  {" .TXT | .htm ", ".HTM", '|', true},
      {" .TXT | .htm ", "", '|', true},      {" .TXT | .htm ", " .txt", '|', false},
      {" .TXT | .htm ", ".tx", '|', false},  {" .TXT | .htm ", ".txt |", '|', false},
      {"", "", ';', true},                   {"", "x", ';', false},
      {".txt;.htm", ".htm", ';', true},      {".txt;.htm", ".htm", '|', false},
      {"\xE9t\xE9", "\xC9T\xC9", ';', false}, {"\xE9T\xE9", "\xE9t\xE9", ';', true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasField(c.list, c.value, c.separator), c.expected)
        << '"' << c.list << "\" / \"" << c.value << "\" / " << c.separator;
}

TEST(FtpPaths, FindFieldLineReturnsTheFirstMatchingLine) {
  const std::vector<std::string> lines = {"*.exe|*.zip", "*.txt | *.HTM", "*.htm"};
  EXPECT_EQ(FindFieldLine(lines, "*.htm", '|'), 1);
  EXPECT_EQ(FindFieldLine(lines, "*.ZIP", '|'), 0);
  EXPECT_EQ(FindFieldLine(lines, "*.gif", '|'), -1);
  EXPECT_EQ(FindFieldLine(lines, "", '|'), 0);
  EXPECT_EQ(FindFieldLine({}, "", '|'), -1);
  EXPECT_EQ(FindFieldLine({}, "*.htm", '|'), -1);
}

} // namespace
} // namespace ferrowyn
