/*
 * Tests ScriptedFtpServer, a loopback FTP server that answers each control line by the rules a
 * test adds and records what it received. Control-channel cases use RawClient to compare exact
 * bytes, including when the server hangs up. Protocol-level cases use PlainFtpClient to show that
 * replies read as proper FTP replies. The data-side cases open passive or active data connections
 * the way a client does and check listings, uploads, refusals and aborts. Every case builds a
 * fresh server, because rule counts and records persist across its connections; each wait is
 * bounded by Watchdog, and DestroyedWithinWatchdog turns a hanging destructor into a failure.
 */
#include "tests/support/ScriptedFtpServer.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/LoopbackPeer.h"
#include "tests/support/PlainFtpClient.h"
#include "tests/support/Sockets.h"

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;
using testsupport::ConnectTcp;
using testsupport::DataAddress;
using testsupport::DeadlineIn;
using testsupport::PlainFtpClient;
using testsupport::ParsePasvReply;
using testsupport::PlainListener;
using testsupport::ReceiveExactly;
using testsupport::ReceiveSome;
using testsupport::ReceiveToEnd;
using testsupport::ScriptedFtpServer;
using testsupport::ScriptedFtpSession;
using testsupport::ScriptedTransfer;
using testsupport::SendAll;
using testsupport::UniqueFd;

// The bound of every wait in these tests.
constexpr std::chrono::milliseconds Watchdog{5000};

// The default greeting as it arrives on the wire, with the CRLF the server adds; tests read
// exactly Greeting.size() bytes so that later replies stay unread.
const std::string Greeting = std::string(ScriptedFtpServer::DefaultGreeting) + "\r\n";
// What the server sends by default to a line that no rule matches, with its CRLF.
const std::string NotImplemented = std::string(ScriptedFtpServer::DefaultReply) + "\r\n";

// The client end of a control connection as raw bytes, to see exactly what the server wrote and when it closed.
class RawClient {
public:
  // Connects within the watchdog and throws with ConnectTcp's error text, so a failed connect
  // stops the test with a reason instead of leaving an invalid descriptor.
  explicit RawClient(uint16_t port) {
    std::string error;
    fd_ = ConnectTcp("127.0.0.1", port, DeadlineIn(Watchdog), error);
    if (!fd_.Valid()) throw std::runtime_error(error);
  }

  // Adds no line end, so tests can send a bare "\r", a command split across writes, or several
  // lines in one write.
  void Write(std::string_view bytes) { SendAll(fd_.Get(), bytes, DeadlineIn(Watchdog), "a command"); }

  // Exactly count bytes, fewer only when the server closes first.
  std::string Read(size_t count) {
    // A short result on close makes the comparison with the expected bytes fail while showing what
    // did arrive.
    return ReceiveExactly(fd_.Get(), count, DeadlineIn(Watchdog), std::to_string(count) + " bytes of replies");
  }

  // What one read returns.
  std::string ReadOnce() {
    // Returns whatever the first read delivers, up to 256 bytes; tests use it to see where the
    // server cut a split reply.
    char buffer[256];
    return std::string(buffer, ReceiveSome(fd_.Get(), buffer, sizeof buffer, DeadlineIn(Watchdog), "a reply"));
  }

  // One line, its line end included.
  std::string ReadLine() {
    std::string line;
    // Reads one byte at a time so that nothing after the '\n' is taken from the socket; an empty
    // read means the server closed, and the line is returned without its end.
    while (line.empty() || line.back() != '\n') {
      const std::string byte = Read(1);
      if (byte.empty()) break;
      line += byte;
    }
    return line;
  }

  // Exposes the raw descriptor for sends that Write cannot make, such as urgent data with MSG_OOB.
  int Fd() const { return fd_.Get(); }

  // Everything up to the end of the stream.
  std::string ReadToEnd() { return ReceiveToEnd(fd_.Get(), DeadlineIn(Watchdog), "the server to hang up"); }

private:
  // Owns the socket and closes it when the RawClient is destroyed; tests hang up by ending the
  // client's scope.
  UniqueFd fd_;
};

// Destroys server on a thread of its own, so that a destructor that hangs fails the test instead of stalling
// it; whether the destructor returned within the watchdog.
bool DestroyedWithinWatchdog(std::unique_ptr<ScriptedFtpServer> server) {
  // The promise is shared so that the detached thread can still set it after this function has
  // returned on a timeout.
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  // The thread becomes the only owner of the server; it is detached so that a destructor that
  // never returns leaves the test free to report it.
  std::thread([server = std::move(server), stopped]() mutable {
    server.reset();
    stopped->set_value();
  }).detach();
  return done.wait_for(Watchdog) == std::future_status::ready;
}

// Replies written as a conversation must satisfy PlainFtpClient, and the server records each
// command line without its CRLF.
TEST(ScriptedFtpServer, ReadsLikeTheConversationItScripts) {
  ScriptedFtpServer server;
  server.Greeting("220 Scripted ready");
  server.On("USER", "331 Password please");
  server.On("PASS", "230 In");
  server.On("SYST", "215-first\r\n215 UNIX Type: L8");
  // ThenClose sends the 221 and then hangs up, so Quit sees the reply and then the end of the
  // connection.
  server.On("QUIT", "221 Bye").ThenClose();

  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  client.Login("anna", "secret");
  const auto system = client.Command("SYST");
  client.Quit();

  EXPECT_EQ(system.Code, 215);
  EXPECT_EQ(system.Lines, (std::vector<std::string>{"215-first", "215 UNIX Type: L8"}));
  // Arguments are recorded as sent, so the user and password passed to Login appear verbatim.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER anna", "PASS secret", "SYST", "QUIT"}));
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_TRUE(server.Errors().empty());
}

