// The whole Send To road in a real window, in-process, against pyftpdlib on loopback: start-up with the
// splash, log-in, the remote folder, a folder change, the upload on Enter, QUIT and the end; Cancel, refused
// and failed uploads, a wrong password, a broken profile and a dropped connection.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/CrossServersScript.h"
#include "app/FtpListView.h"
#include "app/Program.h"
#include "app/QMNMFTP.h"
#include "app/QtApplication.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "listing/Scrambler.h"
#include "platform/Application.h"
#include "platform/EventLoop.h"
#include "platform/Registry.h"
#include "tests/app/AppFixture.h"
#include "tests/app/SendToWindowFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/HeldResolver.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Sockets.h"
#include "tests/support/WaitingFifoWriter.h"

namespace ferrowyn {
namespace {

using namespace std::string_literals;
using testsupport::Bytes;
using testsupport::ClickLater;
using testsupport::kUser;
using testsupport::ReadFileBytes;
using testsupport::RunLoopFor;
using testsupport::RunLoopUntil;
using testsupport::SendToWindow;
using testsupport::Text;
using testsupport::WhenTrue;
using testsupport::WriteFileBytes;

TEST_F(SendToWindow, SendsEveryFileIntoTheFolderChosenAndQuits) {
  StartServer();
  const std::string text = "first line\r\nsecond line\r\n";
  const std::string binary = Bytes(100 * 1024, 1);
  const std::string extensionless = Bytes(5000, 2);
  WriteFileBytes(local.PathOf("a.txt"), text);
  WriteFileBytes(local.PathOf("b.bin"), binary);
  WriteFileBytes(local.PathOf("c d.txt"), "blank\r\n");
  WriteFileBytes(local.PathOf("noext"), extensionless);
  // The files page and the uploads tell a FIFO by its kind alone: a program waiting to write into it stays waiting.
  testsupport::WaitingFifoWriter writer(local.PathOf("pipe"), home.PathOf("writer.log"));
  Start({WriteProfile("site.ftp", ScrambledPassword()), local.PathOf("a.txt"), local.PathOf("b.bin"),
         local.PathOf("c d.txt"), local.PathOf("noext"), local.PathOf("missing"), local.PathOf("pipe")});

  ASSERT_TRUE(LoggedInAndListed()) << server->Log();
  ASSERT_NE(frmCrossServersScript, nullptr);
  EXPECT_FALSE(frmCrossServersScript->isVisible());  // made at start, never shown
  EXPECT_EQ(Text(window->windowTitle()), "Send-To \"site\"");
  EXPECT_EQ(Text(window->pnlDirectory->text()), " /in");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"..", "sub"}));
  EXPECT_TRUE(window->FTPListView->IsFolder(1));
  // For a human look at a real window (the run under Xvfb sets it); never compared by pixels.
  if (const QString shot = qEnvironmentVariable("FERROWYN_SCREENSHOT"); !shot.isEmpty()) {
    EXPECT_TRUE(window->grab().save(shot));
  }
  // The files page: one row per argument, an empty one for the missing path, plain sizes.
  ASSERT_EQ(window->lvFiles->topLevelItemCount(), 6);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", std::to_string(text.size())}, {"b.bin", "102400"}, {"c d.txt", "7"}, {"noext", "5000"}, {"", ""}, {"pipe", "0"}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Text(window->lvFiles->topLevelItem(i)->text(0)), files[i].first);
    EXPECT_EQ(Text(window->lvFiles->topLevelItem(i)->text(1)), files[i].second);
  }

  // Qt shows the window again after it was minimised: the start-up steps do not run twice.
  window->showMinimized();
  window->showNormal();
  testsupport::RunLoopFor(100);
  EXPECT_TRUE(dialogs.boxes.empty());

  DoubleClickRow("sub");
  ASSERT_TRUE(RunLoopUntil([&] { return Text(window->pnlDirectory->text()) == " /in/sub"; })) << server->Log();
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == std::vector<std::string>{".."}; }));

  QElapsedTimer sinceStart;
  sinceStart.start();
  QTimer::singleShot(0, window->FTPListView, [this] { QTest::keyClick(window->FTPListView, Qt::Key_Return); });  // Enter starts wherever the focus is
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); })) << server->Log();
  EXPECT_LT(sinceStart.elapsed(), 4000);

  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/sub/a.txt")), text);  // as ASCII: each CR LF went as CR CR LF
  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/sub/b.bin")), binary);
  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/sub/c d.txt")), "blank\r\n");
  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/sub/noext")), extensionless);
  EXPECT_TRUE(Saw("PASV"));
  const auto commands = Commands();
  EXPECT_FALSE(std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.starts_with("PORT"); }));
  EXPECT_EQ(TypeBeforeStore("a.txt"), "A");
  EXPECT_EQ(TypeBeforeStore("b.bin"), "I");
  EXPECT_EQ(TypeBeforeStore("c d.txt"), "A");
  EXPECT_EQ(TypeBeforeStore("noext"), "I");
  EXPECT_EQ(TypeBeforeStore("pipe"), "");  // never opened, never stored
  EXPECT_TRUE(RunLoopUntil([&] { return Saw("QUIT"); }, 2000));
  // What did not arrive is named in one box: the path that names nothing, and the FIFO.
  EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"These files were not sent:\n" + local.PathOf("missing") +
                                                    ": The local file cannot be opened: No such file or directory\n" +
                                                    local.PathOf("pipe") + ": The local file cannot be opened: Not a regular file"});
  EXPECT_TRUE(writer.StillWaiting());
  EXPECT_EQ(writer.Release(), "wrote \"unharmed\", exit status 0");
}

