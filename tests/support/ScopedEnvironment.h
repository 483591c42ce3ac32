#pragma once
// Environment variables set for one test and put back afterwards.
#include <cstdlib>
#include <optional>
#include <string>

namespace ferrowyn::testsupport {

// Sets (or, with a null value, unsets) a variable for the object's lifetime, then restores the old value.
class ScopedEnvironment {
public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

} // namespace ferrowyn::testsupport
