// A download that keeps the message loop saturated (a peer writing as fast as loopback takes it) must not
// starve the loop's timers: the keep-alive, the countdowns and an Abort the window's timer or a click starts
// all wait on them. The loop's clock is driven by the download itself, so the count of ticks depends on how
// often the loop looks at its timers, not on how busy the machine is.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/ManualTicks.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::PumpUntil;

// How far the loop's clock moves with every block the download reads.
constexpr uint64_t MsPerBlock = 5;
constexpr unsigned TickerMs = 100;
constexpr unsigned AbortAfterMs = 2000;

class FtpBusyLoop : public testing::ScriptedEngine {
protected:
  FtpBusyLoop() {
    ftp.Passive = true;
    LogInAndForget();
    server.PassiveTo(peer.Port());
    server.On("RETR endless.bin", "150 Here it comes");
    server.On("ABOR", "426 Transfer aborted\n226 Abort successful");
  }
  ~FtpBusyLoop() override {
    stop = true;
    if (writer.joinable()) writer.join();
  }

  // Writes to the data connection without pause until it ends, the test stops it, or a write blocks 10 s.
  void StartEndlessWriter() {
    writer = std::thread([this] {
      try {
        const testsupport::UniqueFd connection = peer.Accept();
        const std::string block = testing::Binary(64 * 1024);
        while (!stop) testsupport::SendAll(connection.Get(), block, testsupport::DeadlineIn(std::chrono::seconds(10)), "data");
      } catch (const std::exception&) {
        // The engine closed the data connection: the end this thread waits for.
      }
    });
  }

  testsupport::PlainListener peer;
  std::thread writer;
  std::atomic<bool> stop{false};
  testsupport::TempFolder folder;
};

TEST_F(FtpBusyLoop, TimersKeepTickingAndAnAbortFromATimerEndsASaturatingDownload) {
  const uint64_t realNow = GetTickCount();
  testsupport::ManualTicks clock;
  clock.now = realNow;  // the engine's own timers run on from where they stand
  uint64_t firstBlockAt = 0, abortAt = 0;
  int ticks = 0, ticksBeforeAbort = 0;
  std::chrono::steady_clock::time_point abortCalled, completed;
  bool received = false;
  ftp.OnFtpInfo = [&](TComponent*, FtpInfo code, const std::string&) {
    if (code != infoProgress) return;
    if (firstBlockAt == 0) firstBlockAt = clock.now;
    // Stopped at the abort: the blocks still read before it takes effect depend on the machine.
    if (abortAt == 0) clock.now += MsPerBlock;
  };
  ftp.OnFileReceived = [&](TComponent*) {
    completed = std::chrono::steady_clock::now();
    received = true;
  };
  TTimer ticker, aborter;
  ticker.SetInterval(TickerMs);
  ticker.OnTimer = [&] { ++ticks; };
  aborter.SetInterval(AbortAfterMs);
  aborter.OnTimer = [&] {
    aborter.SetEnabled(false);
    abortAt = clock.now;
    ticksBeforeAbort = ticks;
    abortCalled = std::chrono::steady_clock::now();
    ftp.Abort();
  };
  StartEndlessWriter();
  ftp.SetAsynchronous(true);
  ftp.RetrieveFile("endless.bin", folder.PathOf("endless.bin"));
  ASSERT_TRUE(PumpUntil([&] { return received; }, 20'000)) << "the aborted download did not complete";
  stop = true;

  ASSERT_GT(firstBlockAt, 0u);
  ASSERT_GT(abortAt, firstBlockAt);
  // Every pass of the loop looks at the timers: a block read moves the clock by 5 ms, so a 100 ms timer
  // keeps (nearly) every tick of the span the download ran for, 80 % at the very least.
  const uint64_t span = abortAt - firstBlockAt;
  EXPECT_GE(ticksBeforeAbort * TickerMs * 10, span * 8) << ticksBeforeAbort << " ticks in " << span << " ms of loop time";
  // The abort went out, the download ended as a failure with the control connection kept.
  EXPECT_NE(server.ControlBytes().find("ABOR\r\n"), std::string::npos);
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_TRUE(ftp.Connected);
  EXPECT_FALSE(ftp.Busy);
  // Wall time depends on the machine, so the bound is generous (the goal is 300 ms); the time is shown.
  const auto abortMs = std::chrono::duration_cast<std::chrono::milliseconds>(completed - abortCalled).count();
  std::printf("abort took effect after %lld ms; %d ticks in %llu ms of loop time\n", static_cast<long long>(abortMs),
              ticksBeforeAbort, static_cast<unsigned long long>(span));
  RecordProperty("abort_ms", static_cast<int>(abortMs));
  EXPECT_LT(abortMs, 2000);
}

} // namespace
} // namespace ferrowyn
