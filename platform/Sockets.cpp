#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Text.h"

namespace ferrowyn {

namespace {

thread_local int lastError = 0;

int Fail(int wsaError) {
  lastError = wsaError;
  return SOCKET_ERROR;
}

int FailErrno() { return Fail(WsaErrorFromErrno(errno)); }

// What the layer knows of one socket to decide which notice comes next.
struct SocketState {
  int fd = -1;
  TTargetHandle target = 0;
  unsigned msg = 0;
  uint16_t events = 0;
  bool connecting = false;   // a connect is under way
  bool connected = false;
  bool listening = false;
  bool readArmed = false;    // FD_READ may be posted
  bool writeArmed = false;   // a send would have blocked: FD_WRITE once space is free
  bool acceptArmed = false;
  bool closePosted = false;  // FD_CLOSE is sent once
  bool resetSeen = false;    // a call failed with a reset before FD_CLOSE was posted
  bool watched = false;       // in the loop's epoll set
  uint32_t watching = 0;      // the epoll events the watch reports (edge-triggered)
  uint32_t awaited = 0;       // those of them a notice is due for now
  uint32_t lasting = 0;       // hang-up, error or urgent data seen since the watch was last checked again
};

std::unordered_map<TSocket, SocketState>& Sockets() {
  static std::unordered_map<TSocket, SocketState> sockets;
  return sockets;
}

TSocket lastSocket = 0;

SocketState* Find(TSocket s) {
  const auto found = Sockets().find(s);
  return found == Sockets().end() ? nullptr : &found->second;
}

void Notify(TSocket s, const SocketState& state, uint16_t event, int error) {
  if (state.target && (state.events & event))
    PostMessage(state.target, state.msg, static_cast<uintptr_t>(s), MakeLong(event, static_cast<uint16_t>(error)));
}

int PendingBytes(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

void OnReady(TSocket s, uint32_t ready);
void PostClose(TSocket s, SocketState& state, int error);

// The epoll events behind the notices the selection can ever bring (DueNow false), or behind those due now
// (DueNow true). Urgent data is watched as well: a receive stops short at its mark with the rest of the stream
// behind it.
uint32_t EpollEvents(const SocketState& state, bool dueNow) {
  if (state.connecting) return EPOLLOUT;
  const auto wanted = [&](uint16_t event, bool armed) { return (state.events & event) && (armed || !dueNow); };
  if (state.listening) return wanted(FD_ACCEPT, state.acceptArmed) ? uint32_t{EPOLLIN} : 0;
  if (!state.connected) return 0;
  uint32_t events = 0;
  if (wanted(FD_READ, state.readArmed)) events |= EPOLLIN | EPOLLRDHUP | EPOLLPRI;
  if (wanted(FD_WRITE, state.writeArmed)) events |= EPOLLOUT;
  return events;
}

// One edge-triggered watch per socket for every event its selection can bring; it changes only when the
// selection or the socket's stage does, not with each notice. Which events a notice is due for is kept
// here: a readiness that comes while its notice is not due is not reported, as a notice is not repeated
// until the call that re-enables it, and an edge is reported once, so a readiness that lasts (unread data,
// a hang-up) never spins the loop. Events due anew are checked again (epoll then reports what is ready now)
// unless Drained: the call that re-enabled them emptied the socket (a receive that got less than it asked
// for) or found it full (a send that would block), so their next readiness is a new edge. A hang-up, an
// error or urgent data seen meanwhile is checked again all the same: they last without a new edge.
void UpdateInterest(TSocket s, SocketState& state, bool drained = false) {
  const uint32_t watching = state.closePosted || !state.target ? 0 : EpollEvents(state, false);
  if (watching == 0) {
    if (state.watched) Unwatch(state.fd);
    state.watched = false;
    state.watching = state.awaited = state.lasting = 0;
    return;
  }
  const uint32_t awaited = EpollEvents(state, true);
  const bool recheck = (awaited & ~state.awaited) != 0 && (!drained || state.lasting != 0);
  bool watched = true;
  if (!state.watched) {
    watched = state.watched =
        WatchDescriptor(state.fd, watching | EPOLLET, [s](uint32_t events) { OnReady(s, events); });
  } else if (watching != state.watching || recheck) {
    watched = ChangeWatch(state.fd, watching | EPOLLET);
    state.lasting = 0;
  }
  state.watching = watching;
  state.awaited = awaited;
  // A socket that cannot be watched would never report again: its owner hears of it as a close.
  if (!watched) PostClose(s, state, WsaErrorFromErrno(errno));
}

void PostClose(TSocket s, SocketState& state, int error) {
  if (state.closePosted) return;
  state.closePosted = true;
  Notify(s, state, FD_CLOSE, state.resetSeen ? WSAECONNRESET : error);
}

void OnReady(TSocket s, uint32_t ready) {
  SocketState* state = Find(s);
  if (!state) return;
  state->lasting |= ready & (EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLPRI);
  // Errors and hang-ups are reported while any notice is due, other events only while theirs is.
  ready &= state->awaited ? state->awaited | EPOLLERR | EPOLLHUP : 0;
  if (ready == 0) return;
  if (state->connecting) {
    const int error = PendingError(state->fd);
    state->connecting = false;
    state->connected = error == 0;
    Notify(s, *state, FD_CONNECT, error ? WsaErrorFromErrno(error) : 0);
    if (state->connected) Notify(s, *state, FD_WRITE, 0);
  } else if (state->listening) {
    if (ready & EPOLLIN) {
      state->acceptArmed = false;
      Notify(s, *state, FD_ACCEPT, 0);
    }
  } else if (state->connected) {
    if (ready & EPOLLERR) {
      const int error = PendingError(state->fd);
      PostClose(s, *state, error ? WsaErrorFromErrno(error) : 0);
    } else if (ready & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
      // Data first: after a hang-up the close is reported only once nothing received is left unread (the
      // count stops at an urgent byte's mark, with data behind it).
      const bool hungUp = (ready & (EPOLLRDHUP | EPOLLHUP)) != 0;
      if (!hungUp || (ready & EPOLLPRI) || PendingBytes(state->fd) > 0) {
        state->readArmed = false;
        Notify(s, *state, FD_READ, 0);
      } else {
        PostClose(s, *state, 0);
      }
    }
    if ((ready & EPOLLOUT) && state->writeArmed && !state->closePosted) {
      state->writeArmed = false;
      Notify(s, *state, FD_WRITE, 0);
    }
  }
  UpdateInterest(s, *state);
}

sockaddr_in ToNative(const TSockAddrIn& address) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  native.sin_port = address.Port;
  native.sin_addr.s_addr = address.Address;
  return native;
}

TSockAddrIn FromNative(const sockaddr_in& native) {
  TSockAddrIn address;
  address.Port = native.sin_port;
  address.Address = native.sin_addr.s_addr;
  return address;
}

TSocket Register(int fd, bool connected) {
  const TSocket s = ++lastSocket;
  SocketState state;
  state.fd = fd;
  state.connected = connected;
  Sockets().emplace(s, state);
  return s;
}

// --- Name look-up ---

struct LookupRequest {
  std::string name;
  TTargetHandle target = 0;
  unsigned msg = 0;
  int error = 0;
  uint32_t address = 0;
};

int SystemResolver(const std::string& name, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (result != 0) return WsaErrorFromLookup(result);
  int error = WSANO_DATA;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    if (entry->ai_family == AF_INET) {
      address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      error = 0;
      break;
    }
  freeaddrinfo(found);
  return error;
}

struct Resolver {
  std::mutex mutex;
  std::unordered_map<uint64_t, std::shared_ptr<LookupRequest>> requests;
  std::function<int(const std::string&, uint32_t&)> resolve;
  uint64_t lastRequest = 0;
  // Completions arrive here first, in their place in the queue, and go on to the component only while
  // their request is still wanted.
  TMessageTarget completions{[this](TMessage& m) { Deliver(m.WParam); }};

