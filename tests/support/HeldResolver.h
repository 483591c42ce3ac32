#pragma once
// A name resolver for tests that answers only when the test lets it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Sockets.h"

namespace ferrowyn::testsupport {

// While it lives, every look-up waits for Release() and then gives Address, or WSAHOST_NOT_FOUND for
// the name "unknown".
class HeldResolver {
public:
  explicit HeldResolver(const char* address = "127.0.0.1") : gate_(std::make_shared<Gate>()) {
    const uint32_t answer = InetAddr(address);
    // The worker keeps the gate alive, so it may finish after the test has moved on.
    SetResolverForTesting([gate = gate_, answer](const std::string& name, uint32_t& found) {
      std::unique_lock lock(gate->mutex);
      gate->opened.wait(lock, [&] { return gate->open; });
      found = answer;
      return name == "unknown" ? WSAHOST_NOT_FOUND : 0;
    });
  }
  ~HeldResolver() {
    Release();
    SetResolverForTesting({});
  }
  HeldResolver(const HeldResolver&) = delete;
  HeldResolver& operator=(const HeldResolver&) = delete;

  void Release() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->opened.notify_all();
  }

  // Whether every look-up that went to this resolver has ended, its completion posted: each worker holds
  // a copy of the gate until then, beside this object and the resolver set up for the tests.
  bool LookupsEnded() const { return gate_.use_count() == 2; }

private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
};

} // namespace ferrowyn::testsupport
