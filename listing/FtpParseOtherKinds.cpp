// Listing lines of the server kinds with forms of their own (Chameleon, VMS, MVS, VM, VM/VPS, OS/2, HP3000,
// AS/400):
// fixed columns and words.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "listing/FtpParse.h"
#include "listing/FtpPaths.h"
#include "listing/ListingDates.h"
#include "platform/Clock.h"
#include "platform/DateFormat.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Text as a number from 0 to 65,535, or Fallback.
uint16_t Uint16Or(std::string_view text, uint16_t fallback) {
  int64_t number;
  return TryStrToInt64(text, number) && number >= 0 && number <= UINT16_MAX ? static_cast<uint16_t>(number) : fallback;
}

constexpr const char* FolderMarker = "d---------";
constexpr const char* FileMarker = "----------";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

std::string TextAfter(std::string_view text, std::string_view part) {
  const int length = static_cast<int>(part.size());
  const int at = part.empty() ? 0 : Pos(part, text);
  // Found: the text goes through Part and the one character after it; else its first Length characters.
  const int rest = at > 0 ? at + length + 1 : length + 1;
  return Trim(Copy(text, rest, INT_MAX));
}

bool ParseVmsLine(std::string_view received, std::string& Name, std::string& Size, std::string& Date,
                  std::string& Link, bool& IsDir, std::string& pending) {
  // A header or total between a wrapped name and its rest ends the wait: joined, it would read as an entry.
  // The rest of a wrapped entry is indented.
  if (!pending.empty() && !Contains(received, ";") && !received.empty() && received.front() != ' ') {
    pending.clear();
    return false;
  }
  const bool joined = !pending.empty();
  std::string line = pending + std::string(received);
  pending.clear();
  if (!Contains(line, ";")) return false;
  std::string name = GetWord(line, 0);
  if (name.empty()) {
    // The name stood alone (or the line began with a blank): the rest of the entry is on the next line. A
    // wrapped name continues on one line only, so joined text never waits again.
    if (!joined) pending = std::move(line);
    return false;
  }
  const size_t version = name.find(';');
  name = version == std::string::npos ? std::string() : name.substr(0, version);
  // "[VMSSERV.FILES]ALARM.DIR;1": the folder the entry lies in comes first.
  if (const size_t folder = name.rfind(']'); folder != std::string::npos) name.erase(0, folder + 1);
  const size_t folder = name.find(".DIR");
  IsDir = folder != std::string::npos;
  if (IsDir) name.resize(folder);
  Name = std::move(name);
  Size = GetWord(line, 1);
  Date = GetDateWords(line, 2, true);
  return ApplyLinkRule(line, Link, IsDir);
}

bool ParseChameleonLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date,
                        std::string& Link, std::string& Attributes, bool& IsDir) {
  const std::string trimmed = Trim(line);
  if (trimmed.empty()) return false;
  const auto word = [&](int n) { return Trim(GetWord(trimmed, n)); };
  if (Contains(UpperCase(word(2)), "DIR")) {
    // A folder in DOS form: date and time first, the name from column 40.
    IsDir = true;
    Size.assign(1, '0');
    Date = ParseDosListDate(GetWord(line, 0), GetWord(line, 1));
    Attributes = "d---";
    Name = Copy(line, 40, INT_MAX);
    if (!Name.empty() && Name.back() == '\\') Name.pop_back();
    return true;
  }
  IsDir = Contains(UpperCase(word(1)), "DIR");
  Size = IsDir ? "0" : word(1);
  const TDateTime now = Now();
  const std::string monthWord = word(2);
  const size_t month = monthWord.empty() ? std::string_view::npos : MonthNames.find(monthWord);
  Date = DateTimeToStrWindowed(now);
  if (month != std::string_view::npos) {
    uint16_t year, monthNumber, day;
    DecodeDateWindowed(now, year, monthNumber, day);
    monthNumber = static_cast<uint16_t>(month / 3 + 1);
    day = Uint16Or(word(3), day);
    year = Uint16Or(word(4), year);
    TDateTime time;
    if (!TryStrToTime(word(5), time)) time = now - std::floor(now);
    TDateTime date;
    // Years before 1900 ("98", "1600") are negative date values, which the time of day extends backwards.
    // A date that does not exist, also once its year is windowed (29 February 1600 becomes 3500), stays now.
    std::string text;
    if (TryEncodeDate(year, monthNumber, day, date) && TryDateTimeToStrWindowed(ComposeDateTime(date, time), text))
      Date = std::move(text);
  }
  Name = Trim(GetWord(line, 0));
  Link.clear();
  Attributes = Trim(GetWord(line, 6));
  return true;
}

