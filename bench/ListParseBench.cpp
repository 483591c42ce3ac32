// Listing lines read per second: a large generated Unix listing and a DOS listing, in the mix real folders
// hold (files with a time, folders with a year, symbolic links, names with blanks). Every row is checked
// before the timing, so a reader that rejected or misread lines cannot score.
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

// A listing line and the row it must give.
struct Line {
  std::string text;
  std::string name, size, link;
  bool isDir;
};

std::vector<Line> UnixListing() {
  std::vector<Line> lines;
  for (int i = 0; i < LineCount; ++i) {
    const std::string day = std::to_string(1 + i % 28);
    const std::string time = std::to_string(10 + i % 10) + ":" + std::to_string(10 + i % 50);
    Line line;
    switch (i % 10) {
      case 0:
      case 1:  // a folder with a year
        line = {"drwxr-xr-x    2 owner    group        4096 " + std::string(Months[i % 12]) + " " +
                    (day.size() == 1 ? " " : "") + day + "  2018 folder " + std::to_string(i),
                "folder " + std::to_string(i), "4096", "", true};
        break;
      case 2:  // a link to a file
        line = {"lrwxrwxrwx    1 owner    group          14 " + std::string(Months[i % 12]) + " " + day + " " + time +
                    " link " + std::to_string(i) + " -> target " + std::to_string(i) + ".txt",
                "link " + std::to_string(i), "14", "-> target " + std::to_string(i) + ".txt", false};
        break;
      default: {  // a file with a time
        const std::string size = std::to_string(100'000 + i * 37);
        line = {"-rw-r--r--    1 owner    group    " + size + " " + Months[i % 12] + " " + day + " " + time +
                    " file name " + std::to_string(i) + ".dat",
                "file name " + std::to_string(i) + ".dat", size, "", false};
      }
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<Line> DosListing() {
  std::vector<Line> lines;
  for (int i = 0; i < LineCount; ++i) {
    const bool folder = i % 7 == 0;
    const std::string size = folder ? "<DIR>" : std::to_string(1000 + i);
    std::string text = "0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 9) + "-19  0" +
                       std::to_string(i % 10) + ":3" + std::to_string(i % 10) + (i % 2 ? "PM" : "AM");
    text += folder ? std::string(7, ' ') + size + std::string(10, ' ') : std::string(21 - size.size(), ' ') + size + " ";
    const std::string name = "name " + std::to_string(i);
    lines.push_back({text + name, name, folder ? "0" : size, "", folder});
  }
  return lines;
}

void ParseAll(benchmark::State& state, const std::vector<Line>& lines, TMFtpServerType kind) {
  FormatSettings().ShortDateFormat = "yyyy/mm/dd";
  FormatSettings().DateSeparator = '-';
  FormatSettings().LongTimeFormat = "hh:nn:ss";
  StartListingModule();
  std::string name, size, date, link, attributes;
  bool isDir = false;
  const auto parse = [&](const Line& line) {
    name.clear(), size.clear(), date.clear(), link.clear(), attributes.clear(), isDir = false;
    return ParseListLine(kind, line.text, name, size, date, link, attributes, isDir);
  };
  for (const Line& line : lines)
    if (!parse(line) || name != line.name || size != line.size || link != line.link || isDir != line.isDir ||
        date == DefaultDateText()) {
      state.SkipWithError(("misread: " + line.text).c_str());
      return;
    }
  int64_t rows = 0;
  for (auto _ : state)
    for (const Line& line : lines) rows += parse(line);
  if (rows != state.iterations() * static_cast<int64_t>(lines.size())) state.SkipWithError("rows were lost");
  state.SetItemsProcessed(rows);
}

void BM_UnixListing(benchmark::State& state) { ParseAll(state, UnixListing(), TMFtpServerType::ftpstUNIX); }
void BM_DosListing(benchmark::State& state) { ParseAll(state, DosListing(), TMFtpServerType::ftpstMSFTP); }

BENCHMARK(BM_UnixListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DosListing)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ferrowyn
