// Log-ins against real servers started on 127.0.0.1.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::OwnerLog;
using testsupport::PumpUntil;

// The restart probe goes in binary type, the type of resumed transfers: pyftpdlib refuses "REST 0" in the
// ASCII type a session starts in ("501 Resuming transfers not allowed in ASCII mode."), vsftpd takes it in both.
template <typename Server>
void LogInAnonymously() {
  testsupport::TempFolder root;
  Server server(root.Path());
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.SetServer("127.0.0.1");
  ftp.Port = server.Port();
  ftp.Login();
  // Waiting for "ready" as well as "logged in" ends the wait on a failed log-in too; the server's
  // log is printed if neither arrives.
  ASSERT_TRUE(PumpUntil([&] { return log.Has("logged in") || log.Has("ready"); })) << server.Log();
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(ftp.ServerType, TMFtpServerType::ftpstUNIX);
  EXPECT_TRUE(ftp.ResumeSupported) << server.Log();
  EXPECT_EQ(ftp.CurrentDirectory, "/");
  // From returns the events starting at the first "info 11", so this checks the order of the
  // log-in's closing events.
  EXPECT_EQ(log.From("info 11"), (testing::Lines{"info 11 Logged in", "ready", "kind 9", "logged in", "kind 11"}));
  // From SYST on (vsftpd asks no password).
  testing::Lines sent;
  // Only the "info 4" events are kept, the sent command lines; substr(7) drops the "info 4 "
  // prefix.
  for (const auto& event : log.From("info 4 SYST"))
    if (event.starts_with("info 4 ")) sent.push_back(event.substr(7));
  // The restart probe sends REST 0 twice; only the first reply decides ResumeSupported.
  EXPECT_EQ(sent, (testing::Lines{"SYST\r\n", "TYPE I\r\n", "REST 0\r\n", "REST 0\r\n", "PWD\r\n"}));
  EXPECT_TRUE(log.Has("info 6 This site can resume broken downloads/uploads"));
}

TEST(FtpLoginRealServers, Vsftpd) { LogInAnonymously<testsupport::VsftpdServer>(); }
TEST(FtpLoginRealServers, Pyftpdlib) { LogInAnonymously<testsupport::PyftpdlibServer>(); }

// Logs Ftp in and waits until the log-in has ended one way or the other.
void LogInAndWait(TMFtp& ftp, const OwnerLog& log) {
  ftp.Login();
  // The pump result is ignored, so a log-in that never ends shows up as a failed LoggedIn check in
  // the caller.
  PumpUntil([&] { return ftp.LoggedIn || !log.From("error").empty(); });
}

TEST(FtpLoginRealServers, PyftpdlibUserWithGoodAndBadPasswordAndAMultiLineGreeting) {
  testsupport::TempFolder root;
  testsupport::PyftpdlibServer server(root.Path(), testsupport::PeerAccess::ReadOnly,
                                      {.users = {{"tester", "secret"}}, .anonymous = false, .banner = "Welcome\nto the tests"});
  // One server serves both attempts, each with a new engine; only "secret" matches the configured
  // user.
  for (const char* password : {"secret", "wrong"}) {
    TMFtp ftp;
    OwnerLog log(ftp);
    ftp.SetServer("127.0.0.1");
    ftp.Port = server.Port();
    ftp.Username = "tester";
    ftp.Password = password;
    LogInAndWait(ftp, log);
    const bool good = std::string(password) == "secret";
    EXPECT_EQ(ftp.LoggedIn, good) << password << "\n" << server.Log();
    // Only the wrong password must produce error 26 carrying the server's 530 reply.
    EXPECT_EQ(!log.From("error 26 Log-in failed: 530 ").empty(), !good) << password;
    // The mask is the same 15 asterisks for "secret" (6 characters) and "wrong" (5), so it does
    // not reveal the password's length.
    EXPECT_TRUE(log.Has("info 4 PASS ***************"));
  }
}

TEST(FtpLoginRealServers, ThroughFtpProxyWithUserAtHost) {
  testsupport::TempFolder root;
  testsupport::VsftpdServer vsftpd(root.Path());
  testsupport::PyftpdlibServer pyftpdlib(root.Path(), testsupport::PeerAccess::ReadOnly, {.users = {{"tester", "secret"}}});
  testsupport::FtpProxy proxy;
  struct Case { uint16_t port; const char* user; const char* password; bool loggedIn; };
  for (const Case c : {Case{vsftpd.Port(), "anonymous", "x", true}, Case{pyftpdlib.Port(), "tester", "secret", true},
                       Case{pyftpdlib.Port(), "tester", "wrong", false}}) {
    TMFtp ftp;
    OwnerLog log(ftp);
    ftp.SetServer("127.0.0.1");
    ftp.Port = c.port;
    ftp.Username = c.user;
    ftp.Password = c.password;
    ftp.ProxyType = proxyUserSite;
    ftp.ProxyServer = "127.0.0.1";
    ftp.ProxyPort = proxy.Port();
    LogInAndWait(ftp, log);
    EXPECT_EQ(ftp.LoggedIn, c.loggedIn) << c.user << "/" << c.password << "\n" << proxy.Log();
    EXPECT_TRUE(log.Has("info 4 USER " + std::string(c.user) + "@127.0.0.1:" + std::to_string(c.port) + "\r\n"));
    if (c.loggedIn) {
      // Only a successful log-in reaches PWD, so only then is the current directory set.
      EXPECT_EQ(ftp.CurrentDirectory, "/");
    }
  }
}

} // namespace
} // namespace ferrowyn
