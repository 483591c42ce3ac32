/*
 * Tests a socket layer that delivers Winsock-style notices through the program's event loop.
 * WSAAsyncSelect posts FD_* events as messages to a TMessageTarget, and WSAAsyncGetHostByName
 * posts lookup completions the same way. NoticeLog records each notice and may react to it during
 * dispatch, ConnectedPair supplies a connected socket with its opening notices consumed, and
 * PumpUntil and PumpFor drive the dispatching. The checked rules are that each notice is posted
 * once and comes back only after the matching call (a receive, an accept, or a send that would
 * block), that notices keep order with posted messages, and that the loop sleeps when nothing is
 * pending. Address parsing, error mapping and host lookups are tested alongside.
 */
#include "platform/Sockets.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/HeldResolver.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Pump.h"

namespace ferrowyn {
namespace {

using testsupport::HeldResolver;
using testsupport::PlainListener;
using testsupport::PumpFor;
using testsupport::PumpUntil;
using testsupport::UniqueFd;

// A message number kept apart from the plain WM_USER that other targets in these tests receive.
constexpr unsigned SocketMsg = WM_USER + 1101;

// socket comes from WParam, event from LParam's low word, and error from its high word.
struct Notice {
  TSocket socket;
  uint16_t event;
  uint16_t error;
  bool operator==(const Notice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << "{socket " << n.socket << ", event " << n.event << ", error " << n.error << "}";
}

// Collects the socket notices of one target; an optional reaction runs for each.
class NoticeLog {
public:
  std::vector<Notice> notices;
  std::function<void(const Notice&)> react;
  TTargetHandle Handle() const { return target_.Handle(); }
  size_t Count(uint16_t event) const {
    size_t n = 0;
    for (const auto& notice : notices) n += notice.event == event;
    return n;
  }

private:
  // Ignores other messages. The reaction runs after the notice is recorded, so it can read it as
  // notices.back().
  TMessageTarget target_{[this](TMessage& m) {
    if (m.Msg != SocketMsg) return;
    notices.push_back({static_cast<TSocket>(m.WParam), LowWord(m.LParam), HighWord(m.LParam)});
    if (react) react(notices.back());
  }};
};

TSockAddrIn Loopback(uint16_t port) {
  TSockAddrIn address;
  address.Address = InetAddr("127.0.0.1");
  address.Port = Htons(port);
  return address;
}

// Whether the loop, once everything is dispatched, would sleep: nothing is ready on its descriptor. A
// readiness it was not asked to report again (unread data, a hang-up) must not keep waking it.
bool LoopSleeps() {
  // Dispatches everything first; a zero-timeout poll on the loop descriptor then returns 0 only
  // when nothing more is ready.
  ProcessMessages();
  pollfd loop{EventLoopDescriptor(), POLLIN, 0};
  return poll(&loop, 1, 0) == 0;
}

// Lets the loop take what became ready into its queue without dispatching it; false when nothing came.
bool QueueWithoutDispatching() {
  // Waits in steps of 10 ms, up to 5 s, until the loop descriptor polls readable after a wait.
  // Nothing is dispatched, so the notice stays queued.
  const auto deadline = testsupport::After(5000);
  pollfd loop{EventLoopDescriptor(), POLLIN, 0};
  do {
    WaitForEvents(10);
    if (poll(&loop, 1, 0) == 1) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Appends what one receive of at most Size bytes takes.
void ReceiveInto(TSocket socket, std::string& received, size_t size) {
  std::string buffer(size, '\0');
  const int count = WsRecv(socket, buffer.data(), static_cast<int>(size));
  // Only a positive count is appended; end of stream (0) and errors (negative) add nothing.
  if (count > 0) received.append(buffer, 0, static_cast<size_t>(count));
}

void ReceiveAtEveryReadNotice(NoticeLog& log, TSocket socket, std::string& received, size_t size) {
  log.react = [&received, socket, size](const Notice& n) {
    if (n.event == FD_READ) ReceiveInto(socket, received, size);
  };
}

std::vector<uint16_t> Events(const std::vector<Notice>& notices) {
  std::vector<uint16_t> events;
  for (const auto& notice : notices) events.push_back(notice.event);
  return events;
}

// A socket of the layer connected to a plain peer, with its FD_CONNECT and first FD_WRITE consumed.
struct ConnectedPair {
  // Selects all four events by default, then waits for the one FD_WRITE that follows the connect
  // and clears the log, so each test sees only its own notices.
  explicit ConnectedPair(NoticeLog& log, uint16_t events = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) {
    socket = WsSocket();
    WSAAsyncSelect(socket, log.Handle(), SocketMsg, events);
    WsConnect(socket, Loopback(listener.Port()));
    peer = listener.Accept();
    EXPECT_TRUE(PumpUntil([&] { return log.Count(FD_WRITE) == 1; }));
    log.notices.clear();
  }
  ~ConnectedPair() {
    // A test may have closed the socket and set it to INVALID_SOCKET, so it is not closed twice.
    if (socket != INVALID_SOCKET) WsCloseSocket(socket);
  }
  PlainListener listener;
  TSocket socket = INVALID_SOCKET;
  UniqueFd peer;
};

TEST(SocketAddresses, DottedAddressesAreParsedStrictly) {
  struct Case { const char* text; const char* expected; };
  // Exactly four decimal parts, each from 0 to 255, are accepted. Up to three digits with leading
  // zeros are read as decimal, so "010" gives 10. Four digits, hex, signs, spaces and empty parts
  // are all refused.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"010.0.0.1", "10.0.0.1"}, {"0.0.0.0", "0.0.0.0"},
      {"1.2.3", nullptr},         {"1.2.3.4.5", nullptr},    {"256.0.0.1", nullptr}, {"1.2.3.4 ", nullptr},
      {"", nullptr},              {"a.b.c.d", nullptr},      {"1..2.3", nullptr},    {"0x1.0.0.1", nullptr},
      {"1.2.3.", nullptr},        {"3com.example", nullptr}, {"-1.2.3.4", nullptr},  {"0001.2.3.4", nullptr},
  };
  for (const auto& c : cases) {
    const uint32_t address = InetAddr(c.text);
    if (c.expected)
      EXPECT_EQ(InetNtoa(address), c.expected) << c.text;
    else
      EXPECT_EQ(address, INADDR_NONE_VALUE) << c.text;
  }
}

TEST(SocketErrors, SystemErrorsMapToTheEnginesNumbers) {
  // Both would-block errnos map to WSAEWOULDBLOCK, and EPIPE is reported as a reset.
  EXPECT_EQ(WsaErrorFromErrno(EAGAIN), WSAEWOULDBLOCK);
  EXPECT_EQ(WsaErrorFromErrno(EINPROGRESS), WSAEWOULDBLOCK);
  EXPECT_EQ(WsaErrorFromErrno(ECONNREFUSED), WSAECONNREFUSED);
  EXPECT_EQ(WsaErrorFromErrno(EPIPE), WSAECONNRESET);
  EXPECT_EQ(WsaErrorFromErrno(ETIMEDOUT), WSAETIMEDOUT);
  EXPECT_EQ(WsaErrorFromErrno(EHOSTUNREACH), WSAEHOSTUNREACH);
  EXPECT_EQ(WsaErrorFromLookup(EAI_NONAME), WSAHOST_NOT_FOUND);
  EXPECT_EQ(WsaErrorFromLookup(EAI_AGAIN), WSATRY_AGAIN);
  EXPECT_EQ(WsaErrorFromLookup(EAI_FAIL), WSANO_RECOVERY);
}

TEST(SocketNotices, RefusedConnectGivesOneConnectNoticeAndNoWrite) {
  NoticeLog log;
  // A free port with no listener, so the connect is refused.
  const uint16_t closedPort = testsupport::FreeLoopbackPort();
  const TSocket s = WsSocket();
  WSAAsyncSelect(s, log.Handle(), SocketMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  // The connect does not block: it fails with WSAEWOULDBLOCK, and the refusal arrives later as the
  // error field of a single FD_CONNECT.
  EXPECT_EQ(WsConnect(s, Loopback(closedPort)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntil([&] { return !log.notices.empty(); }));
  // Keeps dispatching for a while to show that no FD_WRITE follows the refusal.
  PumpFor(50);
  EXPECT_EQ(log.notices, (std::vector<Notice>{{s, FD_CONNECT, WSAECONNREFUSED}}));
  WsCloseSocket(s);
}

TEST(SocketNotices, ConnectGivesConnectThenExactlyOneWrite) {
  NoticeLog log;
  PlainListener listener;
  const TSocket s = WsSocket();
  WSAAsyncSelect(s, log.Handle(), SocketMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  WsConnect(s, Loopback(listener.Port()));
  ASSERT_TRUE(PumpUntil([&] { return log.notices.size() >= 2; }));
  const char hello[] = "hello";
  EXPECT_EQ(WsSend(s, hello, 5, 0), 5);  // a send that succeeds brings no FD_WRITE
  PumpFor(50);
  EXPECT_EQ(log.notices, (std::vector<Notice>{{s, FD_CONNECT, 0}, {s, FD_WRITE, 0}}));
  WsCloseSocket(s);
}

// Also for a socket readied for a long run of sends, whose sends stop while little is still unsent.
TEST(SocketNotices, WriteComesBackOnlyAfterASendWouldBlock) {
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "readied for bulk sends" : "plain");
    NoticeLog log;
    ConnectedPair pair(log);
    if (bulk) {
      ASSERT_EQ(WsPrepareBulkSend(pair.socket), 0);
    }
    std::vector<char> block(64 * 1024, 'x');
    size_t sent = 0;
    int result;
    while ((result = WsSend(pair.socket, block.data(), static_cast<int>(block.size()), 0)) > 0) sent += result;
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    PumpFor(30);
    EXPECT_EQ(log.Count(FD_WRITE), 0u);
    std::vector<char> sink(1 << 20);
    size_t drained = 0;
    // The peer drains every byte sent, freeing the send buffer, and that brings exactly one
    // FD_WRITE.
    while (drained < sent) drained += testsupport::ReceiveSome(pair.peer.Get(), sink.data(), sink.size(),
                                                            testsupport::DeadlineIn(std::chrono::seconds(5)), "data");
    ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_WRITE) == 1; }));
    PumpFor(30);
    EXPECT_EQ(log.notices, (std::vector<Notice>{{pair.socket, FD_WRITE, 0}}));
  }
}

TEST(SocketNotices, ReadComesOnceUntilReceiveAndAgainWhileDataRemains) {
  NoticeLog log;
  ConnectedPair pair(log);
  // Ten bytes arrive; reading 4 leaves 6 and brings a second FD_READ, while reading the last 6
  // brings none.
  ASSERT_EQ(send(pair.peer.Get(), "0123456789", 10, 0), 10);
  ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_READ) == 1; }));
  PumpFor(30);
  EXPECT_EQ(log.Count(FD_READ), 1u);  // not re-posted while nobody reads
  char buffer[16];
  EXPECT_EQ(WsRecv(pair.socket, buffer, 4), 4);
  ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_READ) == 2; }));
  EXPECT_EQ(WsRecv(pair.socket, buffer, 16), 6);
  PumpFor(30);
  EXPECT_EQ(log.Count(FD_READ), 2u);
  EXPECT_EQ(log.Count(FD_CLOSE), 0u);
}