TEST(ScriptedFtpServer, AnswersEachLineByTheRuleThatMatchesIt) {
  struct Exchange {
    std::string sent;
    std::string expected;
  };
  struct Case {
    const char* label;
    std::function<void(ScriptedFtpServer&)> script;
    std::vector<Exchange> exchanges;
  };
  // The cases cover rule matching: the verb matches without regard to case but only as a whole
  // word, a whole-line rule beats a verb rule, counted rules run out, standing rules override,
  // line ends become CRLF, Raw replies go out unchanged, Default replaces the not-implemented
  // reply, and computed replies see the line or the session.
  const Case cases[] = {
      {"verb-without-case",
       [](auto& s) { s.On("USER", "331 Password please"); },
       {{"USER anna", "331 Password please\r\n"},
        {"user bob", "331 Password please\r\n"},
        {"USER", "331 Password please\r\n"}}},
      {"verb-is-a-whole-word",
       [](auto& s) { s.On("LIST", "150 Here it comes"); },
       {{"LISTX", NotImplemented}, {"LIS", NotImplemented}, {"LIST -a", "150 Here it comes\r\n"}}},
      {"whole-line-before-verb-whatever-the-order",
       [](auto& s) {
         // "cwd /pub" matches the whole-line rule, so only the verb ignores case; "CWD /Pub", "CWD
         // /pub/x" and "CWD  /pub" with two blanks all fall back to the verb rule.
         s.On("CWD", "250 Changed");
         s.On("CWD /pub", "550 Not /pub");
       },
       {{"CWD /pub", "550 Not /pub\r\n"},
        {"cwd /pub", "550 Not /pub\r\n"},
        {"CWD /Pub", "250 Changed\r\n"},
        {"CWD /pub/x", "250 Changed\r\n"},
        {"CWD  /pub", "250 Changed\r\n"}}},
      {"times-then-the-next-rule",
       [](auto& s) {
         // After two answers the counted rule is spent and the uncounted REST rule answers every
         // later REST.
         s.On("REST", "350 Restarting").Times(2);
         s.On("REST", "501 No more");
       },
       {{"REST 0", "350 Restarting\r\n"}, {"REST 0", "350 Restarting\r\n"}, {"REST 0", "501 No more\r\n"},
        {"REST 0", "501 No more\r\n"}}},
      {"counted-rules-in-the-order-added-before-standing-ones",
       [](auto& s) {
         // The counted rules answer first even though they were added after the standing one, in
         // the order they were added; once both are spent, the standing rule answers.
         s.On("PWD", "257 \"/\"");
         s.On("PWD", "550 Not yet").Times(1);
         s.On("PWD", "550 Still not").Times(1);
       },
       {{"PWD", "550 Not yet\r\n"}, {"PWD", "550 Still not\r\n"}, {"PWD", "257 \"/\"\r\n"}}},
      {"newest-standing-rule-overrides",
       [](auto& s) {
         // Of two standing rules for the same verb, only the newer one ever answers.
         s.On("NOOP", "200 Fixture");
         s.On("NOOP", "200 Test");
       },
       {{"NOOP", "200 Test\r\n"}, {"NOOP", "200 Test\r\n"}}},
      {"times-then-the-default",
       [](auto& s) { s.On("MDTM", "213 20240303120500").Times(1); },
       {{"MDTM a", "213 20240303120500\r\n"}, {"MDTM a", NotImplemented}}},
      {"times-zero-never-answers",
       [](auto& s) { s.On("NOOP", "200 ok").Times(0); },
       {{"NOOP", NotImplemented}}},
      {"multi-line-reply-with-either-line-end",
       [](auto& s) {
         // Bare "\n" line ends become "\r\n", a trailing line end is not doubled, and a reply
         // without one gets a CRLF appended.
         s.On("SYST", "215-first\r\n215 UNIX Type: L8");
         s.On("FEAT", "211-Features:\n MDTM\n211 End\n");
       },
       {{"SYST", "215-first\r\n215 UNIX Type: L8\r\n"}, {"FEAT", "211-Features:\r\n MDTM\r\n211 End\r\n"}}},
      {"raw-reply-as-given",
       [](auto& s) { s.On("NOOP", "200 bare\n200-open").Raw(); },
       {{"NOOP", "200 bare\n200-open"}, {"SYST", NotImplemented}}},
      {"scripted-default",
       [](auto& s) { s.Default("500 Unknown"); },
       {{"FEAT", "500 Unknown\r\n"}, {"", "500 Unknown\r\n"}}},
      {"computed-from-the-line",
       [](auto& s) { s.On("STAT", [](const std::string& line) { return "211 dynamic " + line; }); },
       {{"STAT -l", "211 dynamic STAT -l\r\n"}, {"stat", "211 dynamic stat\r\n"}}},
      {"computed-with-the-session",
       [](auto& s) {
         // Send writes at once, before the returned text is sent; Number is 1 on the first
         // connection of a server.
         s.On("RETR", [](ScriptedFtpSession& session, const std::string&) {
           session.Send("150 Opening\r\n");
           return "226 Done on connection " + std::to_string(session.Number());
         });
       },
       {{"RETR a", "150 Opening\r\n226 Done on connection 1\r\n"}}},
      {"empty-reply-stays-silent",
       [](auto& s) {
         // An empty reply sends nothing; the NOOP reply that follows, read by exact size, shows
         // that no stray bytes came first.
         s.On("ABOR", "");
         s.On("NOOP", "200 ok");
       },
       {{"ABOR", ""}, {"NOOP", "200 ok\r\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFtpServer server;
    c.script(server);
    RawClient client(server.Port());
    // Reading the whole greeting first keeps it from being mixed into the first reply.
    ASSERT_EQ(client.Read(Greeting.size()), Greeting);
    std::vector<std::string> sent;
    for (const auto& exchange : c.exchanges) {
      client.Write(exchange.sent + "\r\n");
      sent.push_back(exchange.sent);
      // Reading exactly the expected length leaves any extra byte to spoil the next exchange, so
      // surplus output is caught too.
      EXPECT_EQ(client.Read(exchange.expected.size()), exchange.expected) << "to \"" << exchange.sent << '"';
    }
    // The empty line sent in the scripted-default case is recorded as "".
    EXPECT_EQ(server.Commands(), sent);
    EXPECT_TRUE(server.Errors().empty());
  }
}

// The cases cover ways the server can close a connection: after the reply with ThenClose, or
// instead of it with Drop, which discards any reply text; after a delay; after a split reply; and
// at greeting time.
TEST(ScriptedFtpServer, HangsUpAfterOrInsteadOfTheReply) {
  struct Case {
    const char* label;
    std::function<void(ScriptedFtpServer&)> script;
    std::string sent;
    std::string expectedBeforeTheEnd;
  };
  const Case cases[] = {
      {"then-close", [](auto& s) { s.On("QUIT", "221 Bye").ThenClose(); }, "QUIT\r\n", Greeting + "221 Bye\r\n"},
      {"drop", [](auto& s) { s.On("LIST", "").Drop(); }, "LIST\r\n", Greeting},
      {"drop-ignores-the-reply", [](auto& s) { s.On("LIST", "150 Never sent").Drop(); }, "LIST\r\n", Greeting},
      {"delayed-drop", [](auto& s) { s.On("RETR", "").Delay(20ms).Drop(); }, "RETR a\r\n", Greeting},
      {"split-then-close", [](auto& s) { s.On("QUIT", "221 Bye").Split(2).ThenClose(); }, "QUIT\r\n",
       Greeting + "221 Bye\r\n"},
      {"lines-after-the-hang-up-unanswered", [](auto& s) { s.On("QUIT", "221 Bye").ThenClose(); },
       "QUIT\r\nNOOP\r\n", Greeting + "221 Bye\r\n"},
      {"greeting-then-close", [](auto& s) { s.Greeting("421 Busy").ThenClose(); }, "", "421 Busy\r\n"},
      {"greeting-dropped", [](auto& s) { s.Greeting("220 Never sent").Drop(); }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFtpServer server;
    c.script(server);
    RawClient client(server.Port());
    // Greeting cases send nothing; ReadToEnd proves that the server closed on its own.
    if (!c.sent.empty()) client.Write(c.sent);
    EXPECT_EQ(client.ReadToEnd(), c.expectedBeforeTheEnd);
    EXPECT_TRUE(server.Errors().empty());
  }
}

// Lines end at "\n", with an optional "\r" before it removed; a lone "\r" elsewhere stays in the
// line, blanks are kept, and a line split across writes is joined.
TEST(ScriptedFtpServer, RecordsEveryLineExactlyInOrderAcrossConnections) {
  ScriptedFtpServer server;
  server.On("USER", "331 Password please");
  server.On("PASS", "230 In").Times(1);
  server.On("PASS", "530 Not again");
  server.On("QUIT", "221 Bye").ThenClose();
  {
    RawClient first(server.Port());
    ASSERT_EQ(first.Read(Greeting.size()), Greeting);
    // "SY" is left incomplete and finished by the next write; "PASS a\rb" uses up the counted PASS
    // rule.
    first.Write("USER  anna \r\nPASS a\rb\nSY");
    first.Write("ST\r\nQUIT\r\r\n");
    // "QUIT\r" is no QUIT, so the client hangs up.
    const std::string replies = "331 Password please\r\n230 In\r\n" + NotImplemented + NotImplemented;
    // Four replies: USER, the counted PASS, then the default for SYST and for "QUIT\r", which is
    // not the QUIT rule, so the connection stays open until the client leaves.
    EXPECT_EQ(first.Read(replies.size()), replies);
  }
  // Rule state is shared by connections: the counted PASS rule was spent on the first connection,
  // so PASS b gets 530 here.
  RawClient second(server.Port());
  EXPECT_EQ(second.Read(Greeting.size()), Greeting) << "a new connection hears the greeting again";
  second.Write("\r\nPASS b\r\nQUIT\r\n");
  EXPECT_EQ(second.ReadToEnd(), NotImplemented + "530 Not again\r\n221 Bye\r\n");

  // Recording can trail the replies the client has read, so the test waits for all seven before
  // comparing.
  ASSERT_TRUE(server.WaitForCommands(7, Watchdog));
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER  anna ", "PASS a\rb", "SYST", "QUIT\r", "", "PASS b",
                                                         "QUIT"}));
  EXPECT_EQ(server.Connections(), 2);
  // No eighth line was sent, so a short wait must time out and return false.
  EXPECT_FALSE(server.WaitForCommands(8, 20ms));
}

// Greeting rules are counted per connection: Times(1) covers only the first, and the standing
// greeting covers every later one.
TEST(ScriptedFtpServer, GreetingRulesCountConnections) {
  ScriptedFtpServer server;
  server.Greeting("421 Too many users").Times(1).ThenClose();
  server.Greeting("220 Welcome back");
  // A temporary client reads to the end: the 421 and then the hang-up that ThenClose causes.
  EXPECT_EQ(RawClient(server.Port()).ReadToEnd(), "421 Too many users\r\n");
  for (int i = 0; i < 2; ++i) {
    RawClient client(server.Port());
    const std::string welcome = "220 Welcome back\r\n";
    EXPECT_EQ(client.Read(welcome.size()), welcome) << "connection " << i + 2;
  }
  // All three connections must be counted, including the one that got the 421.
  EXPECT_TRUE(server.WaitForConnections(3, Watchdog));
}

TEST(ScriptedFtpServer, SplitReplyComesInTwoReadsAndStillReadsAsOneReply) {
  ScriptedFtpServer server;
  // A pause far beyond any wake-up latency, so that the client surely reads the first part alone.
  server.On("NOOP", "200 ok").Split(3, 300ms);
  // "215-first\r\n" is 11 bytes, so a cut at 12 falls after the first byte of the second line;
  // PlainFtpClient must still assemble both lines.
  server.On("SYST", "215-first\r\n215 UNIX Type: L8").Split(12);
  {
    RawClient raw(server.Port());
    ASSERT_EQ(raw.Read(Greeting.size()), Greeting);
    raw.Write("NOOP\r\n");
    // The first three bytes of "200 ok\r\n"; the pause keeps the rest out of this read.
    EXPECT_EQ(raw.ReadOnce(), "200");
    // The remaining five bytes follow the pause.
    EXPECT_EQ(raw.Read(5), " ok\r\n");
  }
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  const auto noop = client.Command("NOOP");
  const auto system = client.Command("SYST");
  EXPECT_EQ(noop.Lines, std::vector<std::string>{"200 ok"});
  EXPECT_EQ(system.Lines, (std::vector<std::string>{"215-first", "215 UNIX Type: L8"}));
}

// A session handles its lines in order, so the NOOP sent with PWD is answered only after the
// delayed 257.
TEST(ScriptedFtpServer, DelayedReplyComesNoSoonerThanItsDelayAndHoldsUpTheLinesBehindIt) {
  ScriptedFtpServer server;
  server.On("PWD", "257 \"/\"").Delay(200ms);
  RawClient client(server.Port());
  ASSERT_EQ(client.Read(Greeting.size()), Greeting);
  const auto sent = std::chrono::steady_clock::now();
  client.Write("PWD\r\nNOOP\r\n");
  const std::string replies = "257 \"/\"\r\n" + NotImplemented;
  EXPECT_EQ(client.Read(replies.size()), replies);
  // Timing starts before the write, so the elapsed time bounds the delay from below.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 200ms);
}

// The first connection is held in a 60-second delay, which must not block a second connection.
TEST(ScriptedFtpServer, ServesConnectionsSideBySide) {
  ScriptedFtpServer server;
  server.On("PWD", "257 \"/\"").Delay(60s);
  RawClient first(server.Port());
  ASSERT_EQ(first.Read(Greeting.size()), Greeting);
  first.Write("PWD\r\n");
  // Waiting until PWD is recorded ensures the first session is inside its delay before the second
  // one connects.
  ASSERT_TRUE(server.WaitForCommands(1, Watchdog));

  RawClient second(server.Port());
  EXPECT_EQ(second.Read(Greeting.size()), Greeting) << "the first connection's delayed reply holds up no other";
  second.Write("NOOP\r\n");
  EXPECT_EQ(second.Read(NotImplemented.size()), NotImplemented);

  // The test thread reaches the newest open connection.
  EXPECT_TRUE(server.Send("421 Timeout\r\n"));
  EXPECT_TRUE(server.CloseConnection());
  EXPECT_EQ(second.ReadToEnd(), "421 Timeout\r\n");
  // Now the first is the newest, its reply still delayed.
  EXPECT_TRUE(server.Send("421 Timeout\r\n"));
  EXPECT_TRUE(server.CloseConnection());
  // The first connection receives the 421 and then its end, without the 257 that was still
  // delayed.
  EXPECT_EQ(first.ReadToEnd(), "421 Timeout\r\n");
  // Connections counts every accepted connection, including those that were closed.
  EXPECT_EQ(server.Connections(), 2);
}

// Send and CloseConnection return false while no connection is open.
TEST(ScriptedFtpServer, TestThreadSendsAndHangsUpOnTheCurrentConnection) {
  ScriptedFtpServer server;
  EXPECT_FALSE(server.Send("421 Timeout\r\n")) << "no connection yet";
  EXPECT_FALSE(server.CloseConnection()) << "no connection yet";
  {
    RawClient client(server.Port());
    // Waiting until the connection is counted keeps Send from running before the server has taken
    // it.
    ASSERT_TRUE(server.WaitForConnections(1, Watchdog));
    EXPECT_TRUE(server.Send("421 Timeout\r\n"));
    EXPECT_TRUE(server.CloseConnection());
    // The greeting comes first, then the bytes sent from the test thread, then the end.
    EXPECT_EQ(client.ReadToEnd(), Greeting + "421 Timeout\r\n");
  }
  RawClient next(server.Port());
  EXPECT_EQ(next.Read(Greeting.size()), Greeting);
  EXPECT_EQ(server.Connections(), 2);
}

// A computed reply that throws sends nothing; the server closes the connection and records the
// line and the message in Errors.
TEST(ScriptedFtpServer, ComputedReplyThatThrowsIsRecordedAndHangsUp) {
  ScriptedFtpServer server;
  server.On("SIZE", [](const std::string&) -> std::string { throw std::runtime_error("no size today"); });
  RawClient client(server.Port());
  client.Write("SIZE a\r\n");
  EXPECT_EQ(client.ReadToEnd(), Greeting);
  EXPECT_EQ(server.Errors(), std::vector<std::string>{"the computed reply to \"SIZE a\" threw: no size today"});
}

// The session is inside a 60-second delay when the server is destroyed; the destructor must still
// return, and the client sees only the greeting and then the end.
TEST(ScriptedFtpServer, DestructorReturnsWithAClientConnectedAndAReplyDelayed) {
  auto server = std::make_unique<ScriptedFtpServer>();
  server->On("PWD", "257 \"/\"").Delay(60s);
  RawClient client(server->Port());
  client.Write("PWD\r\n");
  ASSERT_TRUE(server->WaitForCommands(1, Watchdog));

  ASSERT_TRUE(DestroyedWithinWatchdog(std::move(server))) << "the destructor did not return";
  EXPECT_EQ(client.ReadToEnd(), Greeting);
}

// The data side: a plain client opens the data connections the way an FTP client does.

const std::string TwoEntries =
    "drwxr-xr-x 2 o g 4096 Mar  3 12:05 sub\r\n-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n";

// A listing of count lines, each naming its own number, so that a lost or repeated piece shows.
std::string NumberedListing(size_t bytes) {
  // Appends numbered lines until the size reaches at least bytes, so the result can exceed it by
  // part of a line; NumberedListing(0) is empty.
  std::string listing;
  for (int line = 0; listing.size() < bytes; ++line)
    listing += "-rw-r--r-- 1 owner group 1234 Mar  3 12:05 file-" + std::to_string(line) + ".txt\r\n";
  return listing;
}

// Everything fd carries up to the end of its stream.
std::string ReadData(int fd, std::string_view what) { return ReceiveToEnd(fd, DeadlineIn(Watchdog), what); }

// Exactly count bytes from fd.
std::string ReadDataBytes(int fd, size_t count, std::string_view what) {
  return ReceiveExactly(fd, count, DeadlineIn(Watchdog), what);
}

// Throws with the connect error so that a data connection that cannot be opened ends the test with
// a reason.
UniqueFd ConnectTo(const std::string& host, uint16_t port) {
  std::string error;
  UniqueFd fd = ConnectTcp(host, port, DeadlineIn(Watchdog), error);
  if (!fd.Valid()) throw std::runtime_error(error);
  return fd;
}

// How fd's stream ends when nothing more is sent on it: "end", "reset" or what else happened.
std::string HowItEnds(int fd) {
  // Waits for readability within the watchdog; a reset shows up as recv failing with ECONNRESET,
  // and any other errno is returned as its text.
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(Watchdog.count())) != 1) return "no end within the watchdog";
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  if (n == 0) return "end";
  if (n > 0) return "data";
  return errno == ECONNRESET ? "reset" : std::strerror(errno);
}

