// Remote names for uploads: the case flags change only the last part; the path routines split at "/",
// "\" and ":" alike.
#include <string>

#include <gtest/gtest.h>

#include "settings/AppOptions.h"
#include "settings/RemoteNames.h"

namespace ferrowyn {
namespace {

struct CaseFlags {
  bool lowerFiles, upperFiles, lowerFolders, upperFolders;
};

// Sets the four flags for one test and clears them afterwards, as the program leaves them.
class RemoteNameCase : public ::testing::Test {
protected:
  ~RemoteNameCase() override { Set({false, false, false, false}); }
  static void Set(const CaseFlags& flags) {
    LowerCaseFiles = flags.lowerFiles;
    UpperCaseFiles = flags.upperFiles;
    LowerCaseFolders = flags.lowerFolders;
    UpperCaseFolders = flags.upperFolders;
  }
};

TEST_F(RemoteNameCase, FlagsChooseTheCaseOfTheLastPartOnly) {
  const struct {
    CaseFlags flags;
    const char* name;
    bool isFolder;
    const char* expected;
  } cases[] = {
      {{true, false, false, false}, "Report.TXT", false, "report.txt"},
      {{false, true, false, false}, "Report.TXT", false, "REPORT.TXT"},
      {{true, true, false, false}, "Report.TXT", false, "report.txt"},  // lower case wins
      {{false, false, true, true}, "Report.TXT", false, "Report.TXT"},  // folder flags do not touch files
      {{true, false, false, false}, "docs/Sub/Report.TXT", false, "docs/Sub/report.txt"},
      {{false, false, true, false}, "pub/Incoming/", true, "pub/Incoming/"},  // an empty last part
      {{false, false, false, true}, "pub/Incoming", true, "pub/INCOMING"},
      // The folder part stays byte for byte: a leading "/", ":" and "\" are kept where they stand.
      {{true, false, false, false}, "/Report.TXT", false, "/report.txt"},
      {{true, false, false, false}, "a/b:C", false, "a/b:c"},
      {{true, false, false, false}, "X\\Y/Z.TXT", false, "X\\Y/z.txt"},
      {{true, false, false, false}, "a//C", false, "a//c"},
      // Letters are mapped as ASCII: the bytes of "É" in UTF-8 stay as they are.
      {{true, false, false, false}, "\xC3\x89T\xC3\x89.TXT", false, "\xC3\x89t\xC3\x89.txt"},
  };
  for (const auto& c : cases) {
    Set(c.flags);
    EXPECT_EQ(AdjustRemoteNameCase(c.name, c.isFolder), c.expected) << c.name;
  }
}

TEST_F(RemoteNameCase, WithoutFlagsEveryNameComesBackUnchanged) {
  for (const char* name : {"Report.TXT", "docs/Sub/Report.TXT", "/x", "a:b\\c", "", "pub/", "\xC3\x89"}) {
    EXPECT_EQ(AdjustRemoteNameCase(name, false), name);
    EXPECT_EQ(AdjustRemoteNameCase(name, true), name);
  }
}

TEST(RemotePaths, FolderAndNameParts) {
  EXPECT_EQ(ExtractRemoteDir("a/b/c"), "a/b");
  EXPECT_EQ(ExtractRemoteDir("c"), "");
  EXPECT_EQ(ExtractRemoteDir("/c"), "");
  EXPECT_EQ(ExtractRemoteDir("a//c"), "a/");
  EXPECT_EQ(ExtractRemoteDir("C:x"), "C:");  // a drive's ":" stays with the folder

  EXPECT_EQ(ExtractRemoteName("a/b/c"), "c");
  EXPECT_EQ(ExtractRemoteName("a/b/"), "");
  EXPECT_EQ(ExtractRemoteName("a/b:c"), "c");
}

} // namespace
} // namespace ferrowyn