TEST(SocketNotices, CloseComesOnlyAfterEveryByteWasRead) {
  NoticeLog log;
  ConnectedPair pair(log);
  const std::string data(200 * 1024, 'd');
  std::string received;
  // Reads at most 4096 bytes per notice, so the 200 KiB can only arrive whole if each receive
  // re-arms FD_READ while data remains.
  log.react = [&](const Notice& n) {
    if (n.event != FD_READ) return;
    char buffer[4096];
    const int count = WsRecv(pair.socket, buffer, sizeof buffer);
    if (count > 0) received.append(buffer, static_cast<size_t>(count));
  };
  // The peer writes everything and closes at once, so data and FIN arrive together.
  std::thread writer([&] {
    testsupport::SendAll(pair.peer.Get(), data, testsupport::DeadlineIn(std::chrono::seconds(5)), "data");
    pair.peer.Reset();
  });
  // The writer is joined before asserting, so a failed wait never leaves the thread running.
  const bool closed = PumpUntil([&] { return log.Count(FD_CLOSE) == 1; });
  writer.join();
  ASSERT_TRUE(closed);
  // Every byte was read before the single FD_CLOSE, which is also the last notice.
  EXPECT_EQ(received.size(), data.size());
  EXPECT_EQ(log.notices.back(), (Notice{pair.socket, FD_CLOSE, 0}));
  PumpFor(30);
  EXPECT_EQ(log.Count(FD_CLOSE), 1u);
}

