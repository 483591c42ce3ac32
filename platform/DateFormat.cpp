/*
 * Converts date-time values to text and back under regional settings, and builds those settings
 * from the locale's strftime formats. NextLexeme cuts a format into tokens; writers cache token
 * lists per thread and append each field, while readers take numbers in the order DateOrder
 * derives from ShortDateFormat. FormatSettingsFromLocale reads the LC_TIME formats, Lex maps their
 * numeric conversions to the same tokens, and TranslateDate and TranslateTime accept only shapes
 * the readers can parse back, otherwise leaving the defaults.
 */
#include "platform/DateFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Classes of a format's pieces: Text is one literal character copied as it stands, Quoted a run in
// quotation marks, the others fields or separators.
enum class Token : unsigned char {
  Text, Quoted, DateSep, TimeSep, Day, Day2, Month, Month2, Year2, Year4,
  Hour, Hour2, Minute, Minute2, Second, Second2, AmPmLetters, AmPmStrings,
};

// Length counts the format characters the token covers, so its text is recovered by slicing the
// format at the running position.
struct Lexeme {
  Token token;
  size_t length;
};

// Tokens of one or two repeated letters: the single-letter and the doubled form.
struct LetterTokens {
  char letter;
  Token single, doubled;
};
// The letter is compared in lower case, so "DD" and "dd" give the same token; "m" is always the
// month, minutes being "n".
constexpr LetterTokens Repeated[] = {
    {'d', Token::Day, Token::Day2},       {'m', Token::Month, Token::Month2},   {'h', Token::Hour, Token::Hour2},
    {'n', Token::Minute, Token::Minute2}, {'s', Token::Second, Token::Second2},
};

Lexeme NextLexeme(std::string_view format, size_t at) {
  const char c = format[at];
  if (c == '"' || c == '\'') {
    // An unclosed quote runs to the end of the format; a closed one covers both marks, so 'at' has
    // length 4.
    const size_t close = format.find(c, at + 1);
    return {Token::Quoted, close == std::string_view::npos ? format.size() - at : close - at + 1};
  }
  if (c == '/') return {Token::DateSep, 1};
  if (c == ':') return {Token::TimeSep, 1};
  const char letter = LowCase(c);
  const auto rest = format.substr(at);
  // Only the next character is looked at, so "ddd" lexes as Day2 then Day, and "yyy" as Year2 then
  // a literal y.
  const auto doubled = rest.size() >= 2 && LowCase(rest[1]) == letter;
  for (const auto& r : Repeated)
    if (r.letter == letter) return doubled ? Lexeme{r.doubled, 2} : Lexeme{r.single, 1};
  if (letter == 'y') {
    if (SameText(rest.substr(0, 4), "yyyy")) return {Token::Year4, 4};
    if (doubled) return {Token::Year2, 2};
  }
  if (letter == 'a') {
    // Longest first: "am/pm" before "ampm" before "a/p".
    if (SameText(rest.substr(0, 5), "am/pm")) return {Token::AmPmLetters, 5};
    if (SameText(rest.substr(0, 4), "ampm")) return {Token::AmPmStrings, 4};
    if (SameText(rest.substr(0, 3), "a/p")) return {Token::AmPmLetters, 3};
  }
  return {Token::Text, 1};
}

// Digits are gathered in reverse into ten places, enough for a 32-bit value, then zeros pad to the
// width: 7 at width 2 gives 07, while 123 at width 2 stays 123.
void AppendNumber(std::string& out, unsigned value, size_t width) {
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > count) out.append(width - count, '0');
  while (count > 0) out += digits[--count];
}

enum class Part : unsigned char { Day, Month, Year };

