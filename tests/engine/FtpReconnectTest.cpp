// A broken control connection against the scripted server: the operation it cuts short ends first, then the
// engine reconnects (asking the disconnect dialog when its budget is used up) and goes back to its folder, or
// gives up and announces the disconnect with nothing left waiting.

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::PumpFor;
using testing::PumpUntil;

class FtpReconnect : public testing::ScriptedEngine {
protected:
  FtpReconnect() {
    ftp.OnFileStored = [this](TComponent*) { log.events.push_back("stored"); };
    ftp.OnDirectoryChanged = [this](TComponent*) { log.events.push_back("changed"); };
    ftp.OnListingDone = [this](TComponent*) { log.events.push_back("listed"); };
    ftp.DisconnectDialog = [this](TMFtp&) {
      log.events.push_back("dialog");
      TDisconnectChoice choice;
      if (answers_.empty()) return choice;  // Cancel
      choice = answers_.front();
      answers_.erase(answers_.begin());
      return choice;
    };
    ftp.Passive = true;
    ftp.SetRetries(3);
    ftp.RetryInterval = 0;
    LogInAndForget();
  }
  void AnswerRetry(int32_t count) { answers_.push_back({true, count}); }
  // Nothing may be left waiting for a reconnect once it gave up.
  void ExpectGaveUp() {
    EXPECT_FALSE(ftp.ReconnectUnderWay);
    EXPECT_FALSE(ftp.RestoreAfterReconnect);
    EXPECT_FALSE(ftp.Connected);
    EXPECT_FALSE(ftp.LoggedIn);
    EXPECT_FALSE(ftp.Busy);
  }
  // The commands of the newest control connection (those after its PASS).
  Lines SentAfterLastPass() const {
    const Lines all = server.Commands();
    const auto pass = std::find_if(all.rbegin(), all.rend(), [](const auto& line) { return line.rfind("PASS", 0) == 0; });
    return Lines(pass.base(), all.end());
  }

  std::vector<TDisconnectChoice> answers_;
  testsupport::TempFolder folder;
};

TEST_F(FtpReconnect, ABreakMidUploadEndsTheUploadThenTheEngineLogsInAgainAndGoesBackToItsFolder) {
  const std::string local = folder.PathOf("up.bin");
  testsupport::WriteFileBytes(local, std::string(4 << 20, 'x'));
  server.Collect("STOR up.bin").Stall();
  AnswerRetry(5);
  // The break comes while the synchronous StoreFile waits.
  TTimer breaker;
  breaker.SetInterval(5);
  breaker.OnTimer = [&] {
    const Lines sent = server.Commands();
    if (std::find(sent.begin(), sent.end(), "STOR up.bin") == sent.end()) return;
    breaker.SetEnabled(false);
    server.CloseConnection();
  };
  ftp.SetAsynchronous(false);
  ftp.StoreFile(local, "up.bin");  // returns: the upload ended with the break
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_TRUE(ftp.Reconnecting());  // from its caller's side, the reconnect is still to come
  // The upload's failure comes before its own end: the reset of the control connection, or of the data
  // connection when the server's side of it went first.
  const Lines fromFirstError = log.From("error");
  EXPECT_NE(std::find(fromFirstError.begin(), fromFirstError.end(), "stored"), fromFirstError.end());
  EXPECT_TRUE(log.Has("error 6 The connection to the server was closed before the operation ended"));

  ASSERT_TRUE(PumpUntil([&] { return log.Has("changed"); }));
  EXPECT_FALSE(ftp.Reconnecting());
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(log.Count("dialog"), 1u);  // the budget was used up by the first log-in
  EXPECT_TRUE(log.Has("info 1 Reconnecting (1/5)."));
  const Lines again = SentAfterLastPass();
  EXPECT_EQ(again, (Lines{"TYPE I", "REST 0", "REST 0", "PWD", "CWD /home/ftp", "PWD"}));
  EXPECT_TRUE(ftp.LoggedIn);
  // The owner hears nothing of the new log-in and folder change; the folder change ends the restore.
  const Lines afterNotice = log.From("info 1 Reconnecting");
  EXPECT_EQ(std::count_if(afterNotice.begin(), afterNotice.end(), [](const auto& e) { return e.rfind("info", 0) == 0; }), 1);
  EXPECT_FALSE(ftp.RestoreAfterReconnect);
  server.Listing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2026 a.txt\r\n");
  ftp.List();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("listed"); }));
  EXPECT_TRUE(ftp.OperationOk);
}

