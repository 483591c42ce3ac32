// Folder changes and aborts outside transfers, against the scripted server.
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/HeldResolver.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::PumpFor;
using testing::PumpUntil;

// Each test starts logged in and synchronous, with both change signals recorded in the log.
class FtpFolders : public testing::ScriptedEngine {
protected:
  FtpFolders() {
    // The notify listener logs "kind 1" and OnDirectoryChanged logs "changed", so the order of the
    // two is checked at 654.
    ftp.AddNotifyListener(notifyDirectoryChanged, [this](TComponent*) { log.events.push_back("kind 1"); });
    ftp.OnDirectoryChanged = [this](TComponent*) { log.events.push_back("changed"); };
    LogInAndForget();
    ftp.SetAsynchronous(false);
  }
};

TEST_F(FtpFolders, PathsAreSentWithoutOneTrailingSlash) {
  // Worked cases: "", "  " and "/" each become "CWD /"; "/pub/" loses its slash, but "/pub//"
  // loses only one, giving "/pub/"; ".." and trailing blanks are sent unchanged. Each CWD is
  // followed by a PWD.
  for (const char* path : {"", "  ", "/", "/pub/", "/pub//", "..", "dir with blanks "}) ftp.ChangeDirectory(path);
  EXPECT_EQ(SentAfterLogIn(), (Lines{"CWD /", "PWD", "CWD /", "PWD", "CWD /", "PWD", "CWD /pub", "PWD", "CWD /pub/", "PWD",
                                     "CWD ..", "PWD", "CWD dir with blanks ", "PWD"}));
}

TEST_F(FtpFolders, TheFolderComesFromTheReplyOrFromPwd) {
  struct Case { const char* cwd; const char* pwd; const char* folder; bool pwdSent; };
  // A quoted path in the 250 reply is used as is, with backslashes turned into slashes and "" read
  // as one quote; otherwise PWD is sent, and a PWD reply without quotes gives an empty folder.
  const Case cases[] = {
      {"250 \"/pub\" is current", "", "/pub", false},
      {"250 Directory changed", "257 \"/pub/x\"", "/pub/x", true},
      {"250 \"C:\\ftp\\x\" ok", "", "C:/ftp/x", false},
      {"250 \"/a\"\"b\" created", "", "/a\"b", false},
      {"250 ok", "257 no quotes here", "", true},
  };
  for (const auto& c : cases) {
    server.On("CWD", c.cwd).Times(1);
    if (*c.pwd) server.On("PWD", c.pwd).Times(1);
    // The count of commands after CWD shows whether PWD was sent.
    const size_t before = server.Commands().size();
    ftp.ChangeDirectory("x");
    EXPECT_EQ(ftp.CurrentDirectory, c.folder) << c.cwd;
    EXPECT_EQ(server.Commands().size() - before, c.pwdSent ? 2u : 1u) << c.cwd;
  }
}

TEST_F(FtpFolders, AFailureIsToldUntilTheNextOperationBegins) {
  FtpError seenAtEvent = errNone;
  std::string textAtEvent;
  ftp.OnDirectoryChanged = [&](TComponent*) {
    seenAtEvent = ftp.ErrorCode;
    textAtEvent = ftp.LastErrorText;
  };
  server.On("CWD", "550 No such folder").Times(1);
  ftp.ChangeDirectory("missing");
  EXPECT_EQ(seenAtEvent, errAccessDenied);
  EXPECT_EQ(textAtEvent, "Access denied or file not found: 550 No such folder");
  EXPECT_EQ(ftp.ErrorCode, errAccessDenied);
  EXPECT_EQ(ftp.LastErrorText, "Access denied or file not found: 550 No such folder");
  // Pumping more does not clear the error; only the next operation does.
  PumpFor(50);  // later reads of the control connection change nothing
  EXPECT_EQ(ftp.ErrorCode, errAccessDenied);

  server.On("CWD", "250 \"/pub\" is current").Times(1);
  ftp.ChangeDirectory("pub");
  // The new operation has already cleared the error before its event fires.
  EXPECT_EQ(seenAtEvent, errNone);
  EXPECT_EQ(textAtEvent, "");
  EXPECT_EQ(ftp.ErrorCode, errNone);
}