  // The request whose completion is being dispatched: its result can be read only then.
  std::shared_ptr<LookupRequest> delivering;
  uint64_t deliveringId = 0;

  void Deliver(uint64_t id) {
    std::shared_ptr<LookupRequest> request;
    {
      std::lock_guard lock(mutex);
      const auto found = requests.find(id);
      if (found == requests.end()) return;
      request = found->second;
      requests.erase(found);
    }
    delivering = request;
    deliveringId = id;
    TMessage message{request->msg, id, MakeLong(0, static_cast<uint16_t>(request->error)), 0};
    SendMessage(request->target, message);
    delivering.reset();
    deliveringId = 0;
  }
};

// Never destroyed: a worker may still be resolving when the program ends.
Resolver& TheResolver() {
  static Resolver& resolver = *new Resolver;
  return resolver;
}

constexpr size_t MaxHostName = 253;

} // namespace

int WsaErrorFromErrno(int error) {
  switch (error) {
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EINTR: return WSAEINTR;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

int WsaErrorFromLookup(int result) {
  switch (result) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_MEMORY: return WSAENOBUFS;
    default: return WSANO_RECOVERY;
  }
}

int WSAGetLastError() { return lastError; }

uint32_t InetAddr(std::string_view text) {
  uint32_t host = 0;
  int fields = 0;
  while (fields < 4) {
    const size_t dot = text.find('.');
    const auto field = text.substr(0, dot);
    if (field.empty() || field.size() > 3) return INADDR_NONE_VALUE;
    for (char c : field)
      if (!IsDigit(c)) return INADDR_NONE_VALUE;
    int32_t value = 0;
    TryStrToInt(field, value);
    if (value > 255) return INADDR_NONE_VALUE;
    host = host << 8 | static_cast<uint32_t>(value);
    ++fields;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
    if (fields == 4) return INADDR_NONE_VALUE;  // a fifth field
  }
  return fields == 4 ? htonl(host) : INADDR_NONE_VALUE;
}

std::string InetNtoa(uint32_t address) {
  const uint32_t host = ntohl(address);
  return std::to_string(host >> 24) + "." + std::to_string(host >> 16 & 255) + "." + std::to_string(host >> 8 & 255) +
         "." + std::to_string(host & 255);
}

uint16_t Htons(uint16_t value) { return htons(value); }
uint16_t Ntohs(uint16_t value) { return ntohs(value); }

TSocket WsSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno();
  return Register(fd, false);
}

int WsBind(TSocket s, const TSockAddrIn& address) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  const sockaddr_in native = ToNative(address);
  if (bind(state->fd, reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0) return FailErrno();
  return 0;
}

int WsListen(TSocket s, int backlog) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  if (listen(state->fd, backlog) != 0) return FailErrno();
  state->listening = true;
  UpdateInterest(s, *state);
  return 0;
}

