// Peers that go silent, against the scripted server: no wait of the engine lasts for ever. A reply that
// does not come closes the control connection (and the reconnect rule follows), also while a data connection
// is open.
#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <utility>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/ManualTicks.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::ScriptedFtpServer;
using testing::PumpUntil;
using namespace std::chrono_literals;

// Longer than any test waits: a reply scripted with it never comes.
constexpr auto Never = 60s;

class FtpTimeout : public testing::ScriptedEngine {
protected:
  // The watchdog cuts a hang inside a nested wait of the engine short.
  FtpTimeout() : ScriptedEngine(5000) {
    ftp.TimeOut = 1;
    ftp.OnDirectoryChanged = [this](TComponent*) { log.events.push_back("changed"); };
    ftp.OnListingDone = [this](TComponent*) { log.events.push_back("listed"); };
  }

  // Moves the test's clock on 200 ms a step, after Feed(step) has sent what the server says meanwhile, until
  // Seen reports the time-out or 50 steps have passed; the steps taken, or -1 when Feed failed.
  int StepsUntilTimedOut(testsupport::ManualTicks& ticks, const testing::OwnerLog& seen,
                         const std::function<bool(int step)>& feed) {
    int steps = 0;
    while (!seen.Has("error 7 Connection timed out") && steps < 50) {
      if (!feed(steps)) return -1;
      ticks.now += 200;
      ProcessMessages();
      ++steps;
    }
    return steps;
  }
};

TEST_F(FtpTimeout, AServerThatNeverGreetsFailsTheLogIn) {
  server.Greeting("220 Too late").Delay(Never);
  ftp.Login();
  ASSERT_TRUE(watchdog.PumpUntil([&] { return log.Has("info 1 Disconnected"); }));
  EXPECT_TRUE(log.Has("error 7 Connection timed out"));
  EXPECT_FALSE(ftp.Connected);
}

// A reply whose inner lines keep coming and whose last line never does times out TimeOut after its command
// (or the greeting's connection), however often a line arrives; the clock is the test's.
TEST_F(FtpTimeout, AMultiLineReplyThatNeverEndsTimesOutLikeOneThatNeverComes) {
  for (const bool greeting : {true, false}) {
    SCOPED_TRACE(greeting ? "greeting" : "reply to PASS");
    testsupport::ManualTicks ticks;
    testing::ScriptedFtpServer peer;
    peer.ScriptUnixLogIn("/home/ftp");
    if (greeting)
      peer.Greeting("");  // the test sends it, bit by bit
    else
      peer.On("PASS", "");
    TMFtp engine;
    testing::OwnerLog seen(engine);
    engine.TimeOut = 2;
    size_t reads = 0;
    engine.AddInfoListener([&](TComponent*, FtpInfo code, const std::string& text) {
      if (code == infoTextReceived && !text.empty()) ++reads;
    });
    engine.SetServer("127.0.0.1");
    engine.Port = peer.Port();
    engine.Login();
    ASSERT_TRUE(peer.WaitForConnections(1, std::chrono::seconds(2)));
    ASSERT_TRUE(watchdog.PumpUntil([&] { return engine.Connected && peer.Commands().size() == (greeting ? 0u : 2u); }));
    ASSERT_TRUE(peer.Send(greeting ? "220-Welcome\r\n" : "230-Welcome\r\n"));
    const int steps = StepsUntilTimedOut(ticks, seen, [&](int) {
      const size_t before = reads;
      return peer.Send(" and a line more\r\n") && watchdog.PumpUntil([&] { return reads > before; });
    });
    // TimeOut, and at most the second until the time-out's next check.
    ASSERT_GE(steps, 0) << "a line was not sent or not read";
    EXPECT_LE(steps, 15);
    EXPECT_TRUE(seen.Has("error 7 Connection timed out"));
    EXPECT_FALSE(engine.LoggedIn);
  }
}

