// LIST of a folder of 100,000 entries on vsftpd over loopback: from List to completion with the tables
// filled, beside curl printing the same raw listing, in the same run. table_bytes is the heap the
// current tables hold afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/Curl.h"
#include "engine/Ftp.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

constexpr int EntryCount = 100'000;
// How long the log-in may take before the run fails.
constexpr unsigned LoginLimitMs = 30'000;

struct BigFolder {
  BigFolder() {
    const std::string dir = root.Path() + "/dir";
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < EntryCount; ++i) {
      const std::string name = dir + "/file number " + std::to_string(i) + ".dat";
      close(open(name.c_str(), O_CREAT | O_WRONLY, 0644));
    }
  }
  testsupport::TempFolder root;
  testsupport::TempFolder home;  // the engine's program folder (listing log, cache)
  testsupport::VsftpdServer server{root.Path()};
};

BigFolder& Shared() {
  static BigFolder folder;
  return folder;
}

void BM_EngineList(benchmark::State& state) {
  auto& shared = Shared();
  setenv("FERROWYN_HOME", shared.home.Path().c_str(), 1);
  mkdir((shared.home.Path() + "/Temp").c_str(), 0700);
  TMFtp ftp;
  ftp.SetServer("127.0.0.1");
  ftp.Port = shared.server.Port();
  ftp.Passive = true;
  ftp.InitialDirectory = "/dir";
  ftp.Login();
  if (!testsupport::PumpUntil([&] { return ftp.LoggedIn; }, LoginLimitMs)) {
    state.SkipWithError("no log-in within the limit");
    return;
  }
  ftp.SetAsynchronous(false);
  const auto heap = [] {
    const auto info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
  };
  const double baseline = heap();  // tables empty
  for (auto _ : state) {
    ftp.List();
    if (ftp.Files.Count() != EntryCount) state.SkipWithError("rows missing");
  }
  // What the current tables hold (the incoming ones are empty again after a listing).
  const double tableBytes = heap() - baseline;
  state.counters["table_bytes"] = tableBytes;
  state.SetItemsProcessed(state.iterations() * EntryCount);
}

void BM_CurlList(benchmark::State& state) {
  const std::string url = "ftp://127.0.0.1:" + std::to_string(Shared().server.Port()) + "/dir/";
  bench::RunCurlEachIteration(state, {"-o", "/dev/null", url});
  state.SetItemsProcessed(state.iterations() * EntryCount);
}

BENCHMARK(BM_EngineList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlList)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace ferrowyn
