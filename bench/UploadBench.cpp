// Upload of a 1 GiB file to vsftpd on loopback with StoreFile, beside `curl -T` of the same file to the
// same server, in the same run. CPU is the whole process's (for curl: its child's). Then the peak memory of
// the process while it uploads a 10 GiB (sparse) file to the scripted server, which only counts the bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/Curl.h"
#include "engine/Ftp.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

constexpr int64_t FileBytes = 1LL << 30;
// How long a log-in may take before the run fails.
constexpr unsigned LoginLimitMs = 30'000;

struct Shared {
  Shared() {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    const int fd = open(source.PathOf("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    for (int64_t written = 0; written < FileBytes; written += static_cast<int64_t>(block.size()))
      if (write(fd, block.data(), block.size()) < 0) break;
    close(fd);
  }
  testsupport::TempFolder root, source;
  testsupport::VsftpdServer server{root.Path(), testsupport::PeerAccess::Writable};
};

Shared& TheShared() {
  static Shared shared;
  return shared;
}

void BM_EngineUpload(benchmark::State& state) {
  auto& shared = TheShared();
  TMFtp ftp;
  ftp.SetServer("127.0.0.1");
  ftp.Port = shared.server.Port();
  ftp.Passive = true;
  ftp.InitialDirectory = std::string(testsupport::FtpPeer::WritableFolder);
  ftp.Login();
  if (!testsupport::PumpUntil([&] { return ftp.LoggedIn; }, LoginLimitMs)) {
    state.SkipWithError("no log-in within the limit");
    return;
  }
  ftp.SetAsynchronous(false);
  const std::string uploaded = shared.root.Path() + std::string(testsupport::FtpPeer::WritableFolder) + "/engine.bin";
  for (auto _ : state) {
    state.PauseTiming();
    unlink(uploaded.c_str());  // an equal remote file would be skipped as "Nothing to do"
    state.ResumeTiming();
    ftp.StoreFile(shared.source.PathOf("big.bin"), "engine.bin");
    if (!ftp.OperationOk || ftp.BytesTransferred != FileBytes) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

void BM_CurlUpload(benchmark::State& state) {
  auto& shared = TheShared();
  const std::string url = "ftp://127.0.0.1:" + std::to_string(shared.server.Port()) +
                          std::string(testsupport::FtpPeer::WritableFolder) + "/curl.bin";
  const std::string file = shared.source.PathOf("big.bin");
  bench::RunCurlEachIteration(state, {"-T", file, url});
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["curl_cpu_s"] = static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
                                 (children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

// The process's peak resident memory in KiB since the last ResetPeakMemory.
double PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_EnginePeakMemoryTenGiB(benchmark::State& state) {
  constexpr int64_t TenGiB = 10LL << 30;
  testsupport::TempFolder folder;
  const std::string file = folder.PathOf("ten.bin");
  const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd < 0 || ftruncate(fd, TenGiB) != 0) state.SkipWithError("no sparse file");
  if (fd >= 0) close(fd);
  testsupport::ScriptedFtpServer server;
  server.ScriptUnixLogIn("/");
  server.On("SIZE", "550 No such file");
  server.CountDataOnly();
  server.Collect("STOR ten.bin");
  TMFtp ftp;
  ftp.SetServer("127.0.0.1");
  ftp.Port = server.Port();
  ftp.Passive = true;
  ftp.Login();
  if (!testsupport::PumpUntil([&] { return ftp.LoggedIn || ftp.ErrorCode != errNone; }, LoginLimitMs)) {
    state.SkipWithError("no log-in within the limit");
    return;
  }
  ftp.SetAsynchronous(false);
  for (auto _ : state) {
    ResetPeakMemory();
    ftp.StoreFile(file, "ten.bin");
    if (!ftp.OperationOk || ftp.BytesTransferred != TenGiB) state.SkipWithError("upload failed");
  }
  state.counters["peak_rss_MiB"] = PeakMemoryKiB() / 1024;
  state.SetBytesProcessed(state.iterations() * TenGiB);
}

BENCHMARK(BM_EngineUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EnginePeakMemoryTenGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace ferrowyn