TSocket WsAccept(TSocket listener, TSockAddrIn& peer) {
  SocketState* state = Find(listener);
  if (!state) return Fail(WSAENOTSOCK);
  sockaddr_in native{};
  socklen_t length = sizeof native;
  const int fd = accept4(state->fd, reinterpret_cast<sockaddr*>(&native), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int error = errno;
  state->acceptArmed = true;
  UpdateInterest(listener, *state);
  if (fd < 0) return Fail(WsaErrorFromErrno(error));
  peer = FromNative(native);
  return Register(fd, true);
}

int WsConnect(TSocket s, const TSockAddrIn& address) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  if (address.Address == INADDR_NONE_VALUE) return Fail(WSAEADDRNOTAVAIL);
  const sockaddr_in native = ToNative(address);
  if (connect(state->fd, reinterpret_cast<const sockaddr*>(&native), sizeof native) != 0 && errno != EINPROGRESS)
    return FailErrno();
  // Even a connect that completes at once reports its outcome as a notice.
  state->connecting = true;
  UpdateInterest(s, *state);
  return Fail(WSAEWOULDBLOCK);
}

int WsSend(TSocket s, const void* data, int length, int flags) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  const ssize_t sent = send(state->fd, data, static_cast<size_t>(length),
                            MSG_NOSIGNAL | ((flags & MSG_URGENT) ? MSG_OOB : 0));
  if (sent >= 0) return static_cast<int>(sent);
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    state->writeArmed = true;
    UpdateInterest(s, *state, true);
  } else if (error == ECONNRESET || error == EPIPE) {
    state->resetSeen = true;
  }
  return Fail(WsaErrorFromErrno(error));
}

