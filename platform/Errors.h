#pragma once
// The exceptions the system's routines raise; each carries its message text as the user sees it.
#include <stdexcept>
#include <string>

namespace ferrowyn {

// Base of every exception the system raises on purpose.
class Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A text that does not convert (number, date, hexadecimal pair), or a date that does not exist.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A row or column outside a list's range.
class EListError : public Exception {
public:
  using Exception::Exception;
};

// A failed file-system operation; ErrorCode is the errno value.
class EInOutError : public Exception {
public:
  EInOutError(int errorCode, const std::string& message) : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

} // namespace ferrowyn
