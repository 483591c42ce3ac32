// The real FTP peers on loopback that interoperability tests rely on: what each server answers, pyftpdlib's
// accounts and greeting, log-ins through ftp-proxy. A Debian update that changes an answer fails here first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FtpPeers.h"
#include "tests/support/PlainFtpClient.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::FtpPeer;
using testsupport::FtpProxy;
using testsupport::PeerAccess;
using testsupport::PlainFtpClient;
using testsupport::PyftpdlibOptions;
using testsupport::PyftpdlibServer;
using testsupport::TempFolder;
using testsupport::VsftpdServer;

// The bound of every wait for a peer.
constexpr std::chrono::milliseconds Timeout{10000};

// The code that stands for "the peer closed the connection instead of replying".
constexpr int Closed = 0;

// One command of a session and what must come back: the reply code (or Closed) and, when not empty, the
// start of the reply's last line.
struct Exchange {
  std::string Command;
  int Code = 0;
  std::string LineStart{};
};

// Whether a PlainFtpClient error says the peer closed the connection: an orderly close, or a reset when a
// command was still on its way.
bool IsClosure(const std::string& error) {
  for (const char* sign : {"closed the control connection", "Connection reset by peer", "Broken pipe"})
    if (error.find(sign) != std::string::npos) return true;
  return false;
}

// Sends each command in turn on the client's connection and checks each reply.
void Replay(PlainFtpClient& client, const std::vector<Exchange>& session) {
  for (const auto& step : session) {
    SCOPED_TRACE("command " + step.Command);
    testsupport::FtpReply reply;
    try {
      reply = client.Command(step.Command);
    } catch (const std::runtime_error& error) {
      if (!IsClosure(error.what())) throw;
      reply.Code = Closed;
      reply.Lines.push_back("(closed)");
    }
    EXPECT_EQ(reply.Code, step.Code) << reply.Text();
    if (!step.LineStart.empty()) {
      EXPECT_EQ(reply.Lines.back().rfind(step.LineStart, 0), 0u) << reply.Text();
    }
    if (reply.Code == Closed) return;
  }
}

// Prints the logs of the peers, which must outlive it, when the test fails or leaves with an exception.
class LogsOnFailure {
public:
  explicit LogsOnFailure(std::vector<const FtpPeer*> peers) : peers_(std::move(peers)) {}
  ~LogsOnFailure() {
    if (!::testing::Test::HasFailure() && std::uncaught_exceptions() == 0) return;
    for (const auto* peer : peers_)
      std::cerr << "--- " << peer->Name() << " on port " << peer->Port() << ":\n" << peer->Log() << "\n";
  }
  LogsOnFailure(const LogsOnFailure&) = delete;
  LogsOnFailure& operator=(const LogsOnFailure&) = delete;

private:
  std::vector<const FtpPeer*> peers_;
};

// Connects to port and replays the session.
void ReplayAt(uint16_t port, const std::vector<Exchange>& session) {
  PlainFtpClient client(Timeout);
  client.Connect(port);
  Replay(client, session);
}

// The greeting at port as sent, one entry per CRLF-ended line; PlainFtpClient::Connect reads it but keeps it.
std::vector<std::string> GreetingLines(uint16_t port) {
  const auto deadline = testsupport::DeadlineIn(Timeout);
  std::string error;
  const auto socket = testsupport::ConnectTcp("127.0.0.1", port, deadline, error);
  if (!socket.Valid()) throw std::runtime_error(error);
  std::vector<std::string> lines;
  std::string received;
  for (;;) {
    for (size_t end; (end = received.find("\r\n")) != std::string::npos;) {
      lines.push_back(received.substr(0, end));
      received.erase(0, end + 2);
      if (lines.back().rfind("220 ", 0) == 0) return lines;
    }
    char buffer[1024];
    const size_t n = testsupport::ReceiveSome(socket.Get(), buffer, sizeof buffer, deadline, "the greeting");
    if (n == 0) throw std::runtime_error("the connection closed within the greeting: " + received);
    received.append(buffer, n);
  }
}

TEST(RealPeers, VsftpdAnswers) {
  TempFolder root;
  VsftpdServer server(root.Path());
  LogsOnFailure logs({&server});
  EXPECT_EQ(GreetingLines(server.Port()), std::vector<std::string>{"220 (vsFTPd 3.0.3)"});
  ReplayAt(server.Port(), {
                              {"USER tester", 530},
                              {"USER anonymous", 230},
                              {"PASS guest@example.com", 230},
                              {"SYST", 215, "215 UNIX Type: L8"},
                              {"PWD", 257, "257 \"/\""},
                              {"REST 0", 350},
                              {"TYPE I", 200},
                              {"REST 0", 350},
                              {"QUIT", 221},
                          });
}

TEST(RealPeers, PyftpdlibAnswers) {
  TempFolder root;
  PyftpdlibServer server(root.Path(), PeerAccess::ReadOnly, PyftpdlibOptions{.users = {{"tester", "secret"}}});
  LogsOnFailure logs({&server});
  ReplayAt(server.Port(), {
                              {"USER tester", 331},
                              {"PASS wrong", 530},
                              {"USER tester", 331},
                              {"PASS secret", 230},
                              {"SYST", 215, "215 UNIX Type: L8"},
                              {"PWD", 257, "257 \"/\""},
                              // It refuses REST in ASCII type, the type a session starts with.
                              {"REST 0", 501},
                              {"TYPE I", 200},
                              {"REST 0", 350},
                              {"QUIT", 221},
                          });
  EXPECT_NE(server.Log().find("USER 'tester' logged in."), std::string::npos) << server.Log();
}

