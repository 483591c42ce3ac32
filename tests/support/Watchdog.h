#pragma once
// Turns a wait that would never end into a quick failure: the engine's waits end once the program is
// asked to quit, so a hang inside a nested wait comes back to the test instead of stalling CI.
#include <functional>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "tests/support/Pump.h"

namespace ferrowyn::testsupport {

// After Ms of dispatching, asks the program to quit; Fired() tells the test that it had to.
class QuitWatchdog {
public:
  explicit QuitWatchdog(unsigned ms) {
    timer_.OnTimer = [this] {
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
  TTimer timer_;
  bool fired_ = false;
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
