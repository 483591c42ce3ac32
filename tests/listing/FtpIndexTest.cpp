// Index files of every layout fill the Description column by name; what they do not name stays empty.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing/FtpIndex.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using Descriptions = std::vector<std::string>;

const std::string kFixtures = FERROWYN_INDEX_FIXTURES;

// Two folders and six files; "Both.dat" / "both.dat" is a folder and a file at once.
class FtpIndex : public ::testing::Test {
protected:
  FtpIndex() {
    for (const char* name : {"pub", "Both.dat"}) folders.Add(name, "d---------", "", "0", "", "");
    for (const char* name : {"README.TXT", "setup.exe", "both.dat", "my notes.txt", "NODOT", "other.zip"})
      files.Add(name, "----------", "", "1", "", "stale");
  }

  static Descriptions Of(const TMFtpFileInfoList& table) {
    Descriptions result;
    for (int row = 0; row < table.Count(); ++row) result.push_back(table.GetItem(row).Description);
    return result;
  }

  // Parses an index file with the given bytes.
  bool ParseText(const std::string& bytes) {
    const std::string path = folder.PathOf("index.txt");
    testsupport::WriteFileBytes(path, bytes);
    return ParseIndexFile(path, folders, files);
  }

  std::string DescriptionOf(const std::string& fileName) const {
    return files.GetItem(files.IndexOfName(fileName)).Description;
  }

  testsupport::TempFolder folder;
  TMFtpFileInfoList folders, files;
};

struct LayoutCase {
  const char* fixture;
  Descriptions folders;  // pub, Both.dat
  Descriptions files;    // README.TXT, setup.exe, both.dat, my notes.txt, NODOT, other.zip
};

TEST_F(FtpIndex, EachLayoutDescribesTheRowsItNames) {
  const std::string setup = "Installer for the tools", readme = "Read this first", shared = "Shared data";
  const LayoutCase cases[] = {
      // The quoted name holds a blank; "pub" alone has no description and is skipped.
      {"plain.txt", {"", shared}, {readme, setup, shared, "Notes, kept by hand", "", ""}},
      // A trailing "/" sends a description to the folder of that name only.
      {"keeper.txt", {"Public folder", "The folder of that name only"}, {readme, setup, "", "", "", ""}},
      {"dated.txt", {"", shared}, {readme, setup, shared, "", "", ""}},
      // "NODOT" with blank extension columns is "NODOT.", which names no row.
      {"columns.txt", {"", shared}, {readme, setup, shared, "", "", ""}},
      // The pair after the line of stars is not read.
      {"winsite.txt", {"", shared}, {readme, setup, shared, "", "", ""}},
  };
  for (const LayoutCase& layout : cases) {
    SCOPED_TRACE(layout.fixture);
    folders.ClearColumn(colDescription);
    for (int row = 0; row < files.Count(); ++row) files.SetColumn(row, colDescription, "stale");
    EXPECT_TRUE(ParseIndexFile(kFixtures + "/" + layout.fixture, folders, files));
    EXPECT_EQ(Of(folders), layout.folders);
    EXPECT_EQ(Of(files), layout.files);
  }
}

TEST_F(FtpIndex, AFileThatCannotBeReadClearsEveryDescription) {
  folders.SetColumn(0, colDescription, "old");
  EXPECT_FALSE(ParseIndexFile(folder.PathOf("missing.txt"), folders, files));
  EXPECT_EQ(Of(folders), Descriptions(2, ""));
  EXPECT_EQ(Of(files), Descriptions(6, ""));
  EXPECT_FALSE(ParseIndexFile(folder.Path(), folders, files));  // a folder is no index file
  EXPECT_FALSE(ParseIndexFile("", folders, files));
}

TEST_F(FtpIndex, ShortFilesAndUnknownHeadersAreReadAsPlainLists) {
  EXPECT_TRUE(ParseText(""));
  EXPECT_EQ(Of(files), Descriptions(6, ""));
  EXPECT_TRUE(ParseText("setup.exe One line, no line end"));
  EXPECT_EQ(DescriptionOf("setup.exe"), "One line, no line end");
  EXPECT_TRUE(ParseText("Some header\nreadme.txt Two lines that match no layout\n"));
  EXPECT_EQ(DescriptionOf("README.TXT"), "Two lines that match no layout");
  // Header texts are compared exactly: one blank less before "See" is no dated list.
  EXPECT_TRUE(ParseText("x\nSome files may have been added or deleted since that date. See\nsetup.exe plain\n"));
  EXPECT_EQ(DescriptionOf("setup.exe"), "plain");
}

