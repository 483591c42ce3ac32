#pragma once
// Fixes the regional formats and the clock for tests of listing dates, and restores them afterwards.
#include <gtest/gtest.h>

#include <optional>

#include "listing/ListingDates.h"
#include "platform/Clock.h"
#include "platform/DateFormat.h"

namespace ferrowyn::testing {

// ISO dates ("2019-03-03 12:05:00"), so expected date texts read plainly in the tables.
inline TFormatSettings IsoFormats() {
  TFormatSettings settings;
  settings.ShortDateFormat = "yyyy/mm/dd";
  settings.DateSeparator = '-';
  settings.LongTimeFormat = "hh:nn:ss";
  settings.TimeSeparator = ':';
  return settings;
}

inline TDateTime At(uint16_t y, uint16_t m, uint16_t d, uint16_t h = 0, uint16_t n = 0, uint16_t s = 0) {
  return EncodeDate(y, m, d) + EncodeTime(h, n, s, 0);
}

class ListingFixture : public ::testing::Test {
protected:
  ListingFixture() : saved_(FormatSettings()) {
    FormatSettings() = IsoFormats();
    StartAt(At(2019, 6, 15, 10));
  }
  ~ListingFixture() override {
    clock_.reset();
    FormatSettings() = saved_;
    StartListingModule();
  }
  // Restarts the program's clock-derived facts as if it had started at Instant.
  void StartAt(TDateTime instant) {
    clock_.reset();
    clock_.emplace(instant);
    StartListingModule();
  }
  // Moves the clock without restarting (the start-up facts keep their values).
  void MoveClockTo(TDateTime instant) {
    clock_.reset();
    clock_.emplace(instant);
  }

private:
  TFormatSettings saved_;
  std::optional<ScopedClock> clock_;
};

} // namespace ferrowyn::testing
