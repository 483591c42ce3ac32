/*
 * Tests for TMSocket, the message-driven socket component: server text parsing, connecting,
 * writes, reads, disconnects, accepting, host look-ups with their countdown, and freeing the
 * component from its own callbacks. Recorder hooks every callback and records each one's name with
 * SocketError, so a test can compare the exact order of callbacks. Nothing happens until the
 * message loop is pumped: the tests start an operation, then call PumpUntil or PumpFor and inspect
 * the recorded events and the socket's fields. HeldResolver keeps look-up answers back until
 * Release, and ManualTicks moves the countdown clock by hand, so timing cases do not depend on
 * real time.
 */
#include "engine/FTPSock.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/HeldResolver.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/ManualTicks.h"
#include "tests/support/Pump.h"

namespace ferrowyn {
namespace {

using testsupport::HeldResolver;
using testsupport::ManualTicks;
using testsupport::PlainListener;
using testsupport::PumpFor;
using testsupport::PumpUntil;

// Records the component's callbacks in order, with SocketError at each.
class Recorder {
public:
  // Each callback is stored as "name:SocketError", so "connect:0" is a connect reported without
  // error and "disconnect:0" is an orderly close.
  explicit Recorder(TMSocket& socket) {
    // Returns a handler bound to one name. Each of the six callbacks gets its own copy.
    const auto record = [this](const char* name) {
      return [this, name](TMSocket* sender) { events.push_back(std::string(name) + ":" + std::to_string(sender->SocketError)); };
    };
    socket.OnLookupDone = record("lookup");
    socket.OnConnect = record("connect");
    socket.OnDisconnect = record("disconnect");
    socket.OnRead = record("read");
    socket.OnWrite = record("write");
    socket.OnAccept = record("accept");
  }
  // Counts events whose text starts with Prefix: "write" matches "write:0" and any later
  // "write:..." entry alike.
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> events;
};

// Connect only starts the connection. Its outcome arrives later through OnConnect, and only while
// messages are pumped.
void ConnectTo(TMSocket& socket, uint16_t port) {
  socket.SetSockAddress("127.0.0.1");
  socket.SetSockPort(port);
  socket.CreateSocket();
  socket.Connect();
}

// A component connected to a plain peer, its connect and first write already reported.
struct ConnectedComponent {
  // The peer is accepted before pumping. Waiting for the first write means every test starts with
  // "connect:0" and "write:0" already recorded.
  ConnectedComponent() {
    ConnectTo(socket, listener.Port());
    peer = listener.Accept();
    EXPECT_TRUE(PumpUntil([&] { return r.Count("write") == 1; }));
  }
  PlainListener listener;
  TMSocket socket;
  Recorder r{socket};
  testsupport::UniqueFd peer;
};

// The steps run in order on one socket, so a blank value is checked against the host the step
// before it left behind. AddressText is filled only for a well-formed dotted quad. Any other text,
// including one with an octet above 255, goes to HostName.
TEST(MSocketServer, ServerTextIsSortedIntoAnAddressOrAHostName) {
  struct Step { const char* value; const char* server; const char* address; const char* host; };
  const Step steps[] = {
      {" 10.0.0.1 ", "10.0.0.1", "10.0.0.1", ""},
      {"ftp.example.org", "ftp.example.org", "", "ftp.example.org"},
      {"", "", "", "ftp.example.org"},  // an empty server keeps the previous peer
      {" \t ", "", "", "ftp.example.org"},
      {"3com.example", "3com.example", "", "3com.example"},  // a digit first, yet a host name
      {"1host", "1host", "", "1host"},
      {"192.168.1.300", "192.168.1.300", "", "192.168.1.300"},
  };
  TMSocket socket;
  for (const auto& step : steps) {
    socket.SetServer(step.value);
    EXPECT_EQ(socket.Server(), step.server) << "'" << step.value << "'";
    EXPECT_EQ(socket.AddressText, step.address) << "'" << step.value << "'";
    EXPECT_EQ(socket.HostName, step.host) << "'" << step.value << "'";
  }
}

// No one listens on the free port, so the connect is refused. That is reported only through
// OnConnect with an error, and no write notice follows.
TEST(MSocket, ConnectRefusedReportsTheErrorAndNoWrite) {
  TMSocket socket;
  Recorder r(socket);
  ConnectTo(socket, testsupport::FreeLoopbackPort());
  EXPECT_EQ(socket.SocketError, 0);  // the connect is under way
  ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); }));
  // Extra pumping after the first event gives a stray write notice time to appear before the list
  // is compared.
  PumpFor(50);
  EXPECT_EQ(r.events, std::vector<std::string>{"connect:10061"});
  EXPECT_FALSE(socket.SocketConnected);
  EXPECT_EQ(socket.TimerId, 0u);
}

