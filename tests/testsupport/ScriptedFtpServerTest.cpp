#include "tests/support/ScriptedFtpServer.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PlainFtpClient.h"
#include "tests/support/Sockets.h"

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;
using testsupport::ConnectTcp;
using testsupport::DeadlineIn;
using testsupport::PlainFtpClient;
using testsupport::ReceiveSome;
using testsupport::ScriptedFtpServer;
using testsupport::ScriptedFtpSession;
using testsupport::SendAll;
using testsupport::UniqueFd;

// The bound of every wait in these tests.
constexpr std::chrono::milliseconds Watchdog{5000};

const std::string Greeting = std::string(ScriptedFtpServer::DefaultGreeting) + "\r\n";
const std::string NotImplemented = std::string(ScriptedFtpServer::DefaultReply) + "\r\n";

// The client end of a control connection as raw bytes, to see exactly what the server wrote and when it closed.
class RawClient {
public:
  explicit RawClient(uint16_t port) {
    std::string error;
    fd_ = ConnectTcp("127.0.0.1", port, DeadlineIn(Watchdog), error);
    if (!fd_.Valid()) throw std::runtime_error(error);
  }

  void Write(std::string_view bytes) { SendAll(fd_.Get(), bytes, DeadlineIn(Watchdog), "a command"); }

  // Exactly count bytes, fewer only when the server closes first.
  std::string Read(size_t count) {
    std::string bytes;
    const auto deadline = DeadlineIn(Watchdog);
    while (bytes.size() < count) {
      char buffer[256];
      const size_t n = ReceiveSome(fd_.Get(), buffer, std::min(sizeof buffer, count - bytes.size()), deadline,
                                   std::to_string(count) + " bytes of replies");
      if (n == 0) break;
      bytes.append(buffer, n);
    }
    return bytes;
  }

  // What one read returns.
  std::string ReadOnce() {
    char buffer[256];
    return std::string(buffer, ReceiveSome(fd_.Get(), buffer, sizeof buffer, DeadlineIn(Watchdog), "a reply"));
  }

  // Everything up to the end of the stream.
  std::string ReadToEnd() {
    std::string bytes;
    const auto deadline = DeadlineIn(Watchdog);
    char buffer[256];
    while (const size_t n = ReceiveSome(fd_.Get(), buffer, sizeof buffer, deadline, "the server to hang up"))
      bytes.append(buffer, n);
    return bytes;
  }

private:
  UniqueFd fd_;
};

