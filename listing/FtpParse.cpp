#include "listing/FtpParse.h"

#include <algorithm>
#include <array>
#include <climits>
#include <bit>
#include <cstring>

#include "listing/ListingDates.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace ferrowyn {

bool AllDigits(std::string_view word) { return !word.empty() && std::all_of(word.begin(), word.end(), IsDigit); }

size_t EndOf(std::string_view line, std::string_view word) {
  return static_cast<size_t>(word.data() - line.data()) + word.size();
}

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

// Words N to N+Count-1 of Text in one pass, as GetWord counts them. Listing words are short: a plain
// loop beats a library search call per word.
void WordViews(std::string_view text, int n, std::string_view* words, int count) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (int k = 0; k < n + count; ++k) {
    const char* blank = at;
    while (blank != end && *blank != ' ') ++blank;
    if (blank == end) {
      for (int rest = std::max(k, n); rest < n + count; ++rest) words[rest - n] = {};
      return;
    }
    if (k >= n) words[k - n] = {at, static_cast<size_t>(blank - at)};
    at = blank;
    while (at != end && *at == ' ') ++at;
  }
}

// Where the first "->" of Text starts, npos without one. Mode words are full of '-', so the search goes
// by the rare '>'.
size_t FindArrow(std::string_view text) {
  for (size_t at = text.find('>', 1); at != std::string_view::npos; at = text.find('>', at + 1))
    if (text[at - 1] == '-') return at - 1;
  return std::string_view::npos;
}

std::string_view WordView(std::string_view text, int n) {
  std::string_view word;
  if (n >= 0) WordViews(text, n, &word, 1);
  return word;
}

