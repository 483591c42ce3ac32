#pragma once
// Running the message loop in tests, always with a bound.
#include <chrono>
#include <functional>

#include "platform/EventLoop.h"

namespace ferrowyn::testsupport {

// Real time, so that bounds hold while a test drives the loop's own clock by hand.
inline std::chrono::steady_clock::time_point After(unsigned ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Dispatches messages until Done() holds or TimeoutMs have passed; returns Done().
inline bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000) {
  const auto deadline = After(timeoutMs);
  ProcessMessages();
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    WaitForEvents(10);
    ProcessMessages();
  }
  return done();
}

// Dispatches whatever comes within Ms (to show that nothing more arrives).
inline void PumpFor(unsigned ms) {
  const auto deadline = After(ms);
  do {
    WaitForEvents(5);
    ProcessMessages();
  } while (std::chrono::steady_clock::now() < deadline);
}

} // namespace ferrowyn::testsupport