TEST(ScriptedFtpServer, ReadsLikeTheConversationItScripts) {
  ScriptedFtpServer server;
  server.Greeting("220 Scripted ready");
  server.On("USER", "331 Password please");
  server.On("PASS", "230 In");
  server.On("SYST", "215-first\r\n215 UNIX Type: L8");
  server.On("QUIT", "221 Bye").ThenClose();

  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  client.Login("anna", "secret");
  const auto system = client.Command("SYST");
  client.Quit();

  EXPECT_EQ(system.Code, 215);
  EXPECT_EQ(system.Lines, (std::vector<std::string>{"215-first", "215 UNIX Type: L8"}));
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
         s.On("REST", "350 Restarting").Times(2);
         s.On("REST", "501 No more");
       },
       {{"REST 0", "350 Restarting\r\n"}, {"REST 0", "350 Restarting\r\n"}, {"REST 0", "501 No more\r\n"},
        {"REST 0", "501 No more\r\n"}}},
      {"counted-rules-in-the-order-added-before-standing-ones",
       [](auto& s) {
         s.On("PWD", "257 \"/\"");
         s.On("PWD", "550 Not yet").Times(1);
         s.On("PWD", "550 Still not").Times(1);
       },
       {{"PWD", "550 Not yet\r\n"}, {"PWD", "550 Still not\r\n"}, {"PWD", "257 \"/\"\r\n"}}},
      {"newest-standing-rule-overrides",
       [](auto& s) {
         s.On("NOOP", "200 Fixture");
         s.On("NOOP", "200 Test");
       },
       {{"NOOP", "200 Test\r\n"}, {"NOOP", "200 Test\r\n"}}},
      {"times-then-the-default",
       [](auto& s) { s.On("PASV", "227 Entering Passive Mode (127,0,0,1,4,1)").Times(1); },
       {{"PASV", "227 Entering Passive Mode (127,0,0,1,4,1)\r\n"}, {"PASV", NotImplemented}}},
      {"times-zero-never-answers",
       [](auto& s) { s.On("NOOP", "200 ok").Times(0); },
       {{"NOOP", NotImplemented}}},
      {"multi-line-reply-with-either-line-end",
       [](auto& s) {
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
         s.On("RETR", [](ScriptedFtpSession& session, const std::string&) {
           session.Send("150 Opening\r\n");
           return "226 Done on connection " + std::to_string(session.Number());
         });
       },
       {{"RETR a", "150 Opening\r\n226 Done on connection 1\r\n"}}},
      {"empty-reply-stays-silent",
       [](auto& s) {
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
    ASSERT_EQ(client.Read(Greeting.size()), Greeting);
    std::vector<std::string> sent;
    for (const auto& exchange : c.exchanges) {
      client.Write(exchange.sent + "\r\n");
      sent.push_back(exchange.sent);
      EXPECT_EQ(client.Read(exchange.expected.size()), exchange.expected) << "to \"" << exchange.sent << '"';
    }
    EXPECT_EQ(server.Commands(), sent);
    EXPECT_TRUE(server.Errors().empty());
  }
}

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
    if (!c.sent.empty()) client.Write(c.sent);
    EXPECT_EQ(client.ReadToEnd(), c.expectedBeforeTheEnd);
    EXPECT_TRUE(server.Errors().empty());
  }
}

TEST(ScriptedFtpServer, RecordsEveryLineExactlyInOrderAcrossConnections) {
  ScriptedFtpServer server;
  server.On("USER", "331 Password please");
  server.On("PASS", "230 In").Times(1);
  server.On("PASS", "530 Not again");
  server.On("QUIT", "221 Bye").ThenClose();
  {
    RawClient first(server.Port());
    ASSERT_EQ(first.Read(Greeting.size()), Greeting);
    first.Write("USER  anna \r\nPASS a\rb\nSY");
    first.Write("ST\r\nQUIT\r\r\n");
    // "QUIT\r" is no QUIT, so the client hangs up.
    const std::string replies = "331 Password please\r\n230 In\r\n" + NotImplemented + NotImplemented;
    EXPECT_EQ(first.Read(replies.size()), replies);
  }
  RawClient second(server.Port());
  EXPECT_EQ(second.Read(Greeting.size()), Greeting) << "a new connection hears the greeting again";
  second.Write("\r\nPASS b\r\nQUIT\r\n");
  EXPECT_EQ(second.ReadToEnd(), NotImplemented + "530 Not again\r\n221 Bye\r\n");

  ASSERT_TRUE(server.WaitForCommands(7, Watchdog));
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER  anna ", "PASS a\rb", "SYST", "QUIT\r", "", "PASS b",
                                                         "QUIT"}));
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_FALSE(server.WaitForCommands(8, 20ms));
}

TEST(ScriptedFtpServer, GreetingRulesCountConnections) {
  ScriptedFtpServer server;
  server.Greeting("421 Too many users").Times(1).ThenClose();
  server.Greeting("220 Welcome back");
  EXPECT_EQ(RawClient(server.Port()).ReadToEnd(), "421 Too many users\r\n");
  for (int i = 0; i < 2; ++i) {
    RawClient client(server.Port());
    const std::string welcome = "220 Welcome back\r\n";
    EXPECT_EQ(client.Read(welcome.size()), welcome) << "connection " << i + 2;
  }
  EXPECT_TRUE(server.WaitForConnections(3, Watchdog));
}

