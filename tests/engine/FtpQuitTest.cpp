// Quit and the keep-alive against the scripted server.
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::PumpFor;
using testing::PumpUntil;

// Fixture on the scripted server that logs busy and listing-done events, uses passive data
// connections and starts each test already logged in.
class FtpQuit : public testing::ScriptedEngine {
protected:
  FtpQuit() {
    ftp.OnFtpBusy = [this](TComponent*) { log.events.push_back("busy"); };
    ftp.OnListingDone = [this](TComponent*) { log.events.push_back("listed"); };
    ftp.Passive = true;
    LogInAndForget();
  }
  // Counts exact matches of Command among the commands sent after the log-in; the cast turns
  // std::count's signed result into the size_t the tests compare with.
  size_t Sent(const std::string& command) const {
    const Lines sent = SentAfterLogIn();
    return static_cast<size_t>(std::count(sent.begin(), sent.end(), command));
  }
};

TEST_F(FtpQuit, QuitSendsQuitAndTheServersCloseIsAnnounced) {
  server.On("QUIT", "221 Goodbye").ThenClose();
  ftp.Quit();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  // The test waits for "kind 9" because it is the last event; the disconnect notice and the quit
  // come before it.
  EXPECT_EQ(log.events, (Lines{"busy", "info 4 QUIT\r\n", "info 1 Disconnected", "quit", "kind 8", "ready", "kind 9"}));
  EXPECT_FALSE(ftp.Connected);
  EXPECT_FALSE(ftp.LoggedIn);
  EXPECT_EQ(server.Connections(), 1);  // no reconnect
}

TEST_F(FtpQuit, AnOwnerThatLogsInAgainFromTheDisconnectNoticeGetsLoggedIn) {
  server.On("QUIT", "221 Goodbye").ThenClose();
  bool again = false;
  // The again flag makes this listener log in only once, so the disconnect of the new connection
  // cannot start a third.
  ftp.AddInfoListener([&](TComponent*, FtpInfo, const std::string& text) {
    if (text != "Disconnected" || again) return;
    again = true;
    ftp.Login();
  });
  ftp.Quit();
  ASSERT_TRUE(PumpUntil([&] { return again && ftp.LoggedIn; }));
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_TRUE(log.Has("logged in"));
}

// Even a refused QUIT ends the connection: the refusal is reported as error 0, and then the
// disconnect notice follows.
TEST_F(FtpQuit, ARefusedQuitEndsTheConnectionWithErrNone) {
  server.On("QUIT", "500 No");
  ftp.Quit();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  EXPECT_TRUE(log.Has("error 0 The server refused the command: 500 No"));
  EXPECT_TRUE(log.Has("info 1 Disconnected"));
  EXPECT_FALSE(ftp.Connected);
}

// An engine that never connected only reports "Not connected to server", yet Quitting is still
// set.
TEST_F(FtpQuit, QuitWhenNotConnectedIsRefusedButMarksTheQuit) {
  TMFtp idle;
  testing::OwnerLog seen(idle);
  idle.Quit();
  EXPECT_EQ(seen.events, Lines{"info 1 Not connected to server"});
  EXPECT_TRUE(idle.Quitting);
}

TEST_F(FtpQuit, KeepAliveSendsNoopWhileIdleAndStopsWhenRefused) {
  // Two refusals are scripted, but only one NOOP should go out; pumping 1500 ms with a 1-second
  // interval gives room for a second NOOP that must not come.
  server.On("NOOP", "502 Not implemented").Times(2);
  ftp.SetNoopInterval(1);
  ASSERT_TRUE(PumpUntil([&] { return Sent("NOOP") == 1; }));
  PumpFor(1500);
  EXPECT_EQ(Sent("NOOP"), 1u);  // a 50x reply stops it for this connection
  EXPECT_FALSE(ftp.NoopSupported);
  EXPECT_FALSE(ftp.Busy);
  EXPECT_FALSE(log.Has("busy"));  // not an operation of the owner's
  EXPECT_FALSE(log.Has("ready"));
}

TEST_F(FtpQuit, KeepAliveRepeatsEveryIntervalWhileIdle) {
  ftp.SetNoopInterval(1);
  ASSERT_TRUE(PumpUntil([&] { return Sent("NOOP") >= 2; }, 5000));
  EXPECT_TRUE(ftp.NoopSupported);
}

// With NoopStyle false the keep-alive lists instead of sending NOOP, with a mask that matches
// nothing (".txt" becomes "*.nomatch.*.txt"). The empty reply must leave the one file from the
// first List in place and raise no listed event.
TEST_F(FtpQuit, KeepAliveByListingKeepsTheTables) {
  server.Listing("-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n").Times(1);
  ftp.SetAsynchronous(false);
  ftp.List();
  ASSERT_EQ(ftp.Files.Count(), 1);
  log.events.clear();
  server.Listing("");
  ftp.NoopStyle = false;
  ftp.FileMask = ".txt";
  ftp.SetNoopInterval(1);
  ASSERT_TRUE(PumpUntil([&] { return log.Has("ready"); }, 5000));
  EXPECT_EQ(SentAfterLogIn().back(), "LIST *.nomatch.*.txt");
  EXPECT_TRUE(log.Has("busy"));
  EXPECT_FALSE(log.Has("listed"));
  EXPECT_FALSE(log.Has("info 13 "));
  EXPECT_EQ(ftp.Files.Count(), 1);
}

TEST_F(FtpQuit, AnOperationDuringAKeepAliveWaitsForItInsteadOfBeingRefused) {
  // The 300 ms delay keeps the engine busy with the NOOP when List is called. Raising the interval
  // to 120 stops a second keep-alive from starting meanwhile.
  server.On("NOOP", "200 NOOP ok").Delay(std::chrono::milliseconds(300)).Times(1);
  server.Listing("-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n");
  ftp.SetNoopInterval(1);
  ASSERT_TRUE(PumpUntil([&] { return Sent("NOOP") == 1; }));
  ASSERT_TRUE(ftp.Busy);
  ftp.SetNoopInterval(120);
  ftp.SetAsynchronous(true);
  ftp.List();
  EXPECT_FALSE(log.Has("info 5 Already busy"));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("listed"); }));
  EXPECT_EQ(ftp.Files.Count(), 1);
}

TEST_F(FtpQuit, AnOperationStartedWhileTheNoopIsSentWaitsForItsReply) {
  ftp.TimeOut = 2;  // a wait that cannot end would be refused after this
  server.Listing("-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n");
  bool started = false;
  // List starts inside the info event for the NOOP being sent, before its reply is read; it must
  // wait for that reply rather than be refused as busy.
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string& text) {
    if (code != infoCommandSent || text != "NOOP\r\n" || started) return;
    started = true;
    ftp.SetNoopInterval(120);
    ftp.List();
  });
  ftp.SetNoopInterval(1);
  ASSERT_TRUE(PumpUntil([&] { return log.Has("listed"); }, 4000));
  EXPECT_FALSE(log.Has("info 5 Already busy"));
  EXPECT_EQ(ftp.Files.Count(), 1);
}

} // namespace
} // namespace ferrowyn
