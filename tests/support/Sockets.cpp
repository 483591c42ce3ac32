#include "tests/support/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ferrowyn::testsupport {

namespace {

// Truncates toward zero, and a deadline already past gives 0, so poll returns at once; for
// example, 1.9 ms left becomes 1.
int MillisecondsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits until fd is ready for events by the deadline; false on timeout.
bool PollFor(int fd, short events, Deadline deadline) {
  // After EINTR the time left is computed again, so a signal never stretches the wait past the
  // deadline. Any returned event counts as ready, errors and hang-ups included, and the next call
  // reports them.
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
  }
}

} // namespace

Deadline DeadlineIn(std::chrono::milliseconds timeout) { return std::chrono::steady_clock::now() + timeout; }

sockaddr_in LoopbackAddress(const std::string& ipv4, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton returns 1 only for dotted IPv4 text; a host name or IPv6 text gives 0.
  if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1)
    throw std::invalid_argument("not an IPv4 address: " + ipv4);
  return address;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this guard, a self-move would close the very descriptor it is about to keep.
  if (this != &other) {
    Reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

WakePipe::WakePipe(std::string_view what) {
  int ends[2];
  // Both ends are non-blocking: Wake cannot stall on a full pipe, and Drain stops once the pipe is
  // empty.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(std::string(what) + " cannot make a pipe: " + std::strerror(errno));
  read_ = UniqueFd(ends[0]);
  write_ = UniqueFd(ends[1]);
}

void WakePipe::Wake() const {
  const char byte = 1;
  // A full pipe means a wake-up is pending already.
  if (::write(write_.Get(), &byte, 1) < 0) return;
}

void WakePipe::Drain() const {
  char drained[64];
  // Ends when read fails with EAGAIN because the pipe is empty, or when read returns 0.
  while (::read(read_.Get(), drained, sizeof drained) > 0) {
  }
}

uint16_t FreeLoopbackPort() {
  uint16_t port = 0;
  ListenOnLoopback(port, "the search for a free port");  // closed again at once: the port is free
  return port;
}

UniqueFd ListenOnLoopback(uint16_t& port, std::string_view what) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  auto address = LoopbackAddress("127.0.0.1", 0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose the port; getsockname then writes the chosen port
  // back into address.
  if (!listener.Valid() || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.Get(), 8) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(std::string(what) + " cannot listen on 127.0.0.1: " + std::strerror(errno));
  port = ntohs(address.sin_port);
  return listener;
}

UnansweredPort::UnansweredPort() : listener_(ListenOnLoopback(port_, "the unanswered port")) {
  // Linux queues one connection more than the backlog: with 0, the first one fills the queue.
  if (::listen(listener_.Get(), 0) != 0)
    throw std::runtime_error(std::string("the unanswered port cannot listen: ") + std::strerror(errno));
  std::string error;
  // This connection finishes in the backlog without being accepted. Holding queued_ keeps it there
  // for the lifetime of the object.
  queued_ = ConnectTcp("127.0.0.1", port_, DeadlineIn(std::chrono::seconds(5)), error);
  if (!queued_.Valid()) throw std::runtime_error("the unanswered port cannot fill its queue: " + error);
}

void ResetWaitingConnection(int listener) {
  const UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.Valid()) throw std::runtime_error(std::string("no connection to reset: ") + std::strerror(errno));
  // Linger on with a zero timeout makes close send RST instead of FIN when accepted is destroyed
  // at return, so the peer sees a reset.
  const linger abortive{1, 0};  // close sends RST
  ::setsockopt(accepted.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

UniqueFd ConnectTcp(const std::string& ipv4, uint16_t port, Deadline deadline, std::string& error) {
  const auto address = LoopbackAddress(ipv4, port);
  const std::string where = ipv4 + ":" + std::to_string(port);
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    error = std::string("socket failed: ") + std::strerror(errno);
    return {};
  }
  // A non-blocking connect normally fails with EINPROGRESS, but on loopback it may succeed at once
  // and skip the poll.
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      error = "connect to " + where + " failed: " + std::strerror(errno);
      return {};
    }
    if (!PollFor(socket.Get(), POLLOUT, deadline)) {
      error = "connect to " + where + " timed out";
      return {};
    }
    // Writability only shows that the attempt ended; SO_ERROR holds the outcome, such as
    // ECONNREFUSED when nothing listens.
    int result = 0;
    socklen_t length = sizeof result;
    ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &result, &length);
    if (result != 0) {
      error = "connect to " + where + " failed: " + std::strerror(result);
      return {};
    }
  }
  // The socket stays non-blocking: SendAll and ReceiveSome poll with their deadline before each call.
  return socket;
}

void SendAll(int fd, std::string_view bytes, Deadline deadline, std::string_view what) {
  while (!bytes.empty()) {
    if (!PollFor(fd, POLLOUT, deadline)) throw std::runtime_error("timed out sending " + std::string(what));
    // With MSG_NOSIGNAL, a peer that has closed gives an EPIPE error instead of a SIGPIPE that
    // would end the test process. A partial send loops on with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw std::runtime_error("sending " + std::string(what) + " failed: " + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

size_t ReceiveSome(int fd, char* buffer, size_t capacity, Deadline deadline, std::string_view what) {
  for (;;) {
    if (!PollFor(fd, POLLIN, deadline)) throw std::runtime_error("timed out awaiting " + std::string(what));
    const ssize_t n = ::read(fd, buffer, capacity);
    // 0 is end of stream and is passed on as-is; callers take it as the stop signal.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      throw std::runtime_error("receiving " + std::string(what) + " failed: " + std::strerror(errno));
  }
}

namespace {

// The most one receive of ReceiveExactly or ReceiveToEnd takes.
constexpr size_t ReceiveChunk = 65536;

// Appends one ReceiveSome of up to limit bytes (ReceiveChunk at most) to bytes; how many came, 0 at end of stream.
size_t AppendSome(int fd, std::string& bytes, size_t limit, Deadline deadline, std::string_view what) {
  const size_t before = bytes.size();
  // Grows by at most ReceiveChunk, then shrinks to what actually came; with limit 100 and 40 bytes
  // arriving, the size ends at before + 40.
  bytes.resize(before + std::min(limit, ReceiveChunk));
  const size_t n = ReceiveSome(fd, bytes.data() + before, bytes.size() - before, deadline, what);
  bytes.resize(before + n);
  return n;
}

} // namespace

std::string ReceiveExactly(int fd, size_t count, Deadline deadline, std::string_view what) {
  std::string bytes;
  // Stops early at end of stream, so the result can be shorter than count.
  while (bytes.size() < count && AppendSome(fd, bytes, count - bytes.size(), deadline, what) > 0) {
  }
  return bytes;
}

std::string ReceiveToEnd(int fd, Deadline deadline, std::string_view what) {
  std::string bytes;
  while (AppendSome(fd, bytes, ReceiveChunk, deadline, what) > 0) {
  }
  return bytes;
}

StreamEnd ReadUntilEnd(int fd, Deadline deadline) {
  StreamEnd end;
  char buffer[ReceiveChunk];
  for (;;) {
    // A timeout is not an error here: "open" means the peer had neither closed nor reset by the
    // deadline, and bytes holds what arrived.
    if (!PollFor(fd, POLLIN, deadline)) {
      end.how = "open";
      return end;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      end.bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Tells an orderly close ("end") apart from an RST ("reset"); any other failure is given as
    // its errno text.
    end.how = n == 0 ? "end" : errno == ECONNRESET ? "reset" : std::strerror(errno);
    return end;
  }
}

} // namespace ferrowyn::testsupport
