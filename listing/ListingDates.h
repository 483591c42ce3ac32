#pragma once
// Listing dates as text, under the program's year window, and the calendar facts the listing code
// captures once at start.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace ferrowyn {

// Captures the start-up facts (the current year) from the clock; runs once before any listing is read.
void StartListingModule();
// The local year of the day the program started, as digits ("2019"); captured on first use if the
// start-up has not run.
const std::string& CurrentYearText();
// The same year as a number.
int CurrentYear();
// The folder the platform keeps its system files in: none on this platform.
std::string GetWindowsDir();
// Whether the platform is of the NT family; true here, so cache files are never marked hidden or system.
bool IsWinNT();

// The year window: a year below 100 becomes the year ending in those digits that is at most one year
// after the start-up year (between start year - 98 and start year + 1); 100 to 1899 gain 1900
// (servers that print years since 1900); any other year stays.
uint16_t WindowYear(uint16_t year);

// The date listing readers give for dates they cannot read: 1980-01-01 00:00.
constexpr TDateTime DefaultListingDate = 29'221;
// Its text: the short date alone.
std::string DefaultDateText();

// Year, month and day of Value's date, the year windowed (all zero when Value is out of range).
void DecodeDateWindowed(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
// Midnight of the windowed date; EConvertError "Invalid argument to date encode" when it does not exist.
TDateTime EncodeDateWindowed(uint16_t year, uint16_t month, uint16_t day);
// Short date of the windowed date.
std::string DateToStrWindowed(TDateTime value);
// The same, or false when the windowed date does not exist (29 February of a year the window moves).
bool TryDateToStrWindowed(TDateTime value, std::string& text);
// Date text of the windowed date with Value's own time of day; EConvertError "Invalid argument to date
// encode" when the windowed date does not exist.
std::string DateTimeToStrWindowed(TDateTime value);
// The same, or false when the windowed date does not exist.
bool TryDateTimeToStrWindowed(TDateTime value, std::string& text);
// Reads date text (with an optional time) in the user's formats, then windows its year;
// EConvertError "'<text>' is not a valid date and time" for text that is not a date.
TDateTime StrToDateTimeWindowed(std::string_view text);

// Day number counted from 1899-12-30 by the listing code's own arithmetic; no check of the arguments.
int32_t EncodeDateSerial(uint16_t year, uint16_t month, uint16_t day);
// Gregorian date of Value's day (truncated towards zero); outputs untouched outside years 1 to 9999.
void DecodeDateSerial(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
// Today's local date as a whole day.
TDateTime TodayFromLocalTime();

} // namespace ferrowyn