TEST(SocketNotices, ResetGivesCloseWithConnectionReset) {
  NoticeLog log;
  ConnectedPair pair(log);
  testsupport::SetResetOnClose(pair.peer.Get());
  pair.peer.Reset();
  ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_CLOSE) == 1; }));
  EXPECT_EQ(log.notices.back(), (Notice{pair.socket, FD_CLOSE, WSAECONNRESET}));
}

// A reset cuts the stream wherever it is, also while a read notice waits for its receive: the owner hears of
// it once, as the last notice, and the loop sleeps afterwards.
TEST(SocketNotices, AResetMidStreamEndsItWithOneCloseNotice) {
  for (const bool noticeWaits : {true, false}) {
    SCOPED_TRACE(noticeWaits ? "a read notice waits for its receive" : "the reader keeps up");
    NoticeLog log;
    ConnectedPair pair(log);
    // 32 KiB fits unread while the notice waits; 1 MiB keeps the reader busy so the reset lands
    // mid-stream.
    const std::string data(noticeWaits ? 32 * 1024 : 1 << 20, 'r');
    std::string received;
    constexpr size_t size = 1 << 20;
    const auto sendData = [&] {
      testsupport::SendAll(pair.peer.Get(), data, testsupport::DeadlineIn(std::chrono::seconds(5)), "data");
    };
    const auto reset = [&] {
      testsupport::SetResetOnClose(pair.peer.Get());
      pair.peer.Reset();
    };
    // The read notice is dispatched, but its receive is held back until after the reset has
    // arrived.
    if (noticeWaits) {
      sendData();
      ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_READ) == 1; }));
      reset();
      PumpFor(30);  // the reset reaches the socket meanwhile
      ReceiveInto(pair.socket, received, size);
    }
    ReceiveAtEveryReadNotice(log, pair.socket, received, size);
    std::thread peer;
    if (!noticeWaits) peer = std::thread([&] {
      sendData();
      reset();
    });
    const bool closed = PumpUntil([&] { return log.Count(FD_CLOSE) == 1; });
    if (peer.joinable()) peer.join();
    ASSERT_TRUE(closed);
    PumpFor(30);
    EXPECT_EQ(log.notices.back(), (Notice{pair.socket, FD_CLOSE, WSAECONNRESET}));
    EXPECT_EQ(log.Count(FD_CLOSE), 1u);
    // A reset may discard bytes not yet read, so fewer may arrive than were sent, but never more.
    EXPECT_LE(received.size(), data.size());
    // No readiness left behind by the reset keeps the loop awake.
    EXPECT_TRUE(LoopSleeps());
  }
}