TEST_F(SendToWindow, CancelDuringAnUploadAbortsItAndSendsNothingMore) {
  ASSERT_TRUE(StartSlowUploadOfTwoFiles());

  bool minimised = false;
  std::string hint;
  WhenTrue cancel([&] { return SendingTheFirstFile(); }, [&] {
    minimised = window->isMinimized();
    hint = Application().Hint;
    window->btnStart->click();  // a second Start while the upload waits does nothing
    QTest::mouseClick(window->btnClose, Qt::LeftButton);
  });
  ClickLater(window->btnStart);
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 20000)) << server->Log();
  ASSERT_TRUE(cancel.done);
  EXPECT_TRUE(minimised);
  EXPECT_EQ(hint, "Transfering one.bin...");
  // ABOR comes after the Telnet interrupt bytes.
  EXPECT_TRUE(RunLoopUntil([&] {
    const auto commands = Commands();
    return std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.ends_with("ABOR"); });
  }, 2000)) << server->Log();
  EXPECT_FALSE(Saw("STOR two.bin"));
  const auto commands = Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "STOR one.bin"), 1);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// The close box while an upload waits: the waits end, the rest of the list is not sent, and the window is
// freed only once the waits have unwound (ASan watches).
TEST_F(SendToWindow, ClosingTheWindowDuringAnUploadEndsTheRunSafely) {
  ASSERT_TRUE(StartSlowUploadOfTwoFiles());
  WhenTrue closeBox([&] { return SendingTheFirstFile(); }, [&] { window->close(); });
  ClickLater(window->btnStart);
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 20000)) << server->Log();
  ASSERT_TRUE(closeBox.done);
  RunLoopFor(300);
  EXPECT_FALSE(Saw("STOR two.bin"));
}

// The same against a server that takes the file as fast as it comes: the close comes inside the engine's
// send loop, whose next round handles Qt's events again; the window is freed only once the click that
// started the upload has returned.
TEST_F(SendToWindow, ClosingTheWindowInsideTheSendLoopFreesItOnlyAfterTheClick) {
  StartServer();
  constexpr size_t size = 64 << 20;
  WriteFileBytes(local.PathOf("big.bin"), std::string(size, 'x'));
  Start({WriteProfile("site.ftp", ScrambledPassword()), local.PathOf("big.bin")});
  ASSERT_TRUE(LoggedInAndListed()) << server->Log();
  WhenTrue closeBox([&] { return window->theFtp->BytesTransferred > 0; }, [&] { window->close(); });
  ClickLater(window->btnStart);
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 20000)) << server->Log();
  ASSERT_TRUE(closeBox.done);
  // The close box aborted the transfer (ABOR comes after the Telnet interrupt bytes).
  EXPECT_TRUE(RunLoopUntil([&] {
    const auto commands = Commands();
    return std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.ends_with("ABOR"); });
  }, 2000)) << server->Log();
}

TEST_F(SendToWindow, ARefusedFileIsNamedAndTheOthersStillGo) {
  StartServer({.refusedStorNames = {"b.bin"}});
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFileBytes(local.PathOf(name), name);
  Start({WriteProfile("site.ftp", ScrambledPassword()), local.PathOf("a.bin"), local.PathOf("b.bin"), local.PathOf("c.bin")});
  ASSERT_TRUE(LoggedInAndListed()) << server->Log();
  ClickLater(window->btnStart);
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); })) << server->Log();
  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/a.bin")), "a.bin");
  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/c.bin")), "c.bin");
  EXPECT_FALSE(TLocalFile::Exists(serverRoot.PathOf("in/b.bin")));
  // The server's own reason beside the engine's.
  EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"This file was not sent:\n" + local.PathOf("b.bin") +
                                                    ": Access denied or file not found: 550 Refused "
                                                    "by the test server."});
}

TEST_F(SendToWindow, ABrokenPasswordInTheProfileIsShownAndNothingLogsIn) {
  StartServer();
  const std::string profile = WriteProfile("site.ftp", "ZZZZ");
  Start({profile});
  ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.boxes.empty(); })) << server->Log();
  EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{"The \"Password\" value of the site profile \"" + profile +
                                                     "\" is not a scrambled password: character 1 of its 4 is not a "
                                                     "hexadecimal digit. Produce the value with "
                                                     "ferrowyn-scramble-password."}));
  EXPECT_FALSE(dialogs.splashCoveredAQuestion);
  EXPECT_FALSE(SplashShowing);
  EXPECT_EQ(Text(window->windowTitle()), "Send-To");
  RunLoopFor(300);
  EXPECT_FALSE(Saw("USER " + kUser));
  EXPECT_FALSE(window->btnStart->isEnabled());
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
}