// What broke the connection during a log-in stays readable after the reconnect was cancelled, beside the
// cancel's own error: a greeting that never came (on the engine's clock), or a reset before it.
TEST_F(FtpTimeout, TheCauseOfABreakIsKeptWhenTheReconnectIsCancelled) {
  const struct {
    const char* label;
    bool reset;  // else the greeting never comes
    FtpError code;
    const char* text;
  } cases[] = {
      {"greeting never comes", false, errTimeout, "Connection timed out"},
      {"reset before the greeting", true, errConnectionReset, "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ManualTicks ticks;
    uint16_t port = 0;
    const auto listener = testsupport::ListenOnLoopback(port, "the silent host");
    TMFtp engine;
    testing::OwnerLog seen(engine);
    int dialogs = 0;
    engine.DisconnectDialog = [&](TMFtp&) {
      ++dialogs;
      return TDisconnectChoice{};  // Cancel
    };
    engine.SetServer("127.0.0.1");
    engine.Port = port;
    engine.Login();
    ASSERT_TRUE(watchdog.PumpUntil([&] { return engine.Connected; }));
    if (c.reset) testsupport::ResetWaitingConnection(listener.Get());
    ASSERT_TRUE(watchdog.PumpUntil([&] {
      if (!c.reset) ticks.Seconds(1);
      return seen.Has("info 1 Disconnected");
    }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(seen.Has("error 26 The connection was closed and reconnecting was cancelled"));
    EXPECT_EQ(engine.BreakCode(), c.code);
    EXPECT_EQ(engine.BreakText(), c.text);
  }
}

TEST_F(FtpTimeout, ASynchronousCallWhoseReplyNeverComesReturnsWithTheTimeout) {
  LogInAndForget();
  server.On("CWD", "250 Too late").Delay(Never);
  ftp.SetAsynchronous(false);
  ftp.ChangeDirectory("/pub");
  EXPECT_FALSE(watchdog.Fired()) << "ChangeDirectory waited for ever";
  EXPECT_TRUE(log.Has("error 7 Connection timed out"));
  EXPECT_EQ(ftp.ErrorCode, errTimeout);
  EXPECT_TRUE(log.Has("changed"));  // the operation completed
  ASSERT_TRUE(watchdog.PumpUntil([&] { return log.Has("info 1 Disconnected"); }));  // no retry chosen
}

TEST_F(FtpTimeout, AKeepAliveWithoutAnswerFailsTheConnectionSoThatTheReconnectActs) {
  LogInAndForget();
  server.On("NOOP", "200 Too late").Delay(Never);
  int dialogs = 0;
  ftp.DisconnectDialog = [&](TMFtp&) {
    ++dialogs;
    return TDisconnectChoice{};  // Cancel
  };
  ftp.SetNoopInterval(1);
  ASSERT_TRUE(watchdog.PumpUntil([&] { return log.Has("info 1 Disconnected"); }));
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(ftp.Busy);
}

TEST_F(FtpTimeout, AfterA221TheEngineClosesAConnectionTheServerKeepsOpen) {
  LogInAndForget();
  server.On("QUIT", "221 Goodbye");  // and the server keeps the connection
  ftp.Quit();
  ASSERT_TRUE(watchdog.PumpUntil([&] { return log.Has("kind 9"); }));
  EXPECT_TRUE(log.Has("info 1 Disconnected"));
  EXPECT_FALSE(ftp.Connected);
  EXPECT_EQ(server.Connections(), 1);  // no reconnect
}

// A command's final reply that does not come within TimeOut may still come, and the engine could no longer tell
// which command it answers. For every wait of the kind the engine closes the connection instead: the operation
// fails, the reconnect follows (Retry), and on the new connection every command gets its own reply again.
struct LateReply {
  const char* label;
  bool passive;
  const char* command;  // the command whose reply comes late
  std::function<void(ScriptedFtpServer&)> script;
  std::function<void(TMFtp&, const testsupport::TempFolder&)> start;
};

// Later than the engine's TimeOut of 1 s, and sooner than a test's bound.
constexpr auto Late = 3s;

const LateReply LateReplies[] = {
    {"go_ahead_passive", true, "STOR up.bin",
     [](ScriptedFtpServer& s) { s.Collect("STOR up.bin").PreliminaryAfter(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder& d) { f.StoreFile(d.PathOf("up.bin"), "up.bin"); }},
    {"go_ahead_active", false, "STOR up.bin",
     [](ScriptedFtpServer& s) { s.Collect("STOR up.bin").PreliminaryAfter(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder& d) { f.StoreFile(d.PathOf("up.bin"), "up.bin"); }},
    {"upload_final_reply", true, "STOR up.bin",
     [](ScriptedFtpServer& s) { s.Collect("STOR up.bin").FinalAfterClose(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder& d) { f.StoreFile(d.PathOf("up.bin"), "up.bin"); }},
    {"download_preliminary", true, "RETR b.bin",
     [](ScriptedFtpServer& s) { s.Serve("RETR b.bin", "late").PreliminaryAfter(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder& d) { f.RetrieveFile("b.bin", d.PathOf("b.bin")); }},
    {"download_final_reply", false, "RETR b.bin",
     [](ScriptedFtpServer& s) { s.Serve("RETR b.bin", "late").FinalAfterClose(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder& d) { f.RetrieveFile("b.bin", d.PathOf("b.bin")); }},
    {"listing_preliminary", true, "LIST",
     [](ScriptedFtpServer& s) { s.Listing("").PreliminaryAfter(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder&) { f.List(); }},
    {"listing_final_reply", true, "LIST",
     [](ScriptedFtpServer& s) { s.Listing("").FinalAfterClose(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder&) { f.List(); }},
    // The 150 comes, and the data connection never does.
    {"listing_without_data_connection", false, "LIST",
     [](ScriptedFtpServer& s) { s.On("LIST", "150 Opening data connection").Times(1); },
     [](TMFtp& f, const testsupport::TempFolder&) { f.List(); }},
    {"raw_command", true, "SITE HELP",
     [](ScriptedFtpServer& s) { s.On("SITE HELP", "214 Help").Delay(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder&) { f.Quote("SITE HELP"); }},
    {"folder_change", true, "CWD /pub",
     [](ScriptedFtpServer& s) { s.On("CWD /pub", "250 Directory changed").Delay(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder&) { f.ChangeDirectory("/pub"); }},
    {"keep_alive", true, "NOOP",
     [](ScriptedFtpServer& s) { s.On("NOOP", "200 NOOP ok").Delay(Late).Times(1); },
     [](TMFtp& f, const testsupport::TempFolder&) { f.SetNoopInterval(1); }},
};

// Named by its label: gtest would otherwise print the bytes of the row, padding included.
void PrintTo(const LateReply& c, std::ostream* out) { *out << c.label; }

class FtpLateReply : public FtpTimeout, public ::testing::WithParamInterface<LateReply> {};

TEST_P(FtpLateReply, EndsTheConnectionAndEveryLaterCommandGetsItsOwnReply) {
  const LateReply& c = GetParam();
  testsupport::TempFolder folder;
  testsupport::WriteFileBytes(folder.PathOf("up.bin"), testing::Binary(100'000));
  server.Serve("RETR a.bin", "abc");
  ftp.Passive = c.passive;
  ftp.RetryInterval = 0;
  int dialogs = 0;
  ftp.DisconnectDialog = [&](TMFtp&) {
    ++dialogs;
    return TDisconnectChoice{.Retry = true, .Count = 1};
  };
  LogInAndForget();
  c.script(server);
  c.start(ftp, folder);
  ASSERT_TRUE(watchdog.PumpUntil(
      [&] { return server.Connections() == 2 && ftp.LoggedIn && !ftp.Reconnecting() && !ftp.Busy; }, 8000));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(ftp.BreakCode(), errTimeout);
  // The owner's operation failed with the time-out; the keep-alive is no operation of the owner's.
  EXPECT_TRUE(std::string_view(c.command) == "NOOP" || log.Has("error 7 Connection timed out"));
  // Nothing went after the command on the first connection: the server's next line is the new log-in's.
  const Lines sent = server.Commands();
  const auto late = std::find(sent.begin(), sent.end(), c.command);
  ASSERT_NE(late, sent.end());
  ASSERT_NE(late + 1, sent.end());
  EXPECT_EQ(*(late + 1), "USER anonymous");
  ftp.SetNoopInterval(120);
  ftp.SetAsynchronous(false);
  ftp.Quote("SYST");
  EXPECT_EQ(ftp.TransactionReply, "215 UNIX Type: L8");
  ftp.RetrieveFile("a.bin", folder.PathOf("a.bin"));
  EXPECT_TRUE(ftp.OperationOk);
  EXPECT_EQ(testsupport::ReadFileBytes(folder.PathOf("a.bin")), "abc");
  ftp.Quote("PWD");
  EXPECT_EQ(ftp.TransactionReply, "257 \"/home/ftp\" is the current directory");
  EXPECT_TRUE(ftp.Connected);
  EXPECT_EQ(server.Connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(EveryWait, FtpLateReply, ::testing::ValuesIn(LateReplies),
                         [](const auto& info) { return std::string(info.param.label); });

// A passive data connect that never completes waits TimeOut, as every other wait does, also when TimeOut is
// longer than the data socket's own default.
TEST_F(FtpTimeout, APassiveDataConnectWaitsTimeOut) {
  LogInAndForget();
  const testsupport::UnansweredPort unanswered;
  server.PassiveTo(unanswered.Port());
  server.On("LIST", "");
  testsupport::ManualTicks ticks;
  ftp.TimeOut = 30;
  ftp.Passive = true;
  ftp.List();
  ASSERT_TRUE(watchdog.PumpUntil([&] { return !SentAfterLogIn().empty() && SentAfterLogIn().back() == "LIST"; }));
  ticks.Seconds(25);
  EXPECT_FALSE(log.Has("error 7 Connection timed out"));
  ticks.Seconds(7);
  EXPECT_TRUE(log.Has("error 7 Connection timed out"));
}

// A server that answers a transfer command with "150" and then repeats a preliminary line every 2 s, never
// opening the data connection, times out TimeOut after its first 150, as it would had it said it once
// (passive: the data connection reached the server's listener and carries nothing; active: none comes).
TEST_F(FtpTimeout, APreliminaryReplyThatKeepsComingIsNoSignOfLife) {
  testsupport::TempFolder folder;
  testsupport::WriteFileBytes(folder.PathOf("up.bin"), "data");
  const std::pair<const char*, std::function<void(TMFtp&)>> commands[] = {
      {"LIST", [](TMFtp& engine) { engine.List(); }},
      {"RETR", [&](TMFtp& engine) { engine.RetrieveFile("a.bin", folder.PathOf("a.bin")); }},
      {"STOR", [&](TMFtp& engine) { engine.StoreFile(folder.PathOf("up.bin"), "up.bin"); }},
  };
  for (const auto& [command, start] : commands) {
    for (const bool passive : {true, false}) {
      SCOPED_TRACE(std::string(command) + (passive ? " passive" : " active"));
      testsupport::ManualTicks ticks;
      testing::ScriptedFtpServer peer;
      peer.ScriptUnixLogIn("/home/ftp");
      peer.On(command, "150 Opening data connection");  // and the data connection never comes
      TMFtp engine;
      testing::OwnerLog seen(engine);
      engine.TimeOut = 2;
      engine.Passive = passive;
      size_t preliminaries = 0;  // read by the engine
      engine.AddInfoListener([&](TComponent*, FtpInfo code, const std::string& text) {
        if (code == infoTextReceived && text.starts_with("150 ")) ++preliminaries;
      });
      ASSERT_TRUE(testing::LogInTo(engine, peer));
      start(engine);
      ASSERT_TRUE(watchdog.PumpUntil([&] { return preliminaries == 1; }));
      // Every 2 s.
      const int steps = StepsUntilTimedOut(ticks, seen, [&](int step) {
        if (step % 10 != 9) return true;
        const size_t read = preliminaries;
        return peer.Send("150 Still working\r\n") && watchdog.PumpUntil([&] { return preliminaries > read; });
      });
      // TimeOut, and at most the second until the time-out's next check.
      ASSERT_GE(steps, 0) << "a preliminary reply was not sent or not read";
      EXPECT_LE(steps, 15);
      EXPECT_TRUE(seen.Has("error 7 Connection timed out"));
    }
  }
}

// An upload whose data connection is up waits for the server's go-ahead no longer than for any reply: a
// preliminary reply that never comes times the transfer out, and nothing of the file went.
TEST_F(FtpTimeout, AGoAheadThatNeverComesTimesTheUploadOut) {
  testsupport::TempFolder folder;
  testsupport::WriteFileBytes(folder.PathOf("up.bin"), "data");
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    testsupport::ManualTicks ticks;
    testing::ScriptedFtpServer peer;
    peer.ScriptUnixLogIn("/home/ftp");
    peer.Collect("STOR up.bin").PreliminaryAfter(Never);
    TMFtp engine;
    testing::OwnerLog seen(engine);
    engine.TimeOut = 2;
    engine.Passive = passive;
    ASSERT_TRUE(testing::LogInTo(engine, peer));
    engine.StoreFile(folder.PathOf("up.bin"), "up.bin");
    ASSERT_TRUE(watchdog.PumpUntil([&] { return peer.DataConnections() == 1; }));
    const int steps = StepsUntilTimedOut(ticks, seen, [](int) { return true; });
    EXPECT_LE(steps, 15);
    EXPECT_TRUE(seen.Has("error 7 Connection timed out"));
    EXPECT_FALSE(engine.OperationOk);
    EXPECT_EQ(peer.DataBytesReceived(), "");
  }
}
} // namespace
} // namespace ferrowyn
