/*
 * Supplies the local date and time, either from the machine clock or from a replaceable source
 * that tests install through SetClockSource or ScopedClock. Now and Date read the same shared
 * source.
 */
#include "platform/Clock.h"

#include <cmath>
#include <ctime>
#include <sys/time.h>

namespace ferrowyn {

static TDateTime MachineNow() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  // Date and time are encoded separately and added, the date giving whole days and the time the
  // fraction of a day.
  TDateTime date = 0, time = 0;
  TryEncodeDate(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                static_cast<uint16_t>(local.tm_mday), date);
  // A leap second (tm_sec 60) folds into the last second of the minute.
  TryEncodeTime(static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
                static_cast<uint16_t>(tv.tv_usec / 1000), time);
  return date + time;
}

static std::function<TDateTime()>& ClockSource() {
  static std::function<TDateTime()> source;
  return source;
}

TDateTime Now() {
  const auto& source = ClockSource();
  return source ? source() : MachineNow();
}

TDateTime Date() { return std::floor(Now()); }

void SetClockSource(std::function<TDateTime()> source) { ClockSource() = std::move(source); }

ScopedClock::ScopedClock(TDateTime instant) {
  SetClockSource([instant] { return instant; });
}

// Clears the source instead of restoring an earlier one, so after an inner ScopedClock ends the
// machine clock is in force even inside an outer one.
ScopedClock::~ScopedClock() { SetClockSource({}); }

} // namespace ferrowyn
