// Log-ins against real servers started on 127.0.0.1.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::PumpUntil;

// Records what the owner of an engine sees, in order.
struct OwnerLog {
  explicit OwnerLog(TMFtp& ftp) {
    ftp.OnFtpInfo = [this](TComponent*, FtpInfo code, const std::string& text) {
      if (code != infoTextReceived) events.push_back("info " + std::to_string(code) + " " + text);
    };
    ftp.OnFtpError = [this](TComponent*, FtpError code, const std::string& text) {
      events.push_back("error " + std::to_string(code) + " " + text);
    };
    ftp.OnFtpReady = [this](TComponent*) { events.push_back("ready"); };
    ftp.OnLoggedIn = [this](TComponent*) { events.push_back("logged in"); };
    ftp.OnFtpQuit = [this](TComponent*) { events.push_back("quit"); };
  }
  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  std::vector<std::string> events;
};

// pyftpdlib refuses "REST 0" before a TYPE I ("501 Resuming transfers not allowed in ASCII mode."), and the
// log-in probes before any TYPE: it reads as a server that cannot resume.
template <typename Server>
void LogInAnonymously(bool resumes) {
  testsupport::TempFolder root;
  Server server(root.Path());
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.SetServer("127.0.0.1");
  ftp.Port = server.Port();
  ftp.Login();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("logged in") || log.Has("ready"); })) << server.Log();
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(ftp.ServerType, TMFtpServerType::ftpstUNIX);
  EXPECT_EQ(ftp.ResumeSupported, resumes);
  EXPECT_EQ(ftp.CurrentDirectory, "/");
  const std::vector<std::string> tail(log.events.end() - 3, log.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"info 11 Logged in", "ready", "logged in"}));
  EXPECT_TRUE(log.Has("info 4 SYST\r\n"));
  EXPECT_TRUE(log.Has(resumes ? "info 6 This site can resume broken downloads/uploads"
                              : "info 15 This site cannot resume broken downloads/uploads"));
}

TEST(FtpLoginRealServers, Vsftpd) { LogInAnonymously<testsupport::VsftpdServer>(true); }
TEST(FtpLoginRealServers, Pyftpdlib) { LogInAnonymously<testsupport::PyftpdlibServer>(false); }

} // namespace
} // namespace ferrowyn