// The port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply.
uint16_t PassivePort(const std::string& reply) {
  // Throws when the reply carries no address, so a malformed 227 fails with the reply in the
  // message.
  DataAddress address;
  if (!ParsePasvReply(reply, address)) throw std::runtime_error("no address in the reply to PASV: " + reply);
  return address.Port;
}

// "PORT 127,0,0,1,p1,p2".
std::string PortCommand(uint16_t port) {
  // The port goes out as a high byte and a low byte: 1025 becomes "4,1", since 1025 / 256 = 4 and
  // 1025 % 256 = 1.
  return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// The address the other end of fd has.
std::string PeerAddress(int fd) {
  // IPv4 only; returns "?" when getpeername or inet_ntop fails, which no expected address matches.
  sockaddr_in address{};
  socklen_t length = sizeof address;
  char text[INET_ADDRSTRLEN] = "";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      !::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
    return "?";
  return text;
}

TEST(ScriptedFtpServer, ServesDataOverAPassiveDataConnection) {
  struct Case {
    const char* label;
    std::function<void(ScriptedFtpServer&)> script;
    std::string command;
    std::string data;
    std::string preliminary;
    std::string final;
  };
  // A listing large enough to need many reads, so pieces that are lost, repeated or reordered show
  // in the comparison.
  const std::string big = NumberedListing(200 * 1024);
  const Case cases[] = {
      {"one-write", [&](auto& s) { s.Listing(TwoEntries); }, "LIST", TwoEntries, ScriptedTransfer::DefaultPreliminary,
       ScriptedTransfer::DefaultFinal},
      {"one-byte-writes", [&](auto& s) { s.Listing(TwoEntries).ChunkBytes(1, 1ms); }, "LIST -a", TwoEntries,
       ScriptedTransfer::DefaultPreliminary, ScriptedTransfer::DefaultFinal},
      {"200-kb-whole", [&](auto& s) { s.Listing(big); }, "LIST", big, ScriptedTransfer::DefaultPreliminary,
       ScriptedTransfer::DefaultFinal},
      {"200-kb-in-odd-chunks", [&](auto& s) { s.Listing(big).ChunkBytes(40000, 0ms); }, "LIST", big,
       ScriptedTransfer::DefaultPreliminary, ScriptedTransfer::DefaultFinal},
      {"empty-listing", [&](auto& s) { s.Listing(""); }, "LIST", "", ScriptedTransfer::DefaultPreliminary,
       ScriptedTransfer::DefaultFinal},
      {"own-replies-and-a-late-final",
       [&](auto& s) {
         // Replaces both reply texts, and the final reply comes 50 ms after the data connection
         // closes.
         s.Listing(TwoEntries).Preliminary("125 Data connection already open").Final("250 Done").FinalAfterClose(50ms);
       },
       "LIST", TwoEntries, "125 Data connection already open", "250 Done"},
      {"retr-by-whole-line",
       [&](auto& s) {
         // As with On, the whole-line rule answers "RETR a.txt" even though the verb rule exists
         // too.
         s.Serve("RETR a.txt", "twelve bytes");
         s.Serve("RETR", "other");
       },
       "RETR a.txt", "twelve bytes", ScriptedTransfer::DefaultPreliminary, ScriptedTransfer::DefaultFinal},
      {"times-then-the-next-rule",
       [&](auto& s) {
         // The first LIST uses only the first counted rule.
         s.Listing("first\r\n").Times(1);
         s.Listing("second\r\n").Times(1);
       },
       "LIST", "first\r\n", ScriptedTransfer::DefaultPreliminary, ScriptedTransfer::DefaultFinal},
  };
  // Each case connects to the passive port before sending the command, reads the preliminary
  // reply, reads the data to its end, then reads the final reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFtpServer server;
    c.script(server);
    PlainFtpClient client(Watchdog);
    client.Connect(server.Port());
    const auto address = client.Pasv();
    EXPECT_EQ(address.Host, "127.0.0.1");
    UniqueFd data = ConnectTo(address.Host, address.Port);
    // Command returns the preliminary reply; the final reply is read separately once the data has
    // arrived.
    EXPECT_EQ(client.Command(c.command).Text(), c.preliminary);
    const std::string received = ReadData(data.Get(), "the data of " + c.command);
    EXPECT_EQ(received.size(), c.data.size());
    // Sizes are compared first and the contents with EXPECT_TRUE, so a mismatch does not print
    // both 200 KiB strings.
    EXPECT_TRUE(received == c.data) << "the data differs";
    EXPECT_EQ(client.ReadReply().Text(), c.final);
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"PASV", c.command}));
    EXPECT_EQ(server.DataConnections(), 1);
    EXPECT_TRUE(server.Errors().empty());
  }
}