// The server refuses the password: one box quotes its reply, and no "Disconnected..." dialog offers to try the
// same password again.
TEST_F(SendToWindow, AWrongPasswordIsToldWithTheServersReplyAndCancelCloses) {
  StartServer();
  const std::string profile = WriteProfile("site.ftp", EncodeStoredString("wrong", StoredPasswordKey()));
  Start({profile, local.PathOf("none")});
  ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.boxes.empty(); })) << server->Log();
  RunLoopFor(300);
  EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{
                               "Could not log in to 127.0.0.1 (port " + std::to_string(server->Port()) +
                               "): Log-in failed: 530 Authentication failed.\nCheck \"Username\" and "
                               "\"Password\" in the site profile \"" + profile + "\"."}));
  EXPECT_EQ(dialogs.disconnectQuestions, 0);
  EXPECT_FALSE(dialogs.splashCoveredAQuestion);
  EXPECT_FALSE(SplashShowing);
  const auto commands = Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS ******"), 1) << server->Log();
  EXPECT_EQ(Text(window->pnlDirectory->text()), "Logging in...");
  EXPECT_FALSE(window->btnStart->isEnabled());
  QTest::mouseClick(window->btnClose, Qt::LeftButton);
  EXPECT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
}

// Each way the opening of the site fails is told in one box that names the cause (and, for the profile, its
// path), with the splash gone; the window stays, and Esc ends the program.
TEST_F(SendToWindow, EachFailedOpeningIsToldInOneBox) {
  testsupport::HeldResolver resolver;
  resolver.Release();  // answers at once: "unknown" is not found
  testsupport::ScriptedFtpServer silent;
  silent.Greeting("");  // accepts and never greets
  testsupport::ScriptedFtpServer refusing;
  refusing.Greeting("554 Go away.");
  const testsupport::ScriptedFtpServer untouched;
  const uint16_t closedPort = testsupport::FreeLoopbackPort();
  const std::string port = std::to_string(closedPort);
  const std::string silentPort = std::to_string(silent.Port());
  const std::string refusingPort = std::to_string(refusing.Port());
  const auto profileAt = [&](const std::string& hostLines) {
    const std::string path = local.PathOf("site.ftp");
    WriteFileBytes(path, "[HostInfo]\r\n" + hostLines + "Username=u\r\n");
    return path;
  };
  const struct {
    const char* label;
    std::function<std::string()> profile;
    std::string box;  // "PROFILE" stands for the profile's path
    int timeOut = 0;  // the settings' "TimeOutValue"; 0: none stored (60)
    int disconnectQuestions = 0;
  } cases[] = {
      {"missing profile", [&] { return local.PathOf("absent.ftp"); },
       "The site profile \"PROFILE\" cannot be read: No such file or directory."},
      {"empty profile argument", [&] { return std::string(); },
       "The site profile \"\" cannot be read: the path is empty."},
      {"profile is a folder", [&] { return local.Path(); },
       "The site profile \"PROFILE\" cannot be read: it is not a file."},
      {"no Host", [&] { return profileAt("Port=21\r\n"); },
       "The site profile \"PROFILE\" has no \"Host\" value: there is no server to log in to."},
      {"unknown host", [&] { return profileAt("Host=unknown\r\n"); },
       "Could not log in to unknown (port 21): Address resolution error.\nCheck \"Host\" in the site profile "
       "\"PROFILE\" and the network connection."},
      {"refused connection", [&] { return profileAt("Host=127.0.0.1\r\nPort=" + port + "\r\n"); },
       "Could not log in to 127.0.0.1 (port " + port + "): Connection Refused.\nCheck \"Host\" and \"Port\" in the "
       "site profile \"PROFILE\", and that the server is running."},
      {"time-out", [&] { return profileAt("Host=127.0.0.1\r\nPort=" + silentPort + "\r\n"); },
       "Could not log in to 127.0.0.1 (port " + silentPort + "): Connection timed out.\nCheck the network "
       "connection, and \"Host\" and \"Port\" in the site profile \"PROFILE\".",
       1, 1},
      // A greeting that refuses comes again on every new connection: nothing asks to try again.
      {"greeting refused", [&] { return profileAt("Host=127.0.0.1\r\nPort=" + refusingPort + "\r\n"); },
       "Could not log in to 127.0.0.1 (port " + refusingPort + "): Log-in failed: 554 Go away.\nCheck \"Host\" and "
       "\"Port\" in the site profile \"PROFILE\"."},
      // A time-out the program cannot use is told before anything connects.
      {"TimeOutValue beyond an hour",
       [&] { return profileAt("Host=127.0.0.1\r\nPort=" + std::to_string(untouched.Port()) + "\r\n"); },
       "The \"TimeOutValue\" value \"3601\" of the program's settings is not a time-out: a time-out is a number of "
       "seconds from 1 to 3600 (no value means 60).",
       3601},
      {"NUL in Host", [&] { return profileAt("Host=127.0.0.1\0x\r\n"s); },
       "The \"Host\" value of the site profile \"PROFILE\" holds a NUL character, which no log-in can send."},
      {"NUL in Username",
       [&] {
         const std::string path = local.PathOf("site.ftp");
         WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nUsername=u\0x\r\n"s);
         return path;
       },
       "The \"Username\" value of the site profile \"PROFILE\" holds a NUL character, which no log-in can send."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string profile = c.profile();
    ASSERT_TRUE(StartUntilABox({profile, local.PathOf("a.txt")}, c.timeOut));
    std::string box = c.box;
    for (size_t at; (at = box.find("PROFILE")) != std::string::npos;) box.replace(at, 7, profile);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{box});
    EXPECT_EQ(dialogs.disconnectQuestions, c.disconnectQuestions);
    EXPECT_FALSE(dialogs.splashCoveredAQuestion);
    EXPECT_FALSE(SplashShowing);
    EXPECT_FALSE(window->btnStart->isEnabled());
    EndCaseWithEscape();
  }
  EXPECT_EQ(untouched.Connections(), 0);
}

