// LIST output of real servers on loopback, read by the Unix listing parser.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>

#include "listing/FtpParse.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/PlainFtpClient.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::FtpPeer;
using testsupport::TempFolder;

// What the row of one entry of the served tree must read.
struct ExpectedEntry {
  std::string Name;
  std::string Size; // regular files only; empty means not checked
  bool IsDir = false;
  std::string Link;
};

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string SizeOnDisk(const std::string& path) {
  struct stat info {};
  Check(::lstat(path.c_str(), &info) == 0, "lstat " + path);
  return std::to_string(info.st_size);
}

void SetModified(const std::string& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  Check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + path);
}

// A tree with what Unix listings make hard: inner spaces, symlinks to a file and to a folder, a size past
// 32 bits, a date of an earlier year (shown with the year) and a recent one (shown with the time).
class ServedTree {
public:
  ServedTree() {
    AddFile("notes file.txt", "some notes");
    AddFile("x.txt", "x\n");
    Check(::mkdir(folder_.PathOf("sub").c_str(), 0755) == 0, "mkdir sub");
    testsupport::WriteFileBytes(folder_.PathOf("sub/inside.txt"), "inside");
    entries_.push_back({"sub", "", true, ""});
    Check(::symlink("sub", folder_.PathOf("tosub").c_str()) == 0, "symlink tosub");
    entries_.push_back({"tosub", "", true, "-> sub"});
    Check(::symlink("x.txt", folder_.PathOf("tofile").c_str()) == 0, "symlink tofile");
    entries_.push_back({"tofile", "", false, "-> x.txt"});

    const int fd = ::open(folder_.PathOf("big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    Check(fd >= 0, "create big.bin");
    const bool sized = ::ftruncate(fd, int64_t{5} << 30) == 0; // sparse: takes no disk
    ::close(fd);
    Check(sized, "ftruncate big.bin");
    entries_.push_back({"big.bin", "5368709120", false, ""});

    AddFile("old.txt", "old");
    std::tm old{};
    old.tm_year = 2015 - 1900;
    old.tm_mon = 2;
    old.tm_mday = 4;
    old.tm_hour = 12;
    old.tm_isdst = -1;
    SetModified(folder_.PathOf("old.txt"), std::mktime(&old));
    AddFile("recent.txt", "recent");
    SetModified(folder_.PathOf("recent.txt"), std::time(nullptr) - 24 * 60 * 60);
  }

  // The folder the servers serve.
  const std::string& Root() const { return folder_.Path(); }
  // Every entry of the root folder.
  const std::vector<ExpectedEntry>& Entries() const { return entries_; }

private:
  void AddFile(const std::string& name, const std::string& bytes) {
    testsupport::WriteFileBytes(folder_.PathOf(name), bytes);
    entries_.push_back({name, SizeOnDisk(folder_.PathOf(name)), false, ""});
  }

  TempFolder folder_;
  std::vector<ExpectedEntry> entries_;
};

// One listing line as the parser read it.
struct ParsedRow {
  bool Accepted = false;
  std::string Name, Size, Date, Link, Attributes;
  bool IsDir = false;
};

ParsedRow ParseUnixLine(const std::string& line) {
  ParsedRow row;
  row.Accepted = ParseListLine(TMFtpServerType::ftpstUNIX, line, row.Name, row.Size, row.Date, row.Link,
                               row.Attributes, row.IsDir);
  return row;
}

std::string Describe(const std::string& line, const ParsedRow& row) {
  return "raw line \"" + line + "\" read as Name=\"" + row.Name + "\" Size=\"" + row.Size + "\" Date=\"" +
         row.Date + "\" Link=\"" + row.Link + "\" Attributes=\"" + row.Attributes +
         "\" IsDir=" + (row.IsDir ? "true" : "false");
}

// Every expected entry exactly once with its fields; a rejected line may only be a "total N" header.
void CheckListing(const std::vector<std::string>& lines, const std::vector<ExpectedEntry>& expected) {
  std::string allLines;
  for (const auto& line : lines) allLines += line + "\n";
  SCOPED_TRACE("the listing:\n" + allLines);

  std::map<std::string, int> seen;
  for (const auto& line : lines) {
    const auto row = ParseUnixLine(line);
    if (!row.Accepted) {
      EXPECT_EQ(line.rfind("total ", 0), 0u) << "rejected a line that is not a header: \"" << line << "\"";
      continue;
    }
    SCOPED_TRACE(Describe(line, row));
    const ExpectedEntry* entry = nullptr;
    for (const auto& e : expected)
      if (e.Name == row.Name) entry = &e;
    if (entry == nullptr) {
      ADD_FAILURE() << "a row names no entry of the tree";
      continue;
    }
    ++seen[entry->Name];
    if (!entry->Size.empty()) {
      EXPECT_EQ(row.Size, entry->Size);
    }
    EXPECT_EQ(row.IsDir, entry->IsDir);
    EXPECT_EQ(row.Link, entry->Link);
    EXPECT_FALSE(row.Date.empty());
  }
  for (const auto& e : expected) EXPECT_EQ(seen[e.Name], 1) << "rows for \"" << e.Name << "\"";
}

class RealServerListing : public ::testing::Test {
protected:
  // Anonymous login, LIST of the root, and the check of every line.
  void ListAndCheck(FtpPeer& server) {
    SCOPED_TRACE(server.Name() + " on port " + std::to_string(server.Port()));
    testsupport::PlainFtpClient client;
    client.Connect(server.Port());
    client.Login();
    client.TypeAscii();
    const auto lines = client.ListLines();
    client.Quit();
    CheckListing(lines, tree_.Entries());
  }

  ServedTree tree_;
};

// vsftpd lists symlinks unfollowed: "lrwxrwxrwx    1 0        0               3 Dec 16 12:25 tosub -> sub".
TEST_F(RealServerListing, VsftpdRowsReadAsUnixEntries) {
  testsupport::VsftpdServer server(tree_.Root());
  ListAndCheck(server);
}

// pyftpdlib too: "lrwxrwxrwx   1 root     root            3 Dec 16 12:25 tosub -> sub".
TEST_F(RealServerListing, PyftpdlibRowsReadAsUnixEntries) {
  testsupport::PyftpdlibServer server(tree_.Root());
  ListAndCheck(server);
}

} // namespace
} // namespace ferrowyn