TEST(ScriptedFtpServer, SplitReplyComesInTwoReadsAndStillReadsAsOneReply) {
  ScriptedFtpServer server;
  // A pause far beyond any wake-up latency, so that the client surely reads the first part alone.
  server.On("NOOP", "200 ok").Split(3, 300ms);
  server.On("SYST", "215-first\r\n215 UNIX Type: L8").Split(12);
  {
    RawClient raw(server.Port());
    ASSERT_EQ(raw.Read(Greeting.size()), Greeting);
    raw.Write("NOOP\r\n");
    EXPECT_EQ(raw.ReadOnce(), "200");
    EXPECT_EQ(raw.Read(5), " ok\r\n");
  }
  PlainFtpClient client(Watchdog);
  client.Connect(server.Port());
  const auto noop = client.Command("NOOP");
  const auto system = client.Command("SYST");
  EXPECT_EQ(noop.Lines, std::vector<std::string>{"200 ok"});
  EXPECT_EQ(system.Lines, (std::vector<std::string>{"215-first", "215 UNIX Type: L8"}));
}

TEST(ScriptedFtpServer, DelayedReplyComesNoSoonerThanItsDelayAndHoldsUpTheLinesBehindIt) {
  ScriptedFtpServer server;
  server.On("PWD", "257 \"/\"").Delay(200ms);
  RawClient client(server.Port());
  ASSERT_EQ(client.Read(Greeting.size()), Greeting);
  const auto sent = std::chrono::steady_clock::now();
  client.Write("PWD\r\nNOOP\r\n");
  const std::string replies = "257 \"/\"\r\n" + NotImplemented;
  EXPECT_EQ(client.Read(replies.size()), replies);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 200ms);
}

TEST(ScriptedFtpServer, ServesConnectionsSideBySide) {
  ScriptedFtpServer server;
  server.On("PWD", "257 \"/\"").Delay(60s);
  RawClient first(server.Port());
  ASSERT_EQ(first.Read(Greeting.size()), Greeting);
  first.Write("PWD\r\n");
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
  EXPECT_EQ(first.ReadToEnd(), "421 Timeout\r\n");
  EXPECT_EQ(server.Connections(), 2);
}

TEST(ScriptedFtpServer, TestThreadSendsAndHangsUpOnTheCurrentConnection) {
  ScriptedFtpServer server;
  EXPECT_FALSE(server.Send("421 Timeout\r\n")) << "no connection yet";
  EXPECT_FALSE(server.CloseConnection()) << "no connection yet";
  {
    RawClient client(server.Port());
    ASSERT_TRUE(server.WaitForConnections(1, Watchdog));
    EXPECT_TRUE(server.Send("421 Timeout\r\n"));
    EXPECT_TRUE(server.CloseConnection());
    EXPECT_EQ(client.ReadToEnd(), Greeting + "421 Timeout\r\n");
  }
  RawClient next(server.Port());
  EXPECT_EQ(next.Read(Greeting.size()), Greeting);
  EXPECT_EQ(server.Connections(), 2);
}

TEST(ScriptedFtpServer, ComputedReplyThatThrowsIsRecordedAndHangsUp) {
  ScriptedFtpServer server;
  server.On("SIZE", [](const std::string&) -> std::string { throw std::runtime_error("no size today"); });
  RawClient client(server.Port());
  client.Write("SIZE a\r\n");
  EXPECT_EQ(client.ReadToEnd(), Greeting);
  EXPECT_EQ(server.Errors(), std::vector<std::string>{"the computed reply to \"SIZE a\" threw: no size today"});
}

TEST(ScriptedFtpServer, DestructorReturnsWithAClientConnectedAndAReplyDelayed) {
  auto server = std::make_unique<ScriptedFtpServer>();
  server->On("PWD", "257 \"/\"").Delay(60s);
  RawClient client(server->Port());
  client.Write("PWD\r\n");
  ASSERT_TRUE(server->WaitForCommands(1, Watchdog));

  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  // On a thread of its own so that a destructor that hangs fails this test instead of stalling it.
  std::thread([server = std::move(server), stopped]() mutable {
    server.reset();
    stopped->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(Watchdog), std::future_status::ready) << "the destructor did not return";
  EXPECT_EQ(client.ReadToEnd(), Greeting);
}

} // namespace
} // namespace ferrowyn
