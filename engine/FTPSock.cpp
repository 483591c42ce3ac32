/*
 * Carries out the socket component's operations through small Winsock-style wrappers, with most
 * calls passing their result through RecordResult so that SocketError holds the outcome. Notices
 * of lookups and socket events arrive as messages at the component's own target, where WndProc
 * checks each against the current lookup or socket handle before raising a handler through a copy.
 * One countdown timer, armed by LookupHost and by a Connect that reported no error, is stopped
 * when those complete or when data is read. If the countdown runs out, it ends the attempt through
 * OnTimeout, or through Close when no handler is set.
 */
#include "engine/FTPSock.h"

#include <utility>

#include "platform/Text.h"

namespace ferrowyn {

namespace {

// Calls an event handler through a copy of it: a handler may replace or clear the socket's handlers while it
// runs (the end of a transfer resets its data socket's), which must not destroy the function being run.
template <typename Handler, typename Argument>
void CallThroughCopy(const Handler& handler, Argument&& argument) {
  if (!handler) return;
  // The copy keeps the callable alive even if the handler reassigns the member it came from.
  const Handler running = handler;
  running(std::forward<Argument>(argument));
}

// TimerId uses 0 to mean no timer, so the one id in use must be nonzero.
constexpr unsigned CountdownTimer = 1;
// Connect watches FD_CONNECT as well, while accepted sockets need only data and close events.
constexpr uint16_t ConnectEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
constexpr uint16_t DataEvents = FD_READ | FD_WRITE | FD_CLOSE;

} // namespace

TMSocket::TMSocket(TComponent* owner) : TComponent(owner), window_([this](TMessage& m) { WndProc(m); }) {}

TMSocket::~TMSocket() { Abandon(); }

void TMSocket::Abandon() {
  CancelLookup();
  ArmTimeout(0);
  CloseHandle();
  SocketConnected = false;
}

void TMSocket::RecordResult(int result) {
  if (result != SOCKET_ERROR) {
    SocketError = 0;
    return;
  }
  const int error = WSAGetLastError();
  // Example: a non-blocking send that fails with WSAEWOULDBLOCK while ReportWouldBlock is false
  // records 0, so the caller sees 0 bytes moved and no error.
  SocketError = static_cast<uint16_t>(error == WSAEWOULDBLOCK && !ReportWouldBlock ? 0 : error);
}

void TMSocket::CancelLookup() {
  if (LookupHandle == 0) return;
  WSACancelAsyncRequest(LookupHandle);
  LookupHandle = 0;
}

void TMSocket::CloseHandle() {
  if (SocketHandle == INVALID_SOCKET) return;
  WsCloseSocket(SocketHandle);
  SocketHandle = INVALID_SOCKET;
}

void TMSocket::ArmTimeout(int32_t seconds) {
  // Any running timer is killed first, so at most one countdown exists. A TimeOut of 20 gives
  // twenty 1000 ms ticks before expiry.
  if (TimerId != 0) KillTimer(WindowHandle(), TimerId);
  if (seconds > 0) {
    Countdown = seconds;
    TimerId = CountdownTimer;
    SetTimer(WindowHandle(), TimerId, 1000);
  } else {
    TimerId = 0;
  }
}

void TMSocket::CreateSocket() {
  // An existing socket is kept. RecreateSocket closes it first to get a fresh one.
  if (SocketHandle != INVALID_SOCKET) return;
  SocketHandle = WsSocket();
  RecordResult(SocketHandle == INVALID_SOCKET ? SOCKET_ERROR : 0);
}

void TMSocket::RecreateSocket() {
  CloseHandle();
  CreateSocket();
}

std::string TMSocket::GetAddressText() const { return InetNtoa(SockAddr.Address); }

void TMSocket::LookupHost(std::string_view name) {
  // While a lookup is pending, a second call does nothing and its name is ignored.
  if (LookupHandle != 0) return;
  LookupHandle = WSAAsyncGetHostByName(WindowHandle(), WM_SOCKET_LOOKUP, name);
  SocketError = 0;
  ArmTimeout(TimeOut);
}

void TMSocket::LookupDone() {
  CallThroughCopy(OnLookupDone, this);
}

void TMSocket::DoConnect() {
  CallThroughCopy(OnConnect, this);
}

void TMSocket::DoDisconnect() {
  CallThroughCopy(OnDisconnect, this);
}

void TMSocket::DoRead() { CallThroughCopy(OnRead, this); }

void TMSocket::Connect() {
  // The events are selected before the connect starts, so its completion arrives as an FD_CONNECT
  // notice. When ReportWouldBlock is set, the would-block of a pending connect counts as an error,
  // and no countdown is armed.
  WSAAsyncSelect(SocketHandle, WindowHandle(), WM_SOCKET_EVENT, ConnectEvents);
  RecordResult(WsConnect(SocketHandle, SockAddr));
  if (SocketError == 0) ArmTimeout(TimeOut);
}

void TMSocket::Listen() {
  // A failed bind returns with its error before any accept notices are selected.
  RecordResult(WsBind(SocketHandle, SockAddr));
  if (SocketError != 0) return;
  WSAAsyncSelect(SocketHandle, WindowHandle(), WM_SOCKET_EVENT, FD_ACCEPT);
  RecordResult(WsListen(SocketHandle, 2));
}

void TMSocket::Accept(TMSocket& listener) {
  CloseHandle();  // a handle still held would otherwise leak
  // WsAccept writes the peer's address into SockAddr.
  SocketHandle = WsAccept(listener.SocketHandle, SockAddr);
  if (SocketHandle == INVALID_SOCKET) {
    RecordResult(SOCKET_ERROR);
    return;
  }
  SocketError = 0;
  SocketConnected = true;
  WSAAsyncSelect(SocketHandle, WindowHandle(), WM_SOCKET_EVENT, DataEvents);
}

void TMSocket::Close() {
  CancelLookup();
  ArmTimeout(0);
  if (SocketHandle == INVALID_SOCKET) return;
  WSAAsyncSelect(SocketHandle, WindowHandle(), WM_SOCKET_EVENT, DataEvents);
  RecordResult(WsCloseSocket(SocketHandle));
  SocketHandle = INVALID_SOCKET;
  SocketConnected = false;
  // The handle is already cleared and the countdown stopped, so the handler may open a new
  // connection.
  DoDisconnect();
}

int32_t TMSocket::ByteCount(int result) {
  // A result of 0 means the peer closed; SocketError is left as it was.
  if (result == 0) return 0;
  RecordResult(result);
  return result > 0 ? result : 0;
}

int32_t TMSocket::Send(const void* data, int32_t length) { return ByteCount(WsSend(SocketHandle, data, length, 0)); }

int32_t TMSocket::SendUrgent(const void* data, int32_t length) {
  return ByteCount(WsSend(SocketHandle, data, length, MSG_URGENT));
}

int32_t TMSocket::Receive(void* buffer, int32_t size) { return ByteCount(WsRecv(SocketHandle, buffer, size)); }

std::string TMSocket::GetLocalAddressText() {
  if (SocketHandle == INVALID_SOCKET) return {};
  TSockAddrIn local;
  RecordResult(WsGetSockName(SocketHandle, local));
  return SocketError == 0 ? InetNtoa(local.Address) : std::string();
}

void TMSocket::PrepareBulkSend() {
  if (SocketHandle != INVALID_SOCKET) static_cast<void>(WsPrepareBulkSend(SocketHandle));
}

void TMSocket::ResetOnClose() {
  if (SocketHandle != INVALID_SOCKET) RecordResult(WsResetOnClose(SocketHandle));
}

uint16_t TMSocket::GetLocalPort() {
  if (SocketHandle == INVALID_SOCKET) return 0;
  TSockAddrIn local;
  RecordResult(WsGetSockName(SocketHandle, local));
  return SocketError == 0 ? Ntohs(local.Port) : 0;
}

void TMSocket::SetServer(std::string_view value) {
  // Empty text leaves AddressText and HostName unchanged.
  server_ = Trim(value);
  if (server_.empty()) return;
  // "3com.example" starts with a digit but is a host name: only a real dotted address skips the look-up.
  if (IsDottedAddress(server_)) {
    AddressText = server_;
    HostName.clear();
  } else {
    HostName = server_;
    AddressText.clear();
  }
}

void TMSocket::WndProc(TMessage& message) {
  // Without an OnNotifyMessage, these owner messages fall to the switch's default and are ignored.
  if (message.Msg > WM_SOCKET_EVENT && OnNotifyMessage) {
    CallThroughCopy(OnNotifyMessage, message);
    return;
  }
  switch (message.Msg) {
    case WM_TIMER:
      if (TimerId == 0) return;  // a tick queued before the countdown was stopped
      // The timer is stopped before the callback, so a handler may arm a new countdown.
      if (--Countdown == 0) {
        ArmTimeout(0);
        if (OnTimeout)
          CallThroughCopy(OnTimeout, this);
        else
          Close();
      }
      return;
    case WM_SOCKET_LOOKUP: {
      // A completion of a look-up that was cancelled or answered already is stale.
      if (LookupHandle == 0 || message.WParam != LookupHandle) return;
      ArmTimeout(0);
      // The high word of LParam carries the error, and the address is read only on success.
      // LookupHandle is cleared before LookupDone, so the handler may start another lookup.
      SocketError = HighWord(message.LParam);
      if (SocketError == 0) WSAGetLookupResult(LookupHandle, ResolvedAddress);
      LookupHandle = 0;
      LookupDone();
      return;
    }
    case WM_SOCKET_EVENT: {
      // Notices of a socket closed or replaced since are stale.
      if (SocketHandle == INVALID_SOCKET || static_cast<TSocket>(message.WParam) != SocketHandle) return;
      SocketError = HighWord(message.LParam);
      switch (LowWord(message.LParam)) {
        case FD_READ:
          // Stopped before the callback: a countdown it arms (a new connection attempt) runs on.
          ArmTimeout(0);
          DoRead();
          break;
        case FD_WRITE:
          CallThroughCopy(OnWrite, this);
          break;
        case FD_ACCEPT:
          CallThroughCopy(OnAccept, this);
          break;
        case FD_CONNECT:
          SocketConnected = SocketError == 0;
          ArmTimeout(0);
          DoConnect();
          break;
        case FD_CLOSE:
          CloseHandle();  // also a socket that never connected
          SocketConnected = false;
          DoDisconnect();
          break;
        default: break;
      }
      return;
    }
    default: return;
  }
}

} // namespace ferrowyn