// The connection breaks during the first log-in: the "Disconnected..." dialog asks (not under the splash),
// and when it is cancelled one box says so.
TEST_F(SendToWindow, ABreakDuringTheFirstLogInAsksWithoutTheSplash) {
  testsupport::ScriptedFtpServer breaking;
  breaking.On("USER", "").Drop();
  const std::string path = local.PathOf("site.ftp");
  WriteFileBytes(path,
                 "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(breaking.Port()) + "\r\nUsername=u\r\n");
  Start({path});
  ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.boxes.empty(); }));
  RunLoopFor(300);
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Could not log in to 127.0.0.1 (port " +
                                                    std::to_string(breaking.Port()) +
                                                    "): The connection was closed and reconnecting was cancelled."});
  EXPECT_FALSE(dialogs.splashCoveredAQuestion);
  EXPECT_FALSE(SplashShowing);
}

// The connection is taken and then reset before the server says anything, as a middlebox in front of a host
// that cannot be reached does: "Disconnected..." asks, and after Cancel the box names the reset with the
// values to check, not the cancel.
TEST_F(SendToWindow, AResetBeforeTheGreetingIsToldByItsCauseAfterCancel) {
  uint16_t port = 0;
  const auto listener = testsupport::ListenOnLoopback(port, "the resetting host");
  const std::string path = local.PathOf("site.ftp");
  WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\nUsername=u\r\n");
  Start({path});
  ASSERT_TRUE(RunLoopUntil([&] { return window && window->theFtp->Connected; }));
  testsupport::ResetWaitingConnection(listener.Get());
  ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.boxes.empty(); }));
  RunLoopFor(300);
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Could not log in to 127.0.0.1 (port " + std::to_string(port) +
                                                    "): Connection reset by peer.\nCheck \"Host\" and \"Port\" in the "
                                                    "site profile \"" + path + "\", and that the server is running."});
}