// From the first "->" to the end of Line; empty without one.
std::string_view LinkTargetView(std::string_view line) {
  const size_t arrow = FindArrow(line);
  return arrow == std::string_view::npos ? std::string_view() : line.substr(arrow);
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

// Date text of a listing date; a date ahead of today by more than two days is last year's (a listing
// without a year shows the last twelve months).
std::string ListDateText(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
  TDateTime value;
  if (!TryListDate(year, month, day, hour, minute, value)) return DefaultDateText();
  if (value > Now() + 2.0 && !TryListDate(year - 1, month, day, hour, minute, value)) return DefaultDateText();
  return DateTimeToStrWindowed(value);
}

// Hour and minute of a time word: "12:05", "9:05" from servers that do not pad the hour, "17:12:00" (the
// seconds left out); both zero when either does not read.
void ReadTimeWord(std::string_view word, int32_t& hour, int32_t& minute) {
  const size_t colon = word.find(':');
  if (!TryStrToInt(word.substr(0, colon), hour) || !TryStrToInt(word.substr(colon + 1, 2), minute)) hour = minute = 0;
}

// "3", "03", or "3." as servers that print the day first write it.
bool IsDayWord(std::string_view word) {
  if (!word.empty() && word.back() == '.') word.remove_suffix(1);
  return word.size() <= 2 && AllDigits(word);
}

bool IsYearWord(std::string_view word) { return word.size() == 4 && AllDigits(word); }

// "Mar  3 12:05" or "Dec 20  2018" where the fixed word positions of a Unix line expect it, its month
// written as the list-date reader reads it.
bool IsUnixDate(std::string_view month, std::string_view day, std::string_view timeOrYear) {
  if (const int named = MonthOfName(month); named == 0 || MonthOf(month) != named) return false;
  return day.size() <= 2 && AllDigits(day) && (IsTimeWord(timeOrYear) || IsYearWord(timeOrYear));
}

// Date text of "Mar  3 12:05" or "Dec 20  2018" given as its three words.
std::string UnixDateOfWords(std::string_view month, std::string_view day, std::string_view timeOrYear) {
  std::string text(month);
  text += ' ';
  text += day;
  text += ' ';
  text += timeOrYear;
  return ParseUnixListDate(text);
}

// The line's text from word First to word Last; empty when either is missing.
std::string_view Span(std::string_view first, std::string_view last) {
  if (first.empty() || last.empty()) return {};
  return {first.data(), static_cast<size_t>(last.data() + last.size() - first.data())};
}

// Date := the text Compute gives for the date words (as the line has them), taken from the listing's date
// texts when there are.
template <typename Compute>
void SetDate(std::string& Date, std::string_view words, TListingDateTexts* dates, Compute compute) {
  if (!dates || words.empty()) {
    Date = compute();
    return;
  }
  if (const std::string* known = dates->Find(words)) {
    Date = *known;
    return;
  }
  Date = compute();
  dates->Keep(words, Date);
}

// The size before a date: the word itself, or the digits at the end of a group name it overflowed into
// ("ftpgroup123456789 Jan  1  2005").
bool SizeBefore(std::string_view word, std::string& size) {
  size_t start = word.size();
  while (start > 0 && IsDigit(word[start - 1])) --start;
  if (start == word.size()) return false;
  size = word.substr(start);
  return true;
}

// Date text of a Unix date whose words have its shape: Month 1 to 12, a day word ("3", "03", "3."), a time
// or year word.
std::string UnixDateText(int month, std::string_view day, std::string_view timeOrYear) {
  if (day.back() == '.') day.remove_suffix(1);
  int32_t dayNumber = 0, year = 0, hour = 0, minute = 0;
  if (!TryStrToInt(day, dayNumber)) return DefaultDateText();
  if (timeOrYear.find(':') != std::string_view::npos) {
    year = CurrentYear();
    ReadTimeWord(timeOrYear, hour, minute);
  } else if (!TryStrToInt(timeOrYear, year)) {
    return DefaultDateText();
  }
  return ListDateText(year, month, dayNumber, hour, minute);
}

// Size, date and the start of the name of a Unix line found from the date's own shape, for lines whose
// fixed word positions miss it: no group column ("-rw-r--r-- 1 owner 1234 Mar  3 12:05 a"), blanks in a
// group ("Domain Users"), numeric dates ("2005-06-07 21:22"), the day first ("3 Mar 12:05").
bool FindUnixDate(std::string_view line, std::string& size, std::string& date, size_t& nameStart) {
  const auto words = ListWords(line);
  for (size_t k = 2; k + 1 < words.size(); ++k) {
    const auto word = words[k], next = words[k + 1];
    const auto third = k + 2 < words.size() ? words[k + 2] : std::string_view();
    const bool timeOrYear = IsTimeWord(third) || IsYearWord(third);
    size_t used = 0;
    std::string text;
    if (const int month = MonthOfName(word); month != 0 && IsDayWord(next) && timeOrYear) {
      text = UnixDateText(month, next, third);
      used = 3;
    } else if (const int month2 = MonthOfName(next); month2 != 0 && IsDayWord(word) && timeOrYear) {
      text = UnixDateText(month2, word, third);
      used = 3;
    } else if (IsTimeWord(next) && ReadNumericListDate(word, next, text)) {
      used = 2;
    } else if (ReadNumericListDate(word, "", text)) {
      used = 1;
    } else {
      continue;
    }
    const size_t last = k + used - 1;
    if (last + 1 >= words.size()) return false;
    if (!SizeBefore(words[k - 1], size)) continue;
    date = std::move(text);
    nameStart = EndOf(line, words[last]) + 1;
    return true;
  }
  return false;
}

// The name from Start on, up to the link part. An ls line puts one blank after the time or year, so further
// blanks begin the name (" notes.txt"); Netware's short modes come with padded columns instead.
std::string_view NameFrom(std::string_view line, size_t start, bool lsColumns) {
  std::string_view rest = line.substr(std::min(start, line.size()));
  rest = rest.substr(0, FindArrow(rest)).substr(0, MaxCut);
  return lsColumns ? TrimRightView(rest) : TrimView(rest);
}

int32_t IntOr(std::string_view text, int32_t fallback) {
  int32_t value;
  return TryStrToInt(text, value) ? value : fallback;
}

bool ParseDosLine(std::string_view line, std::string& Name, std::string& Size, std::string& Date, std::string& Link,
                  std::string& Attributes, bool& IsDir, TListingDateTexts* dates) {
  // Date, time, size; or date, time, marker, size.
  std::string_view words[4];
  WordViews(line, 0, words, 4);
  const auto dateWord = words[0];
  std::string time(words[1]);
  // "01/12/2019  10:02 PM    <DIR>          Folder": the marker stands apart from the time.
  const bool markerApart = words[2] == "AM" || words[2] == "PM";
  if (markerApart) time += words[2];
  const auto sizeWord = words[markerApart ? 3 : 2];
  // "<JUNCTION>" and "<SYMLINKD>" are links to folders, "<SYMLINK>" one to a file.
  const bool folderLink = sizeWord == "<JUNCTION>" || sizeWord == "<SYMLINKD>";
  const bool link = folderLink || sizeWord == "<SYMLINK>";
  IsDir = sizeWord == "<DIR>" || folderLink;
  Size = IsDir || link ? "0" : std::string(sizeWord);
  // "1,024": a size with thousands separators.
  if (Size.find(',') != std::string::npos && Size.front() != ',' &&
      std::all_of(Size.begin(), Size.end(), [](char c) { return IsDigit(c) || c == ','; }))
    std::erase(Size, ',');
  SetDate(Date, Span(dateWord, words[markerApart ? 2 : 1]), dates, [&] { return ParseDosListDate(dateWord, time); });
  Attributes.assign(1, IsDir ? 'd' : '-');
  // "01-12-98  10:02AM       <DIR>          My Folder": the name starts in column 40, two columns
  // further on when the server prints four-digit years ("01-12-2019"); blanks up to there belong to the
  // name. Other layouts start it after the size word and its blanks.
  const size_t shift = dateWord.size() > 8 ? dateWord.size() - 8 : 0;
  const size_t column40 = 39 + shift;
  Name.clear();
  if (!sizeWord.empty()) {
    const size_t sizeEnd = EndOf(line, sizeWord);
    const size_t nameStart = std::min(line.find_first_not_of(' ', sizeEnd), line.size());
    Name = line.substr(sizeEnd <= column40 && nameStart >= column40 && line.size() > column40 ? column40 : nameStart);
  }
  if (!link) return true;
  // "Documents and Settings [C:\Users]": the target in brackets after the name.
  if (const size_t open = Name.rfind(" ["); open != std::string::npos && Name.back() == ']') {
    Link = "-> " + Name.substr(open + 2, Name.size() - open - 3);
    Name.resize(open);
  } else {
    Link.clear();
  }
  return true;
}

bool ParseUnixDosLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                      std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir,
                      TListingDateTexts* dates) {
  const char first = line.front();
  if (IsDigit(first)) return ParseDosLine(line, Name, Size, Date, Link, Attributes, IsDir, dates);
  if (first == 'd' || first == 'l')
    IsDir = true;
  else if (first == '-' || first == 'f')
    IsDir = false;
  else
    return false;

  // Words 0 and 1, and the size word and the three date words wherever the size word is (2 to 4).
  std::string_view leading[8];
  WordViews(line, 0, leading, 8);
  Attributes = leading[0];
  int sizeWord;
  using enum TMFtpServerType;
  if (kind == ftpstNetTerm)
    sizeWord = 2;
  else if (kind == ftpstNetware)
    sizeWord = 3;
  else if (kind == ftpstNetPresenz)
    sizeWord = IsDir ? 2 : 3;
  else {
    const auto word1 = leading[1];
    if (word1.empty()) return false;
    // "d [RWCEAFMS] admin 512 Jun 10 08:15 PUBLIC" has no link count; "drwxr-xr-x1024 ..." glues the
    // link count to the mode. A longer mode with a marker instead ("-rw-r--r--+", "-rw-r--r--.")
    // is an ordinary ls line.
    const bool linkCountGlued = Attributes.size() > 10 && IsDigit(Attributes[10]);
    sizeWord = word1.front() == '[' || linkCountGlued ? 3 : 4;
  }
  const std::string_view* words = leading + sizeWord;
  const bool landed = IsUnixDate(words[1], words[2], words[3]);
  std::string foundSize, foundDate;
  size_t nameStart;
  if (!landed && FindUnixDate(line, foundSize, foundDate, nameStart)) {
    Size = std::move(foundSize);
    Date = std::move(foundDate);
    Name = NameFrom(line, nameStart, Attributes.size() >= 10);
    return ApplyLinkRule(line, Link, IsDir);
  }
  Size = words[0];
  SetDate(Date, Span(words[1], words[3]), dates, [&] {
    return landed ? UnixDateText(MonthOfName(words[1]), words[2], words[3]) : UnixDateOfWords(words[1], words[2], words[3]);
  });
  if (landed && Attributes.size() >= 10)
    Name = NameFrom(line, EndOf(line, words[3]) + 1, true);
  else
    Name = GetNameAfterWords(line, sizeWord + 3);
  return ApplyLinkRule(line, Link, IsDir);
}

} // namespace

