#pragma once
// Runs a step on every way out of a scope, an exception included: flags that mark work under way are
// put back even when the work did not end normally.
#include <utility>

namespace ferrowyn {

template <typename Step>
class TScopeExit {
public:
  explicit TScopeExit(Step step) : step_(std::move(step)) {}
  ~TScopeExit() { step_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

private:
  Step step_;
};

} // namespace ferrowyn
