/*
 * Converts between calendar dates and times of day and TDateTime day counts. Encoding checks the
 * fields, then counts days through the std::chrono civil calendar from 1970-01-01 and shifts by
 * UnixDateDelta, or turns the time into milliseconds over MSecsPerDay. Decoding first rounds the
 * value to whole milliseconds with TotalMilliseconds. DecodeDate takes the day number from that
 * count, and DecodeTime takes the remainder within a day.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/Errors.h"

namespace ferrowyn {

namespace chr = std::chrono;

// Gregorian rule: 1900 is not a leap year, but 2000 is.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 for a bad month makes TryEncodeDate refuse it, since every day of at least 1
  // exceeds 0.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& value) {
  if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return false;
  const chr::sys_days date{chr::year{year} / chr::month{month} / chr::day{day}};
  // 1970-01-01 gives 0 days plus 25,569. 1899-12-30 gives -25,569 + 25,569 = 0.
  value = static_cast<TDateTime>(date.time_since_epoch().count()) + UnixDateDelta;
  return true;
}

TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day) {
  TDateTime value;
  if (!TryEncodeDate(year, month, day, value)) throw EConvertError("Invalid argument to date encode");
  return value;
}

bool TryEncodeTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec, TDateTime& value) {
  if (hour >= 24 || minute >= 60 || second >= 60 || msec >= 1000) return false;
  // The 60LL keeps the sum in 64 bits. For example, 12:00:00.000 gives 43,200,000 ms, and
  // 43,200,000 / 86,400,000 = 0.5.
  const int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
  value = static_cast<TDateTime>(ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec) {
  TDateTime value;
  if (!TryEncodeTime(hour, minute, second, msec, value)) throw EConvertError("Invalid argument to time encode");
  return value;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // Before day 0 the whole part counts back while the fraction adds time, so the time is
  // subtracted. Date -1 with time 0.25 gives -1.25, which is 06:00.
  return date < 0 ? date - time : date + time;
}

static bool InRange(TDateTime value) {
  // The lower bound lets in fractions below MinDateTime whose day, truncated toward zero, is still
  // MinDateTime: -693,593.5 is 0001-01-01 12:00.
  return std::isfinite(value) && value > MinDateTime - 1 && value < MaxDateTime;
}

static int64_t TotalMilliseconds(TDateTime value) {
  // 1/3 of a day becomes exactly 28,800,000 ms, which is 08:00:00.000, instead of 07:59:59.999.
  return std::llround(value * static_cast<double>(MSecsPerDay));
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  year = month = day = 0;
  if (!InRange(value)) return;
  // -1.25 gives -108,000,000 ms, and -108,000,000 / 86,400,000 = day -1.
  const int64_t dayNumber = TotalMilliseconds(value) / MSecsPerDay; // towards zero, like the time split
  const chr::year_month_day date{chr::sys_days{chr::days{dayNumber - static_cast<int64_t>(UnixDateDelta)}}};
  // Rounding can carry a value into year 0 or year 10000; such a day decodes as zeros.
  if (!date.ok() || int(date.year()) < 1 || int(date.year()) > 9999) return;
  year = static_cast<uint16_t>(int(date.year()));
  month = static_cast<uint16_t>(unsigned(date.month()));
  day = static_cast<uint16_t>(unsigned(date.day()));
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& msec) {
  hour = minute = second = msec = 0;
  if (!InRange(value)) return;
  // The absolute value gives negative values their forward time: -1.25 leaves 21,600,000 ms, which
  // is 06:00.
  int64_t ms = std::llabs(TotalMilliseconds(value)) % MSecsPerDay;
  msec = static_cast<uint16_t>(ms % 1000);
  ms /= 1000;
  second = static_cast<uint16_t>(ms % 60);
  ms /= 60;
  minute = static_cast<uint16_t>(ms % 60);
  hour = static_cast<uint16_t>(ms / 60);
}

int ExpandTwoDigitYear(int year, int currentYear) {
  if (year < 0 || year > 99) return year;
  // With currentYear 2024 the century is 2000: 25 gives 2025, and 26 gives 2126 - 100 = 1926. With
  // currentYear 2099 the century is 2100: 0 gives 2100, and 99 gives 2099.
  const int century = (currentYear + 1) / 100 * 100;
  const int candidate = century + year;
  return candidate <= currentYear + 1 ? candidate : candidate - 100;
}

} // namespace ferrowyn