TEST(MSocket, ConnectThenOneWriteAndTheLocalAddressIsKnown) {
  PlainListener listener;
  TMSocket socket;
  Recorder r(socket);
  ConnectTo(socket, listener.Port());
  // The connect time-out counts while the connect is pending; once the connect is reported, the
  // timer is gone again.
  EXPECT_EQ(socket.TimerId, 1u);  // the time-out runs while connecting
  auto peer = listener.Accept();
  ASSERT_TRUE(PumpUntil([&] { return r.events.size() >= 2; }));
  PumpFor(30);
  EXPECT_EQ(r.events, (std::vector<std::string>{"connect:0", "write:0"}));
  EXPECT_TRUE(socket.SocketConnected);
  EXPECT_EQ(socket.TimerId, 0u);
  EXPECT_EQ(socket.GetLocalAddressText(), "127.0.0.1");
  EXPECT_NE(socket.GetLocalPort(), 0);
}

// Each pass uses a fresh connection, once with ReportWouldBlock off and once on.
TEST(MSocket, WouldBlockIsReportedOnlyWhenAskedAndOneWriteFollowsTheDrain) {
  for (const bool report : {false, true}) {
    ConnectedComponent c;
    auto& [listener, socket, r, peer] = c;
    socket.ReportWouldBlock = report;
    std::vector<char> block(64 * 1024, 'u');
    size_t sent = 0;
    int32_t count;
    while ((count = socket.Send(block.data(), static_cast<int32_t>(block.size()))) > 0) sent += static_cast<size_t>(count);
    EXPECT_EQ(socket.SocketError, report ? WSAEWOULDBLOCK : 0);
    // Draining every byte at the peer makes the socket writable again. The second write notice is
    // that one, the first being the one after the connect.
    testsupport::ReceiveExactly(peer.Get(), sent, testsupport::DeadlineIn(std::chrono::seconds(5)), "upload");
    // Through c: clang 14 cannot capture a structured binding in a lambda.
    ASSERT_TRUE(PumpUntil([&] { return c.r.Count("write") == 2; }));
    // The extra pumping makes sure the drain raises only one write notice, not one per freed
    // chunk.
    PumpFor(30);
    EXPECT_EQ(r.Count("write"), 2u);
  }
}

TEST(MSocket, ACountdownArmedInsideOnReadRunsOn) {
  ConnectedComponent c;
  auto& [listener, socket, r, peer] = c;
  bool armed = false;
  // This handler replaces the Recorder's read handler and arms a five-second countdown from inside
  // OnRead.
  socket.OnRead = [&](TMSocket* s) {
    char buffer[16];
    s->Receive(buffer, sizeof buffer);
    s->ArmTimeout(5);
    armed = true;
  };
  ASSERT_EQ(::send(peer.Get(), "x", 1, 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return armed; }));
  PumpFor(20);
  // The countdown armed in the handler survives the read dispatch that called it.
  EXPECT_EQ(socket.TimerId, 1u);
  EXPECT_EQ(socket.Countdown, 5);
}

