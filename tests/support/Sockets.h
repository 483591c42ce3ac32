#pragma once
// Blocking TCP sockets on loopback for tests; every operation ends by a deadline.
#include <netinet/in.h>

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

// A pipe through which another thread wakes a thread that waits in poll().
class WakePipe {
public:
  // Throws, naming whose pipe it is, when it cannot be made.
  explicit WakePipe(std::string_view what);
  // The end that poll() watches for POLLIN.
  int ReadFd() const { return read_.Get(); }
  // Makes the waiting poll() return.
  void Wake() const;
  // Takes the wake-ups sent so far, so that poll() waits again.
  void Drain() const;

private:
  UniqueFd read_;
  UniqueFd write_;
};

// The socket address of ipv4 ("127.0.0.2") and port; throws std::invalid_argument when ipv4 is no IPv4 address.
sockaddr_in LoopbackAddress(const std::string& ipv4, uint16_t port);

// A port of 127.0.0.1 that was free a moment ago: bound to port 0, read back, closed.
uint16_t FreeLoopbackPort();

// A non-blocking socket listening on 127.0.0.1 at a port the kernel picks, which it stores in port; throws,
// naming what listens, when it cannot.
UniqueFd ListenOnLoopback(uint16_t& port, std::string_view what);

// A port of 127.0.0.1 where a connect never completes, as at a host that drops connection attempts: its
// listener's accept queue is kept full and never taken, so the kernel drops every further SYN. Throws when it
// cannot be set up.
class UnansweredPort {
public:
  UnansweredPort();
  uint16_t Port() const { return port_; }

private:
  uint16_t port_ = 0;
  UniqueFd listener_;
  UniqueFd queued_;  // the one connection the queue holds
};

// Takes the connection waiting on a listener and resets it (RST, no FIN), as a middlebox that gives up on the
// connection behind it does; throws when none is waiting.
void ResetWaitingConnection(int listener);

// Connects to an IPv4 address by the deadline. An invalid fd when it fails, with the reason in error.
UniqueFd ConnectTcp(const std::string& ipv4, uint16_t port, Deadline deadline, std::string& error);

// Sends all bytes by the deadline; throws, naming what was being sent, when it cannot.
void SendAll(int fd, std::string_view bytes, Deadline deadline, std::string_view what);
// Receives what is available (at most capacity bytes) by the deadline, from a socket or a pipe; 0 at end of
// stream; throws, naming what was awaited, on timeout or error.
size_t ReceiveSome(int fd, char* buffer, size_t capacity, Deadline deadline, std::string_view what);
// Receives exactly count bytes by the deadline, fewer only when the stream ends first; throws as ReceiveSome.
std::string ReceiveExactly(int fd, size_t count, Deadline deadline, std::string_view what);
// Receives everything up to the end of the stream by the deadline; throws as ReceiveSome.
std::string ReceiveToEnd(int fd, Deadline deadline, std::string_view what);
// How a stream ended for its reader: the bytes that came, and "end" (the peer's normal close), "reset", "open"
// (still open at the deadline) or the reason of another failure. A server takes only a normal end for the end of
// an upload.
struct StreamEnd {
  std::string bytes;
  std::string how;
};
// Reads what comes until the stream ends or the deadline passes.
StreamEnd ReadUntilEnd(int fd, Deadline deadline);

} // namespace ferrowyn::testsupport
