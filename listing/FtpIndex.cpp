#include "listing/FtpIndex.h"

#include <string_view>
#include <vector>

#include "platform/LocalFile.h"
#include "platform/Text.h"

namespace ferrowyn {
namespace {

using TIndexLines = std::vector<std::string>;

// A description cut from a line takes at most this many characters before it is trimmed.
constexpr int kDescriptionLimit = 999;

const std::string kDashRule(78, '-');
const std::string kStarRule(78, '*');

// Line Number (from 1), or "" past the end.
std::string_view Line(const TIndexLines& lines, size_t number) {
  return number >= 1 && number <= lines.size() ? std::string_view(lines[number - 1]) : std::string_view();
}

std::string DescriptionFrom(std::string_view line, int position) {
  return Trim(Copy(line, position, kDescriptionLimit));
}

void SetIn(TMFtpFileInfoList& table, const std::string& name, const std::string& description) {
  const int row = table.IndexOfName(name);
  if (row >= 0) table.SetColumn(row, colDescription, description);
}

void SetDescription(const std::string& name, const std::string& description, TMFtpFileInfoList& folders,
                    TMFtpFileInfoList& files) {
  SetIn(folders, name, description);
  SetIn(files, name, description);
}

// Any text file: one entry per line, the name first ("quoted" when it holds blanks), then its description.
void ParseIndexPlain(const TIndexLines& lines, TMFtpFileInfoList& folders, TMFtpFileInfoList& files) {
  for (const std::string& raw : lines) {
    std::string line = Trim(raw);
    if (line.empty()) continue;
    char separator = ' ';
    if (line.front() == '"') {
      line.front() = ' ';
      separator = '"';
    }
    const int at = Pos(std::string_view(&separator, 1), line);
    if (at == 0) continue;
    SetDescription(Trim(Copy(line, 1, at - 1)), DescriptionFrom(line, at + 1), folders, files);
  }
}

// "File     Ext     Size   Date     Time   Description": fixed columns from line 5, an 8.3 name.
void ParseIndexColumns(const TIndexLines& lines, TMFtpFileInfoList& folders, TMFtpFileInfoList& files) {
  for (size_t number = 5; number <= lines.size(); ++number) {
    const std::string_view line = Line(lines, number);
    SetDescription(Trim(Copy(line, 1, 8)) + "." + Trim(Copy(line, 10, 3)), DescriptionFrom(line, 41), folders,
                   files);
  }
}

// A generated list: after a rule of 78 dashes, "name description" lines; a name ending in "/" is a folder.
void ParseIndexKeeper(const TIndexLines& lines, TMFtpFileInfoList& folders, TMFtpFileInfoList& files) {
  size_t number = 2;
  while (number <= lines.size() && Line(lines, number) != kDashRule) ++number;
  for (++number; number <= lines.size(); ++number) {
    const std::string line = Trim(Line(lines, number));
    const int blank = Pos(" ", line);
    if (blank == 0) continue;  // also the empty line
    std::string name = Trim(Copy(line, 1, blank - 1));
    const std::string description = DescriptionFrom(line, blank + 1);
    if (!name.empty() && name.back() == '/') {
      name.pop_back();
      SetIn(folders, name, description);
    } else {
      SetIn(files, name, description);
    }
  }
}

// A list stamped with its date: entries from line 10, the name in columns 1 to 13.
void ParseIndexDated(const TIndexLines& lines, TMFtpFileInfoList& folders, TMFtpFileInfoList& files) {
  for (size_t number = 10; number <= lines.size(); ++number) {
    const std::string_view line = Line(lines, number);
    SetDescription(Trim(Copy(line, 1, 13)), DescriptionFrom(line, 34), folders, files);
  }
}

// Pairs of lines from line 23 (the name in columns 1 to 13, then the description as a whole line), up to a
// rule of 78 stars.
void ParseIndexWinSite(const TIndexLines& lines, TMFtpFileInfoList& folders, TMFtpFileInfoList& files) {
  for (size_t number = 23; number < lines.size() && Line(lines, number) != kStarRule; number += 2)
    SetDescription(Trim(Copy(Line(lines, number), 1, 13)), Trim(Line(lines, number + 1)), folders, files);
}

using TIndexParser = void (*)(const TIndexLines&, TMFtpFileInfoList&, TMFtpFileInfoList&);

bool IsKeeperList(const TIndexLines& lines) {
  const std::string_view first = Line(lines, 1);
  return Pos("do not edit by hand!", first) > 0 && Pos("keeper", LowerCase(first)) > 0;
}
bool IsDatedList(const TIndexLines& lines) {
  return Line(lines, 2) == "Some files may have been added or deleted since that date.  See";
}
bool IsWinSiteList(const TIndexLines& lines) {
  return Line(lines, 2) == "** WinSite (tm):  The Planet's Largest Software Archive for Windows";
}
bool IsColumnList(const TIndexLines& lines) {
  return Line(lines, 3) == "File     Ext     Size   Date     Time   Description";
}

// The layouts in the order they are tested; a file of fewer than 2 lines, or one no test names, is plain.
struct TIndexLayout {
  bool (*recognises)(const TIndexLines&);
  TIndexParser parse;
};
constexpr TIndexLayout kLayouts[] = {
    {IsKeeperList, ParseIndexKeeper},
    {IsDatedList, ParseIndexDated},
    {IsWinSiteList, ParseIndexWinSite},
    {IsColumnList, ParseIndexColumns},
};

TIndexParser ChooseParser(const TIndexLines& lines) {
  if (lines.size() >= 2)
    for (const TIndexLayout& layout : kLayouts)
      if (layout.recognises(lines)) return layout.parse;
  return ParseIndexPlain;
}

} // namespace

bool ParseIndexFile(const std::string& fileName, TMFtpFileInfoList& folders, TMFtpFileInfoList& files) {
  folders.ClearColumn(colDescription);
  files.ClearColumn(colDescription);
  try {
    TLocalFile file;
    std::string data;
    if (!file.OpenForReading(fileName) || !file.ReadToEnd(data)) return false;
    file.Close();
    const TIndexLines lines = SplitLines(data);
    ChooseParser(lines)(lines, folders, files);
    return true;
  } catch (...) {
    return false;  // the descriptions set so far stay
  }
}

} // namespace ferrowyn
