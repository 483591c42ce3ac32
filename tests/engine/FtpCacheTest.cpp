// The listing cache on a real file system: the folder, the file names, the exact bytes written, the
// all-or-nothing replacement, and which files a load accepts.
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FtpCache.h"
#include "platform/Clock.h"
#include "platform/LocalFile.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using namespace std::string_literals;
using testing::Names;
using testsupport::ReadFileBytes;
using testsupport::ScopedEnvironment;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;

// Collects the bare names in a folder. The error_code form of directory_iterator turns a missing
// or unreadable folder into an empty set instead of an exception, so tests can assert "nothing
// here" even where the folder was never made.
std::set<std::string> EntriesOf(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// Sets a file's last-write time to a local date and time.
void SetWritten(const std::string& path, int year, int month, int day, int hour, int minute) {
  // Zero-initialised so every field mktime reads but this function does not set (seconds among
  // them) is zero.
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  // -1 lets mktime decide whether daylight saving applies on that date, so a local 23:59 stays
  // 23:59 in every season.
  local.tm_isdst = -1;
  // Access and modification time get the same second. The flag 0 follows a symlink, and a failed
  // ASSERT only leaves this helper, not the test.
  const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}


// Two rows of six columns. The size "1,234" holds a thousands separator that TwoRowsText expects
// saved as "1234".
TMFtpFileInfoList TwoRows() {
  TMFtpFileInfoList list;
  list.Add("a.txt", "-rw-r--r--", "Mar 10 2024", "1,234", "", "readme");
  list.Add("dir", "drwxr-xr-x", "Jan 1 2020", "0", "-> /x", "");
  return list;
}

// The exact bytes a save of TwoRows gives: the count, then per row six CRLF-ended lines (name,
// attributes, date, size, link, description). An empty field is an empty line, as the first row's
// link and the second row's description show.
const std::string TwoRowsText = "2\r\n"
                                "a.txt\r\n-rw-r--r--\r\nMar 10 2024\r\n1234\r\n\r\nreadme\r\n"
                                "dir\r\ndrwxr-xr-x\r\nJan 1 2020\r\n0\r\n-> /x\r\n\r\n";

// Each test gets its own program folder through FERROWYN_HOME. home is declared before environment
// because environment's initialiser reads home's path.
class FtpCache : public ::testing::Test {
protected:
  // The date is fixed before InitCacheDir because the cache takes its date when it is prepared
  // (see the first test).
  void SetUp() override {
    SetToday(2024, 3, 10);
    InitCacheDir();
  }

  void SetToday(int year, int month, int day) {
    // ScopedClock sits in an optional so the old clock is gone before the new one is made, which
    // reset then emplace ensure.
    clock.reset();
    // Half a day past the date, away from either midnight; DateToYMD drops the fraction.
    clock.emplace(EncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day)) +
                  0.5);
  }

  std::string Folder() const { return home.PathOf("DirCache"); }

  TempFolder home;
  ScopedEnvironment environment{"FERROWYN_HOME", home.Path().c_str()};
  std::optional<ScopedClock> clock;
};