// A caller that waits for the reconnect (to send a file again) returns once the engine is back in its folder, or
// once the reconnect has given up.
TEST_F(FtpReconnect, AWaitForTheReconnectEndsBackInTheFolderOrDisconnected) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "Retry" : "Cancel");
    if (!ftp.LoggedIn) LogIn();
    server.On("CWD", "250 \"/pub/in\" is current");
    ftp.SetAsynchronous(false);
    ftp.ChangeDirectory("/pub/in");
    if (retry) {
      AnswerRetry(3);
      server.Greeting("421 Too many users").Times(1);  // the first attempt is turned away
    }
    log.events.clear();
    server.CloseConnection();
    ASSERT_TRUE(PumpUntil([&] { return ftp.Reconnecting() || log.Has("dialog"); }));
    ASSERT_TRUE(ftp.WaitWhileReconnecting());
    EXPECT_FALSE(ftp.Reconnecting());
    EXPECT_EQ(ftp.Connected, retry);
    if (retry) {
      EXPECT_TRUE(ftp.LoggedIn);
      EXPECT_EQ(ftp.CurrentDirectory, "/pub/in");
      EXPECT_EQ(server.Commands().back(), "CWD /pub/in");
    } else {
      EXPECT_EQ(ftp.LastErrorText, "The connection was closed and reconnecting was cancelled");
    }
    PumpFor(50);
  }
}

TEST_F(FtpReconnect, AReconnectOfSeveralAttemptsGoesBackToTheFolderBeforeTheBreak) {
  server.On("CWD", "250 \"/pub/in\" is current");
  ftp.SetAsynchronous(false);
  ftp.ChangeDirectory("/pub/in");
  ASSERT_EQ(ftp.CurrentDirectory, "/pub/in");
  server.Greeting("421 Too many users").Times(2);  // the first two attempts are turned away
  AnswerRetry(5);
  log.events.clear();
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("changed") && !ftp.Busy; }));
  EXPECT_EQ(server.Connections(), 4);
  const Lines sent = server.Commands();
  EXPECT_EQ(sent.back(), "CWD /pub/in");
  EXPECT_EQ(ftp.CurrentDirectory, "/pub/in");
}

TEST_F(FtpReconnect, AfterTheRestoreTheOwnerHearsOfEveryFailure) {
  AnswerRetry(5);
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("changed") && !ftp.Busy; }));
  const std::string local = folder.PathOf("up.bin");
  testsupport::WriteFileBytes(local, "abc");
  server.On("STOR", "553 Not allowed");
  log.events.clear();
  ftp.SetAsynchronous(false);
  ftp.StoreFile(local, "up.bin");
  EXPECT_TRUE(log.Has("error 29 Access denied or file not found: 553 Not allowed"));
  EXPECT_EQ(ftp.ErrorCode, errAccessDenied);
  EXPECT_FALSE(ftp.OperationOk);
}

TEST_F(FtpReconnect, ABreakMidListingKeepsTheTablesAndReconnects) {
  server.Listing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2026 a.txt\r\n");
  ftp.SetAsynchronous(false);
  ftp.List();
  ASSERT_EQ(ftp.Files.Count(), 1);
  server.Listing(std::string(1 << 20, 'y')).Stall();
  AnswerRetry(5);
  ftp.SetAsynchronous(true);
  ftp.List();
  ASSERT_TRUE(PumpUntil([&] { return server.DataConnections() == 2; }));
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("changed"); }));
  EXPECT_EQ(log.From("error 6").front(), "error 6 The connection to the server was closed before the operation ended");
  EXPECT_EQ(ftp.Files.Count(), 1);  // the cut listing replaced nothing
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_FALSE(ftp.Busy);
}

TEST_F(FtpReconnect, CancelReportsTheLogInErrorAndAnnouncesWithNoFlagLeftSet) {
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  EXPECT_EQ(log.events, (Lines{"dialog", "error 26 The connection was closed and reconnecting was cancelled", "info 1 Disconnected", "quit", "kind 8", "ready", "kind 9"}));
  ExpectGaveUp();
  EXPECT_EQ(server.Connections(), 1);
  log.events.clear();
  LogIn();  // and the engine can log in again
  EXPECT_TRUE(ftp.LoggedIn);
}

TEST_F(FtpReconnect, AFailedConnectInsideAReconnectIsAFailedAttempt) {
  ftp.Port = testsupport::FreeLoopbackPort();
  AnswerRetry(2);
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  // Count 2: two attempts, then the dialog again, then Cancel.
  EXPECT_EQ(log.Count("dialog"), 2u);
  EXPECT_TRUE(log.Has("info 1 Reconnecting (1/2)."));
  EXPECT_TRUE(log.Has("info 1 Reconnecting (2/2)."));
  EXPECT_TRUE(log.Has("info 1 Disconnected"));
  ExpectGaveUp();
}