namespace {

// Data set organisations that stand before the data set's name in the last column.
bool IsDsorg(std::string_view word) {
  for (const char* dsorg : {"PS", "PO", "PO-E", "DA", "IS", "VS", "VSAM", "PSU", "POU", "DAU", "ISU"})
    if (word == dsorg) return true;
  return false;
}

// "12.05": the version and modification level of a member.
bool IsVersionWord(std::string_view word) {
  return word.size() == 5 && word[2] == '.' && IsDigit(word[0]) && IsDigit(word[1]) && IsDigit(word[3]) &&
         IsDigit(word[4]);
}

// The lines of a z/OS server as it sends them, or false for lines of another shape:
//   "CPDLB1 3390   2008/11/11  1    2  FB      80  3120  PO  ISPF.ISPPROF"  (a data set; the name is last)
//   "Migrated                                                HLQ.OLD.DATA" (no volume to show)
//   "Pseudo Directory ETC"                                                 (a qualifier in directory mode)
//   "MEMBER1   01.01 2002/09/12 2002/11/26 09:12    19    19     0 USER1"  (a member of a partitioned set)
bool ReadMvsEntry(std::string_view line, std::string& Name, std::string& Size, std::string& Date, bool& IsDir) {
  const auto words = ListWords(line);
  const size_t count = words.size();
  if (count == 0) return false;
  const auto today = [] { return DateToStrWindowed(Now()); };
  if (count >= 5 && IsVersionWord(words[1])) {
    std::string date;
    if (!ReadNumericListDate(words[3], IsTimeWord(words[4]) ? words[4] : std::string_view(), date)) return false;
    Name = words[0];
    Size = count >= 6 && IsTimeWord(words[4]) ? std::string(words[5]) : "0";
    Date = std::move(date);
    IsDir = false;
    return true;
  }
  if (count == 3 && words[0] == "Pseudo" && words[1] == "Directory") {
    Name = words[2];
    Size.assign(1, '0');
    Date = today();
    IsDir = true;
    return true;
  }
  const bool noVolume = SameText(words[0], "Migrated") || Contains(line, "Not Direct Access Device");
  if (count == 1 || (count >= 2 && (noVolume || IsDsorg(words[count - 2])))) {
    // A member without statistics stands alone on its line.
    Name = words[count - 1];
    const bool dataSet = count >= 3 && !noVolume;
    IsDir = dataSet && (words[count - 2] == "PO" || words[count - 2] == "PO-E");
    // The tracks used: Ext Used Recfm Lrecl BlkSz stand before the Dsorg.
    Size = dataSet && count >= 7 && AllDigits(words[count - 6])
               ? std::string(words[count - 6])
               : "0";
    bool dated = false;
    for (size_t k = 1; dataSet && !dated && k + 2 < count; ++k) dated = ReadNumericListDate(words[k], "", Date);
    if (!dated) Date = today();
    return true;
  }
  return false;
}

} // namespace