int WsRecv(TSocket s, void* buffer, int length) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  const ssize_t received = recv(state->fd, buffer, static_cast<size_t>(length), 0);
  const int error = errno;
  if (state->connected && !state->closePosted) {
    // A full buffer means data may remain: the next FD_READ is posted at once (at worst it finds nothing,
    // which readers take as would-block). Otherwise the watch is re-armed and reports what comes.
    if (received == length && length > 0 && (state->events & FD_READ)) {
      state->readArmed = false;
      Notify(s, *state, FD_READ, 0);
    } else {
      state->readArmed = true;
    }
    if (received < 0 && error == ECONNRESET) state->resetSeen = true;
    const bool drained = length > 0 && (received >= 0 ? received < length : error == EAGAIN);
    UpdateInterest(s, *state, drained);
  }
  if (received < 0) return Fail(WsaErrorFromErrno(error));
  return static_cast<int>(received);
}

int WsCloseSocket(TSocket s) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  if (state->watched) Unwatch(state->fd);
  const int fd = state->fd;
  Sockets().erase(s);
  if (close(fd) != 0) return FailErrno();
  return 0;
}

int WsGetSockName(TSocket s, TSockAddrIn& local) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  sockaddr_in native{};
  socklen_t length = sizeof native;
  if (getsockname(state->fd, reinterpret_cast<sockaddr*>(&native), &length) != 0) return FailErrno();
  local = FromNative(native);
  return 0;
}

int WsPrepareBulkSend(TSocket s) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  const int noDelay = 1, unsent = BulkUnsentBytes;
  if (setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0 ||
      setsockopt(state->fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent) != 0)
    return FailErrno();
  return 0;
}

int WsResetOnClose(TSocket s) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  const linger reset{1, 0};
  if (setsockopt(state->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) return FailErrno();
  return 0;
}

int WSAAsyncSelect(TSocket s, TTargetHandle target, unsigned msg, uint16_t events) {
  SocketState* state = Find(s);
  if (!state) return Fail(WSAENOTSOCK);
  state->target = target;
  state->msg = msg;
  state->events = events;
  state->readArmed = (events & FD_READ) != 0;
  state->acceptArmed = (events & FD_ACCEPT) != 0;
  if (state->connected && !state->closePosted) Notify(s, *state, FD_WRITE, 0);
  UpdateInterest(s, *state);
  return 0;
}

uint64_t WSAAsyncGetHostByName(TTargetHandle target, unsigned msg, std::string_view name) {
  auto& resolver = TheResolver();
  auto request = std::make_shared<LookupRequest>();
  request->name = name;
  request->target = target;
  request->msg = msg;
  uint64_t id;
  std::function<int(const std::string&, uint32_t&)> resolve;
  {
    std::lock_guard lock(resolver.mutex);
    id = ++resolver.lastRequest;
    resolver.requests.emplace(id, request);
    resolve = resolver.resolve ? resolver.resolve : SystemResolver;
  }
  const TTargetHandle completions = resolver.completions.Handle();
  // The worker owns only its copy of the request; it never touches the component.
  std::thread([request, id, resolve, completions] {
    uint32_t address = 0;
    const int error = request->name.size() > MaxHostName ? WSAHOST_NOT_FOUND : resolve(request->name, address);
    {
      std::lock_guard lock(TheResolver().mutex);
      request->error = error;
      request->address = address;
    }
    PostMessageFromAnyThread(completions, 0, id, 0);
  }).detach();
  return id;
}

bool WSAGetLookupResult(uint64_t id, uint32_t& address) {
  const auto& resolver = TheResolver();
  if (!resolver.delivering || resolver.deliveringId != id || resolver.delivering->error != 0) return false;
  address = resolver.delivering->address;
  return true;
}

int WSACancelAsyncRequest(uint64_t id) {
  auto& resolver = TheResolver();
  std::lock_guard lock(resolver.mutex);
  return resolver.requests.erase(id) ? 0 : Fail(WSAEINVAL);
}

void SetResolverForTesting(std::function<int(const std::string&, uint32_t&)> resolver) {
  std::lock_guard lock(TheResolver().mutex);
  TheResolver().resolve = std::move(resolver);
}

} // namespace ferrowyn
