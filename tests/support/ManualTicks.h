#pragma once
// Drives the message loop's clock by hand, so that timers fire when a test says.
#include <cstdint>

#include "platform/EventLoop.h"

namespace ferrowyn::testsupport {

// While it lives, GetTickCount() reads `now`; Seconds() moves it on a second at a time, dispatching
// what falls due at each step.
class ManualTicks {
public:
  ManualTicks() { SetTickSource([this] { return now; }); }
  ~ManualTicks() { SetTickSource({}); }
  ManualTicks(const ManualTicks&) = delete;
  ManualTicks& operator=(const ManualTicks&) = delete;

  void Seconds(int count) {
    for (int i = 0; i < count; ++i) {
      now += 1000;
      ProcessMessages();
    }
  }

  uint64_t now = 5'000'000;
};

} // namespace ferrowyn::testsupport