bool ParseMvsLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date,
                  std::string& Link, std::string& Attributes, bool& IsDir) {
  const std::string lower = LowerCase(line);
  // Headers: "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname", " Name     VV.MM   Created ..."
  if (Contains(line, "Volume Unit") || Contains(line, "Dsname") || Contains(line, "VV.MM") ||
      lower.rfind("error", 0) == 0)
    return false;
  if (ReadMvsEntry(line, Name, Size, Date, IsDir)) {
    Attributes = IsDir ? FolderMarker : FileMarker;
    return ApplyLinkRule(line, Link, IsDir);
  }
  if (Contains(lower, "migrated")) return false;
  // A partitioned data set is shown as a folder.
  const bool isDir = Contains(line, " PO ");
  const TDateTime now = Now();
  std::string date;
  if (isDir && (line.size() < 15 || line[14] < '0' || line[14] > '9')) {
    date = DateToStrWindowed(now);
  } else {
    uint16_t year, month, day;
    DecodeDateWindowed(now, year, month, day);
    std::string word = Trim(GetWord(line, isDir ? 2 : 3));
    const std::string yearDigits = IntToStrZeroPad(year, 4);
    if (const size_t at = word.find("****"); at != std::string::npos)
      word.replace(at, 4, yearDigits);
    else if (const size_t at2 = word.find("**"); at2 != std::string::npos)
      word.replace(at2, 2, yearDigits.substr(yearDigits.size() - 2));
    // A date that does not exist, also once its year is windowed (29 February 1600 becomes 3500), drops the
    // line with none of the outputs touched.
    TDateTime value;
    if (TryStrToDate(word, value)) {
      if (!TryDateToStrWindowed(value, date)) return false;
    } else if (!TryEncodeDate(Uint16Or(Copy(word, 1, 4), year), Uint16Or(Copy(word, 6, 2), month),
                              Uint16Or(Copy(word, 9, 2), day), value) ||
               !TryDateToStrWindowed(value, date)) {
      return false;
    }
  }
  IsDir = isDir;
  Name = Trim(GetWord(line, 8));
  Size = Trim(GetWord(line, 5));
  Date = std::move(date);
  Attributes = IsDir ? FolderMarker : FileMarker;
  return ApplyLinkRule(line, Link, IsDir);
}

bool ParseVmLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                 bool& IsDir) {
  // "MAINT    DIR        -          -          -  2014-01-31 10:05:21 -": a folder, named by its first word.
  IsDir = GetWord(line, 1) == "DIR";
  Name = IsDir ? GetWord(line, 0) : GetWord(line, 0) + "." + GetWord(line, 1);
  Size = IsDir ? "0" : GetWord(line, 3);
  Date = GetDateWords(line, 6, true);
  return ApplyLinkRule(line, Link, IsDir);
}

bool ParseVmVpsLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                    bool& IsDir) {
  for (const char* skip : {"=", "totals:", " rf trks", "track limit"})
    if (Contains(line, skip)) return false;
  Name = GetWord(line, 0) + "." + GetWord(line, 1);
  Size = GetWord(line, 2);
  Date = ParseUnixListDate(GetWord(line, 7) + " " + GetWord(line, 6));
  IsDir = false;
  return ApplyLinkRule(line, Link, IsDir);
}

bool ParseOs2Line(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                  std::string& Attributes, bool& IsDir) {
  const std::string trimmed = Trim(line);
  if (trimmed.empty()) return false;
  // "345  A  01-11-97  18:40  READ ME.TXT": the name is the text after the time, wherever the line starts.
  const auto words = ListWords(line);
  for (size_t k = 1; k + 2 < words.size(); ++k) {
    if (!IsTimeWord(words[k + 1]) || words[k].find('-') == std::string_view::npos || !IsNumericListDate(words[k]))
      continue;
    Size = words[0];
    Date = std::string(words[k]) + " " + std::string(words[k + 1]);
    IsDir = false;
    for (size_t a = 1; a < k; ++a) IsDir = IsDir || Contains(UpperCase(words[a]), "DIR");
    const size_t end = EndOf(line, words[k + 1]);
    Name = Trim(line.substr(end));
    Attributes = IsDir ? FolderMarker : FileMarker;
    return ApplyLinkRule(line, Link, IsDir);
  }
  Size = Trim(GetWord(trimmed, 0));
  // The listing's own date text: it is shown as the server wrote it.
  Date = Trim(GetWord(trimmed, 2)) + " " + Trim(GetWord(trimmed, 3));
  IsDir = Contains(UpperCase(Trim(GetWord(trimmed, 1))), "DIR");
  Name = Trim(TextAfter(line, Trim(GetWord(line, 4))));
  Attributes = IsDir ? FolderMarker : FileMarker;
  return ApplyLinkRule(line, Link, IsDir);
}

