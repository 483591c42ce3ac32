#pragma once
// Blocking TCP sockets on loopback for tests; every operation ends by a deadline.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowyn::testsupport {

using Deadline = std::chrono::steady_clock::time_point;

// The point in time a wait of the given length started now must end.
Deadline DeadlineIn(std::chrono::milliseconds timeout);

// A file descriptor, closed when the object ends.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, -1 when none.
  int Get() const { return fd_; }
  // Whether it holds a descriptor.
  bool Valid() const { return fd_ >= 0; }
  // Closes the descriptor it holds, if any.
  void Reset();

private:
  int fd_ = -1;
};

// A port of 127.0.0.1 that was free a moment ago: bound to port 0, read back, closed.
uint16_t FreeLoopbackPort();

// Connects to an IPv4 address by the deadline. An invalid fd when it fails, with the reason in error.
UniqueFd ConnectTcp(const std::string& ipv4, uint16_t port, Deadline deadline, std::string& error);

// Sends all bytes by the deadline; throws, naming what was being sent, when it cannot.
void SendAll(int fd, std::string_view bytes, Deadline deadline, std::string_view what);
// Receives what is available (at most capacity bytes) by the deadline; 0 at end of stream; throws,
// naming what was awaited, on timeout or error.
size_t ReceiveSome(int fd, char* buffer, size_t capacity, Deadline deadline, std::string_view what);

} // namespace ferrowyn::testsupport