// Order in which day, month and year first appear in the short date format; absent ones follow.
std::array<Part, 3> DateOrder(std::string_view format) {
  std::array<Part, 3> order{};
  size_t found = 0;
  auto add = [&](Part part) {
    for (size_t k = 0; k < found; ++k)
      if (order[k] == part) return;
    order[found++] = part;
  };
  // Scanning stops once all three parts are seen; a lone y is text, not a year, so "y/m/d" gives
  // Month, Day, then Year appended.
  for (size_t at = 0; at < format.size() && found < 3;) {
    const Lexeme l = NextLexeme(format, at);
    if (l.token == Token::Day || l.token == Token::Day2) add(Part::Day);
    if (l.token == Token::Month || l.token == Token::Month2) add(Part::Month);
    if (l.token == Token::Year2 || l.token == Token::Year4) add(Part::Year);
    at += l.length;
  }
  // Adds the parts the format never names in Day, Month, Year order; add skips those already
  // present.
  for (Part part : {Part::Day, Part::Month, Part::Year}) add(part);
  return order;
}

bool IsBlank(char c) { return Code(c) <= 32; }

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
}

bool ReadChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// One to four ASCII digits; a longer run is no date or time field.
bool ReadNumber(std::string_view& s, int& value, size_t& digits) {
  digits = 0;
  while (digits < s.size() && IsDigit(s[digits])) ++digits;
  // On failure nothing is consumed; five or more digits fail outright, so a number is at most
  // 9,999.
  if (digits == 0 || digits > 4) return false;
  value = 0;
  for (size_t k = 0; k < digits; ++k) value = value * 10 + (s[k] - '0');
  s.remove_prefix(digits);
  return true;
}

// Read through Now(), so a ScopedClock also fixes the year a short date takes.
int CurrentYear() {
  uint16_t year, month, day;
  DecodeDate(Now(), year, month, day);
  return year;
}

// Three numbers in the order of the short date format, or two leaving out the year.
bool ReadDate(std::string_view& s, size_t count, const TFormatSettings& settings, int twoDigitYearBase,
              TDateTime& date) {
  int numbers[3] = {};
  size_t digits[3] = {};
  // A separator is required before every number after the first; the numbers are kept in text
  // order before being assigned.
  for (size_t k = 0; k < count; ++k)
    if ((k > 0 && !ReadChar(s, settings.DateSeparator)) || !ReadNumber(s, numbers[k], digits[k])) return false;
  int day = 0, month = 0, year = 0;
  size_t yearDigits = 4;
  size_t next = 0;
  // Numbers are handed out in DateOrder; with two numbers the year slot is skipped, so under Day,
  // Month, Year the numbers 5 and 3 become day 5 and month 3.
  for (Part part : DateOrder(settings.ShortDateFormat)) {
    if (part == Part::Year && count < 3) continue;
    (part == Part::Day ? day : part == Part::Month ? month : year) = numbers[next];
    if (part == Part::Year) yearDigits = digits[next];
    ++next;
  }
  // Two numbers take the current year; of three, only a year written in one or two digits is
  // completed, so 24 is expanded around the base while 0024 stays year 24.
  if (count < 3) year = CurrentYear();
  else if (yearDigits <= 2)
    year = ExpandTwoDigitYear(year, twoDigitYearBase != 0 ? twoDigitYearBase : CurrentYear());
  return TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day), date);
}

bool ReadMarker(std::string_view& s, const TFormatSettings& settings, bool& pm) {
  // Locale strings come first so they win at equal length; an empty locale string never matches,
  // its size not being above zero.
  const std::pair<std::string_view, bool> markers[] = {
      {settings.TimeAMString, false}, {settings.TimePMString, true}, {"AM", false}, {"PM", true}, {"A", false},
      {"P", true}};
  size_t best = 0;
  // The longest case-insensitive match is kept: for "pm" the two-letter PM beats P. Without a
  // match nothing is consumed and pm is left as it was.
  for (const auto& [text, isPm] : markers)
    if (text.size() > best && SameText(s.substr(0, text.size()), text)) {
      best = text.size();
      pm = isPm;
    }
  s.remove_prefix(best);
  return best > 0;
}

