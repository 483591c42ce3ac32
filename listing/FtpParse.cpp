#include "listing/FtpParse.h"

#include <algorithm>
#include <array>
#include <climits>

#include "listing/ListingDates.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Longest name, size or link text taken from one fact or cut.
constexpr int MaxCut = 999;

// How the lines of each server kind are read. Kinds not listed read as Unix/DOS lines.
enum class Branch { UnixDos, Chameleon, Vms, Mvs, Vm, VmVps, Os2, Hp3000, As400 };

Branch BranchOf(TMFtpServerType kind) {
  using enum TMFtpServerType;
  switch (kind) {
    case ftpstChameleon: return Branch::Chameleon;
    case ftpstVmsMultinet:
    case ftpstVmsUcx: return Branch::Vms;
    case ftpstMVS: return Branch::Mvs;
    case ftpstVM: return Branch::Vm;
    case ftpstVMVPS: return Branch::VmVps;
    case ftpstOS2: return Branch::Os2;
    case ftpstHP3000: return Branch::Hp3000;
    case ftpstAS400: return Branch::As400;
    default: return Branch::UnixDos;
  }
}

std::string_view WordView(std::string_view text, int n) {
  size_t start = 0;
  for (int k = 0;; ++k) {
    const size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) return {};
    if (k == n) return text.substr(start, blank - start);
    start = text.find_first_not_of(' ', blank);
    if (start == std::string_view::npos) start = text.size();
  }
}

char CharAt(std::string_view text, size_t position) { return position <= text.size() ? text[position - 1] : '\0'; }

int MonthOf(std::string_view text) {
  switch (CharAt(text, 1)) {
    case 'A': return CharAt(text, 2) == 'p' ? 4 : 8;
    case 'D': return 12;
    case 'F': return 2;
    case 'J': return CharAt(text, 2) == 'a' ? 1 : CharAt(text, 3) == 'n' ? 6 : 7;
    case 'M': return CharAt(text, 3) == 'r' ? 3 : 5;
    case 'N': return 11;
    case 'O': return 10;
    case 'S': return 9;
    default: return 0;
  }
}

// Date and time of day, or false when they do not exist (or the windowed year is out of range).
bool TryListDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, TDateTime& value) {
  TDateTime date, time;
  if (!TryEncodeDate(WindowYear(static_cast<uint16_t>(year)), static_cast<uint16_t>(month),
                     static_cast<uint16_t>(day), date) ||
      !TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), 0, 0, time))
    return false;
  value = ComposeDateTime(date, time);
  return true;
}

int32_t IntOr(std::string_view text, int32_t fallback) {
  int32_t value;
  return TryStrToInt(text, value) ? value : fallback;
}

bool ParseUnixDosLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                      std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir) {
  const char first = line.front();
  if (IsDigit(first)) {
    const auto dateWord = WordView(line, 0);
    const auto sizeWord = WordView(line, 2);
    IsDir = sizeWord == "<DIR>";
    Size = IsDir ? "0" : std::string(sizeWord);
    Date = ParseDosListDate(dateWord, WordView(line, 1));
    Attributes = IsDir ? "d" : "-";
    // "01-12-98  10:02AM       <DIR>          My Folder": the name starts in column 40, two columns
    // further on when the server prints four-digit years ("01-12-2019").
    const int shift = dateWord.size() > 8 ? static_cast<int>(dateWord.size()) - 8 : 0;
    Name = Copy(line, 40 + shift, INT_MAX);
    return true;
  }
  if (first == 'd' || first == 'l')
    IsDir = true;
  else if (first == '-' || first == 'f')
    IsDir = false;
  else
    return false;

  Attributes = WordView(line, 0);
  int sizeWord;
  using enum TMFtpServerType;
  if (kind == ftpstNetTerm)
    sizeWord = 2;
  else if (kind == ftpstNetware)
    sizeWord = 3;
  else if (kind == ftpstNetPresenz)
    sizeWord = IsDir ? 2 : 3;
  else {
    const auto word1 = WordView(line, 1);
    if (word1.empty()) return false;
    // "d [RWCEAFMS] admin 512 Jun 10 08:15 PUBLIC" has no link count; "drwxr-xr-x1024 ..." glues the
    // link count to the mode. A longer mode with a marker instead ("-rw-r--r--+", "-rw-r--r--.")
    // is an ordinary ls line.
    const bool linkCountGlued = Attributes.size() > 10 && IsDigit(Attributes[10]);
    sizeWord = word1.front() == '[' || linkCountGlued ? 3 : 4;
  }
  Size = WordView(line, sizeWord);
  Date = GetDateWords(line, sizeWord + 1, false);
  Name = GetNameAfterWords(line, sizeWord + 3);
  return ApplyLinkRule(line, Link, IsDir);
}

} // namespace