TEST(RealPeers, PyftpdlibLetsInItsAccountsOnly) {
  TempFolder root;
  // The second password needs quoting in the script the server runs.
  const std::string awkward = "it's \\ \"quoted\" \xc3\xa9";
  PyftpdlibServer server(root.Path(), PeerAccess::Writable,
                         PyftpdlibOptions{.users = {{"tester", "secret"}, {"second", awkward}}, .anonymous = false});
  LogsOnFailure logs({&server});
  struct LogIn {
    std::string User, Password;
    int Code;
  };
  const LogIn logIns[] = {
      {"tester", "secret", 230},   {"tester", "Secret", 530},    {"second", awkward, 230},
      {"second", "secret", 530},   {"anonymous", "guest@", 530}, {"nobody", "secret", 530},
  };
  for (const auto& logIn : logIns) {
    SCOPED_TRACE(logIn.User + " / " + logIn.Password);
    ReplayAt(server.Port(), {{"USER " + logIn.User, 331}, {"PASS " + logIn.Password, logIn.Code}});
  }
}

TEST(RealPeers, PyftpdlibBannerLinesMakeOneReply) {
  struct Case {
    std::string Banner;
    std::vector<std::string> Greeting;
  };
  const Case cases[] = {
      {"Welcome line one\nWelcome line two", {"220-Welcome line one", "220 Welcome line two"}},
      {"Just one line", {"220 Just one line"}},
      {"first\r\nsecond\n\nlast", {"220-first", "220-second", "220-", "220 last"}},
      {"", {"220 pyftpdlib 1.5.7 ready."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Banner);
    TempFolder root;
    PyftpdlibServer server(root.Path(), PeerAccess::ReadOnly, PyftpdlibOptions{.banner = c.Banner});
    LogsOnFailure logs({&server});
    EXPECT_EQ(GreetingLines(server.Port()), c.Greeting);
    // The client must take it as one reply: the log-in that follows gets its own replies.
    PlainFtpClient client(Timeout);
    client.Connect(server.Port());
    client.Login();
    EXPECT_EQ(client.Command("PWD").Code, 257);
  }
}

TEST(RealPeers, ProxyLogsInToVsftpd) {
  TempFolder root;
  testsupport::WriteFileBytes(root.PathOf("a.txt"), "a\n");
  VsftpdServer server(root.Path());
  FtpProxy proxy;
  LogsOnFailure logs({&server, &proxy});

  const auto greeting = GreetingLines(proxy.Port());
  ASSERT_EQ(greeting.size(), 1u);
  EXPECT_NE(greeting[0].find("FTP server (Version 1.9.2.4"), std::string::npos) << greeting[0];

  PlainFtpClient client(Timeout);
  client.Connect(proxy.Port());
  Replay(client, {
                     {"USER " + FtpProxy::LoginName("anonymous", server.Port()), 230},
                     {"PASS guest@example.com", 230},
                     {"SYST", 215, "215 UNIX Type: L8"},
                     {"PWD", 257, "257 \"/\""},
                 });
  // PASV works through it: the proxy opens both sides of the data connection.
  const auto listing = client.ListLines();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_NE(listing[0].find(" a.txt"), std::string::npos) << listing[0];
  client.Quit();

  // A 530 to USER ends the client's connection too.
  ReplayAt(proxy.Port(), {
                             {"USER " + FtpProxy::LoginName("tester", server.Port()), 530},
                             {"USER " + FtpProxy::LoginName("anonymous", server.Port()), Closed},
                         });
}

TEST(RealPeers, ProxyLogsInToPyftpdlib) {
  TempFolder root;
  PyftpdlibServer server(root.Path(), PeerAccess::ReadOnly,
                         PyftpdlibOptions{.users = {{"tester", "secret"}}, .anonymous = false});
  FtpProxy proxy;
  LogsOnFailure logs({&server, &proxy});
  const std::string user = "USER " + FtpProxy::LoginName("tester", server.Port());
  // A 530 to PASS keeps the client's connection; the next USER starts over.
  ReplayAt(proxy.Port(), {
                             {user, 331},
                             {"PASS wrong", 530},
                             {user, 331},
                             {"PASS secret", 230},
                             {"SYST", 215, "215 UNIX Type: L8"},
                             {"PWD", 257, "257 \"/\""},
                             {"QUIT", 221},
                         });
}

TEST(RealPeers, ProxySpeaksOnlyUserAtHostPort) {
  TempFolder root;
  PyftpdlibServer server(root.Path(), PeerAccess::ReadOnly,
                         PyftpdlibOptions{.users = {{"tester", "secret"}}, .anonymous = false});
  FtpProxy proxy(server.Port());
  LogsOnFailure logs({&server, &proxy});
  const std::string port = std::to_string(server.Port());
  struct Form {
    std::string Name;
    std::vector<Exchange> Session;
  };
  const Form forms[] = {
      {"user@host:port", {{"USER tester@127.0.0.1:" + port, 331}, {"PASS secret", 230}}},
      {"user alone reaches DestinationPort", {{"USER tester", 331}, {"PASS secret", 230}}},
      // The port is then 21, where nothing listens here.
      {"user@host", {{"USER tester@127.0.0.1", Closed}}},
      {"user!host:port", {{"USER tester!127.0.0.1:" + port, 530}, {"PASS secret", 530}}},
      {"HOST", {{"HOST 127.0.0.1:" + port, 500}}},
      {"OPEN", {{"OPEN 127.0.0.1 " + port, 500}}},
      {"SITE", {{"SITE 127.0.0.1 " + port, 502}}},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.Name);
    ReplayAt(proxy.Port(), form.Session);
  }
}

} // namespace
} // namespace ferrowyn
