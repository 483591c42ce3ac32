/*
 * Checks ParseListLine, which reads one line of a directory listing for a given server kind into
 * name, size, date, link and attribute texts plus a folder flag, and the helpers it is built from.
 * Each table row names a server kind, a line, the expected result and outputs, and the moment the
 * fixture clock is set to. That moment matters because dates without a year, years in stars and
 * missing dates are worked out from it. Rows run through parameterised tests both alone and with a
 * TListingParseState, which keeps date texts already worked out within a listing and a VMS name
 * waiting for the rest of its entry. Further tests check that the shared state never changes a
 * date, that wrapped VMS names stay with their own listing, and how the word, link, time and date
 * readers behave on their own.
 */
#include "listing/FtpParse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/listing/ListingFixture.h"

namespace ferrowyn {
namespace {

using testing::At;
using enum TMFtpServerType;

// An output the line must not assign keeps the caller's value: Keep marks that in the tables.
constexpr const char* Keep = "<keep>";
// No and Yes are the folder flag a row must produce. Kept means the line must leave the caller's
// flag alone, so such rows run once starting from false and once from true.
enum class Dir { No, Yes, Kept };

// One expected reading of one line; a Keep field means the parser must not assign that output.
struct Row {
  const char* label;
  TMFtpServerType kind;
  std::string line;
  bool result;
  const char* name;
  const char* size;
  const char* date;
  const char* link;
  const char* attributes;
  Dir isDir;
  // The clock the fixture is started at for this row; rows whose dates depend on "now" set their
  // own.
  TDateTime now = At(2019, 6, 15, 10);
};

// "mm-dd-yy  hh:mmAM", then "<DIR>" in columns 25 to 29 or a size ending in column 38, and the name from column 40.
std::string DosLine(const std::string& date, const std::string& time, const std::string& size, const std::string& name) {
  // Two blanks after the date: "01-12-98  10:02AM" is 17 characters.
  std::string line = date + "  " + time;
  // The date and time must stay under 24 characters and, with the size, under 38, or the padding
  // lengths go negative.
  if (size == "<DIR>")
    line += std::string(24 - line.size(), ' ') + size + std::string(10, ' ');
  else
    line += std::string(38 - line.size() - size.size(), ' ') + size + " ";
  // In both branches the name starts at index 39, column 40. With "<DIR>", 24 + 5 + 10 blanks =
  // 39. With a size, the padding brings the line to 38, and the blank after the size makes 39.
  return line + name;
}

// Lets gtest print a row by its label instead of dumping its bytes in failure messages.
void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

// gtest test names may hold only letters, digits and underscores, so each '-' of a label becomes
// '_'.
std::string LabelOf(const ::testing::TestParamInfo<Row>& info) {
  std::string label = info.param.label;
  for (auto& c : label)
    if (c == '-') c = '_';
  return label;
}

// ListingFixture supplies StartAt, which fixes the moment the parser treats as now; the row is the
// test parameter.
class ParseListLineTest : public testing::ListingFixture, public ::testing::WithParamInterface<Row> {};

// The outputs a reading gave against those of its row (IsDir aside: what it must be depends on the test).
void ExpectOutputsOf(const Row& row, bool result, const std::string& name, const std::string& size,
                     const std::string& date, const std::string& link, const std::string& attributes) {
  EXPECT_EQ(result, row.result);
  EXPECT_EQ(name, row.name);
  EXPECT_EQ(size, row.size);
  EXPECT_EQ(date, row.date);
  EXPECT_EQ(link, row.link);
  EXPECT_EQ(attributes, row.attributes);
}

// All text outputs start as Keep, so any output the parser leaves alone still reads Keep and
// matches a Keep in the table.
TEST_P(ParseListLineTest, FillsExactlyTheOutputsOfItsForm) {
  const Row& row = GetParam();
  StartAt(row.now);
  for (const bool initialDir : {false, true}) {
    // Only rows whose flag must stay untouched are run a second time, starting from true.
    if (row.isDir != Dir::Kept && initialDir) continue;
    std::string name = Keep, size = Keep, date = Keep, link = Keep, attributes = Keep;
    bool isDir = initialDir;
    const bool result = ParseListLine(row.kind, row.line, name, size, date, link, attributes, isDir);
    SCOPED_TRACE("line: \"" + row.line + "\"");
    ExpectOutputsOf(row, result, name, size, date, link, attributes);
    // For Kept rows the flag must still be the starting value; otherwise it must equal the row's
    // expectation whatever it started as.
    EXPECT_EQ(isDir, row.isDir == Dir::Kept ? initialDir : row.isDir == Dir::Yes);
  }
}

// Within one listing a date's text is worked out once and taken again for the same date words: a line read
// again in the same listing gives the same outputs as it did the first time.
TEST_P(ParseListLineTest, ALineReadAgainInTheSameListingGivesTheSameOutputs) {
  const Row& row = GetParam();
  StartAt(row.now);
  TListingParseState listing;
  for (int reading = 0; reading < 2; ++reading) {
    listing.PendingVmsText.clear();  // the second reading starts as the first did, the dates read kept
    std::string name = Keep, size = Keep, date = Keep, link = Keep, attributes = Keep;
    // The flag starts at the expected value here because only the text outputs are compared.
    bool isDir = row.isDir == Dir::Yes;
    SCOPED_TRACE("reading " + std::to_string(reading + 1) + " of \"" + row.line + "\"");
    const bool result = ParseListLine(row.kind, row.line, name, size, date, link, attributes, isDir, listing);
    ExpectOutputsOf(row, result, name, size, date, link, attributes);
  }
}

// Dates with a time give "YYYY-MM-DD HH:MM:SS", and dates with a year give the day alone.
// Unreadable or impossible dates (Feb 30, Feb 29 1600) give 1980-01-01. A date with no year takes
// the current one unless that lands more than two days ahead of now, and then the year before: on
// 2019-01-02, "Dec 31 23:59" becomes 2018. A "total" line or one starting with a blank assigns
// nothing. A lone mode is refused yet still sets the attributes to empty. A kind outside the
// enumeration (200) reads as Unix.
const Row UnixRows[] = {
    {"unix-file-name-with-blanks", ftpstUNIX,
     "-rw-r--r--   1 owner    group        1234 Mar  3 12:05 notes file.txt", true, "notes file.txt", "1234",
     "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
    {"unix-link-to-folder-with-year", ftpstUNIX,
     "lrwxrwxrwx   1 root     root            7 Dec 20  2018 bin -> usr/bin", true, "bin", "7", "2018-12-20",
     "-> usr/bin", "lrwxrwxrwx", Dir::Yes},
    {"unix-link-to-text-file", ftpstUNIX, "lrwxrwxrwx 1 root root 10 Jan 05 09:30 readme -> README.txt", true,
     "readme", "10", "2019-01-05 09:30:00", "-> README.txt", "lrwxrwxrwx", Dir::No},
    {"netware-rights-instead-of-link-count", ftpstUNIX, "d [RWCEAFMS] admin 512 Jun 10 08:15 PUBLIC", true,
     "PUBLIC", "512", "2019-06-10 08:15:00", "", "d", Dir::Yes},
    {"unix-leap-day-the-window-moves-is-the-default-date", ftpstUNIX, "-rw-r--r-- 1 a b 10 Feb 29 1600 leap.txt", true,
     "leap.txt", "10", "1980-01-01", "", "-rw-r--r--", Dir::No},
    {"unix-total-line", ftpstUNIX, "total 42", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"unknown-kind-reads-as-unix", static_cast<TMFtpServerType>(200),
     "-rw-r--r--   1 owner    group        1234 Mar  3 12:05 notes file.txt", true, "notes file.txt", "1234",
     "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
    {"time-ahead-of-today-is-last-year", ftpstUNIX, "-rw-r--r-- 1 a b 10 Dec 31 23:59 old.log", true, "old.log",
     "10", "2018-12-31 23:59:00", "", "-rw-r--r--", Dir::No, At(2019, 1, 2)},
    {"year-form-ahead-of-today-is-last-year", ftpstUNIX, "-rw-r--r-- 1 a b 10 Mar 15 2019 x", true, "x", "10",
     "2018-03-15", "", "-rw-r--r--", Dir::No, At(2019, 1, 2)},
    {"current-dates-keep-their-century", ftpstUNIX, "-rw-r--r-- 1 a b 10 Mar  3 12:05 new.log", true, "new.log",
     "10", "2026-03-03 12:05:00", "", "-rw-r--r--", Dir::No, At(2026, 12, 16, 12)},
    {"recent-date-ahead-in-a-current-year", ftpstUNIX, "-rw-r--r-- 1 a b 10 Dec 30 08:00 n", true, "n", "10",
     "2025-12-30 08:00:00", "", "-rw-r--r--", Dir::No, At(2026, 1, 3)},
    {"single-digit-hour", ftpstUNIX, "-rw-r--r-- 1 o g 12 Jan 5 9:05 a.txt", true, "a.txt", "12",
     "2019-01-05 09:05:00", "", "-rw-r--r--", Dir::No},
    {"line-ending-at-its-time", ftpstUNIX, "-rw-r--r-- 1 o g 12 Jan 1 12:00", true, "12:00", "12", "1980-01-01", "",
     "-rw-r--r--", Dir::No},
    {"mode-alone", ftpstUNIX, "-rw-r--r--", false, Keep, Keep, Keep, Keep, "", Dir::No},
    {"date-that-does-not-exist", ftpstUNIX, "-rw-r--r-- 1 o g 12 Feb 30 2018 x", true, "x", "12", "1980-01-01", "",
     "-rw-r--r--", Dir::No},
    {"acl-marker-after-mode", ftpstUNIX, "-rw-r--r--+ 1 owner group 1234 Mar  3 12:05 notes.txt", true, "notes.txt",
     "1234", "2019-03-03 12:05:00", "", "-rw-r--r--+", Dir::No},
    {"link-count-glued-to-mode", ftpstUNIX, "drwxr-xr-x1024 owner group 4096 Mar  3 12:05 big", true, "big", "4096",
     "2019-03-03 12:05:00", "", "drwxr-xr-x1024", Dir::Yes},
    {"f-type-letter-is-a-file", ftpstBSD, "f--------- 1 o g 5 Mar  3 12:05 f.dat", true, "f.dat", "5",
     "2019-03-03 12:05:00", "", "f---------", Dir::No},
    {"line-starting-with-a-blank", ftpstUNIX, " -rw-r--r-- 1 o g 5 Mar  3 12:05 f", false, Keep, Keep, Keep, Keep,
     Keep, Dir::Kept},
    {"netterm-size-in-word-2", ftpstNetTerm, "-rw-r--r-- owner 1234 Mar  3 12:05 a.txt", true, "a.txt", "1234",
     "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
    {"netware-size-in-word-3", ftpstNetware, "- [RWCEAFMS] owner 1234 Mar  3 12:05 a.txt", true, "a.txt", "1234",
     "2019-03-03 12:05:00", "", "-", Dir::No},
    {"netpresenz-folder-size-in-word-2", ftpstNetPresenz, "drwxr-xr-x folder 0 Mar  3 12:05 Stuff", true, "Stuff",
     "0", "2019-03-03 12:05:00", "", "drwxr-xr-x", Dir::Yes},
    {"netpresenz-file-size-in-word-3", ftpstNetPresenz, "-rw-r--r-- 0 1234 1234 Mar  3 12:05 a.txt", true, "a.txt",
     "1234", "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
};
// Each table is registered as its own instantiation, so a failing row's name shows its table and
// label.
INSTANTIATE_TEST_SUITE_P(Unix, ParseListLineTest, ::testing::ValuesIn(UnixRows),
                         LabelOf);

// Lines as real servers send them where the fixed word positions miss the date: the date itself anchors
// the size before it and the name after it.
// Lines read both as their own server kind and as a Unix server.
const std::string NetPresenzFile = "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit";
// The word "folder" stands where a link count or owner would be; the size is again the number
// before the date, here 2.
const std::string NetPresenzFolder = "drwxrwxr-x               folder        2 May 10  1996 network";
// With now 2019-06-15, "Oct 20" lies ahead, so this line's date falls in 2018.
const std::string NetwareFile = "- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe";

// These rows lack the group column or hold blanks in owner and group. Some have numeric dates in
// ISO, slashed, dotted or day-first order, and "09-26" with now 2019-06-15 lands in 2018. Others
// have the day before the month. "ftpgroup123456789" shows that trailing digits glued to the group
// are taken as the size. Leading blanks of a name are kept, and a link name ends before " -> ".
const Row RealUnixRows[] = {
    {"real-unix-no-group-column", ftpstUNIX, "-rw-r--r--   1 owner      1234 Mar  3 12:05 index.html", true,
     "index.html", "1234", "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-no-link-count-nor-group", ftpstUNIX, "-rw-r--r-- owner 1234 Mar  3 12:05 a.txt", true, "a.txt",
     "1234", "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-windows-domain-group", ftpstUNIX,
     "-rwxrwxrwx   1 owner    Domain Users      5120 Jun 10 09:15 report.doc", true, "report.doc", "5120",
     "2019-06-10 09:15:00", "", "-rwxrwxrwx", Dir::No},
    {"real-unix-blanks-in-owner-and-group", ftpstUNIX,
     "drwxrwxrwx   1 John Smith  Domain Users         0 Jan 15  2018 My Documents", true, "My Documents", "0",
     "2018-01-15", "", "drwxrwxrwx", Dir::Yes},
    {"real-unix-iso-date", ftpstUNIX, "-rw-r--r--   1 user     group        2048 2005-06-07 21:22 data.bin", true,
     "data.bin", "2048", "2005-06-07 21:22:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-month-day-date", ftpstUNIX, "-rw-r--r--   1 user     group         512 09-26 13:45 notes.txt", true,
     "notes.txt", "512", "2018-09-26 13:45:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-slashed-date", ftpstUNIX, "-rw-r--r--   1 root     other        531 1999/10/12 17:12 README", true,
     "README", "531", "1999-10-12 17:12:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-day-month-year-date", ftpstUNIX, "-rw-r--r--   1 root     other        531 24-04-2003 17:12 README",
     true, "README", "531", "2003-04-24 17:12:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-dotted-date-without-time", ftpstUNIX, "-rw-r--r--   1 root     other        531 2004.07.15 README",
     true, "README", "531", "2004-07-15", "", "-rw-r--r--", Dir::No},
    {"real-unix-month-name-in-numeric-date", ftpstUNIX, "drwxr-xr-x   2 root     other        512 01-jun-99 pub",
     true, "pub", "512", "1999-06-01", "", "drwxr-xr-x", Dir::Yes},
    {"real-unix-day-before-month", ftpstUNIX, "-rw-r--r--   1 user     group      1234  3 Mar 12:05 a.txt", true,
     "a.txt", "1234", "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-day-with-full-stop-before-month", ftpstUNIX, "-rw-r--r--   1 user     group      1234  5. Jun  2018 b",
     true, "b", "1234", "2018-06-05", "", "-rw-r--r--", Dir::No},
    {"real-unix-name-starting-with-blanks", ftpstUNIX,
     "-rw-r--r--   1 user     group          10 Mar  3 12:05   two leading.txt", true, "  two leading.txt", "10",
     "2019-03-03 12:05:00", "", "-rw-r--r--", Dir::No},
    {"real-unix-link-with-blanks-around-arrow", ftpstUNIX,
     "lrwxrwxrwx   1 user     group          12 Mar  3 12:05 my link -> my target", true, "my link", "12",
     "2019-03-03 12:05:00", "-> my target", "lrwxrwxrwx", Dir::Yes},
    {"real-unix-link-to-file-in-no-group-line", ftpstUNIX, "lrwxrwxrwx   1 user        9 Mar  3 12:05 notes -> notes.txt",
     true, "notes", "9", "2019-03-03 12:05:00", "-> notes.txt", "lrwxrwxrwx", Dir::No},
    {"real-unix-size-glued-to-group", ftpstUNIX, "-rw-r--r--   1 ftp      ftpgroup123456789 Jan  1  2005 big.iso",
     true, "big.iso", "123456789", "2005-01-01", "", "-rw-r--r--", Dir::No},
    {"real-netpresenz-file", ftpstNetPresenz, NetPresenzFile, true, "MegaPhone.sit", "1392298", "1995-11-22", "", "-------r--", Dir::No},
    {"real-netpresenz-folder", ftpstNetPresenz, NetPresenzFolder, true,
     "network", "2", "1996-05-10", "", "drwxrwxr-x", Dir::Yes},
    {"real-netpresenz-file-read-as-unix", ftpstUNIX, NetPresenzFile, true, "MegaPhone.sit", "1392298",
     "1995-11-22", "", "-------r--", Dir::No},
    {"real-netpresenz-folder-read-as-unix", ftpstUNIX, NetPresenzFolder, true, "network", "2", "1996-05-10", "", "drwxrwxr-x", Dir::Yes},
    {"real-netware-folder", ftpstNetware, "d [R----F--] supervisor            512       Jan 16 18:53    login", true,
     "login", "512", "2019-01-16 18:53:00", "", "d", Dir::Yes},
    {"real-netware-file", ftpstNetware, NetwareFile, true,
     "cx.exe", "214059", "2018-10-20 15:27:00", "", "-", Dir::No},
    {"real-netware-file-read-as-unix", ftpstUNIX, NetwareFile, true, "cx.exe", "214059", "2018-10-20 15:27:00", "", "-", Dir::No},
    {"real-netware-owner-with-blank", ftpstNetware, "- [RWCEAFMS] Joe Bloggs        1024       Mar  3 12:05    j.txt",
     true, "j.txt", "1024", "2019-03-03 12:05:00", "", "-", Dir::No},
};
INSTANTIATE_TEST_SUITE_P(RealUnix, ParseListLineTest, ::testing::ValuesIn(RealUnixRows), LabelOf);

// A "<DIR>" entry gets size "0" and attribute "d", and a file gets "-". PM adds twelve hours
// (04:30PM is 16:30). A DOS line never writes the link output. A line ending right after its size
// gives an empty name and an empty size.
const Row DosRows[] = {
    {"dos-folder", ftpstDefault, DosLine("01-12-98", "10:02AM", "<DIR>", "My Folder"), true, "My Folder", "0",
     "1998-01-12 10:02:00", Keep, "d", Dir::Yes},
    {"dos-file-afternoon", ftpstMSFTP, DosLine("03-15-01", "04:30PM", "5120", "report.doc"), true, "report.doc",
     "5120", "2001-03-15 16:30:00", Keep, "-", Dir::No},
    {"dos-name-keeps-its-blanks", ftpstMSFTP, DosLine("03-15-01", "12:15AM", "1", " two  blanks "), true,
     " two  blanks ", "1", "2001-03-15 00:15:00", Keep, "-", Dir::No},
    {"dos-four-digit-year", ftpstMSFTP, "01-12-2019  10:02AM       <DIR>          My Folder", true, "My Folder",
     "0", "2019-01-12 10:02:00", Keep, "d", Dir::Yes},
    {"dos-short-line", ftpstMSFTP, "01-12-98 10:02AM 5 x", true, "x", "5", "1998-01-12 10:02:00", Keep, "-", Dir::No},
    {"dos-line-ending-at-its-size", ftpstMSFTP, "01-12-98 10:02AM 5", true, "", "", "1998-01-12 10:02:00", Keep, "-",
     Dir::No},
};

// IIS and Windows listings as servers send them: 24-hour times, four-digit years, other column widths, links.
const Row RealDosRows[] = {
    {"real-iis-four-digit-year", ftpstMSFTP, "05-26-1995  10:57AM               143712 $LDR$", true, "$LDR$", "143712",
     "1995-05-26 10:57:00", Keep, "-", Dir::No},
    {"real-iis-file", ftpstMSFTP, "05-20-97  03:31PM                  681 .bash_history", true, ".bash_history",
     "681", "1997-05-20 15:31:00", Keep, "-", Dir::No},
    {"real-iis-folder-with-blank", ftpstMSFTP, "12-05-96  05:03PM       <DIR>          Program Files", true,
     "Program Files", "0", "1996-12-05 17:03:00", Keep, "d", Dir::Yes},
    {"real-iis-24-hour-time", ftpstMSFTP, "10-02-12  22:02                 1234 late.txt", true, "late.txt", "1234",
     "2012-10-02 22:02:00", Keep, "-", Dir::No},
    {"real-iis-24-hour-folder", ftpstMSFTP, "10-02-2012  22:02       <DIR>          logs", true, "logs", "0",
     "2012-10-02 22:02:00", Keep, "d", Dir::Yes},
    {"real-iis-wide-size", ftpstMSFTP, "07-17-00  02:08PM            12761088000 disk image.iso", true,
     "disk image.iso", "12761088000", "2000-07-17 14:08:00", Keep, "-", Dir::No},
    {"real-iis-narrow-columns", ftpstMSFTP, "07-17-00 02:08PM 4096 short.txt", true, "short.txt", "4096",
     "2000-07-17 14:08:00", Keep, "-", Dir::No},
    {"real-windows-junction", ftpstMSFTP,
     "01/12/2019  10:02 AM    <JUNCTION>     Documents and Settings [C:\\Users]", true, "Documents and Settings",
     "0", "2019-01-12 10:02:00", "-> C:\\Users", "d", Dir::Yes},
    {"real-windows-file-marker-apart", ftpstMSFTP, "01/12/2019  10:02 PM             1,024 a.txt", true, "a.txt",
     "1024", "2019-01-12 22:02:00", Keep, "-", Dir::No},
    {"real-windows-file-link", ftpstMSFTP, "01/12/2019  10:02 PM    <SYMLINK>      notes.txt [..\\notes.txt]", true,
     "notes.txt", "0", "2019-01-12 22:02:00", "-> ..\\notes.txt", "-", Dir::No},
};
// The junction and symlink rows show the bracketed target after the name becoming the link text
// with "-> " before it, and a "1,024" size reduced to its digits.
INSTANTIATE_TEST_SUITE_P(RealDos, ParseListLineTest, ::testing::ValuesIn(RealDosRows), LabelOf);
INSTANTIATE_TEST_SUITE_P(Dos, ParseListLineTest, ::testing::ValuesIn(DosRows),
                         LabelOf);

// EPLF lines are read by their leading "+" whatever the server kind, as the MVS row shows. "i"
// gives the link text, "m" gives seconds since 1970 for the date, "/" marks a folder and "s" gives
// the size. The name follows a tab, or the last comma when there is no tab. A lone "+" is refused
// but still sets name, size and date. A time beyond 2147483647 gives the default date.
const Row EplfRows[] = {
    {"eplf-file", ftpstUNIX, "+i8388621.48594,m825718503,r,s280,\tdjb.html", true, "djb.html", "280",
     "1996-03-01 22:15:03", "8388621.48594", Keep, Dir::No},
    {"eplf-folder", ftpstMVS, "+m824255902,/,\tpub", true, "pub", "0", "1996-02-13 23:58:22", Keep, Keep, Dir::Yes},
    {"eplf-plus-alone", ftpstUNIX, "+", false, "", "0", "1980-01-01", Keep, Keep, Dir::Kept},
    {"eplf-name-with-commas", ftpstUNIX, "+r,s1,\ta,b.txt", true, "a,b.txt", "1", "1980-01-01", Keep, Keep, Dir::No},
    {"eplf-without-tab", ftpstUNIX, "+r,s17,name.txt", true, "name.txt", "17", "1980-01-01", Keep, Keep, Dir::No},
    {"eplf-bad-time", ftpstUNIX, "+m2147483648,r,\tx", true, "x", "0", "1980-01-01", Keep, Keep, Dir::No},
};
INSTANTIATE_TEST_SUITE_P(Eplf, ParseListLineTest, ::testing::ValuesIn(EplfRows),
                         LabelOf);

// z/OS lines as its server sends them: data sets with the name last, members of a partitioned data set.
const Row RealMvsRows[] = {
    {"real-mvs-sequential-data-set", ftpstMVS, "APCSPL 3380D 07/16/97 1 1 FB 80 8800 PS ETC.RPC", true, "ETC.RPC", "1",
     "1997-07-16", "", "----------", Dir::No},
    {"real-mvs-partitioned-data-set", ftpstMVS, "CPDLB1 3390   2008/11/11  1    2  FB      80  3120  PO  ISPF.ISPPROF",
     true, "ISPF.ISPPROF", "2", "2008-11-11", "", "d---------", Dir::Yes},
    {"real-mvs-extended-partitioned-data-set", ftpstMVS, "SAVE00 3390   2004/06/23  1    1  FB      80  3120  PO-E  HLQ.DATA",
     true, "HLQ.DATA", "1", "2004-06-23", "", "d---------", Dir::Yes},
    {"real-mvs-without-unit-column", ftpstMVS, "CPDLB3 2008/11/11  9    9  VBS   4000  2000  PS  TEST.ABC", true,
     "TEST.ABC", "9", "2008-11-11", "", "----------", Dir::No},
    {"real-mvs-never-referred", ftpstMVS, "B10142 3390   **NONE**    1   15  VB     259 27998  PS  HLQ.NEW.LOG", true,
     "HLQ.NEW.LOG", "15", "2019-06-15", "", "----------", Dir::No},
    {"real-mvs-vsam", ftpstMVS, "                                                  VSAM  HLQ.VSAM.CLUSTER", true,
     "HLQ.VSAM.CLUSTER", "0", "2019-06-15", "", "----------", Dir::No},
    {"real-mvs-tape", ftpstMVS, "ARCIVE Not Direct Access Device                         KJ.IOP998.ERROR.PL", true,
     "KJ.IOP998.ERROR.PL", "0", "2019-06-15", "", "----------", Dir::No},
    {"real-mvs-pseudo-directory", ftpstMVS, "Pseudo Directory TCPIP", true, "TCPIP", "0", "2019-06-15", "",
     "d---------", Dir::Yes},
    {"real-mvs-header-without-unit", ftpstMVS, "Volume Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", false, Keep,
     Keep, Keep, Keep, Keep, Dir::Kept},
    {"real-mvs-member-header", ftpstMVS, " Name     VV.MM   Created       Changed      Size  Init   Mod   Id", false,
     Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"real-mvs-member", ftpstMVS, "MEMBER1   01.01 2002/09/12 2002/11/26 09:12    19    19     0 USER1", true,
     "MEMBER1", "19", "2002-11-26 09:12:00", "", "----------", Dir::No},
    {"real-mvs-member-without-statistics", ftpstMVS, "MEMBER2", true, "MEMBER2", "0", "2019-06-15", "",
     "----------", Dir::No},
};
// A data set organised as "PO" or "PO-E" is a folder ("d---------"), and any other is a file. The
// size is the second number after the date, the Used column: "1 2" gives 2. "**NONE**", VSAM, tape
// and pseudo-directory lines take now's date. A member line takes its changed date and time and
// its size column. Header lines are refused and assign nothing.
INSTANTIATE_TEST_SUITE_P(RealMvs, ParseListLineTest, ::testing::ValuesIn(RealMvsRows), LabelOf);

// VM/CMS lines as servers send them: a folder of a shared file system is named by its first word.
const Row RealVmRows[] = {
    {"real-vm-folder", ftpstVM, "MAINT    DIR        -          -          -  2014-01-31 10:05:21 -", true, "MAINT", "0",
     "1980-01-01", "", Keep, Dir::Yes},
};
// The name is the first word and "DIR" marks a folder, but the date on the line is not read: the
// default date results.
INSTANTIATE_TEST_SUITE_P(RealVm, ParseListLineTest, ::testing::ValuesIn(RealVmRows), LabelOf);

// OS/2 lines as servers send them, indented or not, with one or more attribute words.
const Row RealOs2Rows[] = {
    {"real-os2-folder", ftpstOS2, "     0           DIR   12-30-97   12:32  jbrekke", true, "jbrekke", "0",
     "12-30-97 12:32", "", "d---------", Dir::Yes},
    {"real-os2-file", ftpstOS2, "   345            A   01-11-97   18:40  README.TXT", true, "README.TXT", "345",
     "01-11-97 18:40", "", "----------", Dir::No},
    {"real-os2-file-without-attributes", ftpstOS2, "  5956                 01-21-97   15:47  Dad.txt", true, "Dad.txt",
     "5956", "01-21-97 15:47", "", "----------", Dir::No},
    {"real-os2-unindented-name-with-blanks", ftpstOS2, "1234 A 04-11-1995 16:26 READ ME.TXT", true, "READ ME.TXT",
     "1234", "04-11-1995 16:26", "", "----------", Dir::No},
    {"real-os2-two-attribute-words", ftpstOS2, "     0      A    DIR   05-12-97   16:44  LANGUAGE", true, "LANGUAGE",
     "0", "05-12-97 16:44", "", "d---------", Dir::Yes},
};
// OS/2 dates are passed through as the line's own "MM-DD-YY HH:MM" text, not converted. The size
// is the first number, and a "DIR" word anywhere among the attribute words makes a folder.
INSTANTIATE_TEST_SUITE_P(RealOs2, ParseListLineTest, ::testing::ValuesIn(RealOs2Rows), LabelOf);

// Columns 1 to 21 hold the size (right-aligned), 41 on the object type, 51 on the name.
std::string As400Line(const std::string& size, const std::string& type, const std::string& name) {
  // Right-aligns the size so that it ends at index 20; the size may hold at most 21 characters.
  std::string line = std::string(21 - size.size(), ' ') + size;
  // The type starts at index 40, the name at index 50; the size must leave room for both paddings.
  line += std::string(40 - line.size(), ' ') + type;
  return line + std::string(50 - line.size(), ' ') + name;
}

// Columns 1 to 15, the code in column 16, the rest up to column 61, and the name from column 62.
std::string Hp3000Line(const std::string& start, char code, const std::string& rest, const std::string& name) {
  // The first part is padded to 15 characters so that the code is always at index 15.
  std::string line = start + std::string(15 - start.size(), ' ') + code + rest;
  // Pads to 61 characters so the name starts at index 61 (column 62); the start and rest must fit
  // within that.
  return line + std::string(61 - line.size(), ' ') + name;
}

// Chameleon dates with an unknown month or a non-existent day take now's date and time; an
// unreadable time keeps the date with now's time. A two-digit year 98 becomes 1998. A year below
// 1900 has 1900 added (1600 becomes 3500), so Feb 29 of 400, 800, 1200 or 1600 lands in a year
// without that day and takes now. VMS names lose ";version", and ".DIR" marks a folder. MVS "****"
// or "20**" years take now's year, while an impossible date drops the line. VM joins the first two
// words with a dot. AS400 sizes of 2 GiB or more stay as written, and a non-numeric size gives
// "0".
const Row OtherKindRows[] = {
    {"chameleon-file", ftpstChameleon, "README.TXT         1234  Jan 12 1998  10:02  -a--", true, "README.TXT",
     "1234", "1998-01-12 10:02:00", "", "", Dir::No},
    {"chameleon-folder", ftpstChameleon, "PUB               <DIR>  Feb 03 1999  08:00  ---- ", true, "PUB", "0",
     "1999-02-03 08:00:00", "", "----", Dir::Yes},
    {"chameleon-unknown-month-is-now", ftpstChameleon, "NOTES.TXT 77 Xyz 1 2019 10:00 ----", true, "NOTES.TXT", "77",
     "2019-06-15 10:00:00", "", "", Dir::No},
    {"chameleon-no-such-day-is-now", ftpstChameleon, "A.TXT 5 Feb 30 2019 08:00 x ", true, "A.TXT", "5",
     "2019-06-15 10:00:00", "", "x", Dir::No},
    {"chameleon-unreadable-time-is-the-time-now", ftpstChameleon, "A.TXT 5 Feb 03 2019 late x ", true, "A.TXT", "5",
     "2019-02-03 10:00:00", "", "x", Dir::No},
    {"chameleon-two-digit-year", ftpstChameleon, "README.TXT         1234  Jan 12 98  10:02  -a--", true, "README.TXT",
     "1234", "1998-01-12 10:02:00", "", "", Dir::No},
    {"chameleon-year-before-1900", ftpstChameleon, "OLD.TXT            1234  Jan 12 1600  18:30  -a--", true, "OLD.TXT",
     "1234", "3500-01-12 18:30:00", "", "", Dir::No},
    // 29 February of a leap year that the year window moves to one without it (1600 becomes 3500).
    {"chameleon-leap-day-of-400-is-now", ftpstChameleon, "LEAP.TXT 1234 Feb 29 400 18:30 -a--", true, "LEAP.TXT",
     "1234", "2019-06-15 10:00:00", "", "", Dir::No},
    {"chameleon-leap-day-of-800-is-now", ftpstChameleon, "LEAP.TXT 1234 Feb 29 800 18:30 -a--", true, "LEAP.TXT",
     "1234", "2019-06-15 10:00:00", "", "", Dir::No},
    {"chameleon-leap-day-of-1200-is-now", ftpstChameleon, "LEAP.TXT 1234 Feb 29 1200 18:30 -a--", true, "LEAP.TXT",
     "1234", "2019-06-15 10:00:00", "", "", Dir::No},
    {"chameleon-leap-day-of-1600-is-now", ftpstChameleon, "LEAP.TXT 1234 Feb 29 1600 18:30 -a--", true, "LEAP.TXT",
     "1234", "2019-06-15 10:00:00", "", "", Dir::No},
    {"chameleon-leap-day-the-window-keeps", ftpstChameleon, "LEAP.TXT 1234 Feb 29 2000 18:30 -a--", true, "LEAP.TXT",
     "1234", "2000-02-29 18:30:00", "", "", Dir::No},
    {"chameleon-dos-folder", ftpstChameleon, "01-12-98  10:02a    <DIR>" + std::string(14, ' ') + "Projects\\", true,
     "Projects", "0", "1998-01-12 10:02:00", Keep, "d---", Dir::Yes},
    {"chameleon-blank-line", ftpstChameleon, "   ", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"vms-file", ftpstVmsMultinet, "README.TXT;3            2  14-APR-2001 12:00:00  [SYSTEM]  (RWED,RWED,RE,)", true,
     "README.TXT", "2", "1980-01-01", "", Keep, Dir::No},
    {"vms-folder", ftpstVmsUcx, "SUBDIR.DIR;1            1  14-APR-2001 12:00:00  [SYSTEM]  (RWE,RWE,RE,E)", true,
     "SUBDIR", "1", "1980-01-01", "", Keep, Dir::Yes},
    {"vms-total", ftpstVmsMultinet, "Total of 2 files, 3 blocks.", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"vms-semicolon-after-word-0", ftpstVmsMultinet, "NAME 3;1 x y z", true, "", "3;1", "1980-01-01", "", Keep,
     Dir::No},
    {"mvs-header", ftpstMVS, "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", false, Keep, Keep,
     Keep, Keep, Keep, Dir::Kept},
    {"mvs-migrated-still-gives-its-name", ftpstMVS, "Migrated                                                USER.OLD",
     true, "USER.OLD", "0", "2019-06-15", "", "----------", Dir::No},
    {"mvs-error", ftpstMVS, "ERROR: no data sets", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"mvs-file-year-stars", ftpstMVS, "VOL001 3390 A ****/04/11 1 2048 FB 80 USER.DATA PS", true, "USER.DATA", "2048",
     "2019-04-11", "", "----------", Dir::No},
    {"mvs-file-two-stars", ftpstMVS, "VOL001 3390 A 20**/04/11 1 2048 FB 80 USER.DATA PS", true, "USER.DATA", "2048",
     "2019-04-11", "", "----------", Dir::No},
    {"mvs-folder", ftpstMVS, "VOL002 3390   2018/12/01 2 15 6160 PO 3120 USER.PDS X", true, "USER.PDS", "6160",
     "2018-12-01", "", "d---------", Dir::Yes},
    {"mvs-folder-without-date-is-today", ftpstMVS, "VOL003 3390   **NONE** 2 15 6160 PO 3120 OLD.PDS X", true,
     "OLD.PDS", "6160", "2019-06-15", "", "d---------", Dir::Yes},
    {"mvs-no-such-date-drops-the-line", ftpstMVS, "VOL001 3390 A 2019/02/30 1 2048 FB 80 USER.DATA PS", false,
     Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"mvs-leap-day-whose-windowed-year-has-none", ftpstMVS, "VOL001 3390 A 1600/02/29 1 2048 FB 80 USER.DATA PS",
     false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"vm-file", ftpstVM, "PROFILE EXEC A1 2048 F 80 Jun 14 X", true, "PROFILE.EXEC", "2048", "1980-01-01", "", Keep,
     Dir::No},
    {"vmvps-file-date-words-reversed", ftpstVMVPS, "PROFILE EXEC 2048 A1 F 80 14 Jun X", true, "PROFILE.EXEC", "2048",
     "1980-01-01", "", Keep, Dir::No},
    {"vmvps-totals", ftpstVMVPS, "FILES: 12 totals: 300", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"vmvps-equals", ftpstVMVPS, "A = B 1 2 3 4 5 6", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"vmvps-track-limit", ftpstVMVPS, "track limit 10 x y z", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"os2-folder", ftpstOS2, "                 0           DIR   04-11-95   16:26  pub", true, "pub", "0",
     "04-11-95 16:26", "", "d---------", Dir::Yes},
    {"os2-file-name-with-blank", ftpstOS2, "             13468           A     04-11-95   16:26  READ ME.TXT", true,
     "READ ME.TXT", "13468", "04-11-95 16:26", "", "----------", Dir::No},
    {"os2-unindented-line-gives-the-text-after-the-time", ftpstOS2, "13468 A 04-11-95 16:26 README.TXT", true,
     "README.TXT", "13468", "04-11-95 16:26", "", "----------", Dir::No},
    {"os2-line-without-a-date-keeps-the-word-rule", ftpstOS2, "13468 A x y README.TXT", true,
     "13468 A x y README.TXT", "13468", "x y", "", "----------", Dir::No},
    {"os2-blank-line", ftpstOS2, "      ", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"hp3000-file", ftpstHP3000, Hp3000Line("DATAFILE", 'F', " 128 4096 x", "DATAFILE.PUB"), true,
     "DATAFILE.PUB", "4096", "2019-06-15", "", "----------", Dir::No},
    {"hp3000-file-without-first-word", ftpstHP3000, Hp3000Line("", 'F', " 128 4096 x", "NAME  "), true, "NAME  ",
     "4096", "2019-06-15", "", "----------", Dir::No},
    {"hp3000-folder", ftpstHP3000, Hp3000Line("GROUP", ' ', " 0 0", "PUB"), true, "PUB", "0", "2019-06-15", "",
     "d---------", Dir::Yes},
    {"hp3000-short-line-is-a-folder", ftpstHP3000, "SHORT", true, "", "0", "2019-06-15", "", "d---------", Dir::Yes},
    {"hp3000-header", ftpstHP3000, "ACCOUNT=  SYS  GROUP= PUB PATH= /SYS/PUB", false, Keep, Keep, Keep, Keep, Keep,
     Dir::Kept},
    {"hp3000-record-header", ftpstHP3000, "FILENAME  CODE  ------------LOGICAL RECORD-----------", false, Keep, Keep,
     Keep, Keep, Keep, Dir::Kept},
    {"hp3000-blank", ftpstHP3000, "    ", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"as400-file", ftpstAS400, As400Line("123456", "*FILE", "MYLIB/DATA.FILE"), true, "MYLIB/DATA.FILE", "123456",
     Keep, "", "----------", Dir::No},
    {"as400-folder-drops-its-slash", ftpstAS400, As400Line("8192", "*FLR", "QDOC/"), true, "QDOC", "8192", Keep, "",
     "d---------", Dir::Yes},
    {"as400-size-of-2-gib-and-more", ftpstAS400, As400Line("5368709120", "*FILE", "BIG.FILE"), true, "BIG.FILE",
     "5368709120", Keep, "", "----------", Dir::No},
    {"as400-size-not-a-number", ftpstAS400, As400Line("12x", "*FILE", "ODD.FILE"), true, "ODD.FILE", "0", Keep, "",
     "----------", Dir::No},
    {"as400-header", ftpstAS400, "AS400 listing of MYLIB", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"as400-rule", ftpstAS400, "---------------------", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
};
// MPE/iX lines as its server sends them: a POSIX folder with the name last, an MPE group with it first.
const Row RealHp3000Rows[] = {
    {"real-hp3000-path-header", ftpstHP3000, " PATH= /FTPGUEST/PUB/", false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"real-hp3000-column-header", ftpstHP3000, " CODE  ------------LOGICAL RECORD-----------  ----SPACE----  FILENAME",
     false, Keep, Keep, Keep, Keep, Keep, Dir::Kept},
    {"real-hp3000-column-header-2", ftpstHP3000, "         SIZE  TYP        EOF      LIMIT R/B  SECTORS #X MX", false, Keep,
     Keep, Keep, Keep, Keep, Dir::Kept},
    {"real-hp3000-posix-folder", ftpstHP3000,
     "          16W  HBD          0   67107839   1       32  1  *  incoming/", true, "incoming", "0", "2019-06-15", "",
     "d---------", Dir::Yes},
    {"real-hp3000-posix-bytestream-file", ftpstHP3000,
     "           1B  BA         115 2147483647   1       16  1  *  testfile", true, "testfile", "115", "2019-06-15", "",
     "----------", Dir::No},
    {"real-hp3000-group-file-with-code", ftpstHP3000,
     "DB000     PRIV    128W  FB           6          6   1       16  1  1", true, "DB000", "6", "2019-06-15", "",
     "----------", Dir::No},
    {"real-hp3000-group-file", ftpstHP3000, "MXBIGRIO1         128B  FAR       8193       8192   3     4128  1  8", true,
     "MXBIGRIO1", "8193", "2019-06-15", "", "----------", Dir::No},
};
// MPE/iX lines end in the name for POSIX entries (a trailing "/" marks a folder and is dropped) or
// begin with it for group files. All take now's date.
INSTANTIATE_TEST_SUITE_P(RealHp3000, ParseListLineTest, ::testing::ValuesIn(RealHp3000Rows), LabelOf);

// IBM i lines as its server sends them: the owner first, the size the second word, the name after the type.
const Row RealAs400Rows[] = {
    {"real-as400-folder", ftpstAS400, "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/", true, "QOpenSys",
     "77824", Keep, "", "d---------", Dir::Yes},
    {"real-as400-document-folder", ftpstAS400, "QDOC           159744 11/19/08 15:08:53 *FLR       QDOC/", true, "QDOC",
     "159744", Keep, "", "d---------", Dir::Yes},
    {"real-as400-library", ftpstAS400, "QSYS             24576 07/31/00 20:06:22 *LIB       QGPL.LIB/", true, "QGPL.LIB",
     "24576", Keep, "", "d---------", Dir::Yes},
    {"real-as400-stream-file-with-blank", ftpstAS400, "QSECOFR              0 11/21/02 08:37:15 *STMF      best practices.txt",
     true, "best practices.txt", "0", Keep, "", "----------", Dir::No},
    {"real-as400-large-stream-file", ftpstAS400, "QSECOFR     5368709120 11/21/02 08:37:15 *STMF      big.bin", true,
     "big.bin", "5368709120", Keep, "", "----------", Dir::No},
    {"real-as400-member", ftpstAS400, "PEP                                    *MEM       MYLIB.FILE/MYMEMBER.MBR", true,
     "MYLIB.FILE/MYMEMBER.MBR", "0", Keep, "", "----------", Dir::No},
    {"real-as400-file", ftpstAS400, "PEP              4096 04/03/18 13:52:15 *FILE      MYFILE.FILE", true,
     "MYFILE.FILE", "4096", Keep, "", "----------", Dir::No},
};
// The name follows the "*" type word and may hold blanks; a trailing "/" marks a folder and is
// dropped. The date output is never written.
INSTANTIATE_TEST_SUITE_P(RealAs400, ParseListLineTest, ::testing::ValuesIn(RealAs400Rows), LabelOf);

INSTANTIATE_TEST_SUITE_P(OtherKinds, ParseListLineTest, ::testing::ValuesIn(OtherKindRows), LabelOf);

// Uses the fixture's clock alone, with no table rows.
class CurrentYearInListings : public testing::ListingFixture {};

TEST_F(CurrentYearInListings, TheYearOfNowIsTheRealOneInMvsAndHp3000Lines) {
  // A year whose digits differ from the 2019 default, so a year taken from anywhere but now would
  // show.
  StartAt(At(2026, 3, 2, 9));
  std::string name, size, date, link, attributes;
  bool isDir = false;
  // "****" in the year place takes the year of now.
  ASSERT_TRUE(ParseListLine(ftpstMVS, "VOL001 3390 A ****/04/11 1 2048 FB 80 U.DATA PS", name, size, date, link,
                            attributes, isDir));
  EXPECT_EQ(date, "2026-04-11");
  // Here the stars stand in the two-digit year at the end of the date.
  ASSERT_TRUE(ParseListLine(ftpstMVS, "VOL001 3390 A 11/04/** 1 2048 FB 80 U.DATA PS", name, size, date, link,
                            attributes, isDir));
  EXPECT_EQ(date.substr(0, 2), "20");  // never a 192x date
  // A lone group word is a folder dated with now's date.
  ASSERT_TRUE(ParseListLine(ftpstHP3000, "GROUP", name, size, date, link, attributes, isDir));
  EXPECT_EQ(date, "2026-03-02");
}

// Compares dates read through a shared listing state with dates read from scratch.
class DatesWithinOneListing : public testing::ListingFixture {
protected:
  // Each line read through one listing state against the same line read on its own.
  static void ExpectSameAsAlone(TMFtpServerType kind, const std::vector<std::string>& lines) {
    // One state for the whole list, so later lines can reuse date texts worked out for earlier
    // ones.
    TListingParseState listing;
    for (const auto& line : lines) {
      std::string name, size, date, link, attributes, aloneDate;
      bool isDir = false;
      // Read first without the state, then with it. Only the dates are compared, so the other
      // outputs are simply overwritten.
      ParseListLine(kind, line, name, size, aloneDate, link, attributes, isDir);
      ParseListLine(kind, line, name, size, date, link, attributes, isDir, listing);
      ASSERT_EQ(date, aloneDate) << line;
    }
  }
};

TEST_F(DatesWithinOneListing, MoreDatesThanAreKeptAndDatesOfSimilarWordsKeepTheirOwnTexts) {
  // Over 4,000 distinct dates (more than are kept at once), each read twice, with the same words in other
  // orders, case and padding, two-digit years and dates that do not exist.
  std::vector<std::string> lines;
  // Only the exactly cased month names are readable ("jan" gives the default date), so the
  // lowercase and uppercase names test that unreadable words keep their own result too.
  const char* const months[] = {"Jan", "feb", "MAR", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The second pass repeats each line, so its dates come from the kept texts rather than being
  // worked out anew.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 4'200; ++i) {
      const std::string day = std::to_string(1 + i % 31);
      // One line in five ends in a four-digit year (1990 to 2029), one in a year of one or two
      // digits, and the rest in a time whose minutes run 10 to 59. For i = 7 the line ends "Aug  8
      // 7:17 f7".
      const std::string last = i % 5 == 0   ? std::to_string(1990 + i % 40)
                               : i % 5 == 1 ? std::to_string(i % 100)
                                            : std::to_string(i % 24) + ":" + std::to_string(10 + i % 50);
      // Two lines in three get an extra blank before the day, giving the same date words with
      // other padding. Days up to 31 in short months give dates that do not exist.
      lines.push_back("-rw-r--r--    1 owner    group    12 " + std::string(months[i % 12]) + " " +
                      (i % 3 ? " " : "") + day + " " + last + " f" + std::to_string(i));
    }
  ExpectSameAsAlone(ftpstUNIX, lines);
}

TEST_F(DatesWithinOneListing, DosDatesAndTimesKeepTheirOwnTexts) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3'000; ++i) {
    // Appended piece by piece: "text" + std::string&& makes GCC 12 warn falsely (-Wrestrict) in Release.
    std::string date = i % 13 < 9 ? "0" : "";
    // Months run 1 to 13, so one date in thirteen has no such month; only months 1 to 9 get a
    // leading zero.
    date += std::to_string(1 + i % 13);
    date += "-";
    date += std::to_string(10 + i % 21);
    // Two-digit and four-digit years alternate for the same day and month.
    date += i % 2 ? "-19" : "-2019";
    std::string time = "0";
    time += std::to_string(i % 10);
    time += ":1";
    time += std::to_string(i % 7);
    time += i % 3 ? "PM" : "AM";
    // For i = 12 this is "13-22-2019  02:15AM" with size "12". Month 13 gives the default date,
    // and the shared state must give it as well.
    lines.push_back(DosLine(date, time, std::to_string(i), "file " + std::to_string(i)));
  }
  ExpectSameAsAlone(ftpstMSFTP, lines);
}

// A VMS entry whose name fills one line and whose sizes and date follow on the next.
class VmsWrappedNames : public testing::ListingFixture {
protected:
  struct Read {
    bool result;
    std::string name, size;
  };
  // Name and size start as "<keep>", so an output the parser does not assign is visible.
  static Read Parse(const std::string& line, TListingParseState& state) {
    Read read{false, "<keep>", "<keep>"};
    std::string date, link, attributes;
    bool isDir = false;
    read.result = ParseListLine(ftpstVmsMultinet, line, read.name, read.size, date, link, attributes, isDir, state);
    return read;
  }
  // The name with its version alone on a line, which the parser holds back instead of reading.
  const std::string wrapped = "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT;1";
  const std::string rest = "                    5  14-APR-2001 12:00:00  [SYSTEM]  (RWED,RWED,RE,)";
};

// The held name is joined with the next line, which is read as one entry: the version is dropped
// from the name, and the held text is cleared once used.
TEST_F(VmsWrappedNames, ANameAloneJoinsTheNextLine) {
  TListingParseState state;
  EXPECT_FALSE(Parse(wrapped, state).result);
  EXPECT_EQ(state.PendingVmsText, wrapped);
  const Read joined = Parse(rest, state);
  EXPECT_TRUE(joined.result);
  EXPECT_EQ(joined.name, "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT");
  EXPECT_EQ(joined.size, "5");
  EXPECT_EQ(state.PendingVmsText, "");
}

// A line without ";" ends the wait: it is refused and the held name is discarded, not carried
// further.
TEST_F(VmsWrappedNames, ALineWithoutSemicolonInBetweenDropsThePendingName) {
  TListingParseState state;
  Parse(wrapped, state);
  EXPECT_FALSE(Parse("Total of 2 files, 3 blocks.", state).result);
  EXPECT_EQ(state.PendingVmsText, "");
}

// A line read through the second state must not consume or disturb the name held in the first.
TEST_F(VmsWrappedNames, TwoListingsReadAtOnceKeepTheirOwnPendingNames) {
  TListingParseState first, second;
  Parse(wrapped, first);
  EXPECT_TRUE(Parse("README.TXT;3 2 14-APR-2001 12:00:00 [SYSTEM] (RWED,RWED,RE,)", second).result);
  EXPECT_EQ(Parse(rest, first).name, "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT");
  EXPECT_EQ(second.PendingVmsText, "");
}

TEST_F(VmsWrappedNames, ALineThatBeginsWithABlankStaysPendingUntilALineWithoutSemicolon) {
  // Such a line waits; the entry after it joins it, and the joined text is dropped.
  TListingParseState state;
  // An indented line holding ";" is held like a wrapped name, not read.
  EXPECT_FALSE(Parse(" X.TXT;1 2 14-APR-2001 12:00:00", state).result);
  // The held text and this line together are not read as an entry, so nothing is returned.
  EXPECT_FALSE(Parse("Y.TXT;1 2 14-APR-2001 12:00:00 ", state).result);
  // A line without ";" clears whatever was held.
  EXPECT_FALSE(Parse("Total of 2 files.", state).result);
  EXPECT_EQ(state.PendingVmsText, "");
}

TEST_F(VmsWrappedNames, PendingTextStaysWithinOneLineHoweverManyIndentedLinesFollow) {
  // A server that chose this reader through its SYST reply and sends indented lines holding ";".
  TListingParseState state;
  // Each such line replaces the held text rather than growing it.
  const std::string indented = " X.TXT;1 2 14-APR-2001 12:00:00 [SYSTEM] (RWED,RWED,RE,)";
  size_t longest = 0;
  for (int k = 0; k < 16'000; ++k) {
    EXPECT_FALSE(Parse(indented, state).result);
    longest = std::max(longest, state.PendingVmsText.size());
  }
  // Held text must never exceed one line, however many such lines arrived.
  EXPECT_LE(longest, indented.size());
  EXPECT_FALSE(Parse(wrapped, state).result);
  // After the long run, an ordinary wrapped name must still join its next line.
  EXPECT_EQ(Parse(rest, state).name, "A_VERY_LONG_FILE_NAME_THAT_WRAPS.TXT");
}

// VMS lines as servers send them: a folder prefix before the name, sizes as used and allocated blocks.
const Row RealVmsRows[] = {
    {"real-vms-folder-with-folder-prefix", ftpstVmsMultinet,
     "[VMSSERV.FILES]ALARM.DIR;1      1/3          5-MAR-1993 18:09", true, "ALARM", "1/3", "1980-01-01", "", Keep,
     Dir::Yes},
    {"real-vms-file-with-folder-prefix", ftpstVmsUcx, "[A.DIR]NAME;1   4  5-MAR-1993 18:09", true, "NAME", "4",
     "1980-01-01", "", Keep, Dir::No},
    {"real-vms-folder", ftpstVmsMultinet, "CORE.DIR;1          1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)", true,
     "CORE", "1", "1980-01-01", "", Keep, Dir::Yes},
    {"real-vms-file", ftpstVmsUcx, "BLOCK.DAT;1        1/4         31-AUG-1990 12:40:04  [JOHN]  (RWED,RWED,RE,)",
     true, "BLOCK.DAT", "1/4", "1980-01-01", "", Keep, Dir::No},
};
INSTANTIATE_TEST_SUITE_P(RealVms, ParseListLineTest, ::testing::ValuesIn(RealVmsRows), LabelOf);

// TextAfter drops the text through the part plus one more character and trims blanks at both ends;
// an empty part cuts one character from the start.
TEST(TextAfter, CutsThroughThePartAndOneCharacterOrItsLength) {
  EXPECT_EQ(TextAfter("16:26  pub", "16:26"), "pub");
  EXPECT_EQ(TextAfter("a=b", "="), "");          // the character after "=" is "b"
  EXPECT_EQ(TextAfter("abcdef", "xyz"), "def");  // not found: the first three characters go
  EXPECT_EQ(TextAfter("  abc  ", ""), "abc");
}

class ListDateReaders : public testing::ListingFixture {};

// A word counts only when a blank follows it, so the last word of "a b c" is not found without a
// trailing blank. A leading blank makes word 0 empty, and a run of blanks separates just once. A
// tab is an ordinary character, and a negative index gives "".
TEST_F(ListDateReaders, WordsNeedABlankAfterThem) {
  struct Case { const char* text; int n; const char* word; };
  const Case cases[] = {{"a b c", 0, "a"},   {"a b c", 2, ""},   {"a b c ", 2, "c"},  {" a b", 0, ""},
                        {" a b", 1, "a"},    {"a   b c", 1, "b"}, {"a\tb c", 0, "a\tb"}, {"", 0, ""},
                        {"a b", -1, ""}};
  for (const auto& c : cases) EXPECT_EQ(GetWord(c.text, c.n), c.word) << "'" << c.text << "' word " << c.n;
}

// The rest of the line after n words keeps its inner blanks and loses trailing ones, stops before
// " -> ", and is empty when the line has fewer words.
TEST_F(ListDateReaders, NameAfterWordsKeepsInnerBlanksAndStopsAtTheLink) {
  struct Case { const char* line; int n; const char* name; };
  const Case cases[] = {{"a b c d e", 2, "d e"},    {"a  b   c    x  y ", 2, "x  y"}, {"a b", 5, ""},
                        {"a b c", 2, "c"},          {"a b c -> d e", 1, "c"},         {" a b c", 1, "b c"}};
  for (const auto& c : cases)
    EXPECT_EQ(GetNameAfterWords(c.line, c.n), c.name) << "'" << c.line << "' after " << c.n;
}

// Targets such as "usr/bin" count as folders; those named like files, with or without an
// extension, do not.
TEST_F(ListDateReaders, LinksToFileLikeTargetsAreFiles) {
  EXPECT_TRUE(LinkIsDirectory("-> usr/bin"));
  for (const char* link : {"-> a.tar.gz", "-> setup.exe", "-> copying", "-> readme", "-> x.diff", "-> b.tar"})
    EXPECT_FALSE(LinkIsDirectory(link)) << link;
  // The link text starts at the first arrow and keeps any later ones; a line without an arrow
  // gives "".
  EXPECT_EQ(GetLinkTarget("a -> b -> c"), "-> b -> c");
  EXPECT_EQ(GetLinkTarget("plain"), "");
}

// Seconds since 1970 become a date, with the time left out at exactly midnight; negative values
// count back from 1970. Above 2147483647, letters, an empty text or a leading blank give the
// default date.
TEST_F(ListDateReaders, UnixTimes) {
  struct Case { const char* seconds; const char* text; };
  const Case cases[] = {{"0", "1970-01-01"},           {"-1", "1969-12-31 23:59:59"},
                        {"2147483647", "2038-01-19 03:14:07"}, {"1765000000", "2025-12-06 05:46:40"},
                        {"2147483648", "1980-01-01"},   {"abc", "1980-01-01"}, {"", "1980-01-01"}, {" 1", "1980-01-01"}};
  for (const auto& c : cases) EXPECT_EQ(UnixTimeToStr(c.seconds), c.text) << c.seconds;
}

// 12 AM becomes hour 0 and 12 PM stays 12. A time without a marker is read as 24-hour, and a lone
// "p" counts as PM. A month 13, hour 25 or Feb 30 gives the default date.
TEST_F(ListDateReaders, DosDates) {
  struct Case { const char* date; const char* time; const char* text; };
  const Case cases[] = {
      {"01-12-98", "10:02AM", "1998-01-12 10:02:00"}, {"03-15-01", "04:30PM", "2001-03-15 16:30:00"},
      {"03-15-01", "12:15AM", "2001-03-15 00:15:00"}, {"03-15-01", "12:15PM", "2001-03-15 12:15:00"},
      {"03-15-05", "23:15", "2005-03-15 23:15:00"},   {"12-24-2019", "08:00p", "2019-12-24 20:00:00"},
      {"13-45-99", "25:00", "1980-01-01"},            {"02-30-01", "10:00", "1980-01-01"},
      {"xx", "yy", "1980-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDosListDate(c.date, c.time), c.text) << c.date << " " << c.time;
}

// Month names must match exactly in case. With the fixture's now of 2019-06-15 10:00, "Jun 17
// 10:00" is exactly two days ahead: 09:59 stays in 2019 and 10:01 goes back to 2018. Hour 24 or a
// non-numeric day gives the default date. A time with letters in it leaves the date alone, without
// a time.
TEST_F(ListDateReaders, UnixListDates) {
  struct Case { const char* text; const char* date; };
  const Case cases[] = {
      {"Jan 5 2001", "2001-01-05"},     {"Feb 5 2001", "2001-02-05"}, {"Mar 5 2001", "2001-03-05"},
      {"Apr 5 2001", "2001-04-05"},     {"May 5 2001", "2001-05-05"}, {"Jun 5 2001", "2001-06-05"},
      {"Jul 5 2001", "2001-07-05"},     {"Aug 5 2001", "2001-08-05"}, {"Sep 5 2001", "2001-09-05"},
      {"Oct 5 2001", "2001-10-05"},     {"Nov 5 2001", "2001-11-05"}, {"Dec 5 2001", "2001-12-05"},
      {"jan 5 2001", "1980-01-01"},     {"Mar 5 1999", "1999-03-05"}, {"Mar 5 99", "1999-03-05"},
      {"Jun 17 09:59", "2019-06-17 09:59:00"},  // less than two days ahead of 2019-06-15 10:00
      {"Jun 17 10:01", "2018-06-17 10:01:00"},  // more than two days ahead: last year's
      {"Mar 3 24:00", "1980-01-01"},    {"Mar x 2001", "1980-01-01"}, {"Mar", "1980-01-01"},
      {"Mar 3 1:2x", "2019-03-03"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUnixListDate(c.text), c.date) << c.text;
}

} // namespace
} // namespace ferrowyn