std::string GetWord(std::string_view text, int n) { return std::string(WordView(text, n)); }

std::string GetDateWords(std::string_view line, int n, bool twoWords) {
  std::string words(WordView(line, n));
  words += ' ';
  words += WordView(line, n + 1);
  if (!twoWords) {
    words += ' ';
    words += WordView(line, n + 2);
  }
  return ParseUnixListDate(words);
}

std::string GetNameAfterWords(std::string_view line, int n) {
  // The link part is cut off, at most MaxCut characters of it.
  std::string cut;
  std::string_view rest = line;
  if (const size_t arrow = line.find("->"); arrow != std::string_view::npos) {
    if (line.size() - arrow <= MaxCut)
      rest = line.substr(0, arrow);
    else
      rest = cut = std::string(line.substr(0, arrow)) + std::string(line.substr(arrow + MaxCut));
  }
  for (int k = 0; k < n; ++k) {
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return {};
    rest.remove_prefix(blank);
    const size_t next = rest.find_first_not_of(' ');
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
  }
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return Trim(rest);
  return Trim(rest.substr(blank, MaxCut));
}

std::string GetLinkTarget(std::string_view line) {
  const size_t arrow = line.find("->");
  return arrow == std::string_view::npos ? std::string() : std::string(line.substr(arrow));
}

bool LinkIsDirectory(std::string_view text) {
  // ".tar" stands twice in the table servers' links were checked against; once is enough.
  static constexpr std::array<std::string_view, 7> FileMarkers = {".gz", ".exe", ".txt", ".tar",
                                                                   "copying", "readme", ".diff"};
  for (const auto marker : FileMarkers)
    if (text.find(marker) != std::string_view::npos) return false;
  return true;
}

bool ApplyLinkRule(std::string_view line, std::string& Link, bool& IsDir) {
  Link = GetLinkTarget(line);
  if (!Link.empty()) IsDir = LinkIsDirectory(LowerCase(Link));
  return true;
}

bool ParseEplfLine(std::string_view line, std::string& Name, std::string& Size, bool& IsDir, std::string& Link,
                   std::string& Date) {
  std::string_view rest = line.substr(1);
  Size = "0";
  Date = DefaultDateText();
  // "+i8388621.48594,m825718503,r,s280,\tdjb.html": the tab ends the facts, and a name may hold commas.
  std::string_view facts = rest, name;
  const size_t tab = rest.find('\t');
  if (tab != std::string_view::npos) {
    facts = rest.substr(0, tab);
    name = rest.substr(tab + 1);
  }
  for (size_t comma; (comma = facts.find(',')) != std::string_view::npos; facts.remove_prefix(comma + 1)) {
    const auto fact = facts.substr(0, comma);
    if (fact.empty()) continue;
    const auto value = fact.substr(1);
    switch (fact.front()) {
      case '/': IsDir = true; break;
      case 'r': IsDir = false; break;
      case 's': Size = Copy(value, 1, MaxCut); break;
      case 'm': Date = UnixTimeToStr(value); break;
      case 'i': Link = Copy(value, 1, MaxCut); break;
      default: break;
    }
  }
  Name = Trim(tab != std::string_view::npos ? name : facts);
  return !Name.empty();
}