// The connection breaks during the first log-in and the dialog answers Retry: the engine's notice of the
// reconnect is no failure, and once the reconnect has logged in no box has been shown.
TEST_F(SendToWindow, ARetriedBreakDuringTheFirstLogInIsNoFailure) {
  testsupport::ScriptedFtpServer breaking;
  breaking.ScriptUnixLogIn("/home/ftp");
  breaking.On("USER", "").Times(1).Drop();
  breaking.Listing("drwxr-xr-x 2 u u 4096 Jan 01 12:00 in\r\n");
  dialogs.disconnectAnswer = {.Retry = true, .Count = 1};
  const std::string path = local.PathOf("site.ftp");
  WriteFileBytes(path,
                 "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(breaking.Port()) + "\r\nUsername=u\r\n");
  Start({path});
  ASSERT_TRUE(RunLoopUntil([&] { return window->theFtp->LoggedIn && !window->theFtp->Busy; }));
  RunLoopFor(500);
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_EQ(breaking.Connections(), 2);
  EXPECT_TRUE(dialogs.boxes.empty()) << (dialogs.boxes.empty() ? "" : dialogs.boxes[0]);
}

// The profile's folder is not on the server: the server's start folder is shown, and the line says so.
TEST_F(SendToWindow, AFolderTheServerRefusesIsNamedBesideTheFolderShown) {
  StartServer();
  const std::string path = local.PathOf("site.ftp");
  WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server->Port()) + "\r\nUsername=" +
                           kUser + "\r\nPassword=" + ScrambledPassword() + "\r\nDefaultDirectory=/gone\r\n");
  Start({path});
  ASSERT_TRUE(LoggedInAndListed()) << server->Log();
  EXPECT_EQ(Text(window->pnlDirectory->text()),
            " /  (the profile's folder \"/gone\" could not be opened: 550 No such file or directory.)");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"in", "upload"}));
  DoubleClickRow("in");
  ASSERT_TRUE(RunLoopUntil([&] { return Text(window->pnlDirectory->text()) == " /in"; })) << server->Log();
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SendToWindow, AfterADroppedConnectionTheFolderShownIsListedAgain) {
  StartServer();
  WriteFileBytes(serverRoot.PathOf("in/sub/inside.dat"), "x");
  dialogs.disconnectAnswer = {.Retry = true, .Count = 3};
  Start({WriteProfile("site.ftp", ScrambledPassword())});
  ASSERT_TRUE(LoggedInAndListed()) << server->Log();
  DoubleClickRow("sub");
  ASSERT_TRUE(RunLoopUntil([&] { return Rows() == std::vector<std::string>{"..", "inside.dat"}; })) << server->Log();
  const auto count = [&](const std::string& command) {
    const auto commands = Commands();
    return std::count(commands.begin(), commands.end(), command);
  };
  const auto logins = count("PASS ******");
  // The way back into the folder after the new log-in, and a listing after it.
  const auto listedAgain = [&] {
    const auto commands = Commands();
    const auto back = std::find(commands.rbegin(), commands.rend(), "CWD /in/sub");
    return back != commands.rend() && std::find(commands.rbegin(), back, "LIST") != back;
  };

  server->DropControlConnections();
  ASSERT_TRUE(RunLoopUntil([&] { return count("PASS ******") > logins && listedAgain(); })) << server->Log();
  ASSERT_TRUE(RunLoopUntil([&] {
    return window->theFtp->LoggedIn && !window->theFtp->Busy && Text(window->pnlDirectory->text()) == " /in/sub" &&
           Rows() == std::vector<std::string>{"..", "inside.dat"};
  })) << server->Log();
  EXPECT_EQ(window->theFtp->CurrentDirectory, "/in/sub");
  // A break after a completed log-in asks before it logs in again.
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_TRUE(dialogs.boxes.empty());
}

// Start pressed while the engine mends a break (in the pause before its new connection, right after Retry in
// the dialog) waits for the reconnect: every file goes once the program is back in the folder. Sent from there,
// the files waited for a reconnect that could only go on once the click had returned, for ever.
TEST_F(SendToWindow, StartDuringAReconnectSendsEveryFileOnceBackInTheFolder) {
  StartServer();
  WriteFileBytes(local.PathOf("one.bin"), Bytes(100'000, 1));
  WriteFileBytes(local.PathOf("two.bin"), Bytes(10'000, 2));
  dialogs.disconnectAnswer = {.Retry = true, .Count = 3};
  Start({WriteProfile("site.ftp", ScrambledPassword()), local.PathOf("one.bin"), local.PathOf("two.bin")});
  ASSERT_TRUE(LoggedInAndListed()) << server->Log();
  bool reconnectingAtStart = false, minimisedAtOnce = false;
  WhenTrue start([&] { return dialogs.disconnectQuestions == 1; }, [&] {
    reconnectingAtStart = window->theFtp->Reconnecting();
    window->btnStart->click();
    minimisedAtOnce = window->isMinimized();  // taken as any Start is, though the sending waits
  });
  server->DropControlConnections();
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 20000)) << server->Log();
  EXPECT_TRUE(start.done);
  EXPECT_TRUE(reconnectingAtStart);
  EXPECT_TRUE(minimisedAtOnce);
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_TRUE(dialogs.boxes.empty()) << (dialogs.boxes.empty() ? "" : dialogs.boxes[0]);
  for (const std::string name : {"one.bin", "two.bin"})
    EXPECT_TRUE(ReadFileBytes(serverRoot.PathOf("in/" + name)) == ReadFileBytes(local.PathOf(name))) << name;
  EXPECT_TRUE(RunSucceeded);
}

// The server goes away while a file is on its way; the tests decide when it comes back.
class SendToWindowBreak : public SendToWindow {
protected:
  static constexpr size_t FirstSize = 1 << 20;
  // A server that takes 256 KiB a second, the program started with "one.bin" (1 MiB) and "two.bin" and
  // listed; the dialogs tell whether a box comes while the engine reconnects.
  bool StartSendingTwoFiles() {
    StartServer({.uploadBytesPerSecond = 256 * 1024});
    WriteFileBytes(local.PathOf("one.bin"), Bytes(FirstSize, 5));
    WriteFileBytes(local.PathOf("two.bin"), Bytes(10'000, 6));
    Start({WriteProfile("site.ftp", ScrambledPassword()), local.PathOf("one.bin"), local.PathOf("two.bin")});
    dialogs.reconnecting = [this] { return window && window->theFtp->Reconnecting(); };
    return LoggedInAndListed();
  }
  // What the server holds of Name in /in.
  std::string Received(const std::string& name) const { return ReadFileBytes(serverRoot.PathOf("in/" + name)); }
};

// The server is gone for a second and a half in the middle of the first file; Retry: the file goes again
// from its start and then the next, every byte as it was, no box, and the run counts as a success.
TEST_F(SendToWindowBreak, RetryGoesOnSendingAndEveryFileArrives) {
  ASSERT_TRUE(StartSendingTwoFiles());
  dialogs.disconnectAnswer = {.Retry = true, .Count = 5};
  bool back = false;
  WhenTrue cut([&] { return window->theFtp->BytesTransferred > 256 * 1024; }, [&] {
    server->Stop();
    QTimer::singleShot(1500, [&] {
      server->StartAgain();
      back = true;
    });
  });
  ClickLater(window->btnStart);
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 40000)) << server->Log();
  EXPECT_TRUE(cut.done && back);
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_TRUE(dialogs.boxes.empty()) << (dialogs.boxes.empty() ? "" : dialogs.boxes[0]);
  for (const std::string name : {"one.bin", "two.bin"}) {
    const std::string sent = ReadFileBytes(local.PathOf(name)), received = Received(name);
    EXPECT_TRUE(received == sent) << name << ": " << received.size() << " of " << sent.size() << " bytes, or others";
  }
  EXPECT_TRUE(RunSucceeded);
}

// The server does not come back: Retry with two attempts, then Cancel when the dialog asks again. The
// sending ends there: one box, after the dialogs, names the cut file and the one never started.
TEST_F(SendToWindowBreak, ABreakThatIsNotMendedEndsTheSendingInOneBox) {
  ASSERT_TRUE(StartSendingTwoFiles());
  dialogs.disconnectAnswers = {{.Retry = true, .Count = 2}};
  WhenTrue cut([&] { return window->theFtp->BytesTransferred > 256 * 1024; }, [&] { server->Stop(); });
  ClickLater(window->btnStart);
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 40000));
  EXPECT_TRUE(cut.done);
  EXPECT_EQ(dialogs.disconnectQuestions, 2);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  const std::string& box = dialogs.boxes[0];
  EXPECT_TRUE(box.starts_with("These files were not sent:\n" + local.PathOf("one.bin") + ": ")) << box;
  EXPECT_TRUE(box.ends_with("\n" + local.PathOf("two.bin") +
                            ": Not started: The connection was closed and reconnecting was cancelled"))
      << box;
  EXPECT_FALSE(dialogs.boxDuringReconnect);
  EXPECT_FALSE(RunSucceeded);
}