// The dialog's count is the number of attempts, each a new connection, numbered 1 to the count; then the
// dialog asks again (answered Cancel here).
TEST_F(FtpReconnect, TheRetryCountIsTheNumberOfAttempts) {
  for (const int count : {1, 3, 5}) {
    SCOPED_TRACE("count " + std::to_string(count));
    if (!ftp.LoggedIn) {
      server.Greeting(testing::ScriptedFtpServer::DefaultGreeting);
      LogIn();
      ASSERT_TRUE(ftp.LoggedIn);
    }
    server.Greeting("421 Too many users");  // every new connection is turned away
    AnswerRetry(count);
    log.events.clear();
    const int before = server.Connections();
    server.CloseConnection();
    ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
    EXPECT_EQ(server.Connections() - before, count);
    EXPECT_EQ(log.Count("dialog"), 2u);
    Lines expected, notices;
    for (int attempt = 1; attempt <= count; ++attempt)
      expected.push_back("info 1 Reconnecting (" + std::to_string(attempt) + "/" + std::to_string(count) + ").");
    std::copy_if(log.events.begin(), log.events.end(), std::back_inserter(notices),
                 [](const auto& e) { return e.rfind("info 1 Reconnecting", 0) == 0; });
    EXPECT_EQ(notices, expected);
    ExpectGaveUp();
  }
}

// Retrying a password the server refused cannot succeed: a reconnect whose log-in is refused ends there.
TEST_F(FtpReconnect, ARefusedLogInEndsTheReconnect) {
  AnswerRetry(3);
  server.On("PASS", "530 Login incorrect");
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(log.Count("dialog"), 1u);
  EXPECT_TRUE(log.Has("info 1 Reconnecting (1/3)."));
  EXPECT_EQ(log.Count("error 26 Log-in failed: 530 Login incorrect"), 1u);
  EXPECT_TRUE(log.Has("info 1 Disconnected"));
  ExpectGaveUp();
}

TEST_F(FtpReconnect, AQuitDuringThePauseEndsTheReconnectAndAnnounces) {
  ftp.RetryInterval = 15;  // any value but 0 pauses for a second
  AnswerRetry(5);
  TTimer quitter;
  quitter.SetEnabled(false);
  quitter.SetInterval(20);
  quitter.OnTimer = [&] {
    quitter.SetEnabled(false);
    ftp.Quit();
  };
  ftp.OnFtpInfo = [&](TComponent*, FtpInfo, const std::string& text) {
    log.events.push_back(text);
    if (text.rfind("Reconnecting", 0) == 0) quitter.SetEnabled(true);
  };
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  EXPECT_TRUE(log.Has("Not connected to server"));  // the quit itself had nothing to send on
  EXPECT_TRUE(log.Has("Disconnected"));
  EXPECT_EQ(server.Connections(), 1);
  ExpectGaveUp();
}

TEST_F(FtpReconnect, AFailedDialIsShownAndEndsTheReconnect) {
  std::string shown;
  SetExceptionHandler([&](const std::string& message) { shown = message; });
  ftp.ConfirmDialUp = [](TMFtp*) { throw std::runtime_error("RAS Timed Out"); };
  AnswerRetry(5);
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  SetExceptionHandler(nullptr);
  EXPECT_EQ(shown, "RAS Timed Out");
  EXPECT_TRUE(log.Has("info 1 Disconnected"));
  EXPECT_EQ(server.Connections(), 1);
  ExpectGaveUp();
}

TEST_F(FtpReconnect, AnOperationBetweenTheBreakAndTheReconnectIsRefused) {
  server.On("STAT", "").Drop();
  ftp.OnFtpReady = [&](TComponent*) {
    log.events.push_back("ready");
    try {
      ftp.Quote("HELP");  // before the reconnect has a connection to send on
    } catch (const std::exception&) {
    }
  };
  ftp.SetAsynchronous(true);
  ftp.Quote("STAT");
  ASSERT_TRUE(PumpUntil([&] { return log.Has("info 1 Disconnected"); }));
  EXPECT_TRUE(log.Has("info 1 Not connected to server"));
  const Lines sent = server.Commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "HELP"), 0);
}

