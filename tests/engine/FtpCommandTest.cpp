// Raw commands and the reply channel on a logged-in engine.
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::PumpFor;

class FtpCommands : public testing::ScriptedEngine {
protected:
  FtpCommands() {
    LogInAndForget();
    // Synchronous mode makes each Quote below wait for its operation to end, so TransactionReply
    // and LastValue can be read right after the call.
    ftp.SetAsynchronous(false);
  }
  // The message of the exception Quote raises, or "" when it raises none.
  std::string QuoteFailure(const std::string& command) {
    // Quote reports a refusal by throwing rather than by a return value, so the tests compare
    // exception messages, with an empty string meaning success.
    try {
      ftp.Quote(command);
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

TEST_F(FtpCommands, QuoteReturnsTheReplyOrRaisesForRefusals) {
  // Replies are matched by the command's verb, so "SITE CHMOD 644 x" and "DELE x" both reach these
  // answers.
  server.On("DELE", "550 No such file");
  server.On("SITE", "200 Done");
  EXPECT_EQ(QuoteFailure("SITE CHMOD 644 x"), "");
  EXPECT_EQ(ftp.TransactionReply, "200 Done");
  EXPECT_EQ(ftp.LastValue, 200);
  // A 550 makes Quote throw "Command failed: " plus the reply, yet the reply is still kept in
  // TransactionReply and logged as error 29.
  EXPECT_EQ(QuoteFailure("DELE x"), "Command failed: 550 No such file");
  EXPECT_EQ(ftp.TransactionReply, "550 No such file");
  EXPECT_TRUE(log.Has("error 29 Access denied or file not found: 550 No such file"));
  EXPECT_EQ(SentAfterLogIn(), (Lines{"SITE CHMOD 644 x", "DELE x"}));
}

TEST_F(FtpCommands, APreliminaryReplyEndsARawCommandAndTheLateFinalLineIsDropped) {
  // Both lines come in one answer; the 150 alone completes STAT, and the trailing 226 must not
  // raise a second "ready" or drop the connection.
  server.On("STAT", "150 Here it comes\r\n226 Done");
  EXPECT_EQ(QuoteFailure("STAT"), "");
  EXPECT_EQ(ftp.TransactionReply, "150 Here it comes");
  PumpFor(50);
  EXPECT_EQ(log.Count("ready"), 1u);  // one completion only
  EXPECT_TRUE(ftp.Connected);
}

TEST_F(FtpCommands, CommandsWithLineBreaksNeverReachTheWire) {
  // A CR LF, a bare LF and an embedded NUL (the length 6 keeps "\0x" in the string) are each
  // refused before anything is sent.
  for (const std::string& command : {std::string("DELE a\r\nDELE b"), std::string("DELE a\nRMD b"), std::string("NOOP\0x", 6)})
    EXPECT_EQ(QuoteFailure(command), "Command failed: Invalid character in command");
  PumpFor(30);
  EXPECT_TRUE(SentAfterLogIn().empty());
  EXPECT_TRUE(ftp.Connected);
}

TEST_F(FtpCommands, BusyEngineRefusesWithoutDisturbingTheRunningCommand) {
  // The 100 ms delay keeps STAT running, so the calls that follow meet a busy engine.
  server.On("STAT", "211 Status").Delay(std::chrono::milliseconds(100));
  ftp.SetAsynchronous(true);
  ftp.Quote("STAT");
  EXPECT_TRUE(ftp.Busy);
  EXPECT_EQ(QuoteFailure("NOOP"), "Command failed: Already busy");
  // Even an empty command is refused while busy, so the busy check comes before the idle engine's
  // empty-command case below.
  EXPECT_EQ(QuoteFailure(""), "Command failed: Already busy");  // empty while busy: refused, nothing completes
  ftp.SetAsynchronous(false);                                    // ignored while busy
  EXPECT_TRUE(ftp.Asynchronous());
  EXPECT_EQ(log.Count("ready"), 0u);
  ASSERT_TRUE(testing::PumpUntil([&] { return log.Has("ready"); }));
  EXPECT_TRUE(ftp.OperationOk);
  EXPECT_EQ(ftp.LastLineRecv, "211 Status");
  EXPECT_EQ(SentAfterLogIn(), (Lines{"STAT"}));
  // Each of the two refused calls logs its own notice, giving a count of 2.
  EXPECT_EQ(log.Count("info 5 Already busy"), 2u);
}

TEST_F(FtpCommands, EmptyCommandOnAnIdleEngineCompletesWithoutSending) {
  EXPECT_EQ(QuoteFailure(""), "");  // no operation begins, so nothing is waited for
  ASSERT_TRUE(testing::PumpUntil([&] { return log.Has("ready"); }));
  PumpFor(20);
  EXPECT_EQ(log.Count("ready"), 1u);
  EXPECT_TRUE(SentAfterLogIn().empty());
}

TEST_F(FtpCommands, NulBytesInARepliesDoNotCutTheRead) {
  // substr(0, 7) keeps "200 o", the NUL and "k" without the line end; the NUL is dropped rather
  // than ending the line, giving "200 ok", and the next reply is still read in step.
  server.On("NOOP", std::string("200 o\0k\r\n", 9).substr(0, 7));
  server.On("STAT", "211 after");
  EXPECT_EQ(QuoteFailure("NOOP"), "");
  EXPECT_EQ(ftp.TransactionReply, "200 ok");
  EXPECT_EQ(QuoteFailure("STAT"), "");
  EXPECT_EQ(ftp.TransactionReply, "211 after");
}

TEST_F(FtpCommands, AReplyLineThatNeverEndsFailsTheConnection) {
  // 70 KiB of 'x' with no line break exceeds the bound on a single reply line, so the engine logs
  // error 3 and disconnects.
  server.On("STAT", std::string(70 * 1024, 'x')).Raw();
  ftp.SetAsynchronous(true);
  ftp.Quote("STAT");
  ASSERT_TRUE(testing::PumpUntil([&] { return log.Has("error 3 Reply line too long"); }));
  EXPECT_TRUE(log.Has("info 1 Disconnected"));
  EXPECT_FALSE(ftp.Connected);
}

// A multi-line reply is bounded as a whole, as one line is: up to 10,000 lines and 1 MiB of text.
TEST_F(FtpCommands, AMultiLineReplyThatGrowsBeyondItsBoundFailsTheConnection) {
  struct Case {
    const char* label;
    size_t innerLines, lineBytes;  // between "211-Status" and "211 End"
    bool ok;
  };
  // Lines count both ends: 1 + 9,998 + 1 = 10,000 passes, 9,999 inner lines make 10,001. Bytes: 16
  // × 65,000 = 1,040,000 stays under 1,048,576, while 17 × 65,000 = 1,105,000 goes over.
  const Case cases[] = {
      {"10,000 lines", 9'998, 8, true},
      {"10,001 lines", 9'999, 8, false},
      {"just under 1 MiB", 16, 65'000, true},
      {"over 1 MiB", 17, 65'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A failing case leaves the engine disconnected, so the next case logs in again first.
    if (!ftp.Connected) LogInAndForget();
    ftp.SetAsynchronous(false);
    log.events.clear();
    std::string reply = "211-Status";
    // Each inner line holds lineBytes bytes besides its CR LF; the leading space keeps it from
    // reading as the final "211 " line.
    const std::string inner = "\r\n " + std::string(c.lineBytes - 1, 'x');
    for (size_t line = 0; line < c.innerLines; ++line) reply += inner;
    server.On("STAT", reply + "\r\n211 End");
    EXPECT_EQ(QuoteFailure("STAT"), "");
    if (c.ok) {
      EXPECT_EQ(ftp.TransactionReply, "211 End");
      EXPECT_TRUE(ftp.Connected);
    } else {
      ASSERT_TRUE(testing::PumpUntil([&] { return log.Has("info 1 Disconnected"); }));
      EXPECT_TRUE(log.Has("error 3 Reply too long"));
    }
  }
}

TEST_F(FtpCommands, AnOperationCutOffByTheServerStillCompletes) {
  // The server closes the connection instead of answering STAT, which the engine logs as error 6.
  server.On("STAT", "").Drop();
  EXPECT_EQ(QuoteFailure("STAT"), "");  // the wait ends with the operation's own end; the error is an event
  ASSERT_TRUE(testing::PumpUntil([&] { return log.Has("quit"); }));
  ASSERT_TRUE(testing::PumpUntil([&] { return log.events.size() >= 10; }));
  // The failed operation completes ("ready") before the disconnect is reported; the quit then
  // brings a second completion.
  EXPECT_EQ(log.events, (Lines{"info 4 STAT\r\n", "error 6 The connection to the server was closed before the operation ended", "ready", "kind 9",
                               "error 26 The connection was closed and reconnecting was cancelled", "info 1 Disconnected",
                               "quit", "kind 8", "ready", "kind 9"}));
  EXPECT_FALSE(ftp.Busy);
}

TEST_F(FtpCommands, ACommandOnALostSocketEndsAtOnceWithTheDisconnect) {
  ftp.Abandon();  // the socket is gone while the engine still counts itself connected
  // With no socket left, NOOP ends at once through the disconnect, and Quote returns without
  // throwing.
  EXPECT_EQ(QuoteFailure("NOOP"), "");
  EXPECT_TRUE(log.Has("info 1 Disconnected"));
  EXPECT_FALSE(ftp.Busy);
  EXPECT_FALSE(ftp.Connected);
}

TEST_F(FtpCommands, DestroyingAConnectedEngineRaisesNothing) {
  // A separate engine with its own log, so only events raised by its destruction are seen.
  auto engine = std::make_unique<TMFtp>();
  testing::OwnerLog seen(*engine);
  ASSERT_TRUE(testing::LogInTo(*engine, server));
  seen.events.clear();
  engine.reset();
  // Pumping for 50 ms catches any late event the destruction might have queued.
  PumpFor(50);
  EXPECT_TRUE(seen.events.empty());
}

} // namespace
} // namespace ferrowyn
