/*
 * Tests the date and time writers and readers that follow a TFormatSettings. These are
 * DateTimeToStr with its date-only and time-only forms, FormatDateTime tokens, the TryStr and
 * throwing readers, two-digit year completion, and the settings built from a locale or from
 * strftime formats. The fixture saves the global settings, which several tests overwrite, and
 * restores them in TearDown. It pins the clock at 2019-06-15 10:00, which the readers use for a
 * missing year and for the two-digit window. Three fixed settings cover month-first with AM/PM,
 * day-first with a two-digit year, and ISO order.
 */
#include "platform/DateFormat.h"

#include <locale.h>

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Errors.h"

namespace ferrowyn {
namespace {

// Formats keep '/' and ':' as placeholders, and the separators given here replace them in the
// text.
TFormatSettings Settings(const char* date, char dateSeparator, const char* time, char timeSeparator = ':') {
  TFormatSettings s;
  s.ShortDateFormat = date;
  s.DateSeparator = dateSeparator;
  s.LongTimeFormat = time;
  s.TimeSeparator = timeSeparator;
  return s;
}

const TFormatSettings Mdy = Settings("m/d/yyyy", '/', "h:nn:ss AMPM");
const TFormatSettings Dmy = Settings("dd/mm/yy", '.', "hh:nn:ss");
const TFormatSettings Ymd = Settings("yyyy/mm/dd", '-', "hh:nn:ss");

// Milliseconds let a case sit half a second past midnight.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(uint16_t(y), uint16_t(m), uint16_t(d)),
                         EncodeTime(uint16_t(h), uint16_t(n), uint16_t(s), uint16_t(ms)));
}

// Rounds to whole seconds, so values built from different sums of day fractions compare equal
// despite floating error; 0.5 gives 43200.
int64_t Seconds(TDateTime v) { return std::llround(v * 86400.0); }

std::string Describe(const TFormatSettings& s) {
  return s.ShortDateFormat + "|" + s.DateSeparator + " " + s.LongTimeFormat + "|" + s.TimeSeparator + " " +
         s.TimeAMString + "|" + s.TimePMString;
}

// Returns the message of an EConvertError, or "no error"; other exceptions pass through.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "no error";
}

class DateFormat : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = FormatSettings();
    // The readers take a missing year from this clock and complete two-digit years around its
    // year.
    FixClock(At(2019, 6, 15, 10));
  }
  void TearDown() override { FormatSettings() = saved_; }
  // The old clock is destroyed before the new one is built, so only one ScopedClock lives at a
  // time.
  void FixClock(TDateTime instant) {
    clock_.reset();
    clock_.emplace(instant);
  }

private:
  TFormatSettings saved_;
  std::optional<ScopedClock> clock_;
};

