#pragma once
// The local clock. Everything that asks for "now" goes through here, so tests can fix the instant.
#include <functional>

#include "platform/DateTime.h"

namespace ferrowyn {

// Local date and time of the machine, to the millisecond.
TDateTime Now();
// Today at midnight.
TDateTime Date();

// Replaces the clock until a ScopedClock ends; an empty function restores the machine's clock.
void SetClockSource(std::function<TDateTime()> source);

// Fixes Now() at a given instant for the lifetime of the object (tests).
class ScopedClock {
public:
  explicit ScopedClock(TDateTime instant);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace ferrowyn