TEST_F(FtpFolders, NetTermDrivePathsAreConvertedFromPwdOnly) {
  ftp.ServerType = TMFtpServerType::ftpstNetTerm;
  server.On("CWD", "250 ok").Times(1);
  server.On("PWD", "257 \"C:\\ftp\"").Times(1);
  ftp.ChangeDirectory("ftp");
  // Under NetTerm a drive path from PWD loses its drive, "C:\ftp" becoming "/ftp", while the same
  // path quoted in the CWD reply below is kept as "C:/ftp".
  EXPECT_EQ(ftp.CurrentDirectory, "/ftp");
  server.On("CWD", "250 \"C:\\ftp\" is current").Times(1);
  ftp.ChangeDirectory("ftp");
  EXPECT_EQ(ftp.CurrentDirectory, "C:/ftp");
}

TEST_F(FtpFolders, ARefusedCwdKeepsTheFolderAndStillCompletes) {
  server.On("CWD", "550 No such folder").Times(1);
  ftp.ChangeDirectory("missing");
  EXPECT_EQ(ftp.CurrentDirectory, "/home/ftp");
  // A refusal still runs the whole completion sequence: ready, then both change signals.
  EXPECT_EQ(log.events, (Lines{"info 4 CWD missing\r\n", "error 29 Access denied or file not found: 550 No such folder", "ready", "kind 9",
                               "changed", "kind 1"}));
}

TEST_F(FtpFolders, ARefusedPwdKeepsTheFolder) {
  server.On("CWD", "250 ok").Times(1);
  server.On("PWD", "500 no").Times(1);
  ftp.ChangeDirectory("x");
  EXPECT_EQ(ftp.CurrentDirectory, "/home/ftp");
  EXPECT_TRUE(log.Has("error 12 The server refused the command: 500 no"));
  EXPECT_TRUE(log.Has("changed"));
}

TEST_F(FtpFolders, NamesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  // The CR LF would append a second command; it is refused, nothing reaches the server, and the
  // connection stays open.
  ftp.ChangeDirectory("evil\r\nDELE x");
  EXPECT_TRUE(SentAfterLogIn().empty());
  EXPECT_TRUE(log.Has("error 12 Invalid character in command"));
  EXPECT_TRUE(log.Has("changed"));
  EXPECT_TRUE(ftp.Connected);
}

TEST_F(FtpFolders, AbortWhileLoggedInAndIdleDoesNothing) {
  ftp.Abort();
  PumpFor(30);
  EXPECT_TRUE(log.events.empty());
  EXPECT_TRUE(ftp.Connected);
}

TEST(FtpAbortBeforeLogIn, CancelsTheAttemptAndAnnouncesItWithoutReconnecting) {
  // Holds the name lookup, so Abort lands while Login is still resolving.
  testsupport::HeldResolver resolver;
  TMFtp ftp;
  testing::OwnerLog log(ftp);
  ftp.OnAborted = [&](TComponent*) { log.events.push_back("aborted"); };
  ftp.SetServer("ftp.example");
  ftp.Login();
  ftp.Abort();
  resolver.Release();
  PumpFor(100);
  // After the lookup is released, nothing follows the abort: no reconnect and no connect to the
  // resolved address.
  EXPECT_EQ(log.events, (Lines{"info 2 ftp.example", "info 1 Disconnected", "aborted", "quit", "kind 8", "ready", "kind 9"}));
  EXPECT_FALSE(ftp.Connected);
  EXPECT_FALSE(log.Has("info 17 127.0.0.1"));
}

} // namespace
} // namespace ferrowyn
