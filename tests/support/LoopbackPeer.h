#pragma once
// The far end of a loopback connection, as plain blocking sockets with bounded waits, for tests of the
// program's own sockets.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/Sockets.h"

namespace ferrowyn::testsupport {

// A listening socket on 127.0.0.1 and a port of its own.
class PlainListener {
public:
  PlainListener() : fd_(ListenOnLoopback(port_, "a plain listener")) {}
  uint16_t Port() const { return port_; }
  // The next connection, within TimeoutMs.
  UniqueFd Accept(int timeoutMs = 5000) {
    pollfd waiting{fd_.Get(), POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1) throw std::runtime_error("no connection came to the listener");
    return UniqueFd(accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

private:
  // Ahead of fd_, whose initialisation sets it.
  uint16_t port_ = 0;
  UniqueFd fd_;
};

// Makes a close send a reset instead of a FIN.
inline void SetResetOnClose(int fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

} // namespace ferrowyn::testsupport
