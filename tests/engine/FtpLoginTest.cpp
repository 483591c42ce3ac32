// The log-in against the scripted server: the exact command lines, the events the owner sees, and
// every refusal and failure on the way.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/HeldResolver.h"
#include "tests/support/ManualTicks.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using enum TMFtpServerType;
using testsupport::PumpFor;
using testsupport::PumpUntil;
using testsupport::ScriptedFtpServer;

using FtpLogin = testing::ScriptedEngine;
using testing::Lines;
using testing::OwnerLog;

TEST_F(FtpLogin, DirectLogInSendsTheStepsAndEndsWithLoggedIn) {
  LogIn();
  EXPECT_EQ(server.Commands(),
            (Lines{"USER anonymous", "PASS anonymous@example.com", "SYST", "TYPE I", "REST 0", "REST 0", "PWD"}));
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_TRUE(ftp.Connected);
  EXPECT_FALSE(ftp.Busy);
  EXPECT_EQ(ftp.ServerType, ftpstUNIX);
  EXPECT_TRUE(ftp.ResumeSupported);
  EXPECT_EQ(ftp.CurrentDirectory, "/home/ftp");
  EXPECT_EQ(log.events, (Lines{"info 0 127.0.0.1", "info 4 USER anonymous\r\n", "info 4 PASS ***************",
                               "info 4 SYST\r\n", "info 4 TYPE I\r\n", "info 4 REST 0\r\n",
                               "info 6 This site can resume broken downloads/uploads", "info 4 REST 0\r\n",
                               "info 4 PWD\r\n", "info 11 Logged in", "ready", "kind 9", "logged in", "kind 11"}));
}

TEST_F(FtpLogin, TheDialUpQuestionComesFirstAndItsFailureIsNotTheLogInsConcern) {
  int asked = 0;
  ftp.ConfirmDialUp = [&](TMFtp*) {
    ++asked;
    EXPECT_TRUE(server.Commands().empty());  // before anything reaches the server
    throw std::runtime_error("RAS Timed Out");
  };
  LogIn();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_TRUE(log.From("error").empty());
}

struct ProxyCase {
  const char* label;
  TMFtpProxyType type;
  uint16_t port;
  Lines commands;  // up to the first PASS of the user
  std::vector<std::pair<const char*, const char*>> replies = {};  // command verb, reply, beside the usual ones
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.label; }

