/*
 * Tests the engine's reporting: the per-kind listener slots, the order and removal rules when
 * listeners fire, the texts that info and error events carry, the default property values, and the
 * refusal of an operation before connecting. ReportingFtp exposes the protected DoFtpError,
 * DoFtpInfo and NotifyListeners so that tests can drive them directly. Each test builds its own
 * engine, and the tests share no state.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/support/Pump.h"

namespace ferrowyn {
namespace {

// The engine with its reporting opened up for tests.
class ReportingFtp : public TMFtp {
public:
  using TMFtp::DoFtpError;
  using TMFtp::DoFtpInfo;
  using TMFtp::NotifyListeners;
};

// Each notify kind has slots 1 to 16, and a 17th add returns -1. A freed slot is handed out again,
// so removing slot 5 makes the next add return 5. Kinds 0 and 17 are refused, and so is a null
// handler.
TEST(FtpListeners, SixteenSlotsPerRowAndFreedSlotsAreReused) {
  ReportingFtp ftp;
  const TNotifyEvent listener = [](TComponent*) {};
  for (int slot = 1; slot <= 16; ++slot) EXPECT_EQ(ftp.AddNotifyListener(notifyListingDone, listener), slot);
  EXPECT_EQ(ftp.AddNotifyListener(notifyListingDone, listener), -1);
  ftp.RemoveNotifyListener(notifyListingDone, 5);
  EXPECT_EQ(ftp.AddNotifyListener(notifyListingDone, listener), 5);
  EXPECT_EQ(ftp.AddNotifyListener(notifyLoggedIn, listener), 1);  // every kind has its own row
  EXPECT_EQ(ftp.AddNotifyListener(notifyLoggedIn, nullptr), -1);
  EXPECT_EQ(ftp.AddNotifyListener(0, listener), -1);
  EXPECT_EQ(ftp.AddNotifyListener(17, listener), -1);
  EXPECT_EQ(ftp.AddInfoListener(nullptr), -1);
  ftp.RemoveNotifyListener(17, 1);  // refused quietly
  ftp.RemoveInfoListener(0);
}

// Listeners run in slot order. A slot removed before its turn is skipped, while a listener that
// removes itself has already run.
TEST(FtpListeners, CalledInSlotOrderOncePerSlotAndSafeToRemoveWhileCalled) {
  ReportingFtp ftp;
  std::vector<std::string> calls;
  int second = -1, third = -1;
  const TNotifyEvent counted = [&](TComponent*) { calls.push_back("counted"); };
  ftp.AddNotifyListener(notifyFtpReady, [&](TComponent*) {
    calls.push_back("first removes the third");
    ftp.RemoveNotifyListener(notifyFtpReady, third);
  });
  second = ftp.AddNotifyListener(notifyFtpReady, [&](TComponent*) {
    calls.push_back("second removes itself");
    ftp.RemoveNotifyListener(notifyFtpReady, second);
  });
  third = ftp.AddNotifyListener(notifyFtpReady, counted);
  ftp.AddNotifyListener(notifyFtpReady, counted);  // the same handler twice is called twice
  EXPECT_TRUE(ftp.NotifyListeners(notifyFtpReady));
  // In the first round, the first listener removes slot 3 before it is reached, so only slot 4
  // adds "counted". The second listener removed itself, so the second round runs only slots 1 and
  // 4.
  EXPECT_EQ(calls, (std::vector<std::string>{"first removes the third", "second removes itself", "counted"}));
  calls.clear();
  EXPECT_TRUE(ftp.NotifyListeners(notifyFtpReady));
  EXPECT_EQ(calls, (std::vector<std::string>{"first removes the third", "counted"}));
}

// An empty text is replaced by the code's default text, except for infoProgress, which stays
// empty.
TEST(FtpInfo, DefaultTextsAndSecretsMasked) {
  ReportingFtp ftp;
  std::vector<std::pair<int, std::string>> seen, heard;
  ftp.OnFtpInfo = [&](TComponent*, FtpInfo code, const std::string& text) { seen.emplace_back(code, text); };
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string& text) { heard.emplace_back(code, text); });
  struct Case { FtpInfo code; const char* text; const char* shown; };
  // Sent PASS and ACCT commands are masked whatever their case and leading spaces, and everything
  // after the word becomes a fixed run of asterisks. "PASSWORD" is a different word and stays as
  // sent.
  const Case cases[] = {
      {infoBusy, "", "Already busy"},
      {infoNotConnected, "", "Not connected to server"},
      {infoLoggedIn, "", "Logged in"},
      {infoResumeUnsupported, "", "This site cannot resume broken downloads/uploads"},
      {infoFileListAborted, "", "Building \"FileList\" abnormally terminated"},
      {infoProgress, "", ""},
      {infoNotConnected, "Disconnected", "Disconnected"},
      {infoCommandSent, "PASS secret\r\n", "PASS ***************"},
      {infoCommandSent, "pass x", "PASS ***************"},
      {infoCommandSent, "PaSs ", "PASS ***************"},
      {infoCommandSent, "  PASS hidden\r\n", "PASS ***************"},
      {infoCommandSent, "ACCT billing\r\n", "ACCT ***************"},
      {infoCommandSent, "PASSWORD\r\n", "PASSWORD\r\n"},
      {infoCommandSent, "USER u\r\n", "USER u\r\n"},
      {infoTextReceived, "PASS x", "PASS x"},  // only commands are masked
  };
  for (const auto& c : cases) EXPECT_TRUE(ftp.DoFtpInfo(c.code, c.text));
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, cases[i].code);
    EXPECT_EQ(seen[i].second, cases[i].shown) << "for '" << cases[i].text << "'";
  }
  EXPECT_EQ(heard, seen);  // listeners hear what the event heard, after it
}

// ErrorText belongs to the next error only and is cleared after it, so errLogin arrives with an
// empty text.
TEST(FtpErrors, ErrorTextGoesWithOneErrorAndMutedErrorsStillCount) {
  ReportingFtp ftp;
  std::vector<std::pair<int, std::string>> errors;
  ftp.OnFtpError = [&](TComponent*, FtpError code, const std::string& text) { errors.emplace_back(code, text); };
  ftp.ErrorText = "Connection Refused";
  EXPECT_TRUE(ftp.DoFtpError(errConnectionRefused));
  EXPECT_TRUE(ftp.DoFtpError(errLogin));
  EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{{errConnectionRefused, "Connection Refused"}, {errLogin, ""}}));
  EXPECT_FALSE(ftp.OperationOk);

  // While restoring after a reconnect nothing reaches the owner, yet the failure is not hidden.
  ftp.RestoreAfterReconnect = true;
  // The error below must set OperationOk back to false, even though the owner's event is muted.
  ftp.OperationOk = true;
  ftp.ErrorText = "x";
  EXPECT_TRUE(ftp.DoFtpError(errAccessDenied));
  EXPECT_TRUE(ftp.DoFtpInfo(infoLoggedIn));
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_EQ(ftp.ErrorCode, errAccessDenied);
  // The muted error still consumes ErrorText, just as an error that is delivered does.
  EXPECT_EQ(ftp.ErrorText, "");
}

// A new engine's defaults. SetVersion does not change the reported version.
TEST(FtpDefaults, PropertiesStartAsDocumented) {
  TMFtp ftp;
  EXPECT_TRUE(ftp.Asynchronous());
  EXPECT_EQ(ftp.NoopInterval(), 120);
  EXPECT_EQ(ftp.Username, "anonymous");
  EXPECT_EQ(ftp.Password, DefaultPassword);
  EXPECT_EQ(ftp.Port, 21);
  EXPECT_EQ(ftp.ProxyPort, 21);
  EXPECT_EQ(ftp.TimeOut, 20);
  EXPECT_EQ(ftp.Retries, 5);
  EXPECT_EQ(ftp.RetryInterval, 5);
  EXPECT_EQ(ftp.CacheExpire, 7);
  EXPECT_EQ(ftp.TransferMode, BinaryTransfer);
  EXPECT_EQ(ftp.ProxyType, proxyNone);
  EXPECT_EQ(ftp.ServerType, TMFtpServerType::ftpstAutoDetect);
  EXPECT_EQ(ftp.Version(), "Quillmere's FTP Engine - 4.1.0.1");
  ftp.SetVersion("other");
  EXPECT_EQ(ftp.Version(), "Quillmere's FTP Engine - 4.1.0.1");
}

// A synchronous Quote before connecting throws "Command failed: " followed by the default text of
// infoNotConnected. The owner sees exactly one info event and no ready event.
TEST(FtpRefusals, OperationsBeforeConnectingAreRefusedWithoutAnything) {
  TMFtp ftp;
  std::vector<std::string> seen;
  ftp.OnFtpInfo = [&](TComponent*, FtpInfo code, const std::string& text) { seen.push_back(std::to_string(code) + " " + text); };
  ftp.OnFtpReady = [&](TComponent*) { seen.push_back("ready"); };
  ftp.SetAsynchronous(false);
  try {
    ftp.Quote("NOOP");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Command failed: Not connected to server");
  }
  // Lets pending messages run, so that a ready event or a second info event queued for later would
  // show up in seen.
  testsupport::PumpFor(20);
  EXPECT_EQ(seen, std::vector<std::string>{"1 Not connected to server"});
  // A command text holding a line break throws as well.
  EXPECT_THROW(ftp.Quote("DELE a\r\nDELE b"), std::exception);
}

} // namespace
} // namespace ferrowyn
