// Fuzz target for the listing-line reader. An input is one listing: byte 0 picks the server kind (every
// byte value, so the kinds past the last one are read too), byte 1 the regional date formats, and the
// rest is the listing, cut into lines at LF as the listing operation cuts them (CR and NUL stay in).
// The lines share one parse state, as the lines of one listing do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/FtpFileInfoList.h"
#include "listing/FtpParse.h"
#include "listing/ListingDates.h"
#include "platform/Clock.h"
#include "platform/DateFormat.h"

namespace {

using namespace ferrowyn;

TFormatSettings Formats(uint8_t choice) {
  TFormatSettings settings;  // ISO order
  switch (choice % 3) {
    case 1:
      settings.ShortDateFormat = "m/d/yyyy";
      settings.DateSeparator = '/';
      settings.LongTimeFormat = "h:nn:ss AM/PM";
      break;
    case 2:
      settings.ShortDateFormat = "dd/mm/yy";
      settings.DateSeparator = '.';
      settings.TimeSeparator = '.';
      break;
    default: break;
  }
  return settings;
}

// A fixed instant, so a finding replays the same way.
void FixTheClockOnce() {
  static const bool fixed = [] {
    SetClockSource([] { return EncodeDate(2019, 6, 15) + EncodeTime(10, 0, 0, 0); });
    StartListingModule();
    return true;
  }();
  (void)fixed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FixTheClockOnce();
  const auto kind = static_cast<TMFtpServerType>(data[0]);
  FormatSettings() = Formats(data[1]);
  std::string_view listing(reinterpret_cast<const char*>(data) + 2, size - 2);

  TListingParseState state;
  TMFtpFileInfoList files;
  while (!listing.empty()) {
    const size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    std::string name, size, date, link, attributes;
    bool isDir = false;
    // The table takes every row the reader accepts, as the listing operation does.
    if (ParseListLine(kind, line, name, size, date, link, attributes, isDir, state))
      files.Add(name, attributes, date, size, link, "");
  }
  return 0;
}