TEST_F(FtpCache, PreparesAPrivateFolderInTheProgramFolderAndTakesTheDate) {
  EXPECT_EQ(CacheDir(), home.Path() + "/DirCache/");
  struct stat info{};
  ASSERT_EQ(stat(Folder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask 07777 keeps the setuid, setgid and sticky bits too, so the folder must be exactly
  // 0700.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(CacheToday(), 20240310);

  // The date is the one of the last preparation, not of the moment it is asked for.
  SetToday(2025, 1, 2);
  EXPECT_EQ(CacheToday(), 20240310);
  // Preparing again is what takes the new date: 2025-01-02 gives 20250102.
  InitCacheDir();
  EXPECT_EQ(CacheToday(), 20250102);
}

TEST_F(FtpCache, DateToYMDIgnoresTheTimeOfDay) {
  EXPECT_EQ(DateToYMD(EncodeDate(2001, 12, 31)), 20011231);
  EXPECT_EQ(DateToYMD(EncodeDate(2024, 2, 29) + 0.999), 20240229);
  // The value is year*10000 + month*100 + day with no padding, so year 1 gives 10000 + 100 + 1 =
  // 10101.
  EXPECT_EQ(DateToYMD(EncodeDate(1, 1, 1)), 10101);
}

struct NameCase {
  std::string server, user, path;
  uint16_t port;
  bool isFolder;
  std::string expected;
};

TEST_F(FtpCache, FileNamesFollowServerPortUserAndFolder) {
  // The name is server, "[port]", "-", "(user)" unless the user is "ftp" or "anonymous" in any
  // case, then the path with '/' as '-', then ".cached" or ".cachef". An empty user still gives
  // "()". The characters " * : ? and NUL become '~', a backslash '-'. Control bytes become %XX in
  // upper-case hex, while < > |, '%', '~' and bytes from 0x80 stay as they are.
  const NameCase cases[] = {
      {"S", "ftp", "/pub", 21, true, "S[21]--pub.cached"},
      {"S", "ftp", "/pub", 21, false, "S[21]--pub.cachef"},
      {"S", "FTP", "/pub", 21, true, "S[21]--pub.cached"},
      {"S", "anonymous", "/pub", 21, true, "S[21]--pub.cached"},
      {"S", "AnonyMous", "/pub", 21, true, "S[21]--pub.cached"},
      {"S", "", "/pub", 21, true, "S[21]-()--pub.cached"},
      {"S", "U", "/pub", 21, true, "S[21]-(U)--pub.cached"},
      {"S", "ftpuser", "/pub", 21, true, "S[21]-(ftpuser)--pub.cached"},
      {"S", "ftp", "/", 21, true, "S[21]--.cached"},
      {"S", "ftp", "/", 21, false, "S[21]--.cachef"},
      {"host.example", "U", "/pub/x", 65535, false, "host.example[65535]-(U)--pub-x.cachef"},
      {"S", "ftp", "/a\"b*c:d?e\\f", 21, true, "S[21]--a~b~c~d~e-f.cached"},
      {"S", "ftp", "/a<b>c|d", 21, true, "S[21]--a<b>c|d.cached"},
      {"S", "u\0v"s, "/a\0b"s, 21, true, "S[21]-(u~v)--a~b.cached"},
      // Control bytes from a PWD reply (a terminal escape sequence) are escaped; other bytes stay.
      {"S", "ftp", "/a\x1b]0;title\x07" "b", 21, true, "S[21]--a%1B]0;title%07b.cached"},
      {"S", "ftp", "/\x01\t\r\n\x1f\x7f", 21, false, "S[21]--%01%09%0D%0A%1F%7F.cachef"},
      {"S\x1b", "u\x1b", "/x", 21, true, "S%1B[21]-(u%1B)--x.cached"},
      {"S", "ftp", "/caf\xc3\xa9 %41 ~\x80\xff", 21, true, "S[21]--caf\xc3\xa9 %41 ~\x80\xff.cached"},
  };
  // CacheDir() ends in a slash, so the expected name is appended directly.
  for (const auto& c : cases)
    EXPECT_EQ(CacheFileName(c.server, c.user, c.path, c.port, c.isFolder), CacheDir() + c.expected)
        << c.user << " " << c.path;
}

TEST_F(FtpCache, SavesTheCountThenSixLinesPerRow) {
  const std::string empty = CacheFileName("S", "ftp", "/empty", 21, true);
  SaveCache(empty, TMFtpFileInfoList());
  // An empty table is saved as the count line alone.
  EXPECT_EQ(ReadFileBytes(empty), "0\r\n");

  const std::string two = CacheFileName("S", "ftp", "/pub", 21, false);
  SaveCache(two, TwoRows());
  EXPECT_EQ(ReadFileBytes(two), TwoRowsText);

  struct stat info{};
  ASSERT_EQ(stat(two.c_str(), &info), 0);
  // Cache files are readable by their owner only.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Exactly the two cache files: the save leaves no other file beside them.
  EXPECT_EQ(EntriesOf(Folder()), (std::set<std::string>{"S[21]--empty.cached", "S[21]--pub.cachef"}));
}

TEST_F(FtpCache, SavingAgainReplacesTheFile) {
  const std::string file = CacheFileName("S", "U", "/pub", 21, true);
  SaveCache(file, TwoRows());
  SaveCache(file, TMFtpFileInfoList());
  // The second, empty table replaced the first completely; one entry remains.
  EXPECT_EQ(ReadFileBytes(file), "0\r\n");
  EXPECT_EQ(EntriesOf(Folder()), (std::set<std::string>{"S[21]-(U)--pub.cached"}));
}

TEST_F(FtpCache, RowsComeBackAsTheyWereSaved) {
  TMFtpFileInfoList saved = TwoRows();
  // Tab, NUL and multi-byte text survive the save: only line ends separate fields.
  saved.Add(" spaced name ", "", "", "", "", "\xE4\xB8\xAD tab\there, nul \0 kept"s);
  // An all-empty row checks that empty lines are read as fields, not skipped.
  saved.Add("", "", "", "", "", "");
  const std::string file = CacheFileName("S", "ftp", "/pub", 21, true);
  SaveCache(file, saved);

  TMFtpFileInfoList loaded;
  // A row already present must be gone afterwards: a load replaces the table, it does not append.
  loaded.Add("stale", "", "", "", "", "");
  ASSERT_TRUE(LoadCache(file, loaded, 7));
  ASSERT_EQ(loaded.Count(), saved.Count());
  for (int row = 0; row < saved.Count(); ++row) {
    const auto want = saved.GetItem(row), got = loaded.GetItem(row);
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.Attributes, want.Attributes);
    EXPECT_EQ(got.Date, want.Date);
    EXPECT_EQ(got.Size, want.Size);
    EXPECT_EQ(got.Link, want.Link);
    EXPECT_EQ(got.Description, want.Description);
  }
}

// A CR or LF inside a field would shift every later field by a line, so such a table is not saved
// at all and the previous file stays byte for byte.
TEST_F(FtpCache, ATableWithALineBreakInAFieldIsNotSaved) {
  const std::string file = CacheFileName("S", "ftp", "/pub", 21, true);
  const auto withName = [](const std::string& name, const std::string& date, const std::string& link,
                           const std::string& description) {
    TMFtpFileInfoList list = TwoRows();
    list.Add(name, "-rw-r--r--", date, "1", link, description);
    return list;
  };
  const TMFtpFileInfoList broken[] = {
      withName("a\nb", "", "", ""),
      withName("a", "Mar\r10", "", ""),
      withName("a", "", "-> x\r\n", ""),
      withName("a", "", "", "two\nlines"),
  };
  // A valid save first gives the file that each refused save must leave unchanged.
  SaveCache(file, TwoRows());
  for (const auto& list : broken) {
    SaveCache(file, list);
    EXPECT_EQ(ReadFileBytes(file), TwoRowsText);
  }
  EXPECT_EQ(EntriesOf(Folder()), (std::set<std::string>{"S[21]--pub.cached"}));
}

TEST_F(FtpCache, ALargeTableIsSavedWholeAndALineBreakReplacedEarlierDoesNotCount) {
  // Larger than the blocks the file is written in; one description held a line break before it was replaced.
  TMFtpFileInfoList list;
  std::string expected = "20000\r\n";
  for (int row = 0; row < 20'000; ++row) {
    const std::string name = "file " + std::to_string(row) + ".dat";
    list.Add(name, "-rw-r--r--", "Mar 10 2024", std::to_string(row * 7), "", row == 5 ? "two\nlines" : "");
    expected += name + "\r\n-rw-r--r--\r\nMar 10 2024\r\n" + std::to_string(row * 7) + "\r\n\r\n" +
                (row == 5 ? "one line" : "") + "\r\n";
  }
  // The description is replaced before the save, so only its current value "one line" is checked,
  // not the line break it held.
  list.SetColumn(5, colDescription, "one line");
  const std::string file = CacheFileName("S", "ftp", "/big", 21, false);
  SaveCache(file, list);
  EXPECT_EQ(ReadFileBytes(file), expected);
  EXPECT_EQ(EntriesOf(Folder()), (std::set<std::string>{"S[21]--big.cachef"}));
}

TEST_F(FtpCache, AFailedSaveIsSilentAndLeavesNothingBehind) {
  // Over 300 bytes in one name, beyond the 255-byte name limit of common Linux file systems, so
  // creating the file fails.
  const std::string tooLong = CacheFileName("S", "ftp", "/" + std::string(300, 'n'), 21, true);
  EXPECT_NO_THROW(SaveCache(tooLong, TwoRows()));
  EXPECT_TRUE(EntriesOf(Folder()).empty());
  EXPECT_NO_THROW(SaveCache("", TwoRows()));
}

// Bases where the cache folder cannot be made, whoever runs the test (root ignores permission bits).
TEST_F(FtpCache, AnUnusableBaseGivesNoExceptionAndNoFile) {
  WriteFileBytes(home.PathOf("plain"), "x");
  // Two bases where DirCache cannot be a folder whatever the rights: "holder" has a plain file of
  // that name, and "plain/below" lies under a file.
  const std::string bases[] = {home.PathOf("holder"), home.PathOf("plain/below")};
  ASSERT_EQ(mkdir(home.PathOf("holder").c_str(), 0755), 0);
  WriteFileBytes(home.PathOf("holder/DirCache"), "not a folder");

  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    // Restored at the end of each pass, so the next base starts from the fixture's home.
    ScopedEnvironment elsewhere("FERROWYN_HOME", base.c_str());
    EXPECT_NO_THROW(InitCacheDir());
    const std::string file = CacheFileName("S", "ftp", "/pub", 21, true);
    // The name is still derived from the base even though its folder is unusable.
    EXPECT_EQ(file, base + "/DirCache/S[21]--pub.cached");
    EXPECT_NO_THROW(SaveCache(file, TwoRows()));
    EXPECT_FALSE(TLocalFile::Exists(file));
    TMFtpFileInfoList list;
    EXPECT_FALSE(LoadCache(file, list, 0));
  }
  // Nothing new appears; the DirCache at home is the one SetUp made.
  EXPECT_EQ(EntriesOf(home.Path()), (std::set<std::string>{"DirCache", "plain", "holder"}));
  EXPECT_EQ(EntriesOf(home.PathOf("holder")), (std::set<std::string>{"DirCache"}));
  EXPECT_EQ(ReadFileBytes(home.PathOf("holder/DirCache")), "not a folder");
  EXPECT_EQ(ReadFileBytes(home.PathOf("plain")), "x");
}