TEST(MSocket, EveryByteIsReadBeforeTheDisconnect) {
  PlainListener listener;
  TMSocket socket;
  Recorder r(socket);
  std::string received;
  // Each read takes at most 4096 bytes, so the 200 KiB arrive over many read notices.
  socket.OnRead = [&](TMSocket* s) {
    char buffer[4096];
    const int32_t count = s->Receive(buffer, sizeof buffer);
    received.append(buffer, static_cast<size_t>(count));
  };
  ConnectTo(socket, listener.Port());
  auto peer = listener.Accept();
  const std::string data(200 * 1024, 'r');
  // The peer writes on its own thread, so a full socket buffer blocks that thread and not the
  // message pump.
  std::thread writer([&] {
    testsupport::SendAll(peer.Get(), data, testsupport::DeadlineIn(std::chrono::seconds(5)), "listing");
    peer.Reset();
  });
  const bool disconnected = PumpUntil([&] { return r.Count("disconnect") == 1; });
  writer.join();
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(received.size(), data.size());
  // The disconnect comes last: every byte was read before it was reported, as the equal sizes
  // show.
  EXPECT_EQ(r.events.back(), "disconnect:0");
  EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);
  EXPECT_FALSE(socket.SocketConnected);
}

TEST(MSocket, ResetDisconnectsWithConnectionReset) {
  ConnectedComponent c;
  auto& [listener, socket, r, peer] = c;
  // After SetResetOnClose the peer's close gives a non-zero disconnect error, unlike the 0 of the
  // orderly close above.
  testsupport::SetResetOnClose(peer.Get());
  peer.Reset();
  ASSERT_TRUE(PumpUntil([&] { return c.r.Count("disconnect") == 1; }));
  EXPECT_EQ(r.events.back(), "disconnect:10054");
}

TEST(MSocket, CloseRaisesDisconnectAtOnceAndTheNewSocketSeesNothingOfTheOld) {
  // Both components get one byte each, so both have a read notice queued when the first handler
  // runs.
  ConnectedComponent one, two;
  std::vector<std::string> order;
  TMSocket* closed = nullptr;
  const auto onRead = [&](TMSocket* s) {
    order.push_back(s == &one.socket ? "read one" : "read two");
    if (closed) return;
    // Both read notices are queued; the first one's handler closes the other component's socket.
    closed = s == &one.socket ? &two.socket : &one.socket;
    closed->Close();
    order.push_back("closed");
    closed->RecreateSocket();  // Linux hands out the same descriptor number again
  };
  one.socket.OnRead = two.socket.OnRead = onRead;
  one.socket.OnDisconnect = two.socket.OnDisconnect = [&](TMSocket*) { order.push_back("disconnect"); };
  ASSERT_EQ(send(one.peer.Get(), "x", 1, 0), 1);
  ASSERT_EQ(send(two.peer.Get(), "y", 1, 0), 1);
  PumpFor(50);
  // Exactly three entries: the closed component's queued read never reaches its handler, although
  // the recreated socket may reuse the old descriptor.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[1], "disconnect");  // raised inside Close
  EXPECT_EQ(order[2], "closed");
  // RecreateSocket leaves a fresh, valid handle that is not connected.
  EXPECT_NE(closed->SocketHandle, INVALID_SOCKET);
  EXPECT_FALSE(closed->SocketConnected);
}

TEST(MSocket, CloseWithoutASocketRaisesNothing) {
  TMSocket socket;
  Recorder r(socket);
  // With no socket created there is nothing to close, so no disconnect notice is raised.
  socket.Close();
  EXPECT_TRUE(r.events.empty());
}