// Bytes left unread, with or without the peer's hang-up behind them, last until the reader comes back: the
// loop sleeps meanwhile, and one receive that takes them all brings the close, or nothing.
TEST(SocketNotices, DataLeftUnreadLetsTheLoopSleepUntilItIsRead) {
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "the peer has closed" : "the peer stays");
    NoticeLog log;
    ConnectedPair pair(log);
    const std::string data(32 * 1024, 'u');
    testsupport::SendAll(pair.peer.Get(), data, testsupport::DeadlineIn(std::chrono::seconds(5)), "data");
    // The hang-up follows right behind the data.
    if (hangUp) pair.peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_READ) == 1; }));
    PumpFor(30);  // the hang-up too reaches the socket meanwhile
    // Unread data, with or without a hang-up behind it, does not wake the loop again.
    EXPECT_TRUE(LoopSleeps());
    EXPECT_EQ(log.notices, (std::vector<Notice>{{pair.socket, FD_READ, 0}}));
    std::vector<char> buffer(1 << 20);
    // One receive with a 1 MiB buffer takes all 32 KiB at once.
    EXPECT_EQ(WsRecv(pair.socket, buffer.data(), static_cast<int>(buffer.size())), static_cast<int>(data.size()));
    if (hangUp) {
      ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_CLOSE) == 1; }));
    }
    PumpFor(30);
    EXPECT_TRUE(LoopSleeps());
    std::vector<Notice> expected{{pair.socket, FD_READ, 0}};
    if (hangUp) expected.push_back({pair.socket, FD_CLOSE, 0});
    EXPECT_EQ(log.notices, expected);
  }
}