// Someone who could write into the program folder must not receive listings through a DirCache of theirs.
TEST_F(FtpCache, ACacheFolderPlantedBySomeoneElseReceivesNoListing) {
  const std::string theirs = home.PathOf("theirs");
  ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
  // chmod after mkdir because the umask may clear bits that mkdir's mode asked for.
  ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
  struct Plant { const char* what; std::function<void()> make; std::string watched; };
  const Plant plants[] = {
      {"a link to a folder of theirs", [&] { ASSERT_EQ(symlink(theirs.c_str(), Folder().c_str()), 0); }, theirs},
      {"a folder of another user",
       [&] {
         ASSERT_EQ(mkdir(Folder().c_str(), 0755), 0);
         ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
       },
       Folder()},
      {"a folder anyone may write into",
       [&] {
         ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
         ASSERT_EQ(chmod(Folder().c_str(), 01777), 0);
       },
       Folder()},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    // Only this plant needs chown; the other two run for any user.
    if (std::string(plant.what) == "a folder of another user" && geteuid() != 0) continue;  // only root can chown
    // Removes a symlink itself, not the folder it points to.
    std::filesystem::remove_all(Folder());  // a link goes, not what it leads to
    plant.make();
    InitCacheDir();
    SaveCache(CacheFileName("S", "ftp", "/pub", 21, true), TwoRows());
    // The watched place stays empty, so the listing went nowhere the plant leads.
    EXPECT_TRUE(EntriesOf(plant.watched).empty());
  }
}

