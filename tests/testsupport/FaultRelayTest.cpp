// The fault relay: with no rule it carries a whole session to pyftpdlib and vsftpd unchanged but for the 227
// address; each rule's fault comes exactly where the rule puts it, as the client reads it.
#include "tests/support/FaultRelay.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FtpPeers.h"
#include "tests/support/PlainFtpClient.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testsupport::DataAddress;
using testsupport::DataDirection;
using testsupport::DeadlineIn;
using testsupport::Fault;
using testsupport::FaultRelay;
using testsupport::StreamEnd;
using testsupport::FaultRule;
using testsupport::FtpPeer;
using testsupport::FtpReply;
using testsupport::PeerAccess;
using testsupport::PlainFtpClient;
using testsupport::ScriptedFtpServer;
using testsupport::ScriptedFtpSession;
using testsupport::TempFolder;
using testsupport::UniqueFd;

// The bound of every wait in these tests.
constexpr std::chrono::milliseconds Timeout{5000};

using Clock = std::chrono::steady_clock;

// The same bytes on every run, with no pattern that a lost or repeated piece could hide in.
std::string RandomBytes(size_t count) {
  std::mt19937 random(7);
  std::string bytes(count, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

UniqueFd ConnectTo(const std::string& host, uint16_t port) {
  std::string error;
  UniqueFd fd = testsupport::ConnectTcp(host, port, DeadlineIn(Timeout), error);
  if (!fd.Valid()) throw std::runtime_error(error);
  return fd;
}

// Everything a stream carried up to its end, and how it ended: "end" (a close), "reset", or "open" when it
// was still open at the deadline.
// What comes on fd until the stream ends, or Timeout passes.
StreamEnd ReadUntilEnd(int fd, std::chrono::milliseconds timeout = Timeout) {
  return testsupport::ReadUntilEnd(fd, DeadlineIn(timeout));
}

// A control connection through the relay as raw bytes, to see exactly what reaches the client and how it ends.
class RawControl {
public:
  // Connected, with the server's one-line greeting read.
  explicit RawControl(uint16_t port) : fd_(ConnectTo("127.0.0.1", port)) {
    const std::string greeting = Line();
    if (!greeting.starts_with("220 ")) throw std::runtime_error("expected a greeting, got: " + greeting);
  }
  void Send(std::string_view bytes) { testsupport::SendAll(fd_.Get(), bytes, DeadlineIn(Timeout), "a command"); }
  // One reply line with its line end, or less when the stream ends first.
  std::string Line() {
    std::string line;
    while (line.empty() || line.back() != '\n') {
      const std::string byte = testsupport::ReceiveExactly(fd_.Get(), 1, DeadlineIn(Timeout), "a reply line");
      if (byte.empty()) break;
      line += byte;
    }
    return line;
  }
  // count reply lines in a row.
  std::string Lines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += Line();
    return lines;
  }
  StreamEnd End() { return ReadUntilEnd(fd_.Get()); }
  int Fd() const { return fd_.Get(); }

private:
  UniqueFd fd_;
};

// A scripted server that answers every line "250 ok", NOOP with "200 NOOP n" (n counting over all
// connections) and SYST with a multi-line 215.
void ScriptCountingServer(ScriptedFtpServer& server) {
  server.Default("250 ok");
  auto noops = std::make_shared<int>(0);
  server.On("NOOP", [noops](const std::string&) { return "200 NOOP " + std::to_string(++*noops); });
  server.On("SYST", "215-first\r\n215 UNIX Type: L8");
}

// A real server of either kind, writable, serving root.
struct PeerKind {
  const char* name;
  std::function<std::unique_ptr<FtpPeer>(const std::string& root)> start;
  // How its 227 reply reads up to the numbers, and after them.
  std::string passiveBefore;
  std::string passiveAfter;
};

const PeerKind Pyftpdlib{
    "pyftpdlib",
    [](const std::string& root) {
      return std::make_unique<testsupport::PyftpdlibServer>(root, PeerAccess::Writable);
    },
    "227 Entering passive mode (", ")."};
const PeerKind Vsftpd{
    "vsftpd",
    [](const std::string& root) { return std::make_unique<testsupport::VsftpdServer>(root, PeerAccess::Writable); },
    "227 Entering Passive Mode (", ")."};

std::string Numbers(const std::string& host, uint16_t port) {
  std::string numbers = host;
  std::replace(numbers.begin(), numbers.end(), '.', ',');
  return numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

TEST(FaultRelay, CarriesSessionsToRealServersByteForByte) {
  for (const PeerKind* kind : {&Pyftpdlib, &Vsftpd}) {
    SCOPED_TRACE(kind->name);
    TempFolder root;
    const std::string big = RandomBytes(3 * 1024 * 1024 + 17);
    testsupport::WriteFileBytes(root.PathOf("big.bin"), big);
    const auto server = kind->start(root.Path());
    FaultRelay relay(server->Port());

    PlainFtpClient client(Timeout);
    client.Connect(relay.Port());
    client.Login();
    EXPECT_EQ(client.Command("TYPE I").Code, 200);
    // The server's own wording, naming the relay's listener.
    const FtpReply passive = client.Command("PASV");
    DataAddress address;
    ASSERT_TRUE(testsupport::ParsePasvReply(passive.Text(), address)) << passive.Text();
    EXPECT_EQ(passive.Text(), kind->passiveBefore + Numbers("127.0.0.1", address.Port) + kind->passiveAfter);
    EXPECT_THAT(relay.Events(),
                Contains(HasSubstr("227 reply names the relay's port " + std::to_string(address.Port))));

    EXPECT_TRUE(client.Retrieve("/big.bin") == big) << "the download differs";
    client.Store("/upload/up.bin", big);
    EXPECT_TRUE(testsupport::ReadFileBytes(root.PathOf("upload/up.bin")) == big) << "the upload differs";
    const auto listing = client.ListLines("/upload");
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_THAT(listing[0], HasSubstr(std::to_string(big.size()) + " ")) << listing[0];
    client.Quit();

    EXPECT_EQ(relay.ControlConnections(), 1);
    EXPECT_EQ(relay.DataConnections(), 3) << relay.Log();
    EXPECT_EQ(relay.Faults(), 0);
    EXPECT_TRUE(relay.Errors().empty()) << testing::PrintToString(relay.Errors());
  }
}

TEST(FaultRelay, RewritesTheAddressOfA227ReplyOfAnyForm) {
  const char* forms[][2] = {
      {"227 Entering Passive Mode (", ")"},
      {"227 Entering passive mode (", ")."},
      {"227 =", ""},
      {"227 Passive ", " ok"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form[0]);
    ScriptedFtpServer server;
    uint16_t serverDataPort = 0;
    server.On("PASV", [&](ScriptedFtpSession& session, const std::string&) {
      serverDataPort = session.ListenForData();
      return form[0] + Numbers("127.0.0.1", serverDataPort) + form[1];
    });
    server.Listing("-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n");
    FaultRelay relay(server.Port());

    PlainFtpClient client(Timeout);
    client.Connect(relay.Port());
    const FtpReply passive = client.Command("PASV");
    DataAddress address;
    ASSERT_TRUE(testsupport::ParsePasvReply(passive.Text(), address)) << passive.Text();
    EXPECT_EQ(passive.Text(), form[0] + Numbers("127.0.0.1", address.Port) + form[1]);
    EXPECT_NE(address.Port, serverDataPort);
    const UniqueFd data = ConnectTo(address.Host, address.Port);
    EXPECT_EQ(client.Command("LIST").Code, 150);
    EXPECT_EQ(ReadUntilEnd(data.Get()).bytes, "-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n");
    EXPECT_EQ(client.ReadReply().Code, 226);
    EXPECT_EQ(server.DataConnections(), 1);
    EXPECT_EQ(relay.DataConnections(), 1);
  }
}

// One control-line rule and what the client reads after it sent lines one by one, reading each reply.
struct LineCase {
  const char* label;
  FaultRule rule;
  std::vector<std::string> lines;
  std::string read;
  std::string how;
  std::string event;
};

// Sends the case's lines through a relay to a counting server, each but the last after the reply to the one
// before, and checks what the client reads after the last one, that every line reached the server and what
// the relay says it did.
void ExpectLineFault(const LineCase& c) {
  SCOPED_TRACE(c.label);
  ScriptedFtpServer server;
  ScriptCountingServer(server);
  FaultRelay relay(server.Port());
  relay.Add(c.rule);
  RawControl client(relay.Port());
  std::string read;
  for (size_t i = 0; i < c.lines.size(); ++i) {
    client.Send(c.lines[i] + "\r\n");
    if (i + 1 < c.lines.size()) read += client.Line();
  }
  const StreamEnd end = client.End();
  EXPECT_EQ(read + end.bytes, c.read);
  EXPECT_EQ(end.how, c.how);
  ASSERT_TRUE(server.WaitForCommands(c.lines.size(), Timeout));
  EXPECT_EQ(server.Commands(), c.lines);
  EXPECT_EQ(relay.Faults(), 1);
  EXPECT_THAT(relay.Events(), Contains(c.event)) << relay.Log();
  EXPECT_TRUE(server.Errors().empty());
}

TEST(FaultRelay, ClientLineFaultComesAfterTheLineWentOnBeforeItsReply) {
  const LineCase cases[] = {
      {"close", FaultRule::ClientLine("CWD /incoming", Fault::Close), {"CWD /incoming"}, "", "end",
       "control 1: fault: closed towards the client"},
      {"reset", FaultRule::ClientLine("CWD /incoming", Fault::Reset), {"CWD /incoming"}, "", "reset",
       "control 1: fault: reset towards the client"},
      {"reset-both", FaultRule::ClientLine("CWD /incoming", Fault::ResetBoth), {"CWD /incoming"}, "", "reset",
       "control 1: fault: reset both ways"},
      {"whole-line-only", FaultRule::ClientLine("CWD /in", Fault::Close), {"CWD /incoming", "CWD /in"}, "250 ok\r\n",
       "end", "control 1: fault: closed towards the client"},
      {"by-prefix-the-second", FaultRule::ClientLine("CWD", Fault::Close).ByPrefix().Nth(2),
       {"CWD /a", "PWD", "CWD /b"}, "250 ok\r\n250 ok\r\n", "end", "control 1: fault: closed towards the client"},
  };
  for (const auto& c : cases) ExpectLineFault(c);
}

TEST(FaultRelay, ServerLineFaultEndsCutsOrHoldsBackTheLineAsked) {
  const LineCase cases[] = {
      {"second-then-close", FaultRule::ServerLine("200", Fault::Close).Nth(2), {"NOOP", "NOOP"},
       "200 NOOP 1\r\n200 NOOP 2\r\n", "end", "control 1: fault: closed towards the client"},
      {"second-then-reset", FaultRule::ServerLine("200", Fault::Reset).Nth(2), {"NOOP", "NOOP"},
       "200 NOOP 1\r\n200 NOOP 2\r\n", "reset", "control 1: fault: reset towards the client"},
      {"cut-then-close", FaultRule::ServerLine("200", Fault::Close).Nth(2).FirstBytes(5), {"NOOP", "NOOP"},
       "200 NOOP 1\r\n200 N", "end",
       "control 1: fault: first 5 bytes of the line forwarded, then closed towards the client"},
      {"cut-then-reset", FaultRule::ServerLine("200", Fault::Reset).Nth(2).FirstBytes(5), {"NOOP", "NOOP"},
       "200 NOOP 1\r\n200 N", "reset",
       "control 1: fault: first 5 bytes of the line forwarded, then reset towards the client"},
      // Each line of a multi-line reply counts; "215 " is the last line's start only.
      {"last-line-of-a-multi-line-reply", FaultRule::ServerLine("215 ", Fault::Reset).FirstBytes(3), {"SYST"},
       "215-first\r\n215", "reset",
       "control 1: fault: first 3 bytes of the line forwarded, then reset towards the client"},
  };
  for (const auto& c : cases) ExpectLineFault(c);
}

TEST(FaultRelay, LateServerLineComesAfterItsDelayWithTheLinesBehindIt) {
  ScriptedFtpServer server;
  ScriptCountingServer(server);
  FaultRelay relay(server.Port());
  relay.Add(FaultRule::ServerLine("200", Fault::Delay).Nth(2).For(400ms));
  RawControl client(relay.Port());
  client.Send("NOOP\r\n");
  EXPECT_EQ(client.Line(), "200 NOOP 1\r\n");
  const auto sent = Clock::now();
  client.Send("NOOP\r\nNOOP\r\n");
  EXPECT_EQ(client.Line(), "200 NOOP 2\r\n");
  EXPECT_GE(Clock::now() - sent, 400ms);
  EXPECT_EQ(client.Line(), "200 NOOP 3\r\n");
  EXPECT_THAT(relay.Events(), Contains("control 1: fault: held back for 400 ms"));
  EXPECT_EQ(ReadUntilEnd(client.Fd(), 100ms).how, "open");
}

TEST(FaultRelay, CountsLinesAcrossControlConnectionsUnlessTheRuleNamesOne) {
  ScriptedFtpServer server;
  ScriptCountingServer(server);
  FaultRelay relay(server.Port());
  relay.Add(FaultRule::ServerLine("200", Fault::Close).Nth(2));
  relay.Add(FaultRule::ClientLine("SYST", Fault::Reset).Nth(2).OnControlConnection(1));
  const std::string system = "215-first\r\n215 UNIX Type: L8\r\n";
  {
    RawControl first(relay.Port());
    first.Send("NOOP\r\n");
    EXPECT_EQ(first.Line(), "200 NOOP 1\r\n");
    first.Send("SYST\r\n");
    EXPECT_EQ(first.Lines(2), system);
    first.Send("SYST\r\n");
    const StreamEnd end = first.End();
    EXPECT_EQ(end.bytes, "");
    EXPECT_EQ(end.how, "reset") << "the second SYST of connection 1";
  }
  {
    RawControl second(relay.Port());
    second.Send("SYST\r\n");
    EXPECT_EQ(second.Lines(2), system) << "a SYST of connection 2 does not count";
    second.Send("NOOP\r\n");
    const StreamEnd end = second.End();
    EXPECT_EQ(end.bytes, "200 NOOP 2\r\n");
    EXPECT_EQ(end.how, "end") << "the second 200 over both connections";
  }
  RawControl third(relay.Port());
  third.Send("NOOP\r\n");
  EXPECT_EQ(third.Line(), "200 NOOP 3\r\n") << "each rule fires once";
  third.Send("SYST\r\n");
  EXPECT_EQ(third.Lines(2), system);

  EXPECT_EQ(relay.ControlConnections(), 3);
  EXPECT_EQ(relay.Faults(), 2);
  EXPECT_THAT(relay.Events(), Contains("control 1: fault: reset towards the client"));
  EXPECT_THAT(relay.Events(), Contains("control 2: fault: closed towards the client"));
}

// One data rule on a real server, and what the client sees of the second data connection (the first one
// carries a listing).
struct DataCase {
  const char* label;
  const PeerKind& kind;
  FaultRule rule;
  bool upload;
  // Download: how many bytes of the file the client gets, and how the data ends.
  size_t received;
  std::string how;
  // The final reply's code.
  int code;
  std::string event;
  // How long the transfer takes at least.
  std::chrono::milliseconds atLeast{0};
};

TEST(FaultRelay, DataFaultEndsTheStreamAfterTheBytesAsked) {
  const DataCase cases[] = {
      {"download-closed-towards-the-client", Pyftpdlib,
       FaultRule::DataBytes(2, DataDirection::ServerToClient, 65536, Fault::Close), false, 65536, "end", 226,
       "data 2: 65536 bytes server to client, closed towards the client"},
      {"download-closed-towards-the-client", Vsftpd,
       FaultRule::DataBytes(2, DataDirection::ServerToClient, 65536, Fault::Close), false, 65536, "end", 226,
       "data 2: 65536 bytes server to client, closed towards the client"},
      {"download-reset-towards-the-client", Vsftpd,
       FaultRule::DataBytes(2, DataDirection::ServerToClient, 100000, Fault::Reset), false, 100000, "reset", 226,
       "data 2: 100000 bytes server to client, reset towards the client"},
      {"download-reset-both-ways", Pyftpdlib,
       FaultRule::DataBytes(2, DataDirection::ServerToClient, 65536, Fault::ResetBoth), false, 65536, "reset", 426,
       "data 2: 65536 bytes server to client, reset both ways"},
      {"download-held-back", Pyftpdlib,
       FaultRule::DataBytes(2, DataDirection::ServerToClient, 65536, Fault::Delay).For(300ms), false,
       std::string::npos, "end", 226, "data 2: 65536 bytes server to client, held back for 300 ms", 300ms},
      {"upload-closed-towards-the-server-at-its-first-byte", Pyftpdlib,
       FaultRule::DataBytes(2, DataDirection::ClientToServer, 0, Fault::Close), true, 0, "", 226,
       "data 2: 0 bytes client to server, closed towards the server"},
      {"upload-closed-towards-the-server-at-its-first-byte", Vsftpd,
       FaultRule::DataBytes(2, DataDirection::ClientToServer, 0, Fault::Close), true, 0, "", 226,
       "data 2: 0 bytes client to server, closed towards the server"},
  };
  // More than the socket buffers on the way hold, so that the server is still sending when the fault comes.
  const std::string big = RandomBytes(32 * 1024 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " on " + c.kind.name);
    TempFolder root;
    testsupport::WriteFileBytes(root.PathOf("big.bin"), big);
    const auto server = c.kind.start(root.Path());
    FaultRelay relay(server->Port());
    relay.Add(c.rule);

    PlainFtpClient client(Timeout);
    client.Connect(relay.Port());
    client.Login();
    EXPECT_EQ(client.Command("TYPE I").Code, 200);
    EXPECT_EQ(client.ListLines("/").size(), 2u);
    const auto started = Clock::now();
    const DataAddress address = client.Pasv();
    const UniqueFd data = ConnectTo(address.Host, address.Port);
    // pyftpdlib says "125 Data connection already open. Transfer starting.", vsftpd "150 Ok to send data."
    EXPECT_EQ(client.Command(c.upload ? "STOR /upload/up.bin" : "RETR /big.bin").Code / 100, 1);
    if (c.upload) {
      // The relay reads and drops the rest: the client goes on sending without an error.
      testsupport::SendAll(data.Get(), big, DeadlineIn(Timeout), "the upload");
      ::shutdown(data.Get(), SHUT_WR);
    } else {
      const StreamEnd end = ReadUntilEnd(data.Get());
      const std::string expected = big.substr(0, c.received);
      EXPECT_EQ(end.bytes.size(), expected.size());
      EXPECT_TRUE(end.bytes == expected) << "the data differs";
      EXPECT_EQ(end.how, c.how);
    }
    const FtpReply final = client.ReadReply();
    EXPECT_EQ(final.Code, c.code) << final.Text();
    EXPECT_GE(Clock::now() - started, c.atLeast);
    if (c.upload) {
      EXPECT_EQ(testsupport::ReadFileBytes(root.PathOf("upload/up.bin")), "");
    }
    EXPECT_EQ(client.Command("NOOP").Code, 200) << "the control connection goes on";
    EXPECT_EQ(relay.DataConnections(), 2) << relay.Log();
    EXPECT_THAT(relay.Events(), Contains(c.event)) << relay.Log();
    EXPECT_TRUE(relay.Errors().empty()) << testing::PrintToString(relay.Errors());
  }
}

TEST(FaultRelay, StallHoldsTheControlConnectionAndItsDataConnections) {
  TempFolder root;
  const std::string big = RandomBytes(1024 * 1024);
  testsupport::WriteFileBytes(root.PathOf("big.bin"), big);
  const auto server = Pyftpdlib.start(root.Path());
  FaultRelay relay(server->Port());
  relay.Add(FaultRule::ClientLine("RETR /big.bin", Fault::Stall).For(1000ms));

  RawControl client(relay.Port());
  for (const char* line : {"USER anonymous", "PASS guest@example.com", "TYPE I"}) {
    client.Send(std::string(line) + "\r\n");
    client.Line();
  }
  client.Send("PASV\r\n");
  DataAddress address;
  ASSERT_TRUE(testsupport::ParsePasvReply(client.Line(), address));
  const UniqueFd data = ConnectTo(address.Host, address.Port);
  const auto sent = Clock::now();
  client.Send("RETR /big.bin\r\n");
  ASSERT_TRUE(relay.WaitForFaults(1, Timeout));
  // Well within the stall: neither the server's reply nor any of its data comes through meanwhile.
  const StreamEnd early = ReadUntilEnd(data.Get(), 300ms);
  EXPECT_EQ(early.how, "open");
  EXPECT_EQ(early.bytes.size(), 0u);
  EXPECT_EQ(ReadUntilEnd(client.Fd(), 1ms).bytes, "");

  const StreamEnd end = ReadUntilEnd(data.Get());
  EXPECT_EQ(end.how, "end");
  EXPECT_TRUE(end.bytes == big) << "the download differs";
  EXPECT_GE(Clock::now() - sent, 1000ms);
  // 125 when pyftpdlib took the data connection before RETR, else 150.
  const std::string preliminary = client.Line();
  EXPECT_TRUE(preliminary.starts_with("125 ") || preliminary.starts_with("150 ")) << preliminary;
  EXPECT_THAT(client.Line(), testing::StartsWith("226 "));
  EXPECT_THAT(relay.Events(), Contains("control 1: fault: stalled for 1000 ms"));
}

TEST(FaultRelay, DestructorReturnsWhileAStallHoldsEverythingForEver) {
  ScriptedFtpServer server;
  ScriptCountingServer(server);
  auto relay = std::make_unique<FaultRelay>(server.Port());
  relay->Add(FaultRule::ClientLine("NOOP", Fault::Stall));
  RawControl client(relay->Port());
  client.Send("NOOP\r\n");
  ASSERT_TRUE(relay->WaitForFaults(1, Timeout));
  ASSERT_TRUE(server.WaitForCommands(1, Timeout));
  EXPECT_EQ(ReadUntilEnd(client.Fd(), 200ms).how, "open");
  {
    testsupport::ProgramWatchdog watchdog(Timeout, "the relay's destructor");
    relay.reset();
  }
  const StreamEnd end = client.End();
  EXPECT_EQ(end.bytes, "");
  EXPECT_EQ(end.how, "end");
}

TEST(FaultRelay, UrgentByteOfAnAbortGoesOnAsUrgentDataAndRulesSeeTheBareLine) {
  ScriptedFtpServer server;
  FaultRelay relay(server.Port());
  relay.Add(FaultRule::ClientLine("ABOR", Fault::Close));
  RawControl client(relay.Port());
  // As a client aborts (RFC 959 section 4.1.3): IAC IP, then IAC DM with DM as urgent data, then ABOR.
  client.Send("\xFF\xF4");
  ASSERT_EQ(::send(client.Fd(), "\xFF\xF2", 2, MSG_OOB | MSG_NOSIGNAL), 2);
  client.Send("ABOR\r\n");
  EXPECT_EQ(client.End().how, "end");
  ASSERT_TRUE(server.WaitForCommands(1, Timeout));
  EXPECT_EQ(server.Commands(), std::vector<std::string>{"ABOR"});
  EXPECT_EQ(server.UrgentBytes(), "\xF2");
  EXPECT_EQ(server.ControlBytes(), "\xFF\xF4\xFF" "ABOR\r\n");
  EXPECT_EQ(relay.Faults(), 1);
}

} // namespace
} // namespace ferrowyn