bool TListingDateTexts::Pack(std::string_view text, Key& key) {
  const size_t size = text.size();
  if (size > MaxKey) return false;
  key = {};
  const char* const bytes = text.data();
  if (size < 8) {
    for (size_t at = 0; at < size; ++at)
      key.words[0] |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at])) << (at * 8);
  } else {
    // Whole words of eight characters, then the rest from the eight that end the text.
    const size_t whole = size / 8, rest = size % 8;
    for (size_t word = 0; word < whole; ++word) std::memcpy(&key.words[word], bytes + word * 8, 8);
    if (rest > 0) {
      uint64_t last;
      std::memcpy(&last, bytes + size - 8, 8);
      key.words[whole] = std::endian::native == std::endian::little ? last >> ((8 - rest) * 8) : last << ((8 - rest) * 8);
    }
  }
  key.words[2] |= static_cast<uint64_t>(size + 1) << 56;
  return true;
}

size_t TListingDateTexts::SlotOf(const Key& key) {
  const uint64_t mixed = key.words[0] * 0x9E37'79B9'7F4A'7C15ULL ^ key.words[1] * 0xC2B2'AE3D'27D4'EB4FULL ^
                         key.words[2] * 0x1656'67B1'9E37'79F9ULL;
  return static_cast<size_t>(mixed >> 40) & (Slots - 1);
}