TEST(ScriptedFtpServer, ChunksReachTheClientInSeparateReads) {
  ScriptedFtpServer server;
  // A pause far beyond any wake-up latency, so that the client surely reads the first chunk alone.
  server.Listing("abcdefgh").ChunkBytes(3, 300ms);
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  const auto address = client.Pasv();
  UniqueFd data = ConnectTo(address.Host, address.Port);
  client.Command("LIST");
  char buffer[16];
  // The first read gets only the first chunk; the rest arrives after the pause.
  EXPECT_EQ(std::string(buffer, ReceiveSome(data.Get(), buffer, sizeof buffer, DeadlineIn(Watchdog), "a chunk")),
            "abc");
  EXPECT_EQ(ReadData(data.Get(), "the rest"), "defgh");
}


// The server's own data connection reaches Listener from 127.0.0.1 with the listing, then the 226 follows,
// and that was the server's only data connection.
void ExpectListingFromTheServer(PlainListener& listener, PlainFtpClient& client, const ScriptedFtpServer& server) {
  // Accept waits for the server's connection; the data is read to its end before the 226 is read.
  UniqueFd data = listener.Accept();
  EXPECT_EQ(PeerAddress(data.Get()), "127.0.0.1");
  EXPECT_EQ(ReadData(data.Get(), "the listing"), TwoEntries);
  EXPECT_EQ(client.ReadReply().Code, 226);
  EXPECT_EQ(server.DataConnections(), 1);
  EXPECT_TRUE(server.Errors().empty());
}
TEST(ScriptedFtpServer, ServesAListingOverAnActiveDataConnectionFrom127001) {
  ScriptedFtpServer server;
  server.Listing(TwoEntries);
  PlainListener listener;
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  // Active mode: the PORT command names the local listener, and the server must connect to it.
  EXPECT_EQ(client.Command(PortCommand(listener.Port())).Code, 200);
  EXPECT_EQ(client.Command("LIST").Code, 150);
  ExpectListingFromTheServer(listener, client, server);
}