std::string ParseUnixListDate(std::string_view text) {
  const int month = MonthOf(text);
  if (month == 0) return DefaultDateText();
  std::string_view rest = text;
  if (const size_t blank = rest.find(' '); blank != std::string_view::npos) rest.remove_prefix(blank + 1);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
  if (rest.empty()) return DefaultDateText();

  int32_t day;
  if (!TryStrToInt(TrimView(rest.substr(0, 2)), day)) return DefaultDateText();
  rest.remove_prefix(std::min<size_t>(rest.size(), CharAt(rest, 3) == ' ' ? 3 : 2));

  int32_t year, hour = 0, minute = 0;
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    year = CurrentYear();
    // "12:05", and "9:05" from servers that do not pad the hour.
    const auto time = TrimView(rest);
    const size_t at = time.find(':');
    if (!TryStrToInt(time.substr(0, at), hour) || !TryStrToInt(time.substr(at + 1, 2), minute)) hour = minute = 0;
  } else if (!TryStrToInt(TrimView(rest), year)) {
    return DefaultDateText();
  }

  TDateTime value;
  if (!TryListDate(year, month, day, hour, minute, value)) return DefaultDateText();
  // Without a year the entry is from the last twelve months: a date ahead of today belongs to last year.
  if (value > Now() + 2.0 && !TryListDate(year - 1, month, day, hour, minute, value)) return DefaultDateText();
  return DateTimeToStrWindowed(value);
}

std::string ParseDosListDate(std::string_view dateWord, std::string_view timeWord) {
  const int32_t day = IntOr(Copy(dateWord, 4, 2), 1);
  const int32_t month = IntOr(Copy(dateWord, 1, 2), 1);
  const int32_t year = IntOr(Copy(dateWord, 7, 4), 1980);
  int32_t hour = IntOr(Copy(timeWord, 1, 2), 0);
  const int32_t minute = IntOr(Copy(timeWord, 4, 2), 0);
  // "04:30PM" is 16:30 and "12:15AM" is 00:15.
  const char marker = UpCase(CharAt(timeWord, 6));
  if (marker == 'P' && hour >= 1 && hour <= 11) hour += 12;
  if (marker == 'A' && hour == 12) hour = 0;
  TDateTime value;
  if (!TryListDate(year, month, day, hour, minute, value)) return DefaultDateText();
  return DateTimeToStrWindowed(value);
}

std::string UnixTimeToStr(std::string_view seconds) {
  int32_t count;
  if (!TryStrToInt(seconds, count)) return DefaultDateText();
  return DateTimeToStrWindowed(UnixDateDelta + count / 86'400.0);
}

bool ParseListLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                   std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir) {
  TListingParseState alone;
  return ParseListLine(kind, line, Name, Size, Date, Link, Attributes, IsDir, alone);
}

bool ParseListLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                   std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir,
                   TListingParseState& state) {
  if (line.empty()) return false;
  if (line.front() == '+') return ParseEplfLine(line, Name, Size, IsDir, Link, Date);
  switch (BranchOf(kind)) {
    case Branch::UnixDos: return ParseUnixDosLine(kind, line, Name, Size, Date, Link, Attributes, IsDir);
    case Branch::Vms: return ParseVmsLine(line, Name, Size, Date, Link, IsDir, state.PendingVmsText);
    case Branch::Mvs: return ParseMvsLine(line, Name, Size, Date, Link, Attributes, IsDir);
    case Branch::Chameleon: return ParseChameleonLine(line, Name, Size, Date, Link, Attributes, IsDir);
    case Branch::Vm: return ParseVmLine(line, Name, Size, Date, Link, IsDir);
    case Branch::VmVps: return ParseVmVpsLine(line, Name, Size, Date, Link, IsDir);
    case Branch::Os2: return ParseOs2Line(line, Name, Size, Date, Link, Attributes, IsDir);
    case Branch::Hp3000: return ParseHp3000Line(line, Name, Size, Date, Link, Attributes, IsDir);
    case Branch::As400: return ParseAs400Line(line, Name, Size, Link, Attributes, IsDir);
  }
  return false;
}

} // namespace ferrowyn