// A receive stops at an urgent byte (which is not part of the stream) with the rest behind it: that rest
// is reported without waiting for more to arrive, and a hang-up behind it only once it has been read.
TEST(SocketNotices, BytesBehindAnUrgentByteAreReportedBeforeAnything) {
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "the peer closes after them" : "the peer stays");
    NoticeLog log;
    ConnectedPair pair(log);
    std::string received;
    ReceiveAtEveryReadNotice(log, pair.socket, received, 64);
    ASSERT_EQ(send(pair.peer.Get(), "abc", 3, 0), 3);
    // The urgent byte is sent out of band and is not part of the stream, so the received text must
    // be "abcdef".
    ASSERT_EQ(send(pair.peer.Get(), "!", 1, MSG_OOB), 1);
    ASSERT_EQ(send(pair.peer.Get(), "def", 3, 0), 3);
    if (hangUp) pair.peer.Reset();
    // Stops at six bytes or at a close, whichever comes first.
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= 6 || log.Count(FD_CLOSE) > 0; }));
    PumpFor(30);
    EXPECT_EQ(received, "abcdef");
    EXPECT_EQ(log.Count(FD_CLOSE), hangUp ? 1u : 0u);
    if (hangUp) {
      EXPECT_EQ(log.notices.back(), (Notice{pair.socket, FD_CLOSE, 0}));
    }
  }
}

