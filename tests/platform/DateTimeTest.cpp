/*
 * Checks the date and time conversions against fixed day numbers and against std::chrono's
 * calendar. A TDateTime counts days from 1899-12-30 and carries the time of day as its fraction,
 * so noon is 0.5. Encoding rejects dates and times that do not exist, and decoding turns
 * out-of-range input into zeros. Two-digit years are widened against a current year given by the
 * caller. The last test checks that a ScopedClock pins Now and Date only while it lives.
 */
#include "platform/DateTime.h"

#include <array>
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Errors.h"

namespace ferrowyn {
namespace {

// Day 0 is 1899-12-30. 2000 is a leap year, so its 29 February sits one day before 1 March.
// MaxDateTime is one past the last encodable day, so valid values run up to it but never reach it.
TEST(DateTime, EncodeDateMatchesKnownDayNumbers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1980, 1, 1), 29221);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585);
  EXPECT_EQ(EncodeDate(2000, 3, 1), 36586);
  EXPECT_EQ(EncodeDate(1, 1, 1), MinDateTime);
  EXPECT_EQ(EncodeDate(9999, 12, 31) + 1, MaxDateTime);
}

TEST(DateTime, EncodeRejectsDatesAndTimesThatDoNotExist) {
  struct Case { uint16_t y, m, d; };
  // 1900 is no leap year, 2019 has no 29 February, and April has no 31st. Year 0, year 10000,
  // month 0, month 13 and day 0 all fall outside the ranges.
  for (const Case c : {Case{0, 1, 1}, {10000, 1, 1}, {2019, 0, 1}, {2019, 13, 1}, {2019, 4, 31}, {2019, 2, 29},
                       {1900, 2, 29}, {2019, 1, 0}}) {
    // v starts at -1, so the check after the call proves that a failed TryEncodeDate leaves its
    // output untouched.
    TDateTime v = -1;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, v)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(v, -1);
  }
  // EncodeDate throws where TryEncodeDate returns false. FAIL marks the test if nothing is thrown.
  try {
    EncodeDate(2018, 2, 30);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
  // Hours run 0-23, minutes 0-59 and milliseconds 0-999. A valid time comes back as a fraction of
  // a day.
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

// 2147483647 / 86400 has no exact double, so v lies a hair off 03:14:07. Decoding rounds to the
// nearest millisecond, giving 03:14:07.000 and not a truncated 03:14:06.999.
TEST(DateTime, DecodeRoundsToMillisecondsSoSecondsStayExact) {
  uint16_t h, n, s, ms, y, m, d;
  // 2038-01-19 03:14:07 as seconds since 1970 divided into days.
  const TDateTime v = UnixDateDelta + 2147483647.0 / 86400.0;
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array<uint16_t, 7>{2038, 1, 19, 3, 14, 7, 0}));
  // A hair before midnight rounds up to the next day, never to 24:00.
  DecodeDate(1.0 - 1e-12, y, m, d);
  DecodeTime(1.0 - 1e-12, h, n, s, ms);
  // Date and time decode the same rounded value: day 1, which is 1899-12-31, at hour 0.
  EXPECT_EQ((std::array{y, m, d, h}), (std::array<uint16_t, 4>{1899, 12, 31, 0}));
}

// -1.25 is not 1.25 days before day 0. Its whole part -1 picks 1899-12-29, and the fraction .25 is
// read as 06:00 on that day. ComposeDateTime does the reverse: date -1 with time 0.25 gives -1.25,
// while a positive date simply adds, as in 29221 + 0.25.
TEST(DateTime, NegativeValuesCountDaysBackAndAddTheFraction) {
  uint16_t h, n, s, ms, y, m, d;
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h}), (std::array<uint16_t, 4>{1899, 12, 29, 6}));
  EXPECT_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  EXPECT_EQ(ComposeDateTime(EncodeDate(1980, 1, 1), 0.25), 29221.25);
}

// MaxDateTime itself counts as out of range, as do NaN and both infinities.
TEST(DateTime, DecodeOutOfRangeGivesZerosWithoutUndefinedBehaviour) {
  for (const TDateTime v : {MinDateTime - 1, MaxDateTime, 1e300, -1e300, std::nan(""), HUGE_VAL}) {
    // The fields start at 1, so a sum of 0 shows that DecodeDate wrote zero into all three.
    uint16_t y = 1, m = 1, d = 1;
    DecodeDate(v, y, m, d);
    EXPECT_EQ(y + m + d, 0) << v;
  }
}

// std::chrono's civil calendar is the reference. Each day from 0001-01-01 must encode to one more
// than the day before, starting at MinDateTime. It must also decode back to the same date with
// 18:00 (0.75) added, so a time of day never shifts the date. ASSERT stops at the first failure
// instead of reporting millions.
TEST(DateTime, EveryDayOfYearsOneTo9999RoundTrips) {
  namespace chr = std::chrono;
  TDateTime expected = MinDateTime;
  for (chr::sys_days day = chr::sys_days{chr::year{1} / 1 / 1}; day <= chr::sys_days{chr::year{9999} / 12 / 31};
       day += chr::days{1}, expected += 1) {
    const chr::year_month_day ymd{day};
    const auto y = static_cast<uint16_t>(int(ymd.year()));
    const auto m = static_cast<uint16_t>(unsigned(ymd.month()));
    const auto d = static_cast<uint16_t>(unsigned(ymd.day()));
    TDateTime v;
    ASSERT_TRUE(TryEncodeDate(y, m, d, v));
    ASSERT_EQ(v, expected) << y << "-" << m << "-" << d;
    uint16_t y2, m2, d2;
    DecodeDate(ComposeDateTime(v, 0.75), y2, m2, d2);
    ASSERT_TRUE(y2 == y && m2 == m && d2 == d) << y << "-" << m << "-" << d;
  }
}

// Years 0-99 land in the hundred years from current-98 to current+1. At 2019, 20 becomes 2020 and
// 21 becomes 1921. Years of 100 and above come back unchanged.
TEST(DateTime, TwoDigitYearsLandWithinAYearAheadOfTheCurrentYear) {
  struct Case { int year, current, expected; };
  const Case cases[] = {
      {0, 2019, 2000}, {20, 2019, 2020}, {21, 2019, 1921}, {99, 2019, 1999},
      {27, 2026, 2027}, {28, 2026, 1928}, {26, 2026, 2026}, {0, 2099, 2100}, {99, 2099, 2099},
      {1, 1999, 1901}, {0, 1999, 2000}, {100, 2019, 100}, {2019, 2019, 2019},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandTwoDigitYear(c.year, c.current), c.expected) << c.year << "@" << c.current;
}

TEST(Clock, ScopedClockFixesNowAndDate) {
  // Inside the scope Now returns this sum exactly, and Date gives only its whole-day part.
  const TDateTime instant = EncodeDate(2019, 6, 15) + EncodeTime(10, 0, 0, 0);
  const TDateTime machineBefore = Now();
  {
    ScopedClock clock(instant);
    EXPECT_EQ(Now(), instant);
    EXPECT_EQ(Date(), EncodeDate(2019, 6, 15));
  }
  // The machine's clock is back: not the fixed instant, and not behind what it said before.
  EXPECT_GE(Now(), machineBefore);
  EXPECT_NE(Now(), instant);
}

} // namespace
} // namespace ferrowyn