// The connection breaks once the sending has ended: when every file arrived (the server hangs up at QUIT), and
// while the box that names a refused file is up. Neither asks the "Disconnected..." dialog.
TEST_F(SendToWindow, ABreakOnceTheSendingHasEndedAsksNothing) {
  const std::string content = Bytes(5000, 7);
  WriteFileBytes(local.PathOf("a.bin"), content);
  WriteFileBytes(local.PathOf("refused.bin"), "x");
  const struct {
    const char* road;
    std::vector<std::string> files;
    size_t boxes;
    bool succeeded;
  } roads[] = {
      {"every file arrived", {"a.bin"}, 0, true},
      {"a box is up", {"a.bin", "refused.bin"}, 1, false},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    testsupport::ScriptedFtpServer server;
    server.ScriptUnixLogIn("/home/ftp");
    server.Listing("");
    server.Collect("STOR");
    server.On("STOR refused.bin", "553 Could not create file.");
    server.On("QUIT", "").Drop();
    size_t boxes = 0;
    // The server hangs up while the box is up; the box stays a while for what that leads to.
    SetMessageDialogService([&](const std::string&, TMsgDlgType, TMsgDlgButtons buttons) {
      ++boxes;
      server.CloseConnection();
      RunLoopFor(1500);
      return ClosedAnswer(buttons);
    });
    const std::string path = local.PathOf("site.ftp");
    WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server.Port()) + "\r\nUsername=u\r\n");
    std::vector<std::string> arguments{path};
    for (const auto& file : road.files) arguments.push_back(local.PathOf(file));
    Start(arguments);
    ASSERT_TRUE(LoggedInAndListed());
    ClickLater(window->btnStart);
    ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 20000));
    EXPECT_EQ(dialogs.disconnectQuestions, 0);
    EXPECT_EQ(boxes, road.boxes);
    EXPECT_EQ(RunSucceeded, road.succeeded);
    EXPECT_TRUE(server.DataBytesReceived() == content) << server.DataBytesReceived().size() << " bytes";
    EndProgram();
    ClearQuitRequest();
  }
}