// Selecting again while a read notice is queued re-enables it: the queued notice is still delivered, and
// the bytes it told of, still unread, bring another; also after a selection without FD_READ in between.
TEST(SocketNotices, SelectingAgainWhileAReadNoticeIsQueuedReportsUnreadDataAgain) {
  constexpr uint16_t all = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
  struct Case {
    const char* name;
    std::vector<uint16_t> selections;
    std::vector<uint16_t> expected;
  };
  // With the same events, the queued FD_READ comes first, the new selection adds an FD_WRITE, and
  // the unread data brings another FD_READ. Two selections add two FD_WRITEs.
  const Case cases[] = {
      {"the same events", {all}, {FD_READ, FD_WRITE, FD_READ}},
      {"without FD_READ, then with it", {FD_WRITE | FD_CLOSE, all}, {FD_READ, FD_WRITE, FD_WRITE, FD_READ}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeLog log;
    ConnectedPair pair(log);
    ASSERT_EQ(send(pair.peer.Get(), "0123456789", 10, 0), 10);
    // The FD_READ sits in the queue, not yet dispatched, when the socket is selected again.
    ASSERT_TRUE(QueueWithoutDispatching());
    for (const uint16_t events : c.selections) WSAAsyncSelect(pair.socket, log.Handle(), SocketMsg, events);
    ASSERT_TRUE(PumpUntil([&] { return log.notices.size() >= c.expected.size(); }));
    char buffer[64];
    // All 10 bytes are still there for one receive; no notice follows it.
    EXPECT_EQ(WsRecv(pair.socket, buffer, sizeof buffer), 10);
    PumpFor(30);
    EXPECT_EQ(Events(log.notices), c.expected);
  }
}

TEST(SocketNotices, AcceptComesOnceUntilAcceptAndAcceptedSocketsGetOneWrite) {
  NoticeLog log, accepted;
  const TSocket listener = WsSocket();
  TSockAddrIn any = Loopback(0);
  // Binding to port 0 lets the system choose a port, which WsGetSockName reports back.
  ASSERT_EQ(WsBind(listener, any), 0);
  WSAAsyncSelect(listener, log.Handle(), SocketMsg, FD_ACCEPT);
  ASSERT_EQ(WsListen(listener, 2), 0);
  TSockAddrIn local;
  WsGetSockName(listener, local);
  std::string error;
  auto first = testsupport::ConnectTcp("127.0.0.1", Ntohs(local.Port), testsupport::DeadlineIn(std::chrono::seconds(5)), error);
  auto second = testsupport::ConnectTcp("127.0.0.1", Ntohs(local.Port), testsupport::DeadlineIn(std::chrono::seconds(5)), error);
  // Two pending connections bring a single FD_ACCEPT. Each accept re-arms it while another
  // connection waits, and after the second accept none comes.
  ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_ACCEPT) == 1; }));
  PumpFor(30);
  EXPECT_EQ(log.Count(FD_ACCEPT), 1u);
  TSockAddrIn peer;
  const TSocket one = WsAccept(listener, peer);
  ASSERT_NE(one, INVALID_SOCKET);
  EXPECT_EQ(InetNtoa(peer.Address), "127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_ACCEPT) == 2; }));
  const TSocket two = WsAccept(listener, peer);
  ASSERT_NE(two, INVALID_SOCKET);
  PumpFor(30);
  EXPECT_EQ(log.Count(FD_ACCEPT), 2u);
  // A freshly selected accepted socket gets one FD_WRITE and no FD_CONNECT.
  WSAAsyncSelect(one, accepted.Handle(), SocketMsg, FD_READ | FD_WRITE | FD_CLOSE);
  ASSERT_TRUE(PumpUntil([&] { return !accepted.notices.empty(); }));
  EXPECT_EQ(accepted.notices, (std::vector<Notice>{{one, FD_WRITE, 0}}));
  for (TSocket s : {one, two, listener}) WsCloseSocket(s);
}

TEST(SocketNotices, NoticesShareTheQueueWithPostedMessagesInOrder) {
  NoticeLog log;
  ConnectedPair pair(log);
  std::vector<std::string> order;
  TMessageTarget poster([&](TMessage& m) { order.push_back("posted " + std::to_string(m.WParam)); });
  log.react = [&](const Notice& n) {
    order.push_back("notice " + std::to_string(n.event));
    // Inside the first notice: post 1, receive one byte so the next FD_READ is queued, then post
    // 2. The recorded order shows that notices and posted messages share one FIFO queue.
    if (order.size() == 1) {
      PostMessage(poster.Handle(), WM_USER, 1, 0);
      char c;
      WsRecv(pair.socket, &c, 1);  // data remains: the next FD_READ is queued here
      PostMessage(poster.Handle(), WM_USER, 2, 0);
    }
  };
  ASSERT_EQ(send(pair.peer.Get(), "ab", 2, 0), 2);
  ASSERT_TRUE(PumpUntil([&] { return order.size() >= 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"notice 1", "posted 1", "notice 1", "posted 2"}));
}

