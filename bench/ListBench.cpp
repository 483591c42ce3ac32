// LIST of a folder of 100,000 entries on vsftpd over loopback, whole processes side by side: engine_run
// (log-in through TMFtp, LIST into the tables, QUIT) beside curl printing the same raw listing to
// /dev/null (start, log-in, LIST, QUIT). Every engine run must fill 100,000 rows; every curl run must
// fetch as many bytes as a first, counted listing held. Turns alternate within each round.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/Bench.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

constexpr int Rounds = 7;
constexpr int EntryCount = 100'000;

int Run() {
  testsupport::TempFolder root, home, scratch;
  const std::string dir = root.Path() + "/dir";
  mkdir(dir.c_str(), 0755);
  for (int i = 0; i < EntryCount; ++i)
    close(open((dir + "/file number " + std::to_string(i) + ".dat").c_str(), O_CREAT | O_WRONLY, 0644));
  testsupport::VsftpdServer server{root.Path()};
  // The engine's program folder (listing log, cache).
  setenv("FERROWYN_HOME", home.Path().c_str(), 1);
  mkdir((home.Path() + "/Temp").c_str(), 0700);
  const std::string port = std::to_string(server.Port());
  const std::string url = "ftp://127.0.0.1:" + port + "/dir/";
  const std::string engineRun = bench::BesideSelf("engine_run");

  bench::Rounds rounds;
  // The yardstick's expected size: a listing kept once, its lines counted.
  const std::string kept = scratch.PathOf("listing.txt");
  std::string listingBytes;
  const auto reference = bench::RunCurl({"-o", kept, "-w", "%{size_download}\n", url},
                                        [&](const std::string& line) { listingBytes = line; });
  const std::string listing = testsupport::ReadFileBytes(kept);
  if (!reference.ok || std::count(listing.begin(), listing.end(), '\n') != EntryCount)
    rounds.Fail("curl's reference listing does not hold 100,000 lines");

  const std::string engine = "engine_run LIST 100,000 into the tables", curl = "curl LIST 100,000 to /dev/null";
  rounds.SetItems(engine, EntryCount, "entries/s");
  rounds.SetItems(curl, EntryCount, "entries/s");
  rounds.Pair(engine, curl);
  std::vector<double> tableBytes;
  const auto runEngine = [&] {
    int rows = -1;
    auto sample = bench::RunProcess({engineRun, port, "/dir", "list"}, [&](const std::string& line) {
      if (line.starts_with("rows ")) rows = std::stoi(line.substr(5));
      if (line.starts_with("table_bytes ")) tableBytes.push_back(std::stod(line.substr(12)));
    });
    sample.ok = sample.ok && rows == EntryCount;
    rounds.Record(engine, sample);
  };
  const auto runCurl = [&] {
    std::string fetched;
    auto sample = bench::RunCurl({"-o", "/dev/null", "-w", "%{size_download}\n", url},
                                 [&](const std::string& line) { fetched = line; });
    sample.ok = sample.ok && fetched == listingBytes;
    rounds.Record(curl, sample);
  };
  std::printf("list_bench: LIST of 100,000 entries from vsftpd on loopback, %d rounds\n", Rounds);
  bench::Interleave(Rounds, {runEngine, runCurl});
  if (!tableBytes.empty()) {
    std::sort(tableBytes.begin(), tableBytes.end());
    rounds.Note("engine tables after the listing (heap, median): " +
                std::to_string(static_cast<int>(tableBytes[tableBytes.size() / 2] / 1e6)) + " MB");
  }
  return rounds.Report();
}

} // namespace
} // namespace ferrowyn

int main() { return ferrowyn::Run(); }