TEST_F(FtpIndex, PlainLinesWithOddSeparators) {
  EXPECT_TRUE(ParseText("both.dat\tTab only\n"           // a tab is no separator: the name is "both.dat\tTab"
                        "\"my notes.txt Unclosed mark\n"  // no closing mark: skipped
                        "other.zip   \n"                  // a name alone: skipped
                        "setup.exe  \"Quoted\" later\n")); // only a leading mark quotes the name
  EXPECT_EQ(Of(files), (Descriptions{"", "\"Quoted\" later", "", "", "", ""}));
  EXPECT_EQ(Of(folders), (Descriptions{"", ""}));
}

TEST_F(FtpIndex, LongDescriptionsAreCutExceptWholeWinSiteLines) {
  const std::string text(1200, 'd');
  const std::string cut(999, 'd');
  const std::string keeperHead = "do not edit by hand! (keeper)\n" + std::string(78, '-') + "\n";
  const std::string datedHead = "x\nSome files may have been added or deleted since that date.  See\n" +
                                std::string(7, '\n');
  const std::string columnsHead = "x\n\nFile     Ext     Size   Date     Time   Description\n\n";
  std::string winSiteHead = "x\n** WinSite (tm):  The Planet's Largest Software Archive for Windows\n";
  winSiteHead += std::string(20, '\n');
  const struct {
    std::string file;
    std::string expected;
  } cases[] = {
      {"setup.exe " + text + "\n", cut},
      {keeperHead + "setup.exe " + text + "\n", cut},
      {datedHead + "setup.exe" + std::string(24, ' ') + text + "\n", cut},
      {columnsHead + "SETUP    EXE" + std::string(28, ' ') + text + "\n", cut},
      {winSiteHead + "setup.exe\n" + text + "\n", text},
  };
  for (const auto& layout : cases) {
    SCOPED_TRACE(layout.file.substr(0, 40));
    EXPECT_TRUE(ParseText(layout.file));
    EXPECT_EQ(DescriptionOf("setup.exe"), layout.expected);
  }
}

TEST_F(FtpIndex, KeeperWithoutItsRuleAndWinSiteWithAnOddLastLine) {
  EXPECT_TRUE(ParseText("do not edit by hand! keeper\nsetup.exe not after a rule\n"));
  EXPECT_EQ(Of(files), Descriptions(6, ""));
  // A keeper header needs the exact letter case of "do not edit by hand!".
  EXPECT_TRUE(ParseText("Do not edit by hand! keeper\nsetup.exe plain after all\n"));
  EXPECT_EQ(DescriptionOf("setup.exe"), "plain after all");

  std::string winSite = "x\n** WinSite (tm):  The Planet's Largest Software Archive for Windows\n";
  winSite += std::string(20, '\n') + "setup.exe\nInstaller\nREADME.TXT\n";
  EXPECT_TRUE(ParseText(winSite));
  EXPECT_EQ(DescriptionOf("setup.exe"), "Installer");
  EXPECT_EQ(DescriptionOf("README.TXT"), "");  // its partner line is missing
}

TEST_F(FtpIndex, MixedLineEndsAndNulBytes) {
  // CR, LF and CR LF each end one line, so the header still sits on line 3 and the entry on line 5.
  EXPECT_TRUE(ParseText("Index\r\n\rFile     Ext     Size   Date     Time   Description\n----\r\n"
                        "SETUP    EXE" + std::string(28, ' ') + "Installer\r"));
  EXPECT_EQ(DescriptionOf("setup.exe"), "Installer");
  // A NUL byte is an ordinary byte of its line and ends nothing.
  EXPECT_TRUE(ParseText(std::string("setup.exe In\0stall\nREADME.TXT after it\n", 38)));
  EXPECT_EQ(DescriptionOf("setup.exe"), std::string("In\0stall", 8));
  EXPECT_EQ(DescriptionOf("README.TXT"), "after it");
}

} // namespace
} // namespace ferrowyn
