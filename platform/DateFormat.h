#pragma once
// Date-time values as text under the user's regional settings, and back.
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace ferrowyn {

// Regional date and time formats.
// ShortDateFormat tokens: d dd (day), m mm (month), yy yyyy (year); "/" stands for DateSeparator.
// LongTimeFormat tokens: h hh (hour), n nn (minute), s ss (second); ":" stands for TimeSeparator;
// "AM/PM", "am/pm" and "a/p" give those letters, "ampm" gives TimeAMString or TimePMString,
// and any of them makes h and hh count the hour from 1 to 12.
// Text in double or single quotation marks is copied as it stands.
struct TFormatSettings {
  std::string ShortDateFormat = "yyyy/mm/dd";
  std::string LongTimeFormat = "hh:nn:ss";
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
};

// The settings every conversion uses unless it is given others: taken from the user's LC_TIME
// on first use (ISO order for the C and POSIX locales); tests assign their own.
TFormatSettings& FormatSettings();
// Settings translated from a locale's LC_TIME (nl_langinfo D_FMT, T_FMT, AM_STR, PM_STR);
// "" means the locale the environment names. A format that cannot be translated gives the defaults.
TFormatSettings FormatSettingsFromLocale(const char* localeName);
// The translation behind it, from the strftime formats D_FMT, T_FMT, T_FMT_AMPM and AM_STR, PM_STR.
TFormatSettings TranslateLocaleFormats(const char* dateFormat, const char* timeFormat, const char* timeFormatAmPm,
                                       const char* am, const char* pm);

// Value in Format, tokens as above ("/" and ":" being the separators).
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);
// Short date, then a blank and the long time unless the time of day is exactly midnight
// (hours, minutes and seconds all zero; milliseconds are not looked at).
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

// Reading reads everything the writers above write under the same settings. A date is three numbers
// in the order of ShortDateFormat, or two (day and month) taking the current year; a year of one or
// two digits is completed by ExpandTwoDigitYear against the current year. A time is h:n or h:n:s with
// an optional AM/PM marker. Blanks around the text are allowed; anything else left over is not.
// TwoDigitYearBase: the year a date's two-digit year is completed around; 0 for the current year.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings = FormatSettings(),
                      int twoDigitYearBase = 0);
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings = FormatSettings());
// The same, raising EConvertError "'<text>' is not a valid date and time" (date: "... valid date",
// time: "... valid time").
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = FormatSettings(),
                        int twoDigitYearBase = 0);
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings());

} // namespace ferrowyn