bool ReadTime(std::string_view& s, const TFormatSettings& settings, TDateTime& time) {
  bool pm = false;
  // A leading marker, as in "PM 3:15", may be followed by blanks before the hour.
  bool marked = ReadMarker(s, settings, pm);
  if (marked) SkipBlanks(s);
  int hour = 0, minute = 0, second = 0;
  size_t digits;
  if (!ReadNumber(s, hour, digits) || !ReadChar(s, settings.TimeSeparator) || !ReadNumber(s, minute, digits))
    return false;
  // Seconds are optional, but a second separator must be followed by a number.
  if (ReadChar(s, settings.TimeSeparator) && !ReadNumber(s, second, digits)) return false;
  if (!marked) {
    // The trailing marker is sought on a copy, so blanks are consumed only when a marker follows
    // them.
    std::string_view rest = s;
    SkipBlanks(rest);
    if (ReadMarker(rest, settings, pm)) {
      marked = true;
      s = rest;
    }
  }
  if (marked) {
    if (hour < 1 || hour > 12) return false;
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second), 0,
                       time);
}

enum class Field : unsigned char { None, Day, Month, Year, Hour, Minute, Second, Marker };

// One strftime conversion in our tokens, or one literal character (Field::None).
struct Piece {
  // Field is None for a literal character; otherwise token holds the format token the conversion
  // becomes.
  Field field;
  std::string_view token;
  char literal;
  bool twelveHour;
};

struct Conversion {
  char letter;
  Field field;
  std::string_view token;
  bool twelveHour;
};

constexpr Conversion Conversions[] = {
    {'d', Field::Day, "dd", false},    {'e', Field::Day, "d", false},     {'m', Field::Month, "mm", false},
    {'y', Field::Year, "yy", false},   {'Y', Field::Year, "yyyy", false}, {'H', Field::Hour, "hh", false},
    {'k', Field::Hour, "h", false},    {'I', Field::Hour, "hh", true},    {'l', Field::Hour, "h", true},
    {'M', Field::Minute, "nn", false}, {'S', Field::Second, "ss", false}, {'p', Field::Marker, "ampm", false},
};

constexpr std::pair<char, std::string_view> Shorthands[] = {
    {'D', "%m/%d/%y"}, {'F', "%Y-%m-%d"}, {'T', "%H:%M:%S"}, {'R', "%H:%M"}};

// Only the numeric conversions; any other (names, eras, flags, widths) makes the format untranslatable.
// %r stands for ampmFormat, which may not use %r itself.
bool Lex(std::string_view format, std::string_view ampmFormat, std::vector<Piece>& pieces) {
  for (size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') {
      pieces.push_back({Field::None, {}, format[at], false});
      continue;
    }
    if (++at == format.size()) return false;
    const char letter = format[at];
    auto conversion = std::find_if(std::begin(Conversions), std::end(Conversions),
                                   [letter](const Conversion& c) { return c.letter == letter; });
    if (conversion != std::end(Conversions)) {
      pieces.push_back({conversion->field, conversion->token, 0, conversion->twelveHour});
      continue;
    }
    auto shorthand = std::find_if(std::begin(Shorthands), std::end(Shorthands),
                                  [letter](const auto& s) { return s.first == letter; });
    if (shorthand != std::end(Shorthands)) {
      Lex(shorthand->second, {}, pieces);
      continue;
    }
    // Any other letter, %% included, fails, as does %r when no ampmFormat is given.
    if (letter != 'r' || ampmFormat.empty() || !Lex(ampmFormat, {}, pieces)) return false;
  }
  return true;
}

// A separator the readers can tell from the numbers and the AM/PM markers.
bool UsableSeparator(const Piece& p) {
  // Equal upper and lower case rules out letters, which ReadMarker could take for AM or PM: '.',
  // '-' and a blank pass, 'h' does not.
  return p.field == Field::None && !IsDigit(p.literal) && UpCase(p.literal) == LowCase(p.literal);
}