TEST(ScriptedFtpServer, AnswersDataPortCommandsItself) {
  struct Case {
    const char* label;
    std::function<void(ScriptedFtpServer&)> script;
    std::string sent;
    std::string expected;
  };
  // The server answers PORT, ABOR and data commands without a data connection by itself; PORT
  // needs exactly six numbers from 0 to 255, blanks after the commas are allowed, and scripted
  // rules for PASV or PORT take precedence.
  const Case cases[] = {
      {"port", [](auto&) {}, "PORT 127,0,0,1,4,1", "200 PORT command successful\r\n"},
      {"port-with-blanks", [](auto&) {}, "PORT 127, 0, 0, 1, 4, 1", "200 PORT command successful\r\n"},
      {"port-five-numbers", [](auto&) {}, "PORT 127,0,0,1,4", "501 Syntax error in PORT\r\n"},
      {"port-seven-numbers", [](auto&) {}, "PORT 127,0,0,1,4,1,1", "501 Syntax error in PORT\r\n"},
      {"port-number-past-255", [](auto&) {}, "PORT 127,0,0,256,4,1", "501 Syntax error in PORT\r\n"},
      {"port-not-numbers", [](auto&) {}, "PORT a,b,c,d,e,f", "501 Syntax error in PORT\r\n"},
      {"port-empty", [](auto&) {}, "PORT", "501 Syntax error in PORT\r\n"},
      {"abor-without-a-transfer", [](auto&) {}, "ABOR", "225 No transfer to abort\r\n"},
      {"list-without-pasv-or-port", [](auto& s) { s.Listing(TwoEntries); }, "LIST", "425 Use PORT or PASV first\r\n"},
      {"scripted-pasv-overrides",
       [](auto& s) { s.On("PASV", "227 Entering Passive Mode (1,2,3)"); }, "PASV",
       "227 Entering Passive Mode (1,2,3)\r\n"},
      {"scripted-port-overrides", [](auto& s) { s.On("PORT", "500 Illegal PORT command"); }, "PORT 127,0,0,1,4,1",
       "500 Illegal PORT command\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFtpServer server;
    c.script(server);
    RawClient client(server.Port());
    ASSERT_EQ(client.Read(Greeting.size()), Greeting);
    client.Write(c.sent + "\r\n");
    EXPECT_EQ(client.Read(c.expected.size()), c.expected);
    EXPECT_TRUE(server.Errors().empty());
  }
}

TEST(ScriptedFtpServer, PassiveReplyNamesTheScriptedAddressButListensOnLoopback) {
  ScriptedFtpServer server;
  // Changes only the address written in the 227; the listener stays on loopback.
  server.PassiveAddress("127,0,0,2");
  server.Listing(TwoEntries);
  RawClient client(server.Port());
  ASSERT_EQ(client.Read(Greeting.size()), Greeting);
  client.Write("PASV\r\n");
  // ReadLine takes only the 227, so the replies to LIST are still unread.
  const std::string reply = client.ReadLine();
  const uint16_t port = PassivePort(reply);
  // The expected reply is built from the parsed port, so only the scripted address and the format
  // are checked.
  EXPECT_EQ(reply, "227 Entering Passive Mode (127,0,0,2," + std::to_string(port / 256) + "," +
                       std::to_string(port % 256) + ")\r\n");
  UniqueFd data = ConnectTo("127.0.0.1", port);
  client.Write("LIST\r\n");
  EXPECT_EQ(ReadData(data.Get(), "the listing"), TwoEntries);
  const std::string replies = "150 Opening data connection\r\n226 Transfer complete\r\n";
  EXPECT_EQ(client.Read(replies.size()), replies);
}

TEST(ScriptedFtpServer, ComputedPassiveReplyListensThroughTheSession) {
  ScriptedFtpServer server;
  // A 227 without parentheses, as some servers send it.
  server.On("PASV", [](ScriptedFtpSession& session, const std::string&) {
    // ListenForData opens the passive listener for the session and returns its port, which the
    // computed reply then advertises.
    const uint16_t port = session.ListenForData();
    return "227 =127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
  });
  server.Listing(TwoEntries);
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  // ListLines runs PASV and LIST itself, so this also shows that PlainFtpClient accepts a 227
  // without parentheses.
  EXPECT_EQ(client.ListLines(), (std::vector<std::string>{"drwxr-xr-x 2 o g 4096 Mar  3 12:05 sub",
                                                          "-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt"}));
}

TEST(ScriptedFtpServer, FinalBeforeDataComesWhileTheDataIsStillUnread) {
  ScriptedFtpServer server;
  // More than the server's socket and the client's together hold, so that the final reply can only come
  // before the data when the server sends it first.
  std::string listing;
  const std::string megabyte = NumberedListing(1024 * 1024);
  // Sixteen copies of a one-megabyte listing.
  for (int i = 0; i < 16; ++i) listing += megabyte;
  // FinalBeforeData sends the 226 before any data.
  server.Listing(listing).FinalBeforeData();
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  const auto address = client.Pasv();
  UniqueFd data = ConnectTo(address.Host, address.Port);
  EXPECT_EQ(client.Command("LIST").Code, 150);
  // The 226 can be read even though nothing has been read from the data connection yet.
  EXPECT_EQ(client.ReadReply().Code, 226);
  const std::string received = ReadData(data.Get(), "the listing after the final reply");
  EXPECT_EQ(received.size(), listing.size());
  EXPECT_TRUE(received == listing) << "the data differs";
}

TEST(ScriptedFtpServer, RefusalOpensNoDataConnectionAndClosesThePassiveOne) {
  ScriptedFtpServer server;
  // A counted refusal: the first LIST gets 550 instead of 150, and the standing rule serves later
  // LISTs.
  server.Listing(TwoEntries).RefuseWith("550 No files").Times(1);
  server.Listing(TwoEntries);
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  const auto address = client.Pasv();
  UniqueFd data = ConnectTo(address.Host, address.Port);
  EXPECT_EQ(client.Command("LIST").Text(), "550 No files");
  // Closing the listener resets the connection waiting on it, as with a real server.
  EXPECT_EQ(HowItEnds(data.Get()), "reset");
  // The refusal closed the passive listener, so a LIST without a new PASV gets 425.
  EXPECT_EQ(client.Command("LIST").Text(), "425 Use PORT or PASV first") << "the refusal used up the PASV";
  EXPECT_EQ(client.List(), TwoEntries);
  // The connection that was reset counts for nothing; only the transfer made by List counts.
  EXPECT_EQ(server.DataConnections(), 1);
}

TEST(ScriptedFtpServer, IntruderConnectsFromAnotherAddressBeforeTheServersOwnConnection) {
  ScriptedFtpServer server;
  server.Listing(TwoEntries).IntruderFirst();
  PlainListener listener;
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  EXPECT_EQ(client.Command(PortCommand(listener.Port())).Code, 200);
  EXPECT_EQ(client.Command("LIST").Code, 150);
  {
    // The first connection accepted is the intruder's; the server's own connection is accepted
    // next.
    UniqueFd intruder = listener.Accept();
    EXPECT_EQ(PeerAddress(intruder.Get()), "127.0.0.2");
    const std::string intruderData = ScriptedTransfer::IntruderData;
    EXPECT_EQ(ReadDataBytes(intruder.Get(), intruderData.size(), "the intruder's data"), intruderData);
  }
  ExpectListingFromTheServer(listener, client, server);
}

TEST(ScriptedFtpServer, AbortOfAStalledTransferGetsItsRepliesAndRecordsTheTelnetBytes) {
  struct Case {
    const char* label;
    std::function<void(ScriptedTransfer&)> script;
    std::string beforeData;
    std::string abortReplies;
  };
  const std::string opening = "150 Opening data connection\r\n";
  // By default ABOR gets 426 and then 226; AbortReplies with an empty first reply sends only the
  // second, and after FinalBeforeData the transfer has already had its 226, so no 426 comes.
  const Case cases[] = {
      {"426-then-226", [](auto&) {}, opening, "426 Transfer aborted\r\n226 Abort successful\r\n"},
      {"225-alone", [](auto& t) { t.AbortReplies("", "225 ABOR command successful"); }, opening,
       "225 ABOR command successful\r\n"},
      {"final-before-data-gets-no-426", [](auto& t) { t.FinalBeforeData(); },
       opening + "226 Transfer complete\r\n", "226 Abort successful\r\n"},
  };
  const std::string listing = NumberedListing(200 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFtpServer server;
    // Stall sends the whole listing and then holds the data connection open and the final reply
    // back until ABOR; each case's script changes the returned transfer.
    auto transfer = server.Listing(listing).Stall();
    c.script(transfer);
    server.On("QUIT", "221 Bye").ThenClose();
    RawClient client(server.Port());
    ASSERT_EQ(client.Read(Greeting.size()), Greeting);
    client.Write("PASV\r\n");
    UniqueFd data = ConnectTo("127.0.0.1", PassivePort(client.ReadLine()));
    client.Write("LIST\r\n");
    EXPECT_EQ(client.Read(c.beforeData.size()), c.beforeData);
    EXPECT_TRUE(ReadDataBytes(data.Get(), listing.size(), "the stalled listing") == listing);

    // RFC 959 section 4.1.3 with the Synch of RFC 854: IAC IP, IAC DM with DM urgent, then the command.
    client.Write("\xFF\xF4");
    // With MSG_OOB, TCP marks only the last byte urgent, so 0xFF goes in band and 0xF2 becomes the
    // urgent byte; MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
    ASSERT_EQ(::send(client.Fd(), "\xFF\xF2", 2, MSG_OOB | MSG_NOSIGNAL), 2);
    client.Write("ABOR\r\n");
    // A second DM is sent in band before QUIT; the expected control bytes show that it is kept
    // there.
    client.Write("\xFF\xF2QUIT\r\n");
    EXPECT_EQ(client.ReadToEnd(), c.abortReplies + "221 Bye\r\n");
    // After the abort, the server closes the data connection without sending any more data.
    EXPECT_EQ(ReadData(data.Get(), "the end of the aborted data connection"), "");

    // The urgent byte is recorded apart from the control bytes.
    EXPECT_EQ(server.UrgentBytes(), "\xF2");
    const std::string control = server.ControlBytes();
    // The in-band bytes lack the urgent 0xF2 between the second 0xFF and ABOR.
    const std::string abort = "\xFF\xF4\xFF" "ABOR\r\n\xFF\xF2QUIT\r\n";
    // Only the end is compared, because the control bytes also hold PASV and LIST.
    EXPECT_TRUE(control.size() >= abort.size() && control.substr(control.size() - abort.size()) == abort) << control;
    // The Telnet bytes are not part of the recorded commands.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"PASV", "LIST", "ABOR", "QUIT"}));
    EXPECT_TRUE(server.Errors().empty());
  }
}

TEST(ScriptedFtpServer, CollectsAnUpload) {
  ScriptedFtpServer server;
  // Collect accepts uploads for STOR and keeps the bytes received.
  server.Collect("STOR");
  const std::string file = NumberedListing(300 * 1024);
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  const auto address = client.Pasv();
  UniqueFd data = ConnectTo(address.Host, address.Port);
  EXPECT_EQ(client.Command("STOR up.txt").Code, 150);
  SendAll(data.Get(), file, DeadlineIn(Watchdog), "the upload");
  // Closing the data connection marks the end of the file; the 226 comes only after that.
  data.Reset();
  EXPECT_EQ(client.ReadReply().Code, 226);
  // The size is printed instead of the contents, so a mismatch does not dump 300 KiB.
  EXPECT_TRUE(server.DataBytesReceived() == file) << server.DataBytesReceived().size() << " bytes arrived";
}

// A delayed preliminary reply records what a client sent before it, and then takes the upload as ever.
TEST(ScriptedFtpServer, ADelayedGoAheadRecordsWhatCameBeforeIt) {
  struct Case {
    const char* label;
    std::string early;   // sent before the 150
    bool closeEarly;     // the data connection closed before it too
    std::vector<std::string> recorded;
  };
  const Case cases[] = {
      {"a client that waits", "", false, {}},
      {"bytes before the go-ahead", "early", false, {"5 bytes"}},
      {"an empty file closed before the go-ahead", "", true, {"the end of the data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFtpServer server;
    // The 150 is held back for 200 ms, and anything that arrives on the data connection before it
    // is recorded, either as a byte count or as the end of the data.
    server.Collect("STOR").PreliminaryAfter(std::chrono::milliseconds(200));
    PlainFtpClient client(Watchdog);
    client.Connect(server.Port());
    const auto address = client.Pasv();
    UniqueFd data = ConnectTo(address.Host, address.Port);
    if (!c.early.empty()) SendAll(data.Get(), c.early, DeadlineIn(Watchdog), "the early bytes");
    // Closing before STOR sends an empty file whose end arrives before the go-ahead.
    if (c.closeEarly) data.Reset();
    EXPECT_EQ(client.Command("STOR up.txt").Code, 150);
    if (!c.closeEarly) {
      SendAll(data.Get(), "late", DeadlineIn(Watchdog), "the upload");
      data.Reset();
    }
    EXPECT_EQ(client.ReadReply().Code, 226);
    EXPECT_EQ(server.ArrivedBeforePreliminary(), c.recorded);
    // Early bytes are kept ahead of the late ones in the upload.
    EXPECT_EQ(server.DataBytesReceived(), c.closeEarly ? "" : c.early + "late");
  }
}

TEST(ScriptedFtpServer, DestructorReturnsDuringAStalledTransfer) {
  auto server = std::make_unique<ScriptedFtpServer>();
  // The listing is sent in full and then the transfer stalls with the data connection still open.
  server->Listing(TwoEntries).Stall();
  PlainFtpClient client(Watchdog);
  client.Connect(server->Port());
  const auto address = client.Pasv();
  UniqueFd data = ConnectTo(address.Host, address.Port);
  client.Command("LIST");
  EXPECT_EQ(ReadDataBytes(data.Get(), TwoEntries.size(), "the listing"), TwoEntries);

  // The destructor must return during the stall and close the data connection with no more bytes
  // sent.
  ASSERT_TRUE(DestroyedWithinWatchdog(std::move(server))) << "the destructor did not return";
  EXPECT_EQ(ReadData(data.Get(), "the end of the data connection"), "");
}

} // namespace
} // namespace ferrowyn
