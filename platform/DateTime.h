#pragma once
// Date-time values: a double counting days since 1899-12-30 00:00 local time, the fraction being the
// time of day. Before that day the whole part counts back and the fraction still adds time
// (-1.25 is 1899-12-29 06:00).
#include <cstdint>

namespace ferrowyn {

using TDateTime = double;

constexpr int64_t MSecsPerDay = 86'400'000;
constexpr TDateTime UnixDateDelta = 25'569;     // 1970-01-01
constexpr TDateTime MinDateTime = -693'593;     // 0001-01-01 00:00
constexpr TDateTime MaxDateTime = 2'958'466;    // 10000-01-01 00:00, the first value past the range

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Midnight of a date of the years 1 to 9999; false (or EConvertError "Invalid argument to date
// encode") for any other year, month or day.
bool TryEncodeDate(uint16_t year, uint16_t month, uint16_t day, TDateTime& value);
TDateTime EncodeDate(uint16_t year, uint16_t month, uint16_t day);
// A time of day; hour < 24, minute < 60, second < 60, msec < 1000, else false
// (or EConvertError "Invalid argument to time encode").
bool TryEncodeTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec, TDateTime& value);
TDateTime EncodeTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t msec);
// Date plus time of day, also for dates before 1899-12-30.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Both decode through the value rounded to whole milliseconds, so a time computed as
// seconds / 86,400 decodes exactly and never as 24:00. A value outside the range of
// years 1 to 9999 (or not finite) decodes as year, month and day 0.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& msec);

// The year a two-digit year stands for: the one ending in those digits that lies between
// currentYear - 98 and currentYear + 1. Other years are returned as they are.
int ExpandTwoDigitYear(int year, int currentYear);

} // namespace ferrowyn