// A real server stopped and started again on its port: the reconnect takes two attempts (the first finds
// the server down), goes back to the folder it was in, and the next upload lands there.
// pyftpdlib is one process: stopping it ends its connections too (vsftpd's sessions outlive its listener).
// A server's clean close (FIN) right after a reply, read while the next command waits to go out, takes the
// break road as a reset does: the dialog, a new log-in and the way back into the folder; nothing announces the
// connection as lost meanwhile.
TEST_F(FtpReconnect, ACleanCloseRightAfterAReplyTakesTheBreakRoad) {
  const std::string local = folder.PathOf("up.bin");
  testsupport::WriteFileBytes(local, "after the break");
  server.On("PASV", [](testsupport::ScriptedFtpSession& session, const std::string&) {
    const uint16_t port = session.ListenForData();
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ")";
  }).ThenClose().Times(1);
  server.Collect("STOR up.bin");
  AnswerRetry(5);
  ftp.SetAsynchronous(false);
  ftp.StoreFile(local, "up.bin");
  EXPECT_FALSE(ftp.OperationOk);
  ASSERT_TRUE(ftp.WaitWhileReconnecting());
  EXPECT_EQ(log.Count("dialog"), 1u);
  EXPECT_FALSE(log.Has("info 1 Disconnected")) << ::testing::PrintToString(log.events);
  ASSERT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(server.Connections(), 2);
  ftp.StoreFile(local, "up.bin");
  EXPECT_TRUE(ftp.OperationOk);
  EXPECT_EQ(server.DataBytesReceived(), "after the break");
}

// A break during the first log-in (before the initial folder's reply, or before PWD's) goes back to where
// that log-in was going, not to a folder the owner was never shown ("CWD /").
TEST(FtpReconnectDuringTheFirstLogIn, GoesBackToWhereTheLogInWasGoing) {
  const struct {
    const char* initialDirectory;
    const char* cut;       // the command whose reply never comes on the first connection
    const char* restore;   // what the reconnect sends once logged in again
    const char* folder;
  } cases[] = {
      {"/incoming", "CWD /incoming", "CWD /incoming", "/incoming"},
      {"", "PWD", "PWD", "/home/ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut);
    testing::ScriptedFtpServer server;
    server.ScriptUnixLogIn("/home/ftp");
    server.On("CWD /incoming", "250 \"/incoming\" is the current directory");
    server.On(c.cut, "").Drop().Times(1);
    TMFtp ftp;
    testing::OwnerLog log(ftp);
    int dialogs = 0;
    ftp.DisconnectDialog = [&](TMFtp&) {
      ++dialogs;
      return TDisconnectChoice{true, 2};
    };
    ftp.RetryInterval = 0;
    ftp.InitialDirectory = c.initialDirectory;
    ASSERT_TRUE(testing::LogInTo(ftp, server));
    ASSERT_TRUE(PumpUntil([&] { return !ftp.Reconnecting() && !ftp.Busy; }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(ftp.CurrentDirectory, c.folder);
    // The new connection's log-in, then the way back.
    const Lines all = server.Commands();
    const auto pass = std::find_if(all.rbegin(), all.rend(), [](const auto& line) { return line.starts_with("PASS"); });
    const Lines after(pass.base(), all.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), c.restore) << ::testing::PrintToString(after);
    EXPECT_EQ(std::count(after.begin(), after.end(), "CWD /"), 0);
  }
}

TEST(FtpReconnectRealServer, PyftpdlibStoppedAndStartedAgain) {
  testsupport::TempFolder root;
  testsupport::PyftpdlibServer server(root.Path(), testsupport::PeerAccess::Writable);
  TMFtp ftp;
  testing::OwnerLog log(ftp);
  int dialogs = 0;
  ftp.DisconnectDialog = [&](TMFtp&) {
    if (++dialogs == 2) server.StartAgain();
    return TDisconnectChoice{true, 2};  // one attempt each
  };
  ftp.RetryInterval = 0;
  ftp.Passive = true;
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);
  ftp.ChangeDirectory(std::string(testsupport::FtpPeer::WritableFolder));
  ASSERT_EQ(ftp.CurrentDirectory, testsupport::FtpPeer::WritableFolder);
  server.Stop();
  ASSERT_TRUE(PumpUntil([&] { return dialogs >= 2 && ftp.LoggedIn && !ftp.Busy && !ftp.RestoreAfterReconnect; }, 15'000))
      << server.Log();
  EXPECT_EQ(ftp.CurrentDirectory, testsupport::FtpPeer::WritableFolder);
  testsupport::TempFolder local;
  testsupport::WriteFileBytes(local.PathOf("a.txt"), "after the break");
  ftp.StoreFile(local.PathOf("a.txt"), "a.txt");
  EXPECT_TRUE(ftp.OperationOk);
  EXPECT_EQ(testsupport::ReadFileBytes(root.Path() + std::string(testsupport::FtpPeer::WritableFolder) + "/a.txt"),
            "after the break");
}

} // namespace
} // namespace ferrowyn
