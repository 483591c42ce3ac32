#pragma once
// IPv4 TCP sockets with asynchronous notification: each socket reports connect, accept, read, write and
// close as messages to a target of the message loop, one notice per event until the call that re-enables
// it, as the program's socket component expects. Errors are the Windows Sockets numbers the engine's
// tables use. Handles are never reused, so a queued notice of a closed socket never matches a new one.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/EventLoop.h"

namespace ferrowyn {

// A socket handle; INVALID_SOCKET is none.
using TSocket = int64_t;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Events of WSAAsyncSelect, in the low word of a notice's LParam (the error is in the high word).
constexpr uint16_t FD_READ = 1, FD_WRITE = 2, FD_OOB = 4, FD_ACCEPT = 8, FD_CONNECT = 16, FD_CLOSE = 32;
constexpr int MSG_URGENT = 1;  // Send flag for out-of-band data

// Error numbers.
constexpr int WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022,
              WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037,
              WSAENOTSOCK = 10038, WSAEMSGSIZE = 10040, WSAEOPNOTSUPP = 10045, WSAEADDRINUSE = 10048,
              WSAEADDRNOTAVAIL = 10049, WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAENETRESET = 10052,
              WSAECONNABORTED = 10053, WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056,
              WSAENOTCONN = 10057, WSAESHUTDOWN = 10058, WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061,
              WSAEHOSTDOWN = 10064, WSAEHOSTUNREACH = 10065, WSAHOST_NOT_FOUND = 11001, WSATRY_AGAIN = 11002,
              WSANO_RECOVERY = 11003, WSANO_DATA = 11004;

// The Windows Sockets number for an errno value, and for a getaddrinfo result.
int WsaErrorFromErrno(int error);
int WsaErrorFromLookup(int result);
// The error of the last failed call on this thread.
int WSAGetLastError();

// An IPv4 socket address; port and address in network byte order.
struct TSockAddrIn {
  uint16_t Family = 2;  // AF_INET
  uint16_t Port = 0;
  uint32_t Address = 0;
};

constexpr uint32_t INADDR_NONE_VALUE = 0xFFFFFFFF;
// Strict dotted decimal: four fields 0 to 255 (leading zeros read as decimal); anything else is
// INADDR_NONE_VALUE. Network byte order.
uint32_t InetAddr(std::string_view text);
// Whether Text is a dotted IPv4 address that InetAddr reads (anything else is a host name to look up).
inline bool IsDottedAddress(std::string_view text) { return InetAddr(text) != INADDR_NONE_VALUE; }
// Dotted text of an address in network byte order.
std::string InetNtoa(uint32_t address);
uint16_t Htons(uint16_t value);
uint16_t Ntohs(uint16_t value);

// Socket calls. Each returns SOCKET_ERROR (or INVALID_SOCKET) on failure and leaves the error for
// WSAGetLastError. Sockets are non-blocking; a connect that is under way fails with WSAEWOULDBLOCK
// and reports its outcome as FD_CONNECT; Send never raises SIGPIPE.
TSocket WsSocket();
int WsBind(TSocket s, const TSockAddrIn& address);
int WsListen(TSocket s, int backlog);
TSocket WsAccept(TSocket listener, TSockAddrIn& peer);
int WsConnect(TSocket s, const TSockAddrIn& address);
int WsSend(TSocket s, const void* data, int length, int flags);
int WsRecv(TSocket s, void* buffer, int length);
int WsCloseSocket(TSocket s);
int WsGetSockName(TSocket s, TSockAddrIn& local);
// Readies a connected socket for one long run of sends (a file going out): segments leave as soon as they
// are whole, and a send takes no more once BulkUnsentBytes wait unsent in the socket (FD_WRITE comes when
// fewer do). Without that limit a fast sender piles megabytes up behind the receiver's window, which then
// stays shut, and the receiver spends its time sending them to itself as it opens the window: on loopback
// that made the server's receiving of an upload cost up to twice as much.
constexpr int BulkUnsentBytes = 64 * 1024;
int WsPrepareBulkSend(TSocket s);
// Makes the next WsCloseSocket reset the connection instead of ending it (a linger of 0): the peer reads a
// failure, not the end of the data, so that a server does not take a cut upload for the whole file.
int WsResetOnClose(TSocket s);

// Selects the events (FD_* mask) that the socket reports to Target as Msg with WParam = the socket.
// FD_CONNECT comes once when a connect ends, with 0 or the error, followed by one FD_WRITE on success.
// FD_WRITE comes when a connected socket is selected and afterwards only once space is free after a Send
// that would block. FD_READ and FD_ACCEPT come once until the next WsRecv or WsAccept; a WsRecv that
// leaves data behind brings another FD_READ. FD_CLOSE comes once: with 0 after every received byte has
// been read, or with WSAECONNRESET on a reset; never after WsCloseSocket.
int WSAAsyncSelect(TSocket s, TTargetHandle target, unsigned msg, uint16_t events);

// Resolves Name to its first IPv4 address off the thread; the completion is Msg to Target with
// WParam = the returned request and the error (0 or 11001 to 11004) in the high word of LParam.
// A name longer than 253 characters completes with WSAHOST_NOT_FOUND. Returns the request (never 0).
uint64_t WSAAsyncGetHostByName(TTargetHandle target, unsigned msg, std::string_view name);
// The address a request found (network byte order), while its completion is being dispatched;
// false when it found none.
bool WSAGetLookupResult(uint64_t request, uint32_t& address);
// Cancels a request: no completion of it is dispatched afterwards.
int WSACancelAsyncRequest(uint64_t request);

// Replaces the name resolver (tests): it returns 0 or a Windows Sockets error and fills the address in
// network byte order. It runs on a worker thread. An empty function restores getaddrinfo.
void SetResolverForTesting(std::function<int(const std::string& name, uint32_t& address)> resolver);

// Low word and high word of a notice's LParam.
constexpr uint16_t LowWord(intptr_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
constexpr uint16_t HighWord(intptr_t value) { return static_cast<uint16_t>((value >> 16) & 0xFFFF); }
constexpr intptr_t MakeLong(uint16_t low, uint16_t high) { return static_cast<intptr_t>(low | (uint32_t(high) << 16)); }

} // namespace ferrowyn