namespace {

// "128W", "1B": a record size in words or bytes.
bool IsRecordSize(std::string_view word) {
  return word.size() >= 2 && (word.back() == 'W' || word.back() == 'B') &&
         std::all_of(word.begin(), word.end() - 1, IsDigit);
}

// The lines of an MPE/iX server as it sends them, or false for lines of another shape. Its name is the last
// column in a POSIX folder and the first in an MPE group, whose last columns are numbers:
//   "          16W  HBD          0   67107839   1       32  1  *  incoming/"
//   "           1B  BA         115 2147483647   1       16  1  *  testfile"
//   "DB000     PRIV    128W  FB           6          6   1       16  1  1"
// The size is the end-of-file word after the record type.
bool ReadMpeEntry(std::string_view line, std::string& Name, std::string& Size, bool& IsDir) {
  const auto words = ListWords(line);
  size_t record = 0;
  while (record < words.size() && !IsRecordSize(words[record])) ++record;
  if (record + 3 >= words.size()) return false;
  const auto type = words[record + 1], last = words.back();
  const bool numbersLast = AllDigits(last);
  if (numbersLast && record == 0) return false;
  std::string name(numbersLast ? words[0] : last);
  IsDir = !numbersLast && (type == "HBD" || name.back() == '/');
  if (IsDir && name.size() > 1 && name.back() == '/') name.pop_back();
  Name = std::move(name);
  Size = IsDir ? "0" : std::string(words[record + 2]);
  return true;
}

} // namespace

bool ParseHp3000Line(std::string_view received, std::string& Name, std::string& Size, std::string& Date,
                     std::string& Link, std::string& Attributes, bool& IsDir) {
  for (const char* skip : {"-LOGICAL RECORD-", "LIMIT R/B", "PATH= "})
    if (Contains(received, skip)) return false;
  if (TrimView(received).empty()) return false;
  if (ReadMpeEntry(received, Name, Size, IsDir)) {
    Date = DateToStrWindowed(Now());
    Attributes = IsDir ? FolderMarker : FileMarker;
    return ApplyLinkRule(received, Link, IsDir);
  }
  std::string line(received);
  IsDir = line.size() < 16 || line[15] != 'F';
  Name = Copy(line, 62, INT_MAX);
  if (IsDir) {
    Size.assign(1, '0');
  } else {
    // Without a first word the size would be counted from the wrong column.
    if (line.compare(0, 3, "   ") == 0) line.replace(1, 2, "xx");
    Size = GetWord(Trim(line), 3);
  }
  Date = DateToStrWindowed(Now());
  Attributes = IsDir ? FolderMarker : FileMarker;
  return ApplyLinkRule(line, Link, IsDir);
}

bool ParseAs400Line(std::string_view line, std::string& Name, std::string& Size, std::string& Link,
                    std::string& Attributes, bool& IsDir) {
  if (Contains(line, "AS400") || Contains(line, "-----")) return false;
  // "QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/": owner, size, date, time, object type
  // (column 41 unless the columns overflow) and the name; a member line has no size, date or time.
  const auto words = ListWords(line);
  size_t type = 0;
  while (type + 1 < words.size() && words[type].front() != '*') ++type;
  const bool typed = type + 1 < words.size();
  const std::string typeWord = typed ? std::string(words[type]) : Copy(line, 41, 4);
  IsDir = typeWord == "*FLR" || (typed && (typeWord == "*DIR" || typeWord == "*LIB"));
  Attributes = IsDir ? FolderMarker : FileMarker;
  // 64-bit: a member of 2 GiB or more keeps its size.
  int64_t size = 0;
  if (!TryStrToInt64(Trim(Copy(line, 1, 21)), size) && !(typed && type >= 2 && TryStrToInt64(words[1], size)))
    size = 0;
  Size = std::to_string(size);
  if (typed) {
    Name = Trim(line.substr(EndOf(line, words[type])));
    if (IsDir && !Name.empty() && Name.back() == '/') Name.pop_back();
  } else {
    Name = Trim(Copy(line, 51, INT_MAX));
    if (IsDir && !Name.empty()) Name.pop_back();
  }
  return ApplyLinkRule(line, Link, IsDir);
}

} // namespace ferrowyn