// Exactly day, month and year in some order, between them one and the same separator.
bool TranslateDate(std::string_view format, TFormatSettings& settings) {
  std::vector<Piece> p;
  // Only five pieces fit: part, separator, part, the same separator, part.
  if (!Lex(format, {}, p) || p.size() != 5) return false;
  if (!UsableSeparator(p[1]) || p[3].field != Field::None || p[3].literal != p[1].literal) return false;
  auto isDatePart = [](const Piece& q) { return q.field == Field::Day || q.field == Field::Month || q.field == Field::Year; };
  if (!isDatePart(p[0]) || !isDatePart(p[2]) || !isDatePart(p[4]) || p[0].field == p[2].field ||
      p[2].field == p[4].field || p[0].field == p[4].field)
    return false;
  // The separator is written as "/" so that formatting substitutes DateSeparator: "%d.%m.%Y" gives
  // "dd/mm/yyyy" with '.'.
  settings.ShortDateFormat = std::string(p[0].token) + "/" + std::string(p[2].token) + "/" + std::string(p[4].token);
  settings.DateSeparator = p[1].literal;
  return true;
}

// Hour, minute and optional second between one and the same separator, with an optional AM/PM
// marker before or after (blanks allowed between).
bool TranslateTime(std::string_view format, std::string_view ampmFormat, TFormatSettings& settings) {
  std::vector<Piece> p;
  if (!Lex(format, ampmFormat, p)) return false;
  std::string result;
  size_t at = 0;
  auto blanks = [&] {
    while (at < p.size() && p[at].field == Field::None && p[at].literal == ' ') result += p[at++].literal;
  };
  auto is = [&](size_t k, Field f) { return k < p.size() && p[k].field == f; };
  // A leading %p becomes "ampm", followed by any spaces that come after it.
  bool marker = is(at, Field::Marker);
  if (marker) {
    result += "ampm";
    ++at;
    blanks();
  }
  if (!is(at, Field::Hour) || at + 2 >= p.size() || !UsableSeparator(p[at + 1]) || !is(at + 2, Field::Minute))
    return false;
  const bool twelveHour = p[at].twelveHour;
  const char separator = p[at + 1].literal;
  result += std::string(p[at].token) + ":" + std::string(p[at + 2].token);
  at += 3;
  // Seconds count only when preceded by the same separator as the minutes.
  if (at + 1 < p.size() && p[at].field == Field::None && p[at].literal == separator && is(at + 1, Field::Second)) {
    result += ":" + std::string(p[at + 1].token);
    at += 2;
  }
  // Only when no leading marker was seen may spaces and one trailing marker follow: "%I:%M:%S %p"
  // becomes "hh:nn:ss ampm".
  if (!marker && at < p.size()) {
    blanks();
    if (!is(at, Field::Marker)) return false;
    result += "ampm";
    ++at;
    marker = true;
  }
  // Anything left over, such as a second marker or literal text, rejects the whole format.
  if (at != p.size()) return false;
  // A 12-hour hour without a marker gains " ampm", so formatted times keep their half of the day
  // and read back correctly.
  if (twelveHour && !marker) result += " ampm";
  // Settings change only after the whole shape is accepted, so a rejected format leaves the
  // defaults.
  settings.LongTimeFormat = result;
  settings.TimeSeparator = separator;
  return true;
}

std::string_view View(const char* s) { return s ? s : ""; }

// The name the locale object gives its LC_TIME, else the one the environment names.
std::string TimeLocaleName(locale_t locale, const char* requested) {
#ifdef _NL_LOCALE_NAME
  // _NL_LOCALE_NAME is a glibc extension; without it the name comes from the request or the
  // environment.
  if (const char* name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale); name && *name) return name;
#else
  (void)locale;
#endif
  if (*requested) return requested;
  // The usual LC_TIME precedence: LC_ALL, then LC_TIME, then LANG.
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"})
    if (const char* value = std::getenv(variable); value && *value) return value;
  return "C";
}