const std::string* TListingDateTexts::Find(std::string_view words) const {
  Key key;
  if (keys_.empty() || !Pack(words, key)) return nullptr;
  for (size_t at = SlotOf(key);; at = (at + 1) & (Slots - 1)) {
    if (keys_[at] == key) return &texts_[at];
    if (keys_[at] == Key()) return nullptr;
  }
}

void TListingDateTexts::Keep(std::string_view words, const std::string& dateText) {
  Key key;
  if (!Pack(words, key)) return;
  if (keys_.empty()) {
    keys_.resize(Slots);
    texts_.resize(Slots);
  }
  if (used_ == MaxDates) {
    std::fill(keys_.begin(), keys_.end(), Key());  // the texts keep their room for the next ones
    used_ = 0;
  }
  size_t at = SlotOf(key);
  while (!(keys_[at] == Key())) at = (at + 1) & (Slots - 1);
  keys_[at] = key;
  texts_[at] = dateText;
  ++used_;
}

std::string GetWord(std::string_view text, int n) { return std::string(WordView(text, n)); }

std::vector<std::string_view> ListWords(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t start = text.find_first_not_of(' '); start != std::string_view::npos;) {
    const size_t blank = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, blank - start));
    start = text.find_first_not_of(' ', blank);
  }
  return words;
}

bool IsTimeWord(std::string_view word) {
  const size_t colon = word.find(':');
  if (colon == 0 || colon > 2 || !AllDigits(word.substr(0, colon))) return false;
  const auto rest = word.substr(colon + 1);
  return (rest.size() == 2 && AllDigits(rest)) ||
         (rest.size() == 5 && rest[2] == ':' && AllDigits(rest.substr(0, 2)) && AllDigits(rest.substr(3)));
}

int MonthOfName(std::string_view word) {
  if (word.size() != 3) return 0;
  // Each name's three letters in lower case packed into one number: a month is one comparison.
  constexpr auto packed = [](char a, char b, char c) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 | static_cast<unsigned char>(c);
  };
  static constexpr auto Names = [packed] {
    std::array<uint32_t, 12> names{};
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };  // letters only
    for (size_t month = 0; month < 12; ++month) {
      const auto name = MonthNames.substr(month * 3, 3);
      names[month] = packed(lower(name[0]), lower(name[1]), lower(name[2]));
    }
    return names;
  }();
  const uint32_t word3 = packed(LowCase(word[0]), LowCase(word[1]), LowCase(word[2]));
  for (size_t month = 0; month < 12; ++month)
    if (Names[month] == word3) return static_cast<int>(month) + 1;
  return 0;
}

