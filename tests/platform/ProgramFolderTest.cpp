/*
 * Tests the path helpers and folder routines. ExtractProgramDir, IncludeTrailingPathDelimiter,
 * ExtractLocalName and ChangeFileExt are pure string functions. ProgramFolder takes the folder
 * from an environment override when one is set, and otherwise uses the executable's own folder
 * only when that folder is writable and IsPrivateFolder accepts its stat data. UserDataFolder,
 * EnsureDirectory and ForceDirectories create folders and raise EInOutError with the errno on
 * failure. Fixture tests work in a fresh TempFolder and set variables within a block through
 * ScopedEnvironment.
 */
#include "platform/ProgramFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

namespace fs = std::filesystem;

using testsupport::ScopedEnvironment;

// Gives each fixture test its own temporary folder, so folder creation never touches a shared
// place.
class ProgramFolderTest : public ::testing::Test {
protected:
  testsupport::TempFolder folder_;
  // Binds a reference to folder_'s path. folder_ is declared first, so it is constructed before
  // this reference is bound; swapping the two members would bind to an unconstructed object.
  const std::string& root_ = folder_.Path();
};

TEST(ProgramFolderPaths, ExtractProgramDirKeepsOnlyTheRootsSeparator) {
  struct Case { const char* path; const char* expected; };
  // A trailing separator is dropped unless it is the root itself, so "/opt/" gives "/opt" but "/"
  // stays "/". A bare name with no separator gives an empty folder.
  const Case cases[] = {
      {"/opt/ferrowyn/bin/ferrowyn", "/opt/ferrowyn/bin"}, {"/ferrowyn", "/"}, {"/", "/"},
      {"/opt/", "/opt"}, {"ferrowyn", ""}, {"", ""}, {"bin/ferrowyn", "bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractProgramDir(c.path), c.expected) << c.path;
}

TEST(ProgramFolderPaths, IncludeTrailingPathDelimiterLeavesExactlyOne) {
  struct Case { const char* dir; const char* expected; };
  // Any run of trailing separators becomes exactly one, so "/opt//" gives "/opt/". An empty folder
  // gives "/".
  const Case cases[] = {{"/", "/"}, {"/opt", "/opt/"}, {"/opt/", "/opt/"}, {"/opt//", "/opt/"}, {"", "/"}, {"a", "a/"}};
  for (const auto& c : cases) EXPECT_EQ(IncludeTrailingPathDelimiter(c.dir), c.expected) << c.dir;
  // A program at the root yields the folder "/", and appending "Temp" must give "/Temp" rather
  // than "//Temp".
  EXPECT_EQ(IncludeTrailingPathDelimiter(ExtractProgramDir("/ferrowyn")) + "Temp", "/Temp");
}

TEST(ProgramFolderPaths, NamePartAndExtension) {
  EXPECT_EQ(ExtractLocalName("/opt/tools/ship"), "ship");
  EXPECT_EQ(ExtractLocalName("ship"), "ship");
  EXPECT_EQ(ExtractLocalName("/gone/"), "");
  // Only the last extension of the last path part is replaced. "a.tar.gz" loses only ".gz", and a
  // name without a dot gets the new extension appended.
  EXPECT_EQ(ChangeFileExt("Ship.exe", ".ftp.log"), "Ship.ftp.log");
  EXPECT_EQ(ChangeFileExt("ferrowyn-send-to", ".ftp.log"), "ferrowyn-send-to.ftp.log");
  EXPECT_EQ(ChangeFileExt("/a.d/ship", ".log"), "/a.d/ship.log");  // a dot in a folder name is no extension
  EXPECT_EQ(ChangeFileExt("a.tar.gz", ".x"), "a.tar.x");
}

TEST_F(ProgramFolderTest, EnvironmentOverridesTheProgramFolder) {
  {
    ScopedEnvironment home("FERROWYN_HOME", root_.c_str());
    // The override is returned as given when it has no trailing separator.
    EXPECT_EQ(ProgramFolder(), root_);
  }
  {
    // Trailing separators of the override are trimmed: root_ + "//" gives root_.
    ScopedEnvironment home("FERROWYN_HOME", (root_ + "//").c_str());
    EXPECT_EQ(ProgramFolder(), root_);
  }
}

// Runs against the real test binary, so the expected folder is the build folder.
TEST(ProgramFolderPaths, WithoutOverrideTheWritableExecutableFolderIsUsed) {
  const std::string program = ProgramFilePath();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(fs::path(program).filename(), "platform_tests");
  // An empty override counts as no override, which is what lets the executable's folder be chosen.
  ScopedEnvironment home("FERROWYN_HOME", "");
  const std::string folder = ExtractProgramDir(program);
  struct stat info{};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // Skips rather than fails when the build folder does not meet the write or privacy checks, since
  // ProgramFolder would then rightly pick something else.
  if (access(folder.c_str(), W_OK) != 0) GTEST_SKIP() << "build folder is not writable";
  if (!IsPrivateFolder(info, geteuid())) GTEST_SKIP() << "build folder is open to others";
  EXPECT_EQ(ProgramFolder(), folder);
}

// Anyone who may write into the executable's folder could plant "Temp/Listing.txt" or "DirCache" there.
TEST(ProgramFolderPaths, OnlyAFolderOfThisUserAloneHoldsTheProgramsFiles) {
  // The uid values only need to differ; Me is passed as the current user to each check.
  constexpr uid_t Me = 1000, Other = 1001;
  struct Case { const char* what; mode_t mode; uid_t owner; bool taken; };
  // A folder is taken only when it is a directory owned by Me with neither group nor other write
  // bits; the sticky bit does not help. An own read-only folder passes because writability is
  // checked separately with access().
  const Case cases[] = {
      {"own, writable by its owner only", S_IFDIR | 0755, Me, true},
      {"own, private", S_IFDIR | 0700, Me, true},
      {"own, read-only (the write test is apart)", S_IFDIR | 0555, Me, true},
      {"shared /tmp-like: world-writable with the sticky bit", S_IFDIR | 01777, 0, false},
      {"own, but world-writable with the sticky bit", S_IFDIR | 01777, Me, false},
      {"own, world-writable", S_IFDIR | 0777, Me, false},
      {"own, writable by its group", S_IFDIR | 0775, Me, false},
      {"own, writable by others only", S_IFDIR | 0757, Me, false},
      {"another user's", S_IFDIR | 0755, Other, false},
      {"not a folder", S_IFREG | 0755, Me, false},
  };
  for (const Case& c : cases) {
    struct stat info{};
    info.st_mode = c.mode;
    info.st_uid = c.owner;
    EXPECT_EQ(IsPrivateFolder(info, Me), c.taken) << c.what;
  }
}

TEST_F(ProgramFolderTest, UserDataFolderIsCreatedWithItsParents) {
  {
    // Two missing levels below the temporary root: the folder is created with all its parents, and
    // the last level gets mode 0700.
    ScopedEnvironment xdg("XDG_DATA_HOME", (root_ + "/x/y").c_str());
    EXPECT_EQ(UserDataFolder(), root_ + "/x/y/ferrowyn");
    EXPECT_TRUE(DirectoryExists(root_ + "/x/y/ferrowyn"));
    struct stat info {};
    ASSERT_EQ(stat((root_ + "/x/y/ferrowyn").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second call on an existing folder returns the same path without failing.
    EXPECT_EQ(UserDataFolder(), root_ + "/x/y/ferrowyn") << "a second call finds the folder";
  }
  {
    // An empty XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
    ScopedEnvironment xdg("XDG_DATA_HOME", "");
    ScopedEnvironment home("HOME", root_.c_str());
    EXPECT_EQ(UserDataFolder(), root_ + "/.local/share/ferrowyn");
    EXPECT_TRUE(DirectoryExists(root_ + "/.local/share/ferrowyn"));
  }
}

TEST_F(ProgramFolderTest, FolderCreationFailureNamesThePathAndTheCause) {
  const std::string file = root_ + "/Data";
  // A regular file sits where a folder is asked for.
  testsupport::WriteFileBytes(file, "not a folder");
  EXPECT_FALSE(DirectoryExists(file));
  try {
    // EnsureDirectory reports EEXIST, and the message carries both the path and strerror's text,
    // so a log line alone identifies the failure.
    EnsureDirectory(file);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, EEXIST);
    const std::string message = e.what();
    EXPECT_NE(message.find(file), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EEXIST)), std::string::npos) << message;
  }
  try {
    ForceDirectories(root_ + "/missing/a/b");
    ForceDirectories(file + "/below");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, EEXIST) << e.what();
  }
  EXPECT_TRUE(DirectoryExists(root_ + "/missing/a/b"));
}

TEST_F(ProgramFolderTest, EnsureDirectoryCreatesOneLevelOnly) {
  // An existing folder is not an error.
  EXPECT_NO_THROW(EnsureDirectory(root_));
  EnsureDirectory(root_ + "/Temp");
  EXPECT_TRUE(DirectoryExists(root_ + "/Temp"));
  try {
    // EnsureDirectory creates one level only: a missing parent gives ENOENT instead of being
    // created.
    EnsureDirectory(root_ + "/no/such");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT) << e.what();
  }
}

} // namespace
} // namespace ferrowyn