// The cache file is replaced as a whole, so a link or a file someone planted at its name is never written into.
TEST_F(FtpCache, AFilePlantedAtACacheNameIsReplacedNotWrittenInto) {
  const std::string victim = home.PathOf("victim");
  const std::string file = CacheFileName("S", "ftp", "/pub", 21, true);
  // Both a symlink and a hard link, two ways to make the cache name reach the victim file.
  for (const bool viaLink : {true, false}) {
    SCOPED_TRACE(viaLink ? "link" : "second name");
    WriteFileBytes(victim, "mine");
    // Clears the previous pass's cache file so link() and symlink() can take the name.
    unlink(file.c_str());
    ASSERT_EQ(viaLink ? symlink(victim.c_str(), file.c_str()) : link(victim.c_str(), file.c_str()), 0);
    SaveCache(file, TwoRows());
    // The victim keeps "mine" while the name holds the table: the save put a new file in place of
    // the link instead of writing through it.
    EXPECT_EQ(ReadFileBytes(victim), "mine");
    EXPECT_EQ(ReadFileBytes(file), TwoRowsText);
  }
}

TEST_F(FtpCache, ASaveAfterTheFolderWentAwayMakesItAgainForTheNextSave) {
  const std::string file = CacheFileName("S", "ftp", "/pub", 21, true);
  std::filesystem::remove_all(Folder());
  // The first save after the folder vanished makes it again; the check that the contents were
  // written comes with the second save.
  SaveCache(file, TwoRows());
  EXPECT_TRUE(std::filesystem::is_directory(Folder()));
  SaveCache(file, TwoRows());
  EXPECT_EQ(ReadFileBytes(file), TwoRowsText);
}

struct LoadCase {
  const char* what;
  std::optional<std::string> content;  // none: no file
  // Local time, set with SetWritten after the content is written.
  int written[5];                      // local year, month, day, hour, minute
  int today[3];
  int32_t expireDays;
  bool result;
  std::vector<std::string> names;  // the table's names afterwards
};