namespace {

// Year, month and day of a numeric listing date word (the year as written, "09-26" taking the current
// year); false when the word has none of the shapes.
bool ReadNumericDateWord(std::string_view dateWord, int32_t& year, int32_t& month, int32_t& day) {
  const size_t first = dateWord.find_first_of("-/.");
  if (first == std::string_view::npos) return false;
  const char separator = dateWord[first];
  std::string_view parts[3];
  size_t count = 0;
  for (std::string_view rest = dateWord;; ++count) {
    if (count == 3) return false;
    const size_t at = rest.find(separator);
    parts[count] = rest.substr(0, at);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  const auto number = [](std::string_view part, size_t maxDigits, int32_t& value) {
    return part.size() <= maxDigits && AllDigits(part) && TryStrToInt(part, value);
  };
  int32_t a = 0, b = 0;
  year = month = day = 0;
  if (count == 1) {
    // "09-26": month and day of the last twelve months
    if (!number(parts[0], 2, month) || !number(parts[1], 2, day)) return false;
    year = CurrentYear();
  } else if (parts[0].size() == 4 && number(parts[0], 4, year) && number(parts[1], 2, month) &&
             number(parts[2], 2, day)) {
    // "2005-06-07", "1999/10/12", "2004.07.15"
  } else if (number(parts[0], 2, day) && (month = MonthOfName(parts[1])) != 0 &&
             (parts[2].size() == 2 || parts[2].size() == 4) && number(parts[2], 4, year)) {
    // "01-jun-99"
  } else if (number(parts[0], 2, a) && number(parts[1], 2, b) && (parts[2].size() == 2 || parts[2].size() == 4) &&
             number(parts[2], 4, year)) {
    // "24-04-2003" puts the day first, "04-24-03" the month
    (a > 12 ? day : month) = a;
    (a > 12 ? month : day) = b;
  } else {
    return false;
  }
  return true;
}

} // namespace

bool IsNumericListDate(std::string_view word) {
  int32_t year, month, day;
  return ReadNumericDateWord(word, year, month, day);
}

bool ReadNumericListDate(std::string_view dateWord, std::string_view timeWord, std::string& date) {
  int32_t year, month, day, hour = 0, minute = 0;
  if (!ReadNumericDateWord(dateWord, year, month, day)) return false;
  if (!timeWord.empty()) ReadTimeWord(timeWord, hour, minute);
  date = ListDateText(year, month, day, hour, minute);
  return true;
}

std::string GetDateWords(std::string_view line, int n, bool twoWords) {
  std::string_view words[3];
  if (n >= 0) WordViews(line, n, words, twoWords ? 2 : 3);
  if (!twoWords) return UnixDateOfWords(words[0], words[1], words[2]);
  std::string text(words[0]);
  text += ' ';
  text += words[1];
  return ParseUnixListDate(text);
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

std::string GetLinkTarget(std::string_view line) { return std::string(LinkTargetView(line)); }

bool LinkIsDirectory(std::string_view text) {
  // ".tar" stands twice in the table servers' links were checked against; once is enough.
  static constexpr std::array<std::string_view, 7> FileMarkers = {".gz", ".exe", ".txt", ".tar",
                                                                   "copying", "readme", ".diff"};
  for (const auto marker : FileMarkers)
    if (text.find(marker) != std::string_view::npos) return false;
  return true;
}

bool ApplyLinkRule(std::string_view line, std::string& Link, bool& IsDir) {
  Link = LinkTargetView(line);
  if (!Link.empty()) IsDir = LinkIsDirectory(LowerCase(Link));
  return true;
}

bool ParseEplfLine(std::string_view line, std::string& Name, std::string& Size, bool& IsDir, std::string& Link,
                   std::string& Date) {
  std::string_view rest = line.substr(1);
  Size.assign(1, '0');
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
    ReadTimeWord(TrimView(rest), hour, minute);
  } else if (!TryStrToInt(TrimView(rest), year)) {
    return DefaultDateText();
  }

  return ListDateText(year, month, day, hour, minute);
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

namespace {

// Dates: the listing's date texts, none for a line read on its own.
bool ParseLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size, std::string& Date,
               std::string& Link, std::string& Attributes, bool& IsDir, std::string& pendingVmsText,
               TListingDateTexts* dates) {
  if (line.empty()) return false;
  if (line.front() == '+') return ParseEplfLine(line, Name, Size, IsDir, Link, Date);
  switch (BranchOf(kind)) {
    case Branch::UnixDos: return ParseUnixDosLine(kind, line, Name, Size, Date, Link, Attributes, IsDir, dates);
    case Branch::Vms: return ParseVmsLine(line, Name, Size, Date, Link, IsDir, pendingVmsText);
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

} // namespace

bool ParseListLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                   std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir) {
  std::string pendingVmsText;
  return ParseLine(kind, line, Name, Size, Date, Link, Attributes, IsDir, pendingVmsText, nullptr);
}

bool ParseListLine(TMFtpServerType kind, std::string_view line, std::string& Name, std::string& Size,
                   std::string& Date, std::string& Link, std::string& Attributes, bool& IsDir,
                   TListingParseState& state) {
  return ParseLine(kind, line, Name, Size, Date, Link, Attributes, IsDir, state.PendingVmsText, &state.DateTexts);
}

} // namespace ferrowyn
