// Opening a file that must be this user's own: what someone else planted at its path is never written into.
#include "platform/LocalFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// A uid other than the test's own, used for entries that belong to someone else.
constexpr uid_t Nobody = 65534;

// IsOwnEntry judges only the stat fields and the uid it is given, so entries are faked here
// without touching the disk. A regular file must have a single name. A folder may have several
// links, but it must not be writable by its group or by others, sticky bit or not. Links, FIFOs
// and anything owned by another uid are refused, while read bits for others do not matter.
TEST(OwnEntries, OnlyAnEntryOfThisUserAloneIsItsOwn) {
  constexpr uid_t Me = 1000;
  struct Case { const char* what; mode_t mode; uid_t owner; nlink_t links; bool own; };
  const Case cases[] = {
      {"own file", S_IFREG | 0600, Me, 1, true},
      {"own file others may read", S_IFREG | 0644, Me, 1, true},
      {"own file with a second name", S_IFREG | 0600, Me, 2, false},
      {"another user's file", S_IFREG | 0666, Nobody, 1, false},
      {"symbolic link", S_IFLNK | 0777, Me, 1, false},
      {"FIFO", S_IFIFO | 0600, Me, 1, false},
      {"own private folder", S_IFDIR | 0700, Me, 2, true},
      {"own folder others may read", S_IFDIR | 0755, Me, 2, true},
      {"own folder with the sticky bit that all may write into", S_IFDIR | 01777, Me, 2, false},
      {"own folder its group may write into", S_IFDIR | 0770, Me, 2, false},
      {"another user's folder", S_IFDIR | 0700, Nobody, 2, false},
  };
  for (const Case& c : cases) {
    struct stat info{};
    info.st_mode = c.mode;
    info.st_uid = c.owner;
    info.st_nlink = c.links;
    EXPECT_EQ(IsOwnEntry(info, Me), c.own) << c.what;
  }
}

class OpenOwnForAppending : public ::testing::Test {
protected:
  // Opens the file afresh on each call. It succeeds only when both the open and the whole write
  // do.
  bool Append(const std::string& text) {
    TLocalFile file;
    return file.OpenOwnForAppending(path_) && file.Write(text.data(), static_cast<int64_t>(text.size()));
  }

  testsupport::TempFolder folder_;
  // Declared after folder_, so the folder exists when these paths are built.
  const std::string path_ = folder_.PathOf("Listing.txt");
  const std::string victim_ = folder_.PathOf("victim");
};

TEST_F(OpenOwnForAppending, CreatesAPrivateFileAndAppendsToIt) {
  ASSERT_TRUE(Append("a\r\n"));
  ASSERT_TRUE(Append("b\r\n"));
  EXPECT_EQ(ReadFileBytes(path_), "a\r\nb\r\n");
  struct stat info{};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // A file the call created is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each plant is made at path_ before appending. The append must then fail, the victim must keep
// its text, and the planted entry must stay in place.
TEST_F(OpenOwnForAppending, WritesIntoNothingSomeoneElsePlanted) {
  struct Plant { const char* what; std::function<void()> make; const char* victimAfter; const char* pathAfter; };
  const Plant plants[] = {
      {"a link to a file of the user's", [&] { ASSERT_EQ(symlink(victim_.c_str(), path_.c_str()), 0); }, "mine",
       nullptr},
      {"a second name of a file of the user's", [&] { ASSERT_EQ(link(victim_.c_str(), path_.c_str()), 0); }, "mine",
       "mine"},
      {"a file of another user",
       [&] {
         WriteFileBytes(path_, "theirs");
         ASSERT_EQ(chown(path_.c_str(), Nobody, Nobody), 0);
       },
       "mine", "theirs"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    // Giving a file to another user needs root, so that case is skipped otherwise.
    if (std::string(plant.what) == "a file of another user" && geteuid() != 0) continue;  // only root can chown
    WriteFileBytes(victim_, "mine");
    // Clears whatever the previous plant left at path_, after victim_ has been rewritten.
    unlink(path_.c_str());
    plant.make();
    EXPECT_FALSE(Append("listing\r\n"));
    EXPECT_EQ(ReadFileBytes(victim_), "mine");
    // Skipped for the symbolic link, where reading path_ would only read the victim again.
    if (plant.pathAfter) {
      EXPECT_EQ(ReadFileBytes(path_), plant.pathAfter);
    }
    struct stat info{};
    EXPECT_EQ(lstat(path_.c_str(), &info), 0) << "the planted entry is left as it is";
  }
}

} // namespace
} // namespace ferrowyn