// 500 ms past midnight still writes a date alone. Mdy writes 0:30 as 12:30 AM and 12:00 as 12:00
// PM, and Dmy writes 00:00:01 because one second is enough to show the time.
TEST_F(DateFormat, DateTimeToStrShowsTheTimeOnlyWhenNotMidnight) {
  struct Case { const TFormatSettings& settings; TDateTime value; const char* expected; };
  const Case cases[] = {
      {Mdy, At(1980, 1, 1), "1/1/1980"},
      {Dmy, At(1980, 1, 1), "01.01.80"},
      {Ymd, At(1980, 1, 1), "1980-01-01"},
      {Mdy, At(1980, 1, 1, 0, 0, 0, 500), "1/1/1980"},
      {Dmy, At(1980, 1, 1, 0, 0, 0, 500), "01.01.80"},
      {Ymd, At(1980, 1, 1, 0, 0, 0, 500), "1980-01-01"},
      {Mdy, At(1998, 1, 12, 10, 2), "1/12/1998 10:02:00 AM"},
      {Dmy, At(1998, 1, 12, 10, 2), "12.01.98 10:02:00"},
      {Ymd, At(1998, 1, 12, 10, 2), "1998-01-12 10:02:00"},
      {Mdy, At(2005, 3, 7, 0, 30), "3/7/2005 12:30:00 AM"},
      {Mdy, At(2005, 3, 7, 12), "3/7/2005 12:00:00 PM"},
      {Mdy, At(2005, 3, 7, 13, 5), "3/7/2005 1:05:00 PM"},
      {Dmy, At(2005, 3, 7, 0, 0, 1), "07.03.05 00:00:01"},
      {Ymd, At(2005, 3, 7, 23, 59, 59), "2005-03-07 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTimeToStr(c.value, c.settings), c.expected);
  EXPECT_EQ(DateToStr(At(1998, 1, 12, 10, 2), Mdy), "1/12/1998");
  EXPECT_EQ(TimeToStr(At(1998, 1, 12, 10, 2), Dmy), "10:02:00");
  // TimeToStr writes the time even at midnight.
  EXPECT_EQ(TimeToStr(At(1998, 1, 12), Dmy), "00:00:00");
}

// A format's '/' and ':' become the settings' separators, both '.' here. "AM/PM" and "a/p" keep
// the case they are written in, "A/p" giving A or p, while "ampm" writes the settings' own
// strings. Letter tokens are case-blind, and text in ' or " is copied with its separators, an
// unterminated quote running to the end. "mm" is a month unless it follows an hour, and the quoted
// hh before it does not count.
TEST_F(DateFormat, FormatDateTimeTokens) {
  TFormatSettings german = Settings("dd/mm/yyyy", '.', "hh:nn", '.');
  german.TimeAMString = "vorm.";
  german.TimePMString = "nachm.";
  const TDateTime v = At(1998, 1, 12, 13, 5, 9);
  struct Case { const char* format; TDateTime value; const char* expected; };
  const Case cases[] = {
      {"h:nn AM/PM", At(2005, 3, 7, 0, 30), "12.30 AM"},
      {"hh:nn am/pm", At(2005, 3, 7, 12), "12.00 pm"},
      {"h:nn a/p", v, "1.05 p"},
      {"h:nn A/p", At(2005, 3, 7, 11, 59), "11.59 A"},
      {"h ampm", v, "1 nachm."},
      {"AMPM hh", At(2005, 3, 7, 9), "vorm. 09"},
      {"hh:nn:ss", v, "13.05.09"},
      {"h n s", At(2005, 3, 7, 4, 3, 2), "4 3 2"},
      {"d/m/yy", At(2005, 3, 7), "7.3.05"},
      {"YYYY-MM-DD HH:NN:SS", v, "1998-01-12 13.05.09"},
      {"yyyy'y/m' \"d:hh\" mm", v, "1998y/m d:hh 01"},
      {"dd 'unterminated d", v, "12 unterminated d"},
      {"[dd/mm]", v, "[12.01]"},
      {"", v, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value, german), c.expected) << c.format;
}

TEST_F(DateFormat, WrittenTextReadsBackToTheSecond) {
  struct Date { int y, m, d; };
  const Date twoDigitYears[] = {{1921, 1, 1},  {1924, 2, 29}, {1950, 7, 15}, {1996, 2, 29}, {1999, 12, 31},
                                {2000, 2, 29}, {2000, 3, 1},  {2019, 6, 15}, {2020, 2, 29}, {2020, 12, 31}};
  const Date fourDigitYearsOnly[] = {{2021, 1, 1}, {2050, 6, 30}, {2096, 2, 29}, {2099, 12, 31}};
  struct Time { int h, n, s; };
  const Time times[] = {{0, 0, 0},   {0, 0, 1},  {0, 30, 0}, {9, 8, 7},
                        {11, 59, 59}, {12, 0, 0}, {12, 0, 1}, {13, 5, 0}, {23, 59, 59}};
  for (const TFormatSettings* settings : {&Mdy, &Dmy, &Ymd}) {
    std::vector<Date> dates(std::begin(twoDigitYears), std::end(twoDigitYears));
    // Dmy writes two-digit years, and around 2019 "21" reads as 1921, so 2021 to 2099 are
    // round-tripped only by the four-digit settings.
    if (settings != &Dmy) dates.insert(dates.end(), std::begin(fourDigitYearsOnly), std::end(fourDigitYearsOnly));
    for (const Date& d : dates)
      for (const Time& t : times) {
        const TDateTime v = At(d.y, d.m, d.d, t.h, t.n, t.s);
        const std::string text = DateTimeToStr(v, *settings);
        // Starting at -1 means a reader that reports success without writing fails the comparison.
        TDateTime back = -1;
        ASSERT_TRUE(TryStrToDateTime(text, back, *settings)) << text;
        EXPECT_EQ(Seconds(back), Seconds(v)) << text;
        ASSERT_TRUE(TryStrToDate(DateToStr(v, *settings), back, *settings)) << text;
        EXPECT_EQ(back, At(d.y, d.m, d.d)) << text;
        ASSERT_TRUE(TryStrToTime(TimeToStr(v, *settings), back, *settings)) << text;
        // A time alone reads as that time on day 0, 1899-12-30.
        EXPECT_EQ(Seconds(back), Seconds(At(1899, 12, 30, t.h, t.n, t.s))) << text;
      }
  }
}

// A missing year takes the clock's 2019. One- or two-digit years are windowed, but three or four
// digits are kept, so "01.02.0019" and "019" give year 19. The AM/PM marker may come before or
// after the time, with or without a space, in any case, as one letter or with dots. 12 AM is hour
// 0, and a time alone lands on 1899-12-30.
TEST_F(DateFormat, ReaderCases) {
  TFormatSettings dotted = Settings("dd/mm/yyyy", '.', "hh:nn ampm");
  dotted.TimeAMString = "a.m.";
  dotted.TimePMString = "p.m.";
  struct Case { const TFormatSettings& settings; const char* text; TDateTime expected; };
  const Case cases[] = {
      {Mdy, "3/4", At(2019, 3, 4)},
      {Dmy, "3.4", At(2019, 4, 3)},
      {Ymd, "3-4", At(2019, 3, 4)},
      {Mdy, "3/4 10:00 PM", At(2019, 3, 4, 22)},
      {Dmy, "1.2.2019 7:05", At(2019, 2, 1, 7, 5)},
      {Dmy, "1.2.19", At(2019, 2, 1)},
      {Dmy, "01.02.0019", At(19, 2, 1)},
      {Ymd, "19-2-1", At(2019, 2, 1)},
      {Ymd, "019-2-1 23:59:59", At(19, 2, 1, 23, 59, 59)},
      {Mdy, "1/2/2019 10:00 PM", At(2019, 1, 2, 22)},
      {Mdy, "1/2/2019 10:00pm", At(2019, 1, 2, 22)},
      {Mdy, "1/2/2019 PM 10:00", At(2019, 1, 2, 22)},
      {Mdy, "1/2/2019 a10:00:05", At(2019, 1, 2, 10, 0, 5)},
      {Mdy, "1/2/2019 12:00 AM", At(2019, 1, 2)},
      {Mdy, "1/2/2019 12:30 pm", At(2019, 1, 2, 12, 30)},
      {Mdy, "  1/2/2019   1:05:09 P  ", At(2019, 1, 2, 13, 5, 9)},
      {Mdy, "10:30", At(1899, 12, 30, 10, 30)},
      {Mdy, "12:00 AM", 0},
      {dotted, "01.02.2019 10:00 p.m.", At(2019, 2, 1, 22)},
      {dotted, "01.02.2019 10:00 P.M.", At(2019, 2, 1, 22)},
      {dotted, "01.02.2019 a.m. 12:15", At(2019, 2, 1, 0, 15)},
  };
  for (const auto& c : cases) {
    // Without explicit settings the readers use the global ones, so each case sets them first.
    FormatSettings() = c.settings;
    TDateTime v = -1;
    EXPECT_TRUE(TryStrToDateTime(c.text, v)) << c.text;
    EXPECT_EQ(Seconds(v), Seconds(c.expected)) << c.text;
  }
}

TEST_F(DateFormat, TwoDigitYearsCompleteAroundTheCurrentYear) {
  // Around 2026, "27" gives 2027 and "28" gives 1928. A one-digit year is windowed too, and a
  // missing year is 2026.
  FixClock(At(2026, 3, 1, 12));
  struct Case { const char* text; TDateTime expected; };
  const Case cases[] = {
      {"1.2.27", At(2027, 2, 1)}, {"1.2.28", At(1928, 2, 1)}, {"1.2.7", At(2007, 2, 1)},
      {"1.2.00", At(2000, 2, 1)}, {"1.2", At(2026, 2, 1)},    {"1.2.1927", At(1927, 2, 1)},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    EXPECT_TRUE(TryStrToDate(c.text, v, Dmy)) << c.text;
    EXPECT_EQ(v, c.expected) << c.text;
  }
}

// These texts are written with '/' and rewritten with each setting's date separator. Among them
// are impossible days, empty or extra parts, signs, a five-digit year, trailing words, an hour
// alone, an hour or minute out of range, fractional seconds, a 24-hour value with a marker, hour 0
// with AM, repeated or conflicting markers, and a non-ASCII digit.
TEST_F(DateFormat, ReaderRejectsAnythingElse) {
  const char* texts[] = {"",           "   ",           "abc",           "31/04/2019",       "29/2/2019",
                         "1//2019",    "1/2/",          "/1/2",          "1/2/2019/5",       "1/2/20190",
                         "+1/2/2019",  "-1/2/2019",     "1/2/2019 x",    "1/2/2019 25:00",   "1/2/2019 10",
                         "1/2/2019 10:", "1/2/2019 10:00:", "1/2/2019 10:60", "1/2/2019 10:00:00.5",
                         "1/2/2019 13:00 PM", "1/2/2019 0:30 AM", "1/2/2019 10:00 PM PM", "1/2/2019 PM 10:00 AM",
                         "1/2/2019 10:00 XM", "1/2/2019 １0:00"};
  for (const TFormatSettings* settings : {&Mdy, &Dmy, &Ymd}) {
    for (std::string text : texts) {
      for (char& c : text)
        if (c == '/') c = settings->DateSeparator;
      TDateTime v = -1;
      EXPECT_FALSE(TryStrToDateTime(text, v, *settings)) << text;
      EXPECT_FALSE(TryStrToDate(text, v, *settings)) << text;
      // A failed read must leave the output untouched.
      EXPECT_EQ(v, -1) << text;
    }
  }
  // TryStrToTime refuses a date in any form, an hour alone, 24:00 and a fourth time part.
  for (const char* text : {"", "10", "10:", ":10", "24:00", "10:00 x", "1/2/2019", "1/2/2019 10:00", "10:00:00:00"}) {
    TDateTime v = -1;
    EXPECT_FALSE(TryStrToTime(text, v, Mdy)) << text;
    EXPECT_EQ(v, -1) << text;
  }
}

TEST_F(DateFormat, ThrowingReadersUseTheSettingsAndQuoteTheTextAsGiven) {
  FormatSettings() = Dmy;
  // Leading and trailing blanks are skipped, while the error messages below quote the text
  // unchanged, blanks included.
  EXPECT_EQ(StrToDateTime(" 01.02.2019 10:00 "), At(2019, 2, 1, 10));
  EXPECT_EQ(StrToDate("01.02.2019"), At(2019, 2, 1));
  EXPECT_EQ(Seconds(StrToTime("10:00:30")), Seconds(At(1899, 12, 30, 10, 0, 30)));
  EXPECT_EQ(ErrorOf([] { StrToDateTime("abc"); }), "'abc' is not a valid date and time");
  EXPECT_EQ(ErrorOf([] { StrToDateTime("31.04.2019"); }), "'31.04.2019' is not a valid date and time");
  EXPECT_EQ(ErrorOf([] { StrToDate("01.02.2019 10:00"); }), "'01.02.2019 10:00' is not a valid date");
  EXPECT_EQ(ErrorOf([] { StrToDate(""); }), "'' is not a valid date");
  EXPECT_EQ(ErrorOf([] { StrToTime(" 01.02.2019 "); }), "' 01.02.2019 ' is not a valid time");
  // Settings passed in take precedence over the global Dmy.
  EXPECT_EQ(ErrorOf([] { StrToDate("01/02/2019", Mdy); }), "no error");
}

TEST_F(DateFormat, CAndMissingLocalesGiveTheDefaults) {
  const std::string defaults = Describe(TFormatSettings{});
  // C, POSIX and a name that exists nowhere must give the defaults. The process locale queried
  // before and after must match, so building settings, even from "", leaves the global locale as
  // it was.
  const std::string globalBefore = setlocale(LC_ALL, nullptr);
  for (const char* name : {"C", "POSIX", "xx_NOWHERE.bogus"})
    EXPECT_EQ(Describe(FormatSettingsFromLocale(name)), defaults) << name;
  FormatSettingsFromLocale("");
  EXPECT_EQ(setlocale(LC_ALL, nullptr), globalBefore);
}

bool LocaleInstalled(const char* name) {
  // newlocale gives a zero handle when the name is not installed; otherwise the handle is freed at
  // once.
  const locale_t locale = newlocale(LC_TIME_MASK, name, locale_t{});
  if (locale == locale_t{}) return false;
  freelocale(locale);
  return true;
}

TEST_F(DateFormat, CUtf8GivesTheDefaults) {
  // Skipped where the locale is absent, since the result comes from the system's locale data.
  if (!LocaleInstalled("C.UTF-8")) GTEST_SKIP() << "C.UTF-8 is not installed";
  EXPECT_EQ(Describe(FormatSettingsFromLocale("C.UTF-8")), Describe(TFormatSettings{}));
}

TEST_F(DateFormat, EnglishUsLocale) {
  if (!LocaleInstalled("en_US.UTF-8")) GTEST_SKIP() << "en_US.UTF-8 is not installed";
  const TFormatSettings s = FormatSettingsFromLocale("en_US.UTF-8");
  EXPECT_EQ(s.ShortDateFormat, "mm/dd/yyyy");
  EXPECT_EQ(s.DateSeparator, '/');
  // Checks only that the ampm token appears somewhere in the time format.
  EXPECT_NE(s.LongTimeFormat.find("ampm"), std::string::npos) << s.LongTimeFormat;
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
}

TEST_F(DateFormat, GermanLocale) {
  if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  const TFormatSettings s = FormatSettingsFromLocale("de_DE.UTF-8");
  EXPECT_EQ(s.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(s.TimeSeparator, ':');
}

// A strftime format maps to tokens only when it is a plain run of supported fields split by one
// repeated separator character. Otherwise the result is the default D or T: month names, repeated
// or missing fields, a zone, modifiers, a trailing '%', mixed, multi-character or absent
// separators, or wrong order. Date and time fall back independently. "%e" and "%k" give unpadded
// "d" and "h", and "%l" also adds "ampm". "%r" uses the given AM/PM format, and falls back when
// that is empty or is itself "%r".
TEST_F(DateFormat, LocaleFormatsTranslateOrFallBack) {
  const char* const D = "yyyy/mm/dd|-";
  const char* const T = "hh:nn:ss|:";
  struct Case { const char* date; const char* time; const char* ampm; const char* dateExpected; const char* timeExpected; };
  const Case cases[] = {
      {"%Y. %m. %d.", "%H:%M:%S", "", D, "hh:nn:ss|:"},
      {"%b %d %Y", "%T", "", D, T},
      {"%A", "%A", "", D, T},
      {"%m/%d/%y", "%R", "", "mm/dd/yy|/", "hh:nn|:"},
      {"%d.%m.%Y", "%H.%M.%S", "", "dd/mm/yyyy|.", "hh:nn:ss|."},
      {"%F", "%r", "%I:%M:%S %p", "yyyy/mm/dd|-", "hh:nn:ss ampm|:"},
      {"%D", "%p %I:%M:%S", "", "mm/dd/yy|/", "ampm hh:nn:ss|:"},
      {"%e-%m-%Y", "%l:%M", "", "d/mm/yyyy|-", "h:nn ampm|:"},
      {"%Y %m %d", "%k:%M:%S", "", "yyyy/mm/dd| ", "h:nn:ss|:"},
      {"%d.%m-%Y", "%I:%M%p", "", D, "hh:nnampm|:"},
      {"%d.%m", "%H:%M:%S %Z", "", D, T},
      {"%d.%d.%Y", "%H h %M", "", D, T},
      {"%Od.%m.%Y", "%H:%M.%S", "", D, T},
      {"%-d.%m.%Y", "%M:%H", "", D, T},
      {"%d%m%Y", "%r", "", D, T},
      {"%dx%mx%Y", "%r", "%r", D, T},
      {"%d.%m.%Y %H", "%H:%M:%S ", "", D, T},
      {"%Y年%m月%d日", "%Hh%M", "", D, T},
      {"%d.%m.%Y%", "%H:%M %p %p", "", D, T},
      {"", "", "", D, T},
  };
  for (const auto& c : cases) {
    // Passing "" for both marker strings leaves AM and PM.
    const TFormatSettings s = TranslateLocaleFormats(c.date, c.time, c.ampm, "", "");
    EXPECT_EQ(s.ShortDateFormat + "|" + s.DateSeparator, c.dateExpected) << c.date;
    EXPECT_EQ(s.LongTimeFormat + "|" + s.TimeSeparator, c.timeExpected) << c.time;
    EXPECT_EQ(s.TimeAMString + "|" + s.TimePMString, "AM|PM");
    // Whatever comes out, the readers read what the writers write with it.
    const std::string text = DateTimeToStr(At(2019, 2, 3, 13, 4, 5), s);
    TDateTime back;
    ASSERT_TRUE(TryStrToDateTime(text, back, s)) << text;
    EXPECT_EQ(DateTimeToStr(back, s), text);
  }
  const TFormatSettings s = TranslateLocaleFormats("%d.%m.%Y", "%H:%M", "", "vorm.", "nachm.");
  EXPECT_EQ(s.TimeAMString + "|" + s.TimePMString, "vorm.|nachm.");
  // All-null input gives exactly the default settings.
  EXPECT_EQ(Describe(TranslateLocaleFormats(nullptr, nullptr, nullptr, nullptr, nullptr)), Describe(TFormatSettings{}));
}

} // namespace
} // namespace ferrowyn