bool IsCLocale(std::string_view name) {
  // Names such as C.UTF-8 and any C@ modifier count as the C locale.
  return name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("C@");
}

} // namespace

TFormatSettings& FormatSettings() {
  // Built once, on the first call, from the environment's locale; assignments through the returned
  // reference reach every defaulted argument.
  static TFormatSettings settings = FormatSettingsFromLocale("");
  return settings;
}

TFormatSettings TranslateLocaleFormats(const char* dateFormat, const char* timeFormat, const char* timeFormatAmPm,
                                       const char* am, const char* pm) {
  TFormatSettings settings;
  // Date and time are translated independently; whichever fails keeps its default.
  TranslateDate(View(dateFormat), settings);
  TranslateTime(View(timeFormat), View(timeFormatAmPm), settings);
  // Empty AM or PM strings keep "AM" and "PM", so the ampm token always writes text.
  if (!View(am).empty()) settings.TimeAMString = am;
  if (!View(pm).empty()) settings.TimePMString = pm;
  return settings;
}

TFormatSettings FormatSettingsFromLocale(const char* localeName) {
  const char* requested = localeName ? localeName : "";
  // An empty name asks for the locale the environment names; locale_t{} as base creates a fresh
  // object, and failure yields the defaults.
  const locale_t locale = newlocale(LC_TIME_MASK, requested, locale_t{});
  if (locale == locale_t{}) return {};
  TFormatSettings settings;
  // The C locale's "%m/%d/%y" is ambiguous and two-digit, so it keeps the ISO defaults.
  if (!IsCLocale(TimeLocaleName(locale, requested)))
    settings = TranslateLocaleFormats(nl_langinfo_l(D_FMT, locale), nl_langinfo_l(T_FMT, locale),
                                      nl_langinfo_l(T_FMT_AMPM, locale), nl_langinfo_l(AM_STR, locale),
                                      nl_langinfo_l(PM_STR, locale));
  // Freed only after TranslateLocaleFormats has copied the nl_langinfo_l strings, which belong to
  // the locale object.
  freelocale(locale);
  return settings;
}

