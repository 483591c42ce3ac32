// Listing lines read per second: a large generated Unix listing and a DOS listing, in the mix real folders
// hold (files with a time, folders with a year, symbolic links, names with blanks), each read as one
// listing is. Every row is checked before the first run and after each run (a reader that rejected or
// misread lines cannot score), and each run checks the sum of its outputs' lengths.
// Beside them: the listing's date texts kept in TListingDateTexts and in a std::unordered_map, and, when
// built with FERROWYN_FTPPARSE_SOURCE naming a local ftpparse.c, that parser with the same text outputs
// (name, size and date text) over the same Unix lines as an anchor.
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef FERROWYN_FTPPARSE_ANCHOR
extern "C" {
#include "ftpparse.h"
}
#endif

#include "bench/Bench.h"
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

// A listing and the rows it must give, read as one listing is (one reading state from its first line on).
struct Listing {
  std::vector<Line> lines;
  TMFtpServerType kind;
  // Each row's date text, as the check before the first run read it.
  std::vector<std::string> dates;
};

// The outputs of one line, reset before each, as the engine's reading does.
struct Row {
  std::string name, size, date, link, attributes;
  bool isDir = false;
  bool Read(TMFtpServerType kind, const std::string& text, TListingParseState& state) {
    name.clear(), size.clear(), date.clear(), link.clear(), attributes.clear(), isDir = false;
    return ParseListLine(kind, text, name, size, date, link, attributes, isDir, state);
  }
  int64_t OutputBytes() const {
    return static_cast<int64_t>(name.size() + size.size() + date.size() + link.size() + attributes.size()) + isDir;
  }
};

// Reads the listing Passes times; the sum of every output's length, as the check of a timed run.
int64_t ReadListing(const Listing& listing, int passes) {
  Row row;
  int64_t outputBytes = 0;
  for (int pass = 0; pass < passes; ++pass) {
    TListingParseState state;
    for (const Line& line : listing.lines)
      if (row.Read(listing.kind, line.text, state)) outputBytes += row.OutputBytes();
  }
  return outputBytes;
}

// Every row against what it must give; the dates against those of the first check. The sum of the
// outputs' lengths of one pass, or -1 after a misread row.
int64_t CheckListing(Listing& listing) {
  const bool first = listing.dates.empty();
  Row row;
  int64_t outputBytes = 0;
  TListingParseState state;
  for (size_t k = 0; k < listing.lines.size(); ++k) {
    const Line& line = listing.lines[k];
    if (!row.Read(listing.kind, line.text, state) || row.name != line.name || row.size != line.size ||
        row.link != line.link || row.isDir != line.isDir || row.date == DefaultDateText() ||
        (!first && row.date != listing.dates[k])) {
      std::fprintf(stderr, "misread: %s\n", line.text.c_str());
      return -1;
    }
    if (first) listing.dates.push_back(row.date);
    outputBytes += row.OutputBytes();
  }
  return outputBytes;
}

// The listing's date words as the reader looks them up, line by line.
std::vector<std::string_view> DateWordsOf(const Listing& listing) {
  std::vector<std::string_view> dates;
  for (const Line& line : listing.lines) {
    const auto words = ListWords(line.text);  // mode, links, owner, group, size, month, day, time or year
    dates.push_back({words[5].data(), static_cast<size_t>(words[7].data() + words[7].size() - words[5].data())});
  }
  return dates;
}

// Keeps the date texts of a listing in a std::unordered_map under the same rule as TListingDateTexts.
class MapDateTexts {
public:
  const std::string* Find(std::string_view words) const {
    const auto found = texts_.find(words);
    return found == texts_.end() ? nullptr : &found->second;
  }
  void Keep(std::string_view words, const std::string& text) {
    if (texts_.size() == 2048) texts_.clear();
    texts_.emplace(words, text);
  }

private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;
};

// Looks up every line's date words Passes times, keeping each text it misses (the text as the listing's
// check read it); the sum of the lengths found or kept.
template <typename Texts>
int64_t LookUpDates(const std::vector<std::string_view>& words, const std::vector<std::string>& texts, int passes) {
  int64_t bytes = 0;
  for (int pass = 0; pass < passes; ++pass) {
    Texts kept;
    for (size_t k = 0; k < words.size(); ++k) {
      const std::string* known = kept.Find(words[k]);
      if (!known) kept.Keep(words[k], texts[k]);
      bytes += static_cast<int64_t>((known ? *known : texts[k]).size());
    }
  }
  return bytes;
}