class FtpLoginThroughProxy : public FtpLogin, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(FtpLoginThroughProxy, NamesTheRealServerAndConnectsToTheProxy) {
  const auto& c = GetParam();
  server.On("HOST", "331 Send user");
  server.On("OPEN", "200 Connected to srv");
  server.On("SITE", "200 Site ok");
  ftp.SetServer("srv");  // the real server: never looked up, never connected to
  ftp.Port = c.port;
  ftp.ProxyType = c.type;
  ftp.ProxyServer = "127.0.0.1";
  ftp.ProxyPort = server.Port();
  ftp.ProxyUsername = "puser";
  ftp.ProxyPassword = "ppass";
  for (const auto& [verb, reply] : c.replies) server.On(verb, reply);
  LogIn();
  const Lines sent = server.Commands();
  ASSERT_GE(sent.size(), c.commands.size());
  EXPECT_EQ(Lines(sent.begin(), sent.begin() + static_cast<long>(c.commands.size())), c.commands);
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(ftp.Server(), "srv");
  EXPECT_EQ(ftp.Port, c.port == 0 ? 21 : c.port);
  EXPECT_FALSE(log.Has("info 2 srv"));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FtpLoginThroughProxy,
    ::testing::Values(
        ProxyCase{"host", proxyHost, 21, {"HOST srv", "USER anonymous", "PASS anonymous@example.com"}},
        // A server that knows HOST accepts it as it greets (RFC 7151); some proxies answer 200.
        ProxyCase{"host_220", proxyHost, 21, {"HOST srv", "USER anonymous", "PASS anonymous@example.com"},
                  {{"HOST", "220 srv FTP server ready"}}},
        ProxyCase{"host_200", proxyHost, 21, {"HOST srv", "USER anonymous", "PASS anonymous@example.com"},
                  {{"HOST", "200 Connected to srv"}}},
        // HOST names the host alone, whatever the port.
        ProxyCase{"host_port", proxyHost, 2121, {"HOST srv", "USER anonymous", "PASS anonymous@example.com"}},
        ProxyCase{"host_user", proxyHostUser, 21, {"USER srv!anonymous", "PASS anonymous@example.com"}},
        ProxyCase{"host_user_port", proxyHostUser, 2121, {"USER srv:2121!anonymous", "PASS anonymous@example.com"}},
        ProxyCase{"open", proxyOpen, 21, {"OPEN srv", "USER anonymous", "PASS anonymous@example.com"}},
        ProxyCase{"open_port", proxyOpen, 2121, {"OPEN srv:2121", "USER anonymous", "PASS anonymous@example.com"}},
        ProxyCase{"site", proxySite, 21, {"USER puser", "PASS ppass", "SITE srv", "USER anonymous", "PASS anonymous@example.com"}},
        ProxyCase{"site_port", proxySite, 2121,
                  {"USER puser", "PASS ppass", "SITE srv:2121", "USER anonymous", "PASS anonymous@example.com"}},
        ProxyCase{"user_site", proxyUserSite, 21, {"USER anonymous@srv", "PASS anonymous@example.com"}},
        ProxyCase{"user_site_port", proxyUserSite, 2121, {"USER anonymous@srv:2121", "PASS anonymous@example.com"}},
        ProxyCase{"user_site_port_0_is_21", proxyUserSite, 0, {"USER anonymous@srv", "PASS anonymous@example.com"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FtpLogin, BlankProxyServerMeansADirectConnection) {
  ftp.ProxyType = proxyHost;
  ftp.ProxyServer = "   ";
  LogIn();
  EXPECT_EQ(server.Commands().front(), "USER anonymous");
  EXPECT_EQ(ftp.ProxyType, proxyNone);
  EXPECT_TRUE(ftp.LoggedIn);
}

TEST_F(FtpLogin, ProxySiteAsksForItsMissingValuesOnly) {
  server.On("SITE", "200 Site ok");
  ftp.SetServer("srv");
  ftp.Port = 21;
  ftp.ProxyType = proxySite;
  ftp.ProxyServer = "127.0.0.1";
  ftp.ProxyPort = server.Port();
  ftp.Password = "known";
  Lines asked;
  ftp.OnFtpNeedInfo = [&](TComponent*, TMFtpInfoNeeded need, std::string& value) {
    asked.push_back(std::to_string(need));
    value = need == needUsername ? "asked-user" : "asked-pass";
  };
  LogIn();
  EXPECT_EQ(asked, (Lines{"5", "4"}));  // proxy user, proxy password; the user's password was set
  EXPECT_EQ(server.Commands(), (Lines{"USER asked-user", "PASS asked-pass", "SITE srv", "USER anonymous", "PASS known",
                                      "SYST", "TYPE I", "REST 0", "REST 0", "PWD"}));
}

TEST_F(FtpLogin, AFailedProxyAttemptLeavesTheRealServerForTheNext) {
  server.Greeting("421 Too many users").Times(1);
  ftp.SetServer("srv");
  ftp.Port = 21;
  ftp.ProxyType = proxyUserSite;
  ftp.ProxyServer = "127.0.0.1";
  ftp.ProxyPort = server.Port();
  LogIn();
  EXPECT_TRUE(log.Has("error 25 Log-in failed: 421 Too many users"));
  EXPECT_FALSE(ftp.LoggedIn);
  EXPECT_EQ(ftp.Server(), "srv");
  log.events.clear();
  LogIn();
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(server.Commands().front(), "USER anonymous@srv");
}

TEST_F(FtpLogin, GatewayFormIsRefusedBeforeAnyConnection) {
  ftp.ProxyType = proxyGateway;
  ftp.ProxyServer = "127.0.0.1";
  LogIn();
  EXPECT_EQ(log.events, (Lines{"error 26 Log-in failed: the gateway proxy form is not supported", "ready", "kind 9"}));
  EXPECT_EQ(server.Connections(), 0);
}

struct ReplyCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> replies;  // command verb, reply
  Lines commands;
  bool loggedIn;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.label; }

class FtpLoginReplies : public FtpLogin, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(FtpLoginReplies, EachReplyLeadsToItsNextStep) {
  for (const auto& [verb, reply] : GetParam().replies) server.On(verb, reply).Times(1);
  ftp.Account = "acct";
  LogIn();
  const Lines sent = server.Commands();
  EXPECT_EQ(Lines(sent.begin(), sent.begin() + static_cast<long>(std::min(sent.size(), GetParam().commands.size()))),
            GetParam().commands);
  EXPECT_EQ(ftp.LoggedIn, GetParam().loggedIn);
  if (!GetParam().loggedIn) {
    EXPECT_FALSE(log.From("error 26 Log-in failed: 530 ").empty());  // with the refusal
    EXPECT_TRUE(log.Has("info 1 Disconnected"));  // the refusal closes the connection
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpLoginReplies,
    ::testing::Values(
        ReplyCase{"user_230", {{"USER", "230 No password needed"}}, {"USER anonymous", "SYST", "TYPE I"}, true},
        ReplyCase{"pass_230", {}, {"USER anonymous", "PASS anonymous@example.com", "SYST", "TYPE I"}, true},
        ReplyCase{"acct", {{"PASS", "332 Account needed"}, {"ACCT", "230 ok"}},
                  {"USER anonymous", "PASS anonymous@example.com", "ACCT acct", "SYST", "TYPE I"}, true},
        ReplyCase{"user_530", {{"USER", "530 Not allowed"}}, {"USER anonymous"}, false},
        ReplyCase{"pass_530", {{"PASS", "530 Login incorrect"}}, {"USER anonymous", "PASS anonymous@example.com"}, false},
        ReplyCase{"acct_530", {{"PASS", "332 Account needed"}, {"ACCT", "530 No"}},
                  {"USER anonymous", "PASS anonymous@example.com", "ACCT acct"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A log-in the server refused for good is final: the same values cannot succeed on a new connection, so neither the
// disconnect dialog nor a reconnect follows, and the refusal is reported once. A refusal that may pass later (a 4xx)
// and a connection the peer closes ask the dialog (Cancel here); a close while the proxy itself answers (its
// greeting, OPEN) is kept as such for the owner to tell.
TEST_F(FtpLogin, OnlyALogInThatMayPassLaterAsksTheDisconnectDialog) {
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> replies;  // command verb, reply ("": the peer hangs up instead)
    const char* account;
    const char* error;  // the failure as the owner is told it
    TLogInRefusal whose = TLogInRefusal::Site;  // None: not for good, the dialog asks
    TMFtpProxyType proxy = proxyNone;  // a proxy form's own values are "pu" and "pp"
    const char* greeting = nullptr;    // none: the usual one; "": the peer hangs up instead
    bool breakAtProxy = false;
  };
  const char* const closedAndCancelled = "error 26 The connection was closed and reconnecting was cancelled";
  const Case cases[] = {
      {"USER refused", {{"USER", "530 Not allowed"}}, "", "error 26 Log-in failed: 530 Not allowed"},
      {"PASS refused", {{"PASS", "530 Login incorrect"}}, "", "error 26 Log-in failed: 530 Login incorrect"},
      // pyftpdlib's answer to "USER " when a profile gives no user name
      {"an empty user name refused", {{"USER", "501 Syntax error: command needs an argument."}}, "",
       "error 26 Log-in failed: 501 Syntax error: command needs an argument."},
      {"ACCT refused", {{"PASS", "332 Account needed"}, {"ACCT", "530 No such account"}}, "acct",
       "error 26 Log-in failed: 530 No such account"},
      {"an account asked for and none given", {{"PASS", "332 Account needed"}, {"ACCT", "501 Give an account"}}, "",
       "error 26 Log-in failed: 501 Give an account"},
      {"the proxy's PASS refused", {{"USER pu", "331 Proxy password"}, {"PASS pp", "530 Proxy login incorrect"}}, "",
       "error 26 Log-in failed: 530 Proxy login incorrect", TLogInRefusal::ProxyLogIn, proxySite},
      {"the site's USER refused behind the proxy",
       {{"USER pu", "331 Proxy password"}, {"PASS pp", "230 Proxy ok"}, {"SITE", "220 Connected"}, {"USER u", "530 No"}},
       "", "error 26 Log-in failed: 530 No", TLogInRefusal::Site, proxySite},
      // The USER that names the server goes to the proxy: either may have refused it.
      {"the user@host USER refused", {{"USER", "530 Unknown user"}}, "", "error 26 Log-in failed: 530 Unknown user",
       TLogInRefusal::SiteOrProxy, proxyUserSite},
      {"the host!user USER refused", {{"USER", "530 Unknown user"}}, "", "error 26 Log-in failed: 530 Unknown user",
       TLogInRefusal::SiteOrProxy, proxyHostUser},
      // The proxy's command that names the server: the same server would be refused again.
      {"the proxy's SITE refused",
       {{"USER pu", "331 Proxy password"}, {"PASS pp", "230 Proxy ok"}, {"SITE", "550 Cannot connect"}}, "",
       "error 12 Log-in failed: 550 Cannot connect", TLogInRefusal::ProxyCommand, proxySite},
      {"the proxy's OPEN refused", {{"OPEN", "550 Unknown host 127.0.0.1"}}, "",
       "error 25 Log-in failed: 550 Unknown host 127.0.0.1", TLogInRefusal::ProxyCommand, proxyOpen},
      {"the proxy's HOST refused", {{"HOST", "530 Host not allowed"}}, "", "error 25 Log-in failed: 530 Host not allowed",
       TLogInRefusal::ProxyCommand, proxyHost},
      {"a greeting that refuses", {}, "", "error 25 Log-in failed: 554 Go away.", TLogInRefusal::Greeting, proxyNone,
       "554 Go away."},
      {"a greeting that may pass later", {}, "", "error 25 Log-in failed: 421 Too many users", TLogInRefusal::None,
       proxyNone, "421 Too many users"},
      {"the server closes before its greeting", {}, "", closedAndCancelled, TLogInRefusal::None, proxyNone, ""},
      {"the proxy closes before its greeting", {}, "", closedAndCancelled, TLogInRefusal::None, proxyOpen, "", true},
      {"the proxy closes at OPEN", {{"OPEN", ""}}, "", closedAndCancelled, TLogInRefusal::None, proxyOpen, nullptr, true},
      // Once the proxy has passed the connection on, a close is the server's.
      {"the server closes at USER behind the proxy", {{"OPEN", "200 Connected"}, {"USER", ""}}, "", closedAndCancelled,
       TLogInRefusal::None, proxyOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFtpServer peer;
    peer.ScriptUnixLogIn("/home/ftp");
    for (const auto& [verb, reply] : c.replies) {
      if (*reply == '\0')
        peer.On(verb, "").Drop();
      else
        peer.On(verb, reply);
    }
    if (c.greeting && *c.greeting == '\0')
      peer.Greeting("").Drop();
    else if (c.greeting)
      peer.Greeting(c.greeting);
    TMFtp engine;
    OwnerLog seen(engine);
    int dialogs = 0;
    engine.DisconnectDialog = [&](TMFtp&) {
      ++dialogs;
      return TDisconnectChoice{};  // Cancel
    };
    engine.Account = c.account;
    engine.SetServer("127.0.0.1");
    engine.Port = peer.Port();
    if (c.proxy != proxyNone) {
      engine.Username = "u";
      engine.ProxyType = c.proxy;
      engine.ProxyServer = "127.0.0.1";
      engine.ProxyPort = peer.Port();
      engine.ProxyUsername = "pu";
      engine.ProxyPassword = "pp";
    }
    engine.Login();
    ASSERT_TRUE(PumpUntil([&] { return seen.Has("kind 9"); }));
    PumpFor(50);
    const bool final = c.whose != TLogInRefusal::None;
    EXPECT_EQ(engine.LoginRefused(), final);
    EXPECT_EQ(engine.LoginRefusal(), c.whose);
    EXPECT_EQ(dialogs, final ? 0 : 1);
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(seen.Count(c.error), 1u);
    EXPECT_EQ(engine.BreakAtProxy(), c.breakAtProxy);
    if (final) {
      EXPECT_EQ(seen.From("info 1"), (Lines{"info 1 Disconnected", c.error, "quit", "kind 8", "ready", "kind 9"}));
    }
    EXPECT_FALSE(engine.Connected);
    EXPECT_FALSE(engine.LoggedIn);
  }
}

TEST_F(FtpLogin, AccountIsMaskedLikeThePassword) {
  server.On("PASS", "332 Account needed").Times(1);
  server.On("ACCT", "230 ok");
  ftp.Account = "secret-account";
  LogIn();
  EXPECT_TRUE(log.Has("info 4 ACCT ***************"));
  for (const auto& e : log.events) EXPECT_EQ(e.find("secret-account"), std::string::npos) << e;
}

TEST_F(FtpLogin, SystRepliesChooseTheServerKind) {
  struct Case { const char* reply; TMFtpServerType type; };
  const Case cases[] = {
      {"215 UNIX Type: L8", ftpstUNIX},        {"215 UNIX Type: L8 Version: BSD-44", ftpstUNIX},
      {"215 Windows_NT", ftpstMSFTP},          {"215 VMS MultiNet V4.3", ftpstVmsMultinet},
      {"215 VMS", ftpstVmsUcx},                {"215 VM/ESA", ftpstVM},
      {"215 VM/VPS", ftpstVMVPS},              {"215 MACOS", ftpstDefault},
      {"215 OS/400 is the remote system", ftpstAS400}, {"215 MPE/iX", ftpstHP3000},
      {"500 SYST not understood", ftpstDefault},
  };
  for (const auto& c : cases) {
    ScriptedFtpServer peer;
    peer.On("USER", "230 ok");
    peer.On("SYST", c.reply);
    peer.On("REST", "350 ok");
    peer.On("PWD", "257 \"/\"");
    TMFtp engine;
    ASSERT_TRUE(testing::LogInTo(engine, peer)) << c.reply;
    EXPECT_EQ(engine.ServerType, c.type) << c.reply;
  }
}

TEST_F(FtpLogin, GreetingQuirksSetTheKindAndSkipSyst) {
  for (const char* greeting : {"220-Welcome\r\n220 NetTerm FTP server ready", "220 ChAmElEoN FTP Server here"}) {
    ScriptedFtpServer peer;
    peer.Greeting(greeting);
    peer.On("USER", "230 ok");
    peer.On("REST", "350 ok");
    peer.On("PWD", "257 \"C:\\ftp\"");
    TMFtp engine;
    ASSERT_TRUE(testing::LogInTo(engine, peer)) << greeting;
    EXPECT_EQ(peer.Commands(), (Lines{"USER anonymous", "TYPE I", "REST 0", "REST 0", "PWD"}));
    const bool netTerm = std::string(greeting).find("NetTerm") != std::string::npos;
    EXPECT_EQ(engine.ServerType, netTerm ? ftpstNetTerm : ftpstChameleon);
    // Only NetTerm's drive paths are turned into remote paths.
    EXPECT_EQ(engine.CurrentDirectory, netTerm ? "/ftp" : "C:/ftp");
  }
}

TEST_F(FtpLogin, ServerKindGivenByTheOwnerSkipsSyst) {
  ftp.ServerType = ftpstMSFTP;
  LogIn();
  EXPECT_EQ(server.Commands(),
            (Lines{"USER anonymous", "PASS anonymous@example.com", "TYPE I", "REST 0", "REST 0", "PWD"}));
  EXPECT_EQ(ftp.ServerType, ftpstMSFTP);
}

// The probe asks in binary type, the type of resumed transfers, and judges its first reply only: a server may
// refuse REST in the ASCII type a session starts in and take it in binary type (pyftpdlib). A refused TYPE I does
// not end the log-in; the type is then unknown, so the next binary transfer sends TYPE I, which an accepted one
// spares it. The scripted server answers the first REST by the type it is in.
TEST_F(FtpLogin, RestProbeGoesInBinaryTypeAndJudgesTheFirstReplyOnly) {
  struct Case {
    const char* label;
    const char* type;    // the reply to the log-in's TYPE I
    const char* ascii;   // the first REST's reply before a TYPE I was accepted
    const char* binary;  // the first REST's reply after one was
    const char* second;  // the reply to every later REST
    bool resumes;
  };
  const char* const asciiRefusal = "501 Resuming transfers not allowed in ASCII mode.";
  const Case cases[] = {
      {"350 in both types", "200 Type set", "350 ok", "350 ok", "350 ok", true},
      {"refused in both types", "200 Type set", "500 no", "500 no", "500 no", false},
      {"the second reply is not looked at", "200 Type set", "350 ok", "350 ok", "502 no", true},
      {"350 in binary type only", "200 Type set to: Binary.", asciiRefusal, "350 Restarting at position 0.",
       "350 Restarting at position 0.", true},
      {"TYPE I refused, REST refused in ASCII type", "504 Type not implemented", asciiRefusal, "350 ok", "350 ok",
       false},
      {"TYPE I refused, REST taken in any type", "500 Unknown command", "350 ok", "350 ok", "350 ok", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<bool> binary = false;
    std::atomic<int> rests = 0;
    ScriptedFtpServer peer;
    peer.On("USER", "230 ok");
    peer.On("SYST", "215 UNIX");
    peer.On("TYPE I", [&](const std::string&) {
      binary = c.type[0] == '2';
      return std::string(c.type);
    }).Times(1);
    peer.On("TYPE I", "200 Type set");  // the transfer's
    peer.On("REST", [&](const std::string&) {
      return std::string(++rests > 1 ? c.second : binary ? c.binary : c.ascii);
    });
    peer.On("PWD", "257 \"/\"");
    peer.Serve("RETR a.bin", "bytes");
    testsupport::TempFolder folder;
    TMFtp engine;
    OwnerLog seen(engine);
    engine.Passive = true;
    ASSERT_TRUE(testing::LogInTo(engine, peer));
    EXPECT_EQ(engine.ResumeSupported, c.resumes);
    EXPECT_TRUE(seen.Has(c.resumes ? "info 6 This site can resume broken downloads/uploads"
                                   : "info 15 This site cannot resume broken downloads/uploads"));
    engine.SetAsynchronous(false);
    engine.RetrieveFile("a.bin", folder.PathOf("a.bin"));
    EXPECT_TRUE(engine.OperationOk);
    EXPECT_EQ(testsupport::ReadFileBytes(folder.PathOf("a.bin")), "bytes");
    Lines expected = {"USER anonymous", "SYST", "TYPE I", "REST 0", "REST 0", "PWD"};
    if (c.type[0] != '2') expected.push_back("TYPE I");
    // The server's 150 names no size: SIZE asks it (this server knows no SIZE).
    expected.insert(expected.end(), {"SIZE a.bin", "PASV", "RETR a.bin"});
    EXPECT_EQ(peer.Commands(), expected);
  }
}

// A refused folder leaves the log-in in the server's start folder and keeps the refusal for the owner; the
// cases run in turn on one engine, so each log-in also shows that the previous refusal is gone.
TEST_F(FtpLogin, InitialFolderByCwdOrPwd) {
  struct Case { const char* folder; const char* cwdReply; Lines tail; const char* current; const char* refusal; };
  const Case cases[] = {
      {"/gone", "550 No such folder", {"CWD /gone", "PWD"}, "/home/ftp", "550 No such folder"},
      {"/pub/", "250 \"/pub\" is current", {"CWD /pub"}, "/pub", ""},
      {"/", "250 \"/\" ok", {"CWD /"}, "/", ""},
      {"/gone", "550-Not here\n550 No such folder", {"CWD /gone", "PWD"}, "/home/ftp", "550 No such folder"},
      {"/pub", "250 Directory changed", {"CWD /pub", "PWD"}, "/home/ftp", ""},
      {"/gone", "450 Try later", {"CWD /gone", "PWD"}, "/home/ftp", "450 Try later"},
      {"", "", {"PWD"}, "/home/ftp", ""},
  };
  TMFtp engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.cwdReply);
    ScriptedFtpServer peer;
    peer.On("USER", "230 ok");
    peer.On("SYST", "215 UNIX");
    peer.On("REST", "350 ok");
    peer.On("CWD", c.cwdReply);
    peer.On("PWD", "257 \"/home/ftp\"");
    engine.InitialDirectory = c.folder;
    engine.ServerType = ftpstAutoDetect;  // each log-in asks SYST again, so each sends the same steps
    ASSERT_TRUE(testing::LogInTo(engine, peer));
    const Lines sent = peer.Commands();
    EXPECT_EQ(Lines(sent.begin() + 5, sent.end()), c.tail);
    EXPECT_EQ(engine.CurrentDirectory, c.current);
    EXPECT_EQ(engine.InitialDirectoryRefusal, c.refusal);
    EXPECT_EQ(engine.ErrorCode, errNone);
    EXPECT_EQ(peer.Connections(), 1);
  }
}

TEST_F(FtpLogin, RefusedPwdIsReportedButTheLogInCompletesOnTheSameConnection) {
  server.On("PWD", "550 Not allowed").Times(1);
  LogIn();
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_TRUE(ftp.Connected);
  EXPECT_EQ(ftp.CurrentDirectory, "");
  EXPECT_EQ(log.From("error"), (Lines{"error 12 The server refused the command: 550 Not allowed", "info 11 Logged in", "ready", "kind 9", "logged in", "kind 11"}));
  EXPECT_FALSE(log.Has("info 1 Disconnected"));
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(FtpLogin, MultiLineAndSplitRepliesReachTheirStepWhole) {
  server.Greeting("220-Welcome\r\n220-230 an inner line that looks final\r\n220 Ready");
  server.On("USER", "331 Password required").Split(2);
  server.On("SYST", "215-Details\r\n215-more\r\n215 UNIX Type: L8").Split(9);
  LogIn();
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(ftp.ServerType, ftpstUNIX);
  EXPECT_EQ(server.Commands().size(), 7u);
}

TEST_F(FtpLogin, HostNamesAreLookedUpOnceAndAddressesNever) {
  ftp.SetServer("localhost");
  LogIn();
  EXPECT_EQ(Lines(log.events.begin(), log.events.begin() + 3),
            (Lines{"info 2 localhost", "info 17 127.0.0.1", "info 0 127.0.0.1"}));
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return !ftp.Connected; }));
  log.events.clear();
  LogIn();  // the same server again: the address found before is used
  EXPECT_EQ(log.events.front(), "info 0 127.0.0.1");
  EXPECT_TRUE(ftp.LoggedIn);
}

TEST_F(FtpLogin, ConnectionAndLookupFailuresAreReportedWithTheirTexts) {
  {
    TMFtp engine;
    OwnerLog seen(engine);
    engine.SetServer("127.0.0.1");
    engine.Port = testsupport::FreeLoopbackPort();
    engine.Login();
    ASSERT_TRUE(PumpUntil([&] { return seen.Has("error 11 Connection Refused"); }));
    PumpFor(30);
    EXPECT_FALSE(seen.Has("info 1 Disconnected"));  // nothing was connected: no disconnect, no reconnect
  }
  {
    testsupport::HeldResolver resolver;
    resolver.Release();
    TMFtp engine;
    OwnerLog seen(engine);
    engine.SetServer("unknown");
    engine.Login();
    ASSERT_TRUE(PumpUntil([&] { return seen.Has("error 15 Address resolution error"); }));
  }
}

// A look-up, connect or connect time-out that fails is the failure of wherever the control connection went:
// the proxy when a proxy form with a proxy host is set, the server otherwise. The time-out runs on the engine's
// own clock, for TimeOut seconds; nothing was connected, so no reconnect follows.
TEST_F(FtpLogin, AFailedConnectionNamesWhereItWent) {
  testsupport::HeldResolver resolver;
  resolver.Release();  // "unknown" is not found
  const testsupport::UnansweredPort unanswered;
  const uint16_t closed = testsupport::FreeLoopbackPort();
  const struct {
    const char* label;
    TMFtpProxyType proxy;
    std::string proxyHost;
    uint16_t port;  // the proxy's, or the server's without one
    const char* error;
    std::string host;  // where the connection went
    bool viaProxy;
  } cases[] = {
      {"server refused", proxyNone, "", closed, "error 11 Connection Refused", "127.0.0.1", false},
      {"proxy refused", proxyOpen, "127.0.0.1", closed, "error 11 Connection Refused", "127.0.0.1", true},
      {"proxy unknown", proxySite, " unknown ", 2121, "error 15 Address resolution error", "unknown", true},
      {"proxy times out", proxyUserSite, "127.0.0.1", unanswered.Port(), "error 7 Connection timed out", "127.0.0.1",
       true},
      {"server times out", proxyNone, "", unanswered.Port(), "error 7 Connection timed out", "127.0.0.1", false},
      {"a proxy form without a proxy host", proxyHost, "", closed, "error 11 Connection Refused", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ManualTicks ticks;
    TMFtp engine;
    OwnerLog seen(engine);
    int dialogs = 0;
    engine.DisconnectDialog = [&](TMFtp&) {
      ++dialogs;
      return TDisconnectChoice{};
    };
    engine.SetServer("127.0.0.1");
    engine.Port = c.proxy == proxyNone || c.proxyHost.empty() ? c.port : 21;
    engine.ProxyType = c.proxy;
    engine.ProxyServer = c.proxyHost;
    engine.ProxyPort = c.port;
    engine.Login();
    ASSERT_TRUE(PumpUntil([&] {
      ticks.Seconds(1);
      return !seen.From("error").empty();
    }));
    PumpFor(30);
    EXPECT_EQ(seen.From("error").front(), c.error);
    EXPECT_EQ(engine.ViaProxy(), c.viaProxy);
    EXPECT_EQ(engine.ConnectionHost(), c.host);
    EXPECT_EQ(engine.ConnectionPort(), c.port);
    EXPECT_EQ(engine.Server(), "127.0.0.1");  // the server, still named for the next log-in
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(seen.Has("info 1 Disconnected"));
  }
}

TEST(FtpLoginWithoutDescriptors, TheLogInReportsThatNoSocketCanBeMade) {
#if defined(FERROWYN_SANITIZED)
  // The sanitizers' own checks need descriptors (they probe memory through a pipe): the Release run has it.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  TMFtp engine;
  OwnerLog seen(engine);
  engine.SetServer("127.0.0.1");
  engine.Port = testsupport::FreeLoopbackPort();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;  // every new descriptor fails with EMFILE
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  engine.Login();
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(PumpUntil([&] { return seen.Has("error 8 Out of sockets"); }, 1000));
}

TEST_F(FtpLogin, TimedOutLookupIsAbandonedBeforeItIsReported) {
  testsupport::HeldResolver resolver;
  testsupport::ManualTicks ticks;
  TMFtp engine;
  OwnerLog seen(engine);
  engine.SetServer("slow.example");
  engine.Port = server.Port();
  engine.Login();
  ticks.Seconds(19);
  EXPECT_FALSE(seen.Has("error 7 Connection timed out"));
  ticks.Seconds(1);
  EXPECT_TRUE(seen.Has("error 7 Connection timed out"));
  resolver.Release();  // a late answer must not continue the log-in
  PumpFor(100);
  EXPECT_FALSE(seen.Has("info 17 127.0.0.1"));
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FtpLogin, ANewLogInForgetsThePreviousServersPendingLookup) {
  testsupport::HeldResolver resolver;  // "a" would resolve to 127.0.0.1, the scripted server
  ftp.SetServer("a");
  ftp.Login();
  ftp.SetServer("127.0.0.1");
  LogIn();
  resolver.Release();
  PumpFor(100);
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_FALSE(log.Has("info 17 127.0.0.1"));
}

TEST_F(FtpLogin, ValuesThatWouldInjectACommandAreRefusedBeforeConnecting) {
  ftp.Username = "u\r\nDELE x";
  LogIn();
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(log.Has("error 26 Invalid character in log-in values"));
  EXPECT_FALSE(ftp.LoggedIn);

  // A value asked for on the way is checked when its command would go out.
  ftp.Username = "anonymous";
  ftp.Password.clear();
  ftp.OnFtpNeedInfo = [](TComponent*, TMFtpInfoNeeded, std::string& value) { value = "x\nDELE y"; };
  log.events.clear();
  LogIn();
  EXPECT_EQ(server.Commands(), (Lines{"USER anonymous"}));
  EXPECT_TRUE(log.Has("error 26 Invalid character in command"));
  EXPECT_FALSE(ftp.LoggedIn);
}

TEST_F(FtpLogin, CommandsDuringTheLogInAreRefusedAsBusy) {
  std::string refusal;
  const auto record = ftp.OnFtpInfo;
  ftp.OnFtpInfo = [&](TComponent* sender, FtpInfo code, const std::string& text) {
    record(sender, code, text);
    if (code != infoCommandSent || text.rfind("USER", 0) != 0) return;
    try {
      ftp.Quote("NOOP");  // connected, but the log-in owns the replies
    } catch (const std::exception& e) {
      refusal = e.what();
    }
  };
  LogIn();
  EXPECT_EQ(refusal, "Command failed: Already busy");
  EXPECT_TRUE(ftp.LoggedIn);
  const Lines sent = server.Commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "NOOP"), 0);
}

TEST_F(FtpLogin, ServerClosingTheConnectionIsAnnouncedWhenNoRetryIsChosen) {
  LogIn();
  log.events.clear();
  server.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("kind 9"); }));
  // Without a disconnect dialog the answer is Cancel: the log-in error, then the announcement.
  EXPECT_EQ(log.events, (Lines{"error 26 The connection was closed and reconnecting was cancelled", "info 1 Disconnected", "quit", "kind 8", "ready", "kind 9"}));
  EXPECT_FALSE(ftp.Connected);
  EXPECT_FALSE(ftp.LoggedIn);
}

TEST_F(FtpLogin, AnOperationStartedFromLoggedInWaitsInsideItAndCompletes) {
  std::string reply;
  ftp.OnLoggedIn = [&](TComponent*) {
    log.events.push_back("logged in");
    ftp.SetAsynchronous(false);
    ftp.Quote("NOOP");  // waits in a nested loop inside the log-in's completion
    reply = ftp.TransactionReply;
    log.events.push_back("quote returned");
  };
  LogIn();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("quote returned"); }));
  EXPECT_EQ(reply, "200 NOOP ok");
  EXPECT_EQ(log.From("logged in"), (Lines{"logged in", "info 4 NOOP\r\n", "ready", "kind 9", "quote returned", "kind 11"}));
}

} // namespace
} // namespace ferrowyn