TEST(SocketNotices, NoticesQueuedBeforeACloseStillNameTheOldSocket) {
  NoticeLog log;
  ConnectedPair first(log), second(log);
  TSocket closed = INVALID_SOCKET, replacement = INVALID_SOCKET;
  log.react = [&](const Notice& n) {
    // Reacts only to the first notice dispatched.
    if (closed != INVALID_SOCKET) return;
    // Both read notices are queued; the one dispatched first closes the other socket.
    ConnectedPair& other = n.socket == first.socket ? second : first;
    closed = other.socket;
    WsCloseSocket(other.socket);
    replacement = WsSocket();  // Linux hands out the same descriptor number again
    other.socket = replacement;
  };
  ASSERT_EQ(send(first.peer.Get(), "x", 1, 0), 1);
  ASSERT_EQ(send(second.peer.Get(), "y", 1, 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return log.Count(FD_READ) == 2; }));
  // The last notice names the closed socket, because it was queued before the close.
  EXPECT_EQ(log.notices.back().socket, closed);
  // The new socket on the same descriptor number hears nothing of its predecessor.
  EXPECT_TRUE(std::none_of(log.notices.begin(), log.notices.end(), [&](const Notice& n) { return n.socket == replacement; }));
}

struct Completion {
  // The request id comes from WParam, the error from LParam's high word, and the address from
  // WSAGetLookupResult.
  uint64_t request;
  uint16_t error;
  uint32_t address;
};

class LookupLog {
public:
  std::vector<Completion> completions;
  TTargetHandle Handle() const { return target_.Handle(); }

private:
  TMessageTarget target_{[this](TMessage& m) {
    uint32_t address = 0;
    WSAGetLookupResult(m.WParam, address);
    completions.push_back({m.WParam, HighWord(m.LParam), address});
  }};
};

TEST(HostLookup, CompletionCarriesTheFirstAddressOrTheError) {
  HeldResolver resolver("10.1.2.3");
  // The resolver is released before the lookups, so their answers need no further step.
  resolver.Release();
  LookupLog log;
  const uint64_t found = WSAAsyncGetHostByName(log.Handle(), WM_USER, "ftp.example");
  ASSERT_TRUE(PumpUntil([&] { return log.completions.size() == 1; }));
  const uint64_t missing = WSAAsyncGetHostByName(log.Handle(), WM_USER, "unknown");
  const uint64_t tooLong = WSAAsyncGetHostByName(log.Handle(), WM_USER, std::string(254, 'a'));
  ASSERT_TRUE(PumpUntil([&] { return log.completions.size() == 3; }));
  EXPECT_EQ(log.completions[0].request, found);
  EXPECT_EQ(log.completions[0].error, 0);
  EXPECT_EQ(InetNtoa(log.completions[0].address), "10.1.2.3");
  for (const auto& c : {log.completions[1], log.completions[2]}) {
    EXPECT_TRUE(c.request == missing || c.request == tooLong);
    EXPECT_EQ(c.error, WSAHOST_NOT_FOUND);
    EXPECT_EQ(c.address, 0u);
  }
}

TEST(HostLookup, ACancelledLookupNeverCompletes) {
  HeldResolver resolver;
  LookupLog log;
  const uint64_t request = WSAAsyncGetHostByName(log.Handle(), WM_USER, "ftp.example");
  // The lookup is cancelled while the resolver is still held. Once its worker has ended and
  // everything it posted has been dispatched, no completion has reached the target.
  EXPECT_EQ(WSACancelAsyncRequest(request), 0);
  resolver.Release();
  ASSERT_TRUE(PumpUntil([&] { return resolver.LookupsEnded(); }));
  ProcessMessages();  // what the worker posted before it ended
  EXPECT_TRUE(log.completions.empty());
}

TEST(HostLookup, LocalhostResolvesThroughTheSystem) {
  LookupLog log;
  // No HeldResolver here, so the system's own resolver answers.
  WSAAsyncGetHostByName(log.Handle(), WM_USER, "localhost");
  ASSERT_TRUE(PumpUntil([&] { return log.completions.size() == 1; }));
  EXPECT_EQ(log.completions[0].error, 0);
  EXPECT_EQ(InetNtoa(log.completions[0].address), "127.0.0.1");
}

} // namespace
} // namespace ferrowyn
