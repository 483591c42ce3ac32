// One log-in round trip (connect, greeting, USER, PASS, SYST, REST 0 twice, PWD) against vsftpd and
// against the scripted server on loopback, by the engine and, in the same run, by curl (which also
// starts a process per log-in and asks what it needs: USER, PASS, PWD).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/Curl.h"
#include "engine/Ftp.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

// How long one log-in may take before the run fails.
constexpr unsigned LoginLimitMs = 30'000;

struct Peer {
  testsupport::TempFolder root;
  testsupport::VsftpdServer server{root.Path()};
};

Peer& SharedPeer() {
  static Peer peer;
  return peer;
}

struct ScriptedPeer {
  ScriptedPeer() {
    server.ScriptUnixLogIn("/");
    server.On("QUIT", "221 Bye").ThenClose();
  }
  testsupport::ScriptedFtpServer server;
};

ScriptedPeer& SharedScriptedPeer() {
  static ScriptedPeer peer;
  return peer;
}

void EngineLogin(benchmark::State& state, uint16_t port) {
  for (auto _ : state) {
    TMFtp ftp;
    bool done = false;
    ftp.OnFtpReady = [&](TComponent*) { done = true; };
    ftp.OnFtpError = [&](TComponent*, FtpError, const std::string&) { done = true; };
    ftp.SetServer("127.0.0.1");
    ftp.Port = port;
    ftp.Login();
    if (!testsupport::PumpUntil([&] { return done; }, LoginLimitMs)) {
      state.SkipWithError("no log-in within the limit");
      break;
    }
    if (!ftp.LoggedIn) state.SkipWithError("log-in failed");
  }
}

void CurlLogin(benchmark::State& state, uint16_t port) {
  const std::string url = "ftp://anonymous:x@127.0.0.1:" + std::to_string(port) + "/";
  // -I on a folder URL logs in, asks PWD and leaves.
  bench::RunCurlEachIteration(state, {"-I", "--ftp-method", "nocwd", url});
}

void BM_EngineLoginVsftpd(benchmark::State& state) { EngineLogin(state, SharedPeer().server.Port()); }
void BM_CurlLoginVsftpd(benchmark::State& state) { CurlLogin(state, SharedPeer().server.Port()); }
void BM_EngineLoginScripted(benchmark::State& state) { EngineLogin(state, SharedScriptedPeer().server.Port()); }
void BM_CurlLoginScripted(benchmark::State& state) { CurlLogin(state, SharedScriptedPeer().server.Port()); }

BENCHMARK(BM_EngineLoginVsftpd)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CurlLoginVsftpd)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EngineLoginScripted)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CurlLoginScripted)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace ferrowyn