#ifdef FERROWYN_FTPPARSE_ANCHOR
// The anchor: ftpparse over the same lines, with the text outputs ParseListLine makes of them: the name,
// the size as digits and the date text in the user's format, each date's text worked out once a listing
// as ParseListLine does. The sum of the outputs' lengths.
int64_t ReadWithFtpparse(std::vector<std::string>& lines, int passes) {
  int64_t outputBytes = 0;
  std::string name, size, date;
  for (int pass = 0; pass < passes; ++pass) {
    std::unordered_map<time_t, std::string> dates;
    for (std::string& line : lines) {
      struct ftpparse parsed;
      if (!ftpparse(&parsed, line.data(), static_cast<int>(line.size()))) continue;
      name.assign(parsed.name, static_cast<size_t>(parsed.namelen));
      size.clear();
      if (parsed.sizetype != FTPPARSE_SIZE_UNKNOWN) size = std::to_string(parsed.size);
      date.clear();
      if (parsed.mtimetype != FTPPARSE_MTIME_UNKNOWN) {
        auto [at, added] = dates.try_emplace(parsed.mtime);
        if (added) at->second = DateTimeToStrWindowed(UnixDateDelta + static_cast<double>(parsed.mtime) / 86'400.0);
        date = at->second;
      }
      outputBytes += static_cast<int64_t>(name.size() + size.size() + date.size());
    }
  }
  return outputBytes;
}
#endif

int Run() {
  constexpr int Rounds = 7;
  constexpr int Passes = 10;  // 1,000,000 lines a run
  FormatSettings().ShortDateFormat = "yyyy/mm/dd";
  FormatSettings().DateSeparator = '-';
  FormatSettings().LongTimeFormat = "hh:nn:ss";
  StartListingModule();
  bench::Rounds rounds;
  std::vector<std::function<void()>> runs;
  std::vector<std::pair<std::string, Listing>> listings;
  listings.push_back({"Unix listing, 1 M lines", {UnixListing(), TMFtpServerType::ftpstUNIX, {}}});
  listings.push_back({"DOS listing, 1 M lines", {DosListing(), TMFtpServerType::ftpstMSFTP, {}}});
  for (auto& [name, listing] : listings) {
    rounds.SetItems(name, static_cast<double>(Passes) * LineCount, "lines/s");
    const int64_t expected = CheckListing(listing);
    if (expected < 0) rounds.Fail(name + ": a row was misread");
    runs.push_back([&rounds, &name, &listing, expected] {
      int64_t outputBytes = 0;
      auto sample = bench::TimeInProcess([&] { return (outputBytes = ReadListing(listing, Passes)) == Passes * expected; });
      sample.ok = sample.ok && CheckListing(listing) == expected;
      rounds.Record(name, sample);
    });
  }
  // The date texts' keeper against the library's map, over the Unix listing's date words.
  const Listing& unix = listings.front().second;
  const auto dateWords = DateWordsOf(unix);
  const std::string ownKeeper = "date texts kept: TListingDateTexts", mapKeeper = "date texts kept: std::unordered_map";
  int64_t expectedDates = 0;
  for (const auto& text : unix.dates) expectedDates += static_cast<int64_t>(text.size());
  expectedDates *= Passes;
  for (const auto& name : {ownKeeper, mapKeeper}) rounds.SetItems(name, static_cast<double>(Passes) * LineCount, "lines/s");
  rounds.Pair(ownKeeper, mapKeeper);
  runs.push_back([&] {
    rounds.Record(ownKeeper, bench::TimeInProcess([&] {
      return LookUpDates<TListingDateTexts>(dateWords, unix.dates, Passes) == expectedDates;
    }));
  });
  runs.push_back([&] {
    rounds.Record(mapKeeper, bench::TimeInProcess([&] {
      return LookUpDates<MapDateTexts>(dateWords, unix.dates, Passes) == expectedDates;
    }));
  });
#ifdef FERROWYN_FTPPARSE_ANCHOR
  std::vector<std::string> anchorLines;
  for (const Line& line : unix.lines) anchorLines.push_back(line.text);
  const std::string anchor = "ftpparse + the same texts, Unix 1 M lines";
  rounds.SetItems(anchor, static_cast<double>(Passes) * LineCount, "lines/s");
  rounds.Pair(listings.front().first, anchor);
  // Its own outputs of one pass, taken once; every run must give them again.
  const int64_t anchorBytes = ReadWithFtpparse(anchorLines, 1);
  runs.push_back([&] {
    rounds.Record(anchor, bench::TimeInProcess([&] { return ReadWithFtpparse(anchorLines, Passes) == Passes * anchorBytes; }));
  });
#endif
  std::printf("listing_bench: listing lines read on one core, %d rounds of %d lines each\n", Rounds, Passes * LineCount);
  bench::Interleave(Rounds, runs);
  rounds.Note("goal: at least 5 M Unix lines/s");
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main() { return ferrowyn::Run(); }
