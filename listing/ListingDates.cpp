/*
 * Windows the years of listing dates and converts dates to text, around a start-up year captured
 * once. Facts captures that year on first use if StartListingModule has not run, and WindowYear
 * reads it. Each text routine decodes a value, windows its year and encodes the date again; when
 * that date does not exist, the Try forms return false and the others raise EConvertError.
 * EncodeDateSerial and DecodeDateSerial do their own Gregorian day arithmetic.
 */
#include "listing/ListingDates.h"

#include <cmath>

#include "platform/Clock.h"
#include "platform/DateFormat.h"
#include "platform/Errors.h"

namespace ferrowyn {

namespace {

// Captured tells Facts whether Year and YearText have been filled.
struct StartupFacts {
  bool captured = false;
  int year = 0;
  std::string yearText;
};

StartupFacts& FactsStorage() {
  static StartupFacts facts;
  return facts;
}

const StartupFacts& Facts() {
  if (!FactsStorage().captured) StartListingModule();
  return FactsStorage();
}

// Days of the year before the first of each month, for common and leap years.
constexpr uint16_t MonthStart[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// Division rounding towards minus infinity (C++ truncates, which is wrong for year 0 in January).
constexpr int32_t FloorDiv(int32_t a, int32_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

TDateTime TimeOfDay(TDateTime value) {
  uint16_t hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  return EncodeTime(hour, minute, second, msec);
}

// Value rebuilt from its windowed date and its own time of day; false when that date does not exist.
bool TryWindowedValue(TDateTime value, TDateTime& windowed) {
  uint16_t year, month, day;
  // Fails for 29 February 1600, which the window moves to 3500, not a leap year.
  DecodeDateWindowed(value, year, month, day);
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  windowed = ComposeDateTime(date, TimeOfDay(value));
  return true;
}

TDateTime WindowedValue(TDateTime value) {
  TDateTime windowed;
  if (!TryWindowedValue(value, windowed)) throw EConvertError("Invalid argument to date encode");
  return windowed;
}

} // namespace

void StartListingModule() {
  auto& facts = FactsStorage();
  // Year starts at 0 because DecodeDateSerial leaves its outputs untouched outside years 1 to
  // 9999; Month and Day are never read.
  uint16_t year = 0, month, day;
  DecodeDateSerial(TodayFromLocalTime(), year, month, day);
  facts.year = year;
  facts.yearText = std::to_string(year);
  facts.captured = true;
}

const std::string& CurrentYearText() { return Facts().yearText; }
int CurrentYear() { return Facts().year; }

std::string GetWindowsDir() { return {}; }

bool IsWinNT() { return true; }

uint16_t WindowYear(uint16_t year) {
  // Years 100 to 1899 gain 1900: 123 becomes 2023.
  if (year < 100) return static_cast<uint16_t>(ExpandTwoDigitYear(year, Facts().year));
  if (year < 1900) return static_cast<uint16_t>(year + 1900);
  return year;
}

std::string DefaultDateText() { return DateToStr(DefaultListingDate); }

void DecodeDateWindowed(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  DecodeDate(value, year, month, day);
  // A zero month marks an undecoded value, whose zero year is kept rather than windowed into a
  // real one.
  if (month != 0) year = WindowYear(year);
}

TDateTime EncodeDateWindowed(uint16_t year, uint16_t month, uint16_t day) {
  return EncodeDate(WindowYear(year), month, day);
}

bool TryDateToStrWindowed(TDateTime value, std::string& text) {
  uint16_t year, month, day;
  DecodeDateWindowed(value, year, month, day);
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  text = DateToStr(date);
  return true;
}

std::string DateToStrWindowed(TDateTime value) {
  std::string text;
  if (!TryDateToStrWindowed(value, text)) throw EConvertError("Invalid argument to date encode");
  return text;
}

std::string DateTimeToStrWindowed(TDateTime value) { return DateTimeToStr(WindowedValue(value)); }

bool TryDateTimeToStrWindowed(TDateTime value, std::string& text) {
  TDateTime windowed;
  if (!TryWindowedValue(value, windowed)) return false;
  text = DateTimeToStr(windowed);
  return true;
}

TDateTime StrToDateTimeWindowed(std::string_view text) {
  // Two-digit years complete around the start year, as the window that wrote them does.
  return WindowedValue(StrToDateTime(text, FormatSettings(), Facts().year));
}

int32_t EncodeDateSerial(uint16_t year, uint16_t month, uint16_t day) {
  // Every month counts as 31 days; from March on, 2 + 7 * month / 16 takes back what the earlier
  // months fall short. January and February count with the previous year so that its leap day lies
  // after them. For 1900-01-01: 693,500 + 31 + 1 - 693,990 = -458, plus 474 quarters of 1899, less
  // 18 centuries, plus 4, gives 2.
  int32_t result = 365 * year + 31 * month + day - 693'990;
  int32_t y = year;
  if (month >= 3)
    result -= 2 + FloorDiv(7 * month, 16);
  else
    y = year - 1;
  const int32_t quarters = FloorDiv(y, 4);
  result += quarters;
  const int32_t centuries = FloorDiv(quarters * 5'243, 131'072);  // quarters / 25 for every year up to 9999
  return result - centuries + FloorDiv(centuries, 4);
}

void DecodeDateSerial(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  // Outside years 1 to 9999 (or not a number) the outputs stay as they are.
  if (!(value > MinDateTime - 1 && value < MaxDateTime)) return;
  // Adding 693,593 counts days from 0001-01-01. Each step removes a run of years of fixed length,
  // largest first, leaving the day within year Y from 0. Day 2 gives 693,595; steps of 1600, 200,
  // 64, 32, 2 and 1 years then leave year 1900, day 0.
  int32_t c = static_cast<int32_t>(std::trunc(value)) + 693'593;
  if (c < 0) return;
  static constexpr int32_t Steps[][2] = {
      {2'337'552, 6'400}, {1'168'776, 3'200}, {584'388, 1'600}, {292'194, 800}, {146'097, 400},
      {73'048, 200},      {36'524, 100},      {23'376, 64},     {11'688, 32},   {5'844, 16},
      {2'922, 8},         {1'461, 4},         {730, 2},         {365, 1},
  };
  int32_t y = 1;
  for (const auto& [days, years] : Steps)
    if (c >= days) {
      c -= days;
      y += years;
    }
  const auto& starts = MonthStart[IsLeapYear(y) ? 1 : 0];
  // M falls from 12 until its month starts at or before C; day 0 stops at January.
  int m = 12;
  while (starts[m - 1] > c) --m;
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(c - starts[m - 1] + 1);
}

TDateTime TodayFromLocalTime() {
  uint16_t year, month, day;
  DecodeDate(Date(), year, month, day);
  return EncodeDateSerial(year, month, day);
}

} // namespace ferrowyn