namespace {

struct DateTimeFields {
  uint16_t year, month, day, hour, minute, second, msec;
};

DateTimeFields Decode(TDateTime value) {
  DateTimeFields f;
  DecodeDate(value, f.year, f.month, f.day);
  DecodeTime(value, f.hour, f.minute, f.second, f.msec);
  return f;
}

// A format cut into its tokens once: dates are formatted once per listing line.
struct CompiledFormat {
  std::string source;
  std::vector<Lexeme> lexemes;
  bool twelveHour = false;
};

const CompiledFormat& Compiled(std::string_view format) {
  // Four entries per thread, replaced in turn; a returned reference stays valid until four more
  // uncached formats are compiled on the same thread.
  thread_local std::array<CompiledFormat, 4> cache;
  thread_local size_t next = 0;
  for (const auto& entry : cache)
    if (!entry.lexemes.empty() && entry.source == format) return entry;
  auto& entry = cache[next++ % cache.size()];
  entry.source = format;
  entry.lexemes.clear();
  entry.twelveHour = false;
  // Every lexeme covers at least one character, so the loop always advances.
  for (size_t at = 0; at < format.size(); at += entry.lexemes.back().length) {
    entry.lexemes.push_back(NextLexeme(format, at));
    const Token token = entry.lexemes.back().token;
    // An AM/PM token anywhere switches every hour token of the format to 12-hour counting.
    if (token == Token::AmPmLetters || token == Token::AmPmStrings) entry.twelveHour = true;
  }
  return entry;
}

void AppendFormatted(std::string& out, std::string_view format, const DateTimeFields& f,
                     const TFormatSettings& settings) {
  const CompiledFormat& compiled = Compiled(format);
  // In 12-hour counting hours 0 and 12 show as 12, and 13 as 1.
  const unsigned shownHour = compiled.twelveHour ? (f.hour % 12 == 0 ? 12 : f.hour % 12) : f.hour;
  size_t at = 0;
  for (const Lexeme& l : compiled.lexemes) {
    const std::string_view text = std::string_view(compiled.source).substr(at, l.length);
    at += l.length;
    switch (l.token) {
      case Token::Text: out += text; break;
      case Token::Quoted: {
        // Drops the opening mark and a matching closing one: '' gives nothing, an unclosed 'abc
        // gives abc.
        std::string_view inner = text.substr(1);
        if (!inner.empty() && inner.back() == text.front()) inner.remove_suffix(1);
        out += inner;
        break;
      }
      case Token::DateSep: out += settings.DateSeparator; break;
      case Token::TimeSep: out += settings.TimeSeparator; break;
      case Token::Day: AppendNumber(out, f.day, 1); break;
      case Token::Day2: AppendNumber(out, f.day, 2); break;
      case Token::Month: AppendNumber(out, f.month, 1); break;
      case Token::Month2: AppendNumber(out, f.month, 2); break;
      case Token::Year2: AppendNumber(out, f.year % 100u, 2); break;
      case Token::Year4: AppendNumber(out, f.year, 4); break;
      case Token::Hour: AppendNumber(out, shownHour, 1); break;
      case Token::Hour2: AppendNumber(out, shownHour, 2); break;
      case Token::Minute: AppendNumber(out, f.minute, 1); break;
      case Token::Minute2: AppendNumber(out, f.minute, 2); break;
      case Token::Second: AppendNumber(out, f.second, 1); break;
      case Token::Second2: AppendNumber(out, f.second, 2); break;
      case Token::AmPmLetters: {
        const size_t slash = text.find('/');
        // Takes the text before or after the slash as written, so "AM/PM" yields AM and "am/pm"
        // yields am; the choice uses the 24-hour hour.
        out += f.hour < 12 ? text.substr(0, slash) : text.substr(slash + 1);
        break;
      }
      case Token::AmPmStrings: out += f.hour < 12 ? settings.TimeAMString : settings.TimePMString; break;
    }
  }
}

} // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  std::string out;
  AppendFormatted(out, format, Decode(value), settings);
  return out;
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  const DateTimeFields f = Decode(value);
  std::string out;
  AppendFormatted(out, settings.ShortDateFormat, f, settings);
  if (f.hour != 0 || f.minute != 0 || f.second != 0) {
    out += ' ';
    AppendFormatted(out, settings.LongTimeFormat, f, settings);
  }
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  const std::string_view trimmed = TrimView(text);
  // Three numbers are tried first so that a year is read when present; "5.3" fails with three and
  // succeeds with two.
  for (size_t count : {3, 2}) {
    std::string_view s = trimmed;
    TDateTime date;
    if (ReadDate(s, count, settings, 0, date) && s.empty()) {
      value = date;
      return true;
    }
  }
  return false;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  std::string_view s = TrimView(text);
  TDateTime time;
  if (!ReadTime(s, settings, time) || !s.empty()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings, int twoDigitYearBase) {
  const std::string_view trimmed = TrimView(text);
  for (size_t count : {3, 2}) {
    std::string_view s = trimmed;
    TDateTime date, time = 0;
    if (!ReadDate(s, count, settings, twoDigitYearBase, date)) continue;
    SkipBlanks(s);
    // After the date only blanks and then a whole time may follow; a failed time moves on to the
    // next count.
    if (!s.empty() && (!ReadTime(s, settings, time) || !s.empty())) continue;
    value = ComposeDateTime(date, time);
    return true;
  }
  // A time alone is that time on day 0.
  return TryStrToTime(trimmed, value, settings);
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings, int twoDigitYearBase) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, settings, twoDigitYearBase))
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return value;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDate(text, value, settings)) throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return value;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToTime(text, value, settings)) throw EConvertError("'" + std::string(text) + "' is not a valid time");
  return value;
}

} // namespace ferrowyn
