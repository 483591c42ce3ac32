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

// A listening socket on Address (127.0.0.1 by default) and a port of its own.
class PlainListener {
public:
  explicit PlainListener(uint32_t hostOrderAddress = INADDR_LOOPBACK) {
    fd_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    socklen_t length = sizeof address;
    if (bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_.Get(), 8) != 0 ||
        getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
  }
  uint16_t Port() const { return port_; }
  // The next connection, within TimeoutMs.
  UniqueFd Accept(int timeoutMs = 5000) {
    pollfd waiting{fd_.Get(), POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) != 1) throw std::runtime_error("no connection came to the listener");
    return UniqueFd(accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

// Makes a close send a reset instead of a FIN.
inline void SetResetOnClose(int fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

} // namespace ferrowyn::testsupport