// Freshness counts calendar days: with 7, a file from 3 March 23:59 is stale on 10 March, and one
// from 4 March 00:01 is fresh. From 30 December, 5 January is 6 days later and fresh; 6 January is
// 7 and stale. Zero or a negative count never expires.
TEST_F(FtpCache, LoadAcceptsOnlyFreshCompleteFiles) {
  // One row whose link and description are empty lines.
  const std::string one = "1\r\nf\r\n-rw-r--r--\r\nMar 10 2024\r\n5\r\n\r\n\r\n";
  const std::vector<std::string> untouched = {"keep"};
  // A missing or stale file leaves the table untouched, while a bad count empties it. A truncated
  // file keeps the rows read so far: cutting the last 4 bytes leaves the second row's link without
  // its line end and without a description, so only "a.txt" stays.
  const LoadCase cases[] = {
      {"missing", std::nullopt, {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, false, untouched},
      {"expired", TwoRowsText, {2024, 3, 3, 23, 59}, {2024, 3, 10}, 7, false, untouched},
      {"fresh", TwoRowsText, {2024, 3, 4, 0, 1}, {2024, 3, 10}, 7, true, {"a.txt", "dir"}},
      {"never expires", TwoRowsText, {1999, 1, 1, 12, 0}, {2024, 3, 10}, 0, true, {"a.txt", "dir"}},
      {"negative never expires", one, {1999, 1, 1, 12, 0}, {2024, 3, 10}, -3, true, {"f"}},
      {"calendar days across a year end", one, {2001, 12, 30, 23, 0}, {2002, 1, 5}, 7, true, {"f"}},
      {"seven calendar days later", one, {2001, 12, 30, 0, 0}, {2002, 1, 6}, 7, false, untouched},
      {"one day: same day", one, {2024, 3, 10, 0, 1}, {2024, 3, 10}, 1, true, {"f"}},
      {"one day: the day before", one, {2024, 3, 9, 23, 59}, {2024, 3, 10}, 1, false, untouched},
      {"truncated", TwoRowsText.substr(0, TwoRowsText.size() - 4), {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, false,
       {"a.txt"}},
      {"non-numeric count", "two\r\n" + TwoRowsText.substr(3), {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, false, {}},
      {"signed count", "+2\r\n" + TwoRowsText.substr(3), {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, false, {}},
      {"negative count", "-1\r\n", {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, false, {}},
      {"empty file", "", {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, false, {}},
      {"count beyond the file", "99999999999\r\n" + TwoRowsText.substr(3), {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7,
       false, {}},
      {"more rows than the file could hold", "1000\r\n" + TwoRowsText.substr(3), {2024, 3, 10, 12, 0}, {2024, 3, 10},
       7, false, {}},
      {"bare line feeds", "1\nf\nx\ny\n5\n\n\n", {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, true, {"f"}},
      {"last line without its end", "1\r\nf\r\nx\r\ny\r\n5\r\n\r\nd", {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, true,
       {"f"}},
      {"zero rows", "0\r\n", {2024, 3, 10, 12, 0}, {2024, 3, 10}, 7, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same name, so each pass removes the previous file first.
    const std::string file = CacheFileName("S", "ftp", "/pub", 21, true);
    std::filesystem::remove(file);
    if (c.content) {
      WriteFileBytes(file, *c.content);
      SetWritten(file, c.written[0], c.written[1], c.written[2], c.written[3], c.written[4]);
    }
    // Only the clock changes between cases, with no new InitCacheDir, so the load reads the date
    // at the moment of the call.
    SetToday(c.today[0], c.today[1], c.today[2]);
    TMFtpFileInfoList list;
    list.Add("keep", "", "", "", "", "");
    EXPECT_EQ(LoadCache(file, list, c.expireDays), c.result);
    EXPECT_EQ(Names(list), c.names);
  }
}

// A folder and a FIFO at cache names. Opening a FIFO for reading blocks until a writer appears, so
// the load must refuse it by type.
TEST_F(FtpCache, LoadRefusesWhatIsNotARegularFile) {
  const std::string folder = CacheFileName("S", "ftp", "/folder", 21, true);
  const std::string fifo = CacheFileName("S", "ftp", "/fifo", 21, true);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {folder, fifo}) {
    TMFtpFileInfoList list;
    list.Add("keep", "", "", "", "", "");
    EXPECT_FALSE(LoadCache(path, list, 0)) << path;
    // A refusal leaves the table as it was.
    EXPECT_EQ(Names(list), std::vector<std::string>{"keep"}) << path;
  }
}

} // namespace
} // namespace ferrowyn