TEST(MSocket, AcceptTakesThePeersAddressAndTheListenerKeepsListening) {
  TMSocket listener, data;
  Recorder lr(listener), dr(data);
  listener.SetSockAddress("127.0.0.1");
  // Port 0 lets the system pick a port, which GetLocalPort then reads back.
  listener.SetSockPort(0);
  listener.CreateSocket();
  listener.Listen();
  ASSERT_EQ(listener.SocketError, 0);
  EXPECT_FALSE(listener.SocketConnected);
  const uint16_t port = listener.GetLocalPort();

  // The peer comes from 127.0.0.2, so its address is told apart from the listener's.
  testsupport::UniqueFd peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(bind(peer.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

  // The handler is set only after the peer connected. The pending connection is accepted on the
  // next pump, and the data socket reports a write the way a connected socket does.
  listener.OnAccept = [&](TMSocket* s) { data.Accept(*s); };
  ASSERT_TRUE(PumpUntil([&] { return dr.Count("write") == 1; }));
  EXPECT_EQ(data.GetAddressText(), "127.0.0.2");
  EXPECT_TRUE(data.SocketConnected);
  EXPECT_EQ(data.SocketError, 0);

  std::string error;
  auto second = testsupport::ConnectTcp("127.0.0.1", port, testsupport::DeadlineIn(std::chrono::seconds(5)), error);
  ASSERT_TRUE(second.Valid()) << error;
  ASSERT_TRUE(PumpUntil([&] { return dr.Count("write") == 2; }));  // the listener still accepts
  EXPECT_EQ(data.GetAddressText(), "127.0.0.1");
}

TEST(MSocket, CloseNoticeOnASocketThatNeverConnectedFreesItsHandle) {
  TMSocket socket;
  Recorder r(socket);
  socket.CreateSocket();
  const TSocket handle = socket.SocketHandle;
  // A close notice is posted by hand for a socket that never connected. It still raises one
  // disconnect and frees the handle.
  PostMessage(socket.WindowHandle(), WM_SOCKET_EVENT, static_cast<uintptr_t>(handle), MakeLong(FD_CLOSE, 0));
  ProcessMessages();
  EXPECT_EQ(r.events, std::vector<std::string>{"disconnect:0"});
  EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);
  // Closing the old handle again fails, which proves the component had already closed it.
  EXPECT_EQ(WsCloseSocket(handle), SOCKET_ERROR);  // it was closed, not leaked
}

TEST(MSocket, MessagesAboveTheSocketsOwnGoToTheOwner) {
  TMSocket socket;
  std::vector<unsigned> received;
  // Messages above WM_SOCKET_EVENT are passed on to OnNotifyMessage in the order they were posted.
  socket.OnNotifyMessage = [&](TMessage& m) { received.push_back(m.Msg); };
  PostMessage(socket.WindowHandle(), WM_SOCKET_EVENT + 1, 0, 0);
  PostMessage(socket.WindowHandle(), WM_SOCKET_EVENT + 3, 0, 0);
  ProcessMessages();
  EXPECT_EQ(received, (std::vector<unsigned>{WM_SOCKET_EVENT + 1, WM_SOCKET_EVENT + 3}));
}

TEST(MSocketLookup, ResolvesOnceAndALateAnswerAfterCloseIsDropped) {
  // HeldResolver keeps each look-up's answer back until Release.
  auto resolver = std::make_unique<HeldResolver>();
  TMSocket socket;
  Recorder r(socket);
  socket.LookupHost("ftp.example");
  const uint64_t pending = socket.LookupHandle;
  ASSERT_NE(pending, 0u);
  socket.LookupHost("other.example");  // ignored while one is pending
  EXPECT_EQ(socket.LookupHandle, pending);
  // Close cancels the pending look-up and its countdown. The answer released afterwards raises no
  // callback.
  socket.Close();
  EXPECT_EQ(socket.LookupHandle, 0u);
  EXPECT_EQ(socket.TimerId, 0u);
  resolver->Release();
  PumpFor(100);
  EXPECT_TRUE(r.events.empty());

  resolver.reset();  // one test resolver at a time
  resolver = std::make_unique<HeldResolver>();
  // This time the answer is released before the look-up starts, so one pump delivers "lookup:0".
  resolver->Release();
  socket.LookupHost("ftp.example");
  ASSERT_TRUE(PumpUntil([&] { return !r.events.empty(); }));
  EXPECT_EQ(r.events, std::vector<std::string>{"lookup:0"});
  EXPECT_EQ(InetNtoa(socket.ResolvedAddress), "127.0.0.1");
  EXPECT_EQ(socket.LookupHandle, 0u);
  EXPECT_EQ(socket.TimerId, 0u);
}

TEST(MSocketLookup, CountdownRaisesTimeoutOnceOrClosesTheSocket) {
  HeldResolver resolver;
  ManualTicks ticks;
  {
    TMSocket socket;
    Recorder r(socket);
    int timeouts = 0;
    socket.OnTimeout = [&](TMSocket*) { ++timeouts; };
    // With a three-second time-out: two ticks raise nothing, the third raises OnTimeout once, and
    // five more raise nothing. The countdown fires once.
    socket.TimeOut = 3;
    socket.LookupHost("slow.example");
    ticks.Seconds(2);
    EXPECT_EQ(timeouts, 0);
    ticks.Seconds(1);
    EXPECT_EQ(timeouts, 1);
    ticks.Seconds(5);
    EXPECT_EQ(timeouts, 1);
    // OnTimeout is not recorded, and with no socket created the expiry raises no disconnect.
    EXPECT_TRUE(r.events.empty());
  }
  {
    TMSocket socket;
    Recorder r(socket);
    // Here no OnTimeout handler is set and a socket exists. Expiry after two seconds closes the
    // socket, reports a disconnect, and drops the look-up.
    socket.TimeOut = 2;
    socket.CreateSocket();
    socket.LookupHost("slow.example");
    ticks.Seconds(2);
    EXPECT_EQ(r.events, std::vector<std::string>{"disconnect:0"});
    EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);
    EXPECT_EQ(socket.LookupHandle, 0u);
  }
}