// A server that does not know PWD, asked at the end of the log-in (no "DefaultDirectory"): the log-in has
// completed all the same, so the folder is listed, Start sends and nothing is told as a failure.
TEST_F(SendToWindow, AServerThatRefusesPwdIsNoFailedLogIn) {
  const std::string content = Bytes(3000, 8);
  WriteFileBytes(local.PathOf("a.bin"), content);
  for (const char* refusal : {"502 Command not implemented.", "500 Unknown command."}) {
    SCOPED_TRACE(refusal);
    testsupport::ScriptedFtpServer server;
    server.ScriptUnixLogIn("/home/ftp");
    server.On("PWD", refusal);
    server.Listing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2026 old.txt\r\n");
    server.Collect("STOR");
    server.On("QUIT", "221 Goodbye.").ThenClose();
    const std::string path = local.PathOf("site.ftp");
    WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server.Port()) + "\r\nUsername=u\r\n");
    Start({path, local.PathOf("a.bin")});
    ASSERT_TRUE(LoggedInAndListed());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"..", "old.txt"}));
    ClickLater(window->btnStart);
    ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 20000));
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0];
    EXPECT_TRUE(RunSucceeded);
    EXPECT_TRUE(server.DataBytesReceived() == content) << server.DataBytesReceived().size() << " bytes";
    EndProgram();
    ClearQuitRequest();
    dialogs.boxes.clear();
  }
}

// The proxy of the settings refuses its own log-in: the box names the settings to check, not the profile's.
TEST_F(SendToWindow, AProxyThatRefusesItsOwnLogInNamesTheProxySettings) {
  testsupport::ScriptedFtpServer proxy;
  proxy.On("USER", "331 Proxy password required.");
  proxy.On("PASS", "530 Proxy login incorrect.");
  WriteProxySettings("127.0.0.1", proxy.Port(), 1);
  {
    TRegistry key(TRegistryRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.OpenKey("\\Software\\Quillmere Ltd\\Portulan\\Default", true));
    key.WriteInteger("ProxyAuth", 1);
    key.WriteString("ProxyUser", ScrambleStr("pu", StoredPasswordKey()));
    key.WriteString("ProxyPass", ScrambleStr("wrong", StoredPasswordKey()));
  }
  const std::string path = local.PathOf("site.ftp");
  WriteFileBytes(path, "[HostInfo]\r\nHost=ftp.example.com\r\nUsername=u\r\n");
  Start({path});
  ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.boxes.empty(); }));
  RunLoopFor(300);
  EXPECT_EQ(dialogs.boxes, std::vector<std::string>{
                               "Could not log in to ftp.example.com (port 21): Log-in failed: 530 Proxy login "
                               "incorrect.\nCheck the proxy's own log-in, \"ProxyUser\" and \"ProxyPass\" in the "
                               "program's settings."});
  EXPECT_EQ(dialogs.disconnectQuestions, 0);
  EXPECT_EQ(proxy.Commands(), (std::vector<std::string>{"USER pu", "PASS wrong"}));
}

// The control connection goes to the proxy of the settings: a proxy that cannot be reached, or that closes the
// connection before it has reached the server (after "Disconnected..." is cancelled), is named with its own host
// and port and the settings' values, never the profile's; a profile that turns the proxy off is reached directly
// and named so.
TEST_F(SendToWindow, AProxyThatCannotBeReachedIsNamedWithTheProxySettings) {
  testsupport::HeldResolver resolver;
  resolver.Release();  // "unknown" is not found
  const testsupport::UnansweredPort unanswered;
  const uint16_t closedPort = testsupport::FreeLoopbackPort();
  const std::string closed = std::to_string(closedPort);
  const std::string dropping = std::to_string(unanswered.Port());
  testsupport::ScriptedFtpServer closingAtGreeting, closingAtOpen;
  closingAtGreeting.Greeting("").Drop();
  closingAtOpen.On("OPEN", "").Drop();
  const auto closedByProxy = [](uint16_t port) {
    return "Could not log in to 127.0.0.1 (port " + std::to_string(port) + "): The connection was closed and "
           "reconnecting was cancelled.\nCheck \"ProxyHost\" and \"ProxyPort\" in the program's settings.";
  };
  const struct {
    const char* label;
    std::string proxyHost;
    uint16_t proxyPort;
    const char* overrides;  // lines the profile adds
    std::string box;        // "PROFILE" stands for the profile's path
    int timeOut = 0;        // the settings' "TimeOutValue"; 0: none stored (60)
    int disconnectQuestions = 0;
  } cases[] = {
      {"nothing listens", "127.0.0.1", closedPort, "",
       "Could not log in to 127.0.0.1 (port " + closed + "): Connection Refused.\nCheck \"ProxyHost\" and "
       "\"ProxyPort\" in the program's settings, and that the proxy is running."},
      {"unknown host", "unknown", 2121, "",
       "Could not log in to unknown (port 2121): Address resolution error.\nCheck \"ProxyHost\" in the program's "
       "settings and the network connection."},
      {"connect times out", "127.0.0.1", unanswered.Port(), "",
       "Could not log in to 127.0.0.1 (port " + dropping + "): Connection timed out.\nCheck the network connection, "
       "and \"ProxyHost\" and \"ProxyPort\" in the program's settings.",
       1},
      {"turned off by the profile", "unknown", 2121, "ActiveOverrides=1\r\nOverrideProxy=0\r\n",
       "Could not log in to 127.0.0.1 (port " + closed + "): Connection Refused.\nCheck \"Host\" and \"Port\" in the "
       "site profile \"PROFILE\", and that the server is running."},
      {"closes before its greeting", "127.0.0.1", closingAtGreeting.Port(), "",
       closedByProxy(closingAtGreeting.Port()), 0, 1},
      {"closes at OPEN", "127.0.0.1", closingAtOpen.Port(), "", closedByProxy(closingAtOpen.Port()), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteProxySettings(c.proxyHost, c.proxyPort, 0);
    const std::string path = local.PathOf("site.ftp");
    WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + closed + "\r\nUsername=u\r\n" + c.overrides);
    ASSERT_TRUE(StartUntilABox({path}, c.timeOut));
    std::string box = c.box;
    for (size_t at; (at = box.find("PROFILE")) != std::string::npos;) box.replace(at, 7, path);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{box});
    EXPECT_EQ(dialogs.disconnectQuestions, c.disconnectQuestions);
    EndCaseWithEscape();
  }
}

