// Upload of a 1 GiB file to vsftpd on loopback with StoreFile, beside `curl -T` of the same file to the
// same server, in the same run. CPU is the whole process's (for curl: its child's).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/Ftp.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace ferrowyn {
namespace {

constexpr int64_t FileBytes = 1LL << 30;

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
  while (!ftp.LoggedIn) {
    WaitForEvents(100);
    ProcessMessages();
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
  for (auto _ : state) {
    const char* argv[] = {"/usr/bin/curl", "-s", "-T", file.c_str(), url.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl did not start");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["curl_cpu_s"] = static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
                                 (children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
  state.SetBytesProcessed(state.iterations() * FileBytes);
}

BENCHMARK(BM_EngineUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace ferrowyn
