/*
 * Tests the date helpers of the listing code under a fixture that sets ISO formats and starts the
 * clock at 2019-06-15 10:00. Two-digit years are completed by a window around the year captured at
 * start, and dates are written with a time only when there is one. Written text reads back to the
 * same value, and impossible dates raise EConvertError. The day serial, counted from 1899-12-30 as
 * day 0, is checked against std::chrono for every day of years 1 to 9999.
 */
#include "listing/ListingDates.h"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "tests/listing/ListingFixture.h"

namespace ferrowyn {
namespace {

using testing::At;

class ListingDates : public testing::ListingFixture {};

TEST_F(ListingDates, YearWindowCompletesTwoDigitYearsAroundTheStartYear) {
  struct Case { uint16_t year, expected; };
  // Years 0 to 99, up to one past the start year's last two digits, go to this century and the
  // rest to the last one: in 2019, 20 gives 2020 and 21 gives 1921. Years 100 to 1899 get 1900
  // added, so 1899 becomes 3799, and from 1900 on a year stays as it is.
  const Case in2019[] = {{0, 2000},    {20, 2020},   {21, 1921},   {99, 1999},   {100, 2000}, {1899, 3799},
                         {1900, 1900}, {1999, 1999}, {2020, 2020}, {2021, 2021}, {2099, 2099}, {9999, 9999}};
  for (const auto& c : in2019) EXPECT_EQ(WindowYear(c.year), c.expected) << c.year << " in 2019";

  // Restarting moves the pivot: in 2026, 27 gives 2027 and 28 gives 1928.
  StartAt(At(2026, 12, 16, 12));
  const Case in2026[] = {{26, 2026}, {27, 2027}, {28, 1928}, {2026, 2026}, {1926, 1926}};
  for (const auto& c : in2026) EXPECT_EQ(WindowYear(c.year), c.expected) << c.year << " in 2026";
}

TEST_F(ListingDates, CurrentYearIsCapturedOnceAtStart) {
  StartAt(At(2019, 12, 31, 23, 59));
  EXPECT_EQ(CurrentYearText(), "2019");
  // Moving past New Year leaves the year text captured at start, while today's date is read from
  // the clock at each call.
  MoveClockTo(At(2020, 1, 1, 0, 1));
  EXPECT_EQ(CurrentYearText(), "2019");
  EXPECT_EQ(TodayFromLocalTime(), EncodeDate(2020, 1, 1));
}

// Half a second past midnight is still written as a date alone. Serial 0 is 1899-12-30 and is
// written with its windowed year 3799.
TEST_F(ListingDates, DateTextHasTheTimeOnlyWhenItIsNotMidnight) {
  struct Case { TDateTime value; const char* dateTime; const char* dateOnly; };
  const Case cases[] = {
      {At(1980, 1, 1), "1980-01-01", "1980-01-01"},
      {At(1980, 1, 1) + 0.5 / 86400, "1980-01-01", "1980-01-01"},  // half a second alone: still midnight
      {At(1998, 1, 12, 10, 2), "1998-01-12 10:02:00", "1998-01-12"},
      {At(2021, 3, 4, 10), "2021-03-04 10:00:00", "2021-03-04"},
      {At(2026, 12, 16, 23, 59, 59), "2026-12-16 23:59:59", "2026-12-16"},
      {0, "3799-12-30", "3799-12-30"},  // 1899 reads as a year counted from 1900
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTimeToStrWindowed(c.value), c.dateTime);
    EXPECT_EQ(DateToStrWindowed(c.value), c.dateOnly);
  }
  EXPECT_EQ(DefaultDateText(), "1980-01-01");
}

TEST_F(ListingDates, WrittenTextReadsBackToTheSameValue) {
  TFormatSettings dmy;
  dmy.ShortDateFormat = "dd/mm/yy";
  dmy.DateSeparator = '.';
  dmy.LongTimeFormat = "hh:nn:ss";
  // Both ISO and day.month with a two-digit year must read back what they write.
  for (const auto& settings : {testing::IsoFormats(), dmy}) {
    FormatSettings() = settings;
    for (const TDateTime value : {At(1998, 1, 12, 10, 2), At(2019, 6, 17), At(2000, 2, 29, 23, 59, 59)})
      EXPECT_EQ(StrToDateTimeWindowed(DateTimeToStrWindowed(value)), value) << DateTimeToStrWindowed(value);
  }
}

TEST_F(ListingDates, TwoDigitYearsReadBackByTheWindowThatWroteThemAfterNewYear) {
  FormatSettings().ShortDateFormat = "dd/mm/yy";
  FormatSettings().DateSeparator = '.';
  // Started in 2019 and read in 2020, "21" must still read as 1921, because the reader uses the
  // window of the start year that wrote it, not the moved clock.
  StartAt(At(2019, 12, 31, 23));
  MoveClockTo(At(2020, 1, 1, 0, 30));
  for (const TDateTime value : {At(1921, 3, 4), At(2020, 1, 2, 8), At(1999, 12, 31)})
    EXPECT_EQ(StrToDateTimeWindowed(DateTimeToStrWindowed(value)), value) << DateTimeToStrWindowed(value);
}

TEST_F(ListingDates, ReadingWindowsTheYearAndRejectsNonDates) {
  EXPECT_EQ(StrToDateTimeWindowed("2021-03-04 10:00:00"), At(2021, 3, 4, 10));
  // Reading applies the same window, so a written 1899 becomes 3799.
  EXPECT_EQ(StrToDateTimeWindowed("1899-12-30"), At(3799, 12, 30));
  try {
    StrToDateTimeWindowed("abc");
    // Reaching this point means no exception was raised.
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid date and time");
  }
}

TEST_F(ListingDates, EncodingAWindowedDateThatDoesNotExistIsAnError) {
  // A two-digit year is windowed before encoding. An impossible day or month (29 Feb 2019, month
  // 13) and a NaN value raise EConvertError.
  EXPECT_EQ(EncodeDateWindowed(98, 1, 12), At(1998, 1, 12));
  EXPECT_EQ(EncodeDateWindowed(2019, 12, 31), At(2019, 12, 31));
  EXPECT_THROW(EncodeDateWindowed(2019, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDateWindowed(2019, 13, 1), EConvertError);
  EXPECT_THROW(DateTimeToStrWindowed(std::nan("")), EConvertError);
}

TEST(DateSerial, EveryDayOfYearsOneTo9999MatchesTheGregorianCalendar) {
  namespace chr = std::chrono;
  // The serial of 0001-01-01, where the loop starts; each later day adds one.
  int32_t expected = -693'593;
  for (chr::sys_days day = chr::sys_days{chr::year{1} / 1 / 1}; day <= chr::sys_days{chr::year{9999} / 12 / 31};
       day += chr::days{1}, ++expected) {
    const chr::year_month_day ymd{day};
    const auto y = static_cast<uint16_t>(int(ymd.year()));
    const auto m = static_cast<uint16_t>(unsigned(ymd.month()));
    const auto d = static_cast<uint16_t>(unsigned(ymd.day()));
    ASSERT_EQ(EncodeDateSerial(y, m, d), expected) << y << "-" << m << "-" << d;
    uint16_t y2 = 0, m2 = 0, d2 = 0;
    // Non-negative serials get .75 added to show that the time part is dropped. Negative ones are
    // passed whole, because decoding truncates towards zero and -4.25 would read as day -4.
    DecodeDateSerial(expected >= 0 ? expected + 0.75 : expected, y2, m2, d2);
    ASSERT_TRUE(y2 == y && m2 == m && d2 == d) << y << "-" << m << "-" << d << " decoded " << y2 << "-" << m2 << "-" << d2;
  }
}

TEST(DateSerial, DecodeTruncatesTowardsZeroAndLeavesOutOfRangeOutputsAlone) {
  struct Case { TDateTime value; uint16_t y, m, d; };
  // -0.5 truncates to 0 (1899-12-30), while -1.0 is the day before. Serials before year 1, NaN and
  // values past the range leave y, m and d at their preset 7.
  const Case cases[] = {
      {29'221.75, 1980, 1, 1}, {-0.5, 1899, 12, 30}, {-1.0, 1899, 12, 29}, {-693'593, 1, 1, 1},
      {-693'594, 7, 7, 7},     {std::nan(""), 7, 7, 7}, {3e9, 7, 7, 7},   {-1e300, 7, 7, 7},
  };
  for (const auto& c : cases) {
    uint16_t y = 7, m = 7, d = 7;
    DecodeDateSerial(c.value, y, m, d);
    EXPECT_TRUE(y == c.y && m == c.m && d == c.d) << c.value << " gave " << y << "-" << m << "-" << d;
  }
  EXPECT_EQ(EncodeDateSerial(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDateSerial(1980, 1, 1), 29'221);
  // 36,585 and 36,586 are consecutive, so 29 Feb 2000 is counted as a day.
  EXPECT_EQ(EncodeDateSerial(2000, 2, 29), 36'585);
  EXPECT_EQ(EncodeDateSerial(2000, 3, 1), 36'586);
}

} // namespace
} // namespace ferrowyn
