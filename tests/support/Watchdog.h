#pragma once
// Turns a wait that would never end into a quick failure: the engine's waits end once the program is
// asked to quit, so a hang inside a nested wait comes back to the test instead of stalling CI.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "tests/support/Pump.h"

namespace ferrowyn::testsupport {

// After Ms of dispatching, asks the program to quit; Fired() tells the test that it had to. Ms are real
// time: a test's hand-driven clock (ManualTicks) that is set ahead of the real one makes the timer come
// early, and the watchdog then waits out the rest.
class QuitWatchdog {
public:
  explicit QuitWatchdog(unsigned ms) : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {
    timer_.OnTimer = [this] {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() > 0) {
        timer_.SetInterval(static_cast<unsigned>(left.count()));
        return;
      }
      timer_.SetEnabled(false);
      fired_ = true;
      RequestQuit();
    };
    timer_.SetInterval(ms);
  }
  ~QuitWatchdog() {
    if (fired_) ClearQuitRequest();
  }
  QuitWatchdog(const QuitWatchdog&) = delete;
  QuitWatchdog& operator=(const QuitWatchdog&) = delete;

  bool Fired() const { return fired_; }
  // Dispatches until Done holds, within TimeoutMs; false when it did not, and when the watchdog fired on
  // the way (a wait it had to end is a hang, whatever happened after).
  bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000) const {
    return testsupport::PumpUntil([&] { return done() || fired_; }, timeoutMs) && !fired_;
  }

private:
  std::chrono::steady_clock::time_point deadline_;
  TTimer timer_;
  bool fired_ = false;
};

// Ends the test program, saying what hung, unless it is gone within Limit: for a step that no message can
// end, such as a read the kernel blocks.
class ProgramWatchdog {
public:
  ProgramWatchdog(std::chrono::milliseconds limit, std::string what)
      : thread_([this, limit, what = std::move(what)] {
          std::unique_lock lock(mutex_);
          if (disarmed_.wait_for(lock, limit, [this] { return done_; })) return;
          std::fprintf(stderr, "%s did not end within %lld ms: the test program ends here\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          std::_Exit(1);
        }) {}
  ~ProgramWatchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    disarmed_.notify_one();
    thread_.join();
  }
  ProgramWatchdog(const ProgramWatchdog&) = delete;
  ProgramWatchdog& operator=(const ProgramWatchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;  // last: it uses the members above
};

// A fixture whose every wait, nested ones included, ends within WatchdogMs; a wait the watchdog had to end
// fails the test saying so, well before ctest's own limit.
class WatchedTest : public ::testing::Test {
protected:
  explicit WatchedTest(unsigned watchdogMs) : watchdog(watchdogMs) {}
  void TearDown() override { EXPECT_FALSE(watchdog.Fired()) << "a wait hung until the fixture's watchdog ended it"; }

  QuitWatchdog watchdog;
};

} // namespace ferrowyn::testsupport