// A proxy that refuses its own command naming the server (OPEN, SITE, HOST) is told with its reply and the
// proxy's values to check; a refused USER that names the server too (user@host, host!user) may be the proxy's or
// the server's, and is told with the values of both. The same command would be refused again, so no
// "Disconnected..." dialog asks.
TEST_F(SendToWindow, AProxyThatRefusesToOpenTheServerIsToldWithItsReply) {
  const auto advice = [&](const std::string& path, bool namesServer) {
    return namesServer ? "Check \"Username\", \"Password\" and \"Host\" in the site profile \"" + path +
                             "\", and \"ProxyType\", \"ProxyHost\" and \"ProxyPort\" in the program's settings."
                       : "Check \"ProxyType\", \"ProxyHost\" and \"ProxyPort\" in the program's settings, and \"Host\" "
                         "in the site profile \"" + path + "\".";
  };
  const struct {
    const char* label;
    int type;
    std::vector<std::pair<const char*, const char*>> replies;
    const char* reason;
    bool userNamesServer = false;
  } cases[] = {
      {"OPEN", 0, {{"OPEN", "550 ftp.example.com: unknown host."}}, "550 ftp.example.com: unknown host."},
      {"SITE", 1, {{"USER", "230 Proxy user ok."}, {"SITE", "530 Not allowed to reach ftp.example.com."}},
       "530 Not allowed to reach ftp.example.com."},
      {"HOST", 2, {{"HOST", "504 HOST not understood."}}, "504 HOST not understood."},
      {"user@host", 3, {{"USER", "530 Login incorrect."}}, "530 Login incorrect.", true},
      {"host!user", 4, {{"USER", "530 Login incorrect."}}, "530 Login incorrect.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ScriptedFtpServer proxy;
    for (const auto& [verb, reply] : c.replies) proxy.On(verb, reply);
    WriteProxySettings("127.0.0.1", proxy.Port(), c.type);
    const std::string path = local.PathOf("site.ftp");
    WriteFileBytes(path, "[HostInfo]\r\nHost=ftp.example.com\r\nUsername=u\r\n");
    ASSERT_TRUE(StartUntilABox({path}));
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"Could not log in to ftp.example.com (port 21): Log-in failed: " +
                                                      std::string(c.reason) + "\n" + advice(path, c.userNamesServer)});
    EXPECT_EQ(dialogs.disconnectQuestions, 0);
    EXPECT_EQ(proxy.Connections(), 1);
    EndCaseWithEscape();
  }
}

// With no file given the run is for the log-in and the folder: a failure after the log-in (a listing the server
// refuses, a reconnect cancelled) makes it a failed run all the same.
TEST_F(SendToWindow, WithNoFileARunSucceedsOnlyWhenNothingFailedAfterTheLogIn) {
  const struct {
    const char* road;
    bool refuseListing;
    bool breakAfterListing;  // answered Cancel
    bool succeeded;
  } roads[] = {
      {"listed", false, false, true},
      {"listing refused", true, false, false},
      {"reconnect cancelled", false, true, false},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    testsupport::ScriptedFtpServer server;
    server.ScriptUnixLogIn("/home/ftp");
    if (road.refuseListing)
      server.Listing("").RefuseWith("550 Permission denied.");
    else
      server.Listing("");
    const std::string path = local.PathOf("site.ftp");
    WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server.Port()) + "\r\nUsername=u\r\n");
    Start({path});
    ASSERT_TRUE(LoggedInAndListed());
    if (road.breakAfterListing) {
      server.CloseConnection();
      ASSERT_TRUE(RunLoopUntil([&] { return dialogs.disconnectQuestions == 1 && !window->theFtp->Connected; }));
    }
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
    EXPECT_EQ(RunSucceeded, road.succeeded);
    EndProgram();
    ClearQuitRequest();
    dialogs.disconnectQuestions = 0;
  }
}

} // namespace
} // namespace ferrowyn
