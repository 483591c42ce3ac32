// Listing lines read per second: a large generated Unix listing and a DOS listing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "listing/FtpParse.h"
#include "listing/ListingDates.h"
#include "platform/DateFormat.h"

namespace ferrowyn {
namespace {

constexpr int LineCount = 100'000;
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::vector<std::string> UnixListing() {
  std::vector<std::string> lines;
  for (int i = 0; i < LineCount; ++i) {
    const bool folder = i % 7 == 0;
    std::string line = folder ? "drwxr-xr-x    2 owner    group        4096 " : "-rw-r--r--    1 owner    group    ";
    if (!folder) line += std::to_string(100'000 + i * 37) + " ";
    line += Months[i % 12];
    line += i % 3 ? " 1" + std::to_string(i % 9) + " 12:" + std::to_string(10 + i % 50) : "  5  2018";
    line += " file name " + std::to_string(i) + (folder ? "" : ".dat");
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> DosListing() {
  std::vector<std::string> lines;
  for (int i = 0; i < LineCount; ++i) {
    std::string size = i % 7 ? std::to_string(1000 + i) : "<DIR>";
    std::string line = "0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 9) + "-19  0" +
                       std::to_string(i % 10) + ":3" + std::to_string(i % 10) + (i % 2 ? "PM" : "AM");
    line += size == "<DIR>" ? std::string(7, ' ') + size + std::string(10, ' ')
                            : std::string(21 - size.size(), ' ') + size + " ";
    lines.push_back(line + "name " + std::to_string(i));
  }
  return lines;
}

void ParseAll(benchmark::State& state, const std::vector<std::string>& lines, TMFtpServerType kind) {
  FormatSettings().ShortDateFormat = "yyyy/mm/dd";
  FormatSettings().DateSeparator = '-';
  FormatSettings().LongTimeFormat = "hh:nn:ss";
  StartListingModule();
  std::string name, size, date, link, attributes;
  bool isDir = false;
  for (auto _ : state)
    for (const auto& line : lines) {
      name.clear(), size.clear(), date.clear(), link.clear(), attributes.clear(), isDir = false;
      benchmark::DoNotOptimize(ParseListLine(kind, line, name, size, date, link, attributes, isDir));
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}

void BM_UnixListing(benchmark::State& state) { ParseAll(state, UnixListing(), TMFtpServerType::ftpstUNIX); }
void BM_DosListing(benchmark::State& state) { ParseAll(state, DosListing(), TMFtpServerType::ftpstMSFTP); }

BENCHMARK(BM_UnixListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DosListing)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ferrowyn
