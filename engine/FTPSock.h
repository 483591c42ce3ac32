#pragma once
// The socket component: one TCP socket whose connect, accept, read, write and close, name look-up and
// time-out come as callbacks on the program's one thread. It never blocks, never retries and buffers
// nothing; every operation leaves its outcome in SocketError.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Component.h"
#include "platform/EventLoop.h"
#include "platform/Sockets.h"

namespace ferrowyn {

// The component's own messages; every number above WM_SOCKET_EVENT belongs to the owner.
constexpr unsigned WM_SOCKET_LOOKUP = WM_USER + 1100;
constexpr unsigned WM_SOCKET_EVENT = WM_USER + 1101;

class TMSocket : public TComponent {
public:
  using TSocketEvent = std::function<void(TMSocket* sender)>;

  explicit TMSocket(TComponent* owner = nullptr);
  // Cancels a pending look-up, stops the countdown and closes a held socket without callbacks.
  ~TMSocket() override;

  // The component's message target (its "window").
  TTargetHandle WindowHandle() const { return window_.Handle(); }

  // Starts a countdown of Seconds one-second ticks (stopping any running one); 0 or less only stops it.
  void ArmTimeout(int32_t seconds);
  // Makes a TCP socket when there is none.
  void CreateSocket();
  // Drops the held socket without callbacks and makes a new one.
  void RecreateSocket();
  // Dotted text of SockAddr's address.
  std::string GetAddressText() const;
  // Starts resolving Name unless a look-up is pending; LookupDone follows.
  void LookupHost(std::string_view name);
  void UseResolvedAddress() { SockAddr.Address = ResolvedAddress; }
  // SockAddr's address from dotted text (strict; anything else gives no usable address).
  void SetSockAddress(std::string_view text) { SockAddr.Address = InetAddr(text); }
  void SetSockPort(uint16_t port) { SockAddr.Port = Htons(port); }
  // Raises OnLookupDone.
  virtual void LookupDone();
  // Raise OnConnect, OnDisconnect and OnRead, each through a copy (every handler is called so).
  void DoConnect();
  void DoDisconnect();
  void DoRead();
  // Starts a non-blocking connect to SockAddr; OnConnect follows with SocketError set.
  void Connect();
  // Binds to SockAddr and listens (backlog 2); OnAccept reports a waiting connection.
  void Listen();
  // Takes Listener's waiting connection into this component; the peer's address goes to SockAddr.
  void Accept(TMSocket& listener);
  // Cancels a look-up, stops the countdown and, when a socket is held, closes it and raises OnDisconnect
  // before returning.
  virtual void Close();
  // Gives up whatever the socket is doing without any callback: cancels a look-up, stops the countdown
  // and closes a held socket (its queued notices are then dropped).
  void Abandon();
  // One send (urgent: out of band) or receive: the count moved; 0 when nothing moved, with SocketError
  // telling a failure (a would-block is 0 unless ReportWouldBlock) from a closed peer (unchanged).
  int32_t Send(const void* data, int32_t length);
  int32_t SendUrgent(const void* data, int32_t length);
  int32_t Receive(void* buffer, int32_t size);
  // Readies the connected socket for one long run of sends (WsPrepareBulkSend). Only a tuning: a socket
  // that refuses it sends as well, only dearer, so SocketError is left as it was.
  void PrepareBulkSend();
  // The next Close (or Abandon) resets the connection: the peer reads a failure instead of the end of the data.
  void ResetOnClose();
  // The socket's own address and port ("" and 0 without a socket).
  std::string GetLocalAddressText();
  uint16_t GetLocalPort();

  // The server text, trimmed; sorted into AddressText (dotted address) or HostName (to look up).
  const std::string& Server() const { return server_; }
  void SetServer(std::string_view value);

  // Handles one message of the component's target.
  void WndProc(TMessage& message);

  TSocket SocketHandle = INVALID_SOCKET;
  TSockAddrIn SockAddr;
  bool SocketConnected = false;
  // Receives every message numbered above WM_SOCKET_EVENT.
  std::function<void(TMessage&)> OnNotifyMessage;
  TSocketEvent OnLookupDone, OnConnect, OnDisconnect, OnTimeout, OnRead, OnWrite, OnAccept;
  uint32_t ResolvedAddress = 0;     // network byte order
  uint64_t LookupHandle = 0;        // the pending look-up; 0 when none
  int32_t TimeOut = 20;             // seconds allowed for a look-up or a connect
  int32_t Countdown = 0;            // seconds left of the armed time-out
  unsigned TimerId = 0;             // the running countdown timer; 0 when none
  std::string AddressText;          // dotted address of the peer, when known as text
  std::string HostName;             // host name of the peer, when it must be looked up
  uint16_t Port = 0;
  uint16_t SocketError = 0;
  bool ReportWouldBlock = false;

private:
  // Records 0 or the last error of a failed call (a would-block as 0 unless ReportWouldBlock).
  void RecordResult(int result);
  // The bytes a send or receive moved (0 when it failed or would block), its outcome recorded.
  int32_t ByteCount(int result);
  void CancelLookup();
  void CloseHandle();

  TMessageTarget window_;
  std::string server_;
};

} // namespace ferrowyn