TEST(MSocketLookup, DestroyingTheComponentCancelsEverything) {
  auto resolver = std::make_unique<HeldResolver>();
  auto socket = std::make_unique<TMSocket>();
  int callbacks = 0;
  socket->OnLookupDone = [&](TMSocket*) { ++callbacks; };
  socket->OnDisconnect = [&](TMSocket*) { ++callbacks; };
  socket->CreateSocket();
  const TSocket handle = socket->SocketHandle;
  socket->LookupHost("ftp.example");
  // The component is destroyed with both a look-up and a socket open. The later answer reaches no
  // callback, and the destructor closes the handle.
  socket.reset();
  resolver->Release();
  PumpFor(100);
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(WsCloseSocket(handle), SOCKET_ERROR);  // closed by the destructor
}

} // namespace
} // namespace ferrowyn

namespace ferrowyn {
namespace {

// An owner may free the component from inside any of its callbacks: the component touches nothing of
// itself once a callback has returned (AddressSanitizer watches).
TEST(MSocketOwner, MayFreeTheComponentInsideEachCallback) {
  enum class Callback { Connect, Write, Read, Disconnect };
  // One pass per callback, each freeing the component from inside that callback.
  for (const Callback callback : {Callback::Connect, Callback::Write, Callback::Read, Callback::Disconnect}) {
    SCOPED_TRACE(static_cast<int>(callback));
    PlainListener listener;
    auto socket = std::make_unique<TMSocket>();
    bool freed = false;
    // The flag first: once the component is gone, so is this handler's own storage.
    const auto freeIt = [&](TMSocket*) {
      freed = true;
      socket.reset();
    };
    switch (callback) {
      case Callback::Connect: socket->OnConnect = freeIt; break;
      case Callback::Write: socket->OnWrite = freeIt; break;
      case Callback::Read: socket->OnRead = freeIt; break;
      default: socket->OnDisconnect = freeIt; break;
    }
    ConnectTo(*socket, listener.Port());
    auto peer = listener.Accept();
    // A read needs data from the peer and a disconnect needs the peer closed. The connect and the
    // first write come by themselves.
    if (callback == Callback::Read) {
      ASSERT_EQ(send(peer.Get(), "x", 1, MSG_NOSIGNAL), 1);
    }
    if (callback == Callback::Disconnect) peer.Reset();
    EXPECT_TRUE(PumpUntil([&] { return freed; }));
    // The pumping after the free gives any late use of the freed component time to run, so
    // AddressSanitizer can catch it.
    PumpFor(50);
  }
  {  // the look-up's countdown
    HeldResolver resolver;
    ManualTicks ticks;
    auto socket = std::make_unique<TMSocket>();
    bool freed = false;
    socket->OnTimeout = [&](TMSocket*) {
      freed = true;
      socket.reset();
    };
    // A one-second look-up countdown frees the component from OnTimeout. The two extra seconds
    // show no tick reaches the freed component.
    socket->TimeOut = 1;
    socket->LookupHost("slow.example");
    ticks.Seconds(1);
    EXPECT_TRUE(freed);
    ticks.Seconds(2);
  }
}

} // namespace
} // namespace ferrowyn
