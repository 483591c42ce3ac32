// The whole Send To road in a real window, in-process, against pyftpdlib on loopback: start-up with the
// splash, log-in, the remote folder, a folder change, the upload on Enter, QUIT and the end; Cancel, refused
// and failed uploads, a wrong password, a broken profile and a dropped connection.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPointer>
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
#include "tests/support/FtpPeers.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::PeerAccess;
using testsupport::PyftpdlibOptions;
using testsupport::PyftpdlibServer;
using testsupport::ReadFileBytes;
using testsupport::ReceivedCommands;
using testsupport::RunLoopFor;
using testsupport::RunLoopUntil;
using testsupport::ScopedEnvironment;
using testsupport::ScriptedDialogs;
using testsupport::TempFolder;
using testsupport::WhenTrue;
using testsupport::ClickLater;
using testsupport::WriteFileBytes;

const std::string kUser = "u";
const std::string kPassword = "p w";  // a blank inside, as real passwords have

std::string Bytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  // Every byte a line-end conversion or a C string would touch.
  bytes.replace(0, 6, std::string("\r\n\0\xFF\n\r", 6));
  return bytes;
}

std::string Text(const QString& text) { return text.toStdString(); }

// A program folder, a settings store with ".txt" sent as ASCII, a server with /in/sub, and the program
// started in-process as the Send To entry starts it.
class SendToWindow : public testsupport::WatchedAppTest {
protected:
  SendToWindow() {
    ClearQuitRequest();
    TRegistry key(TRegistryRoot::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(key.OpenKey("\\Software\\Quillmere Ltd\\Portulan\\Default", true));
    key.WriteString("ASCII filetypes", ".txt");
    ::mkdir(serverRoot.PathOf("in").c_str(), 0777);
    ::mkdir(serverRoot.PathOf("in/sub").c_str(), 0777);
    ::chmod(serverRoot.PathOf("in").c_str(), 0777);
    ::chmod(serverRoot.PathOf("in/sub").c_str(), 0777);
  }

  ~SendToWindow() override {
    if (window) window->close();
    RunLoopUntil([&] { return window.isNull(); }, 5000);
    EndProgram();
    ClearQuitRequest();
  }

  void StartServer(PyftpdlibOptions options = {}) {
    options.users = {{kUser, kPassword}};
    options.anonymous = false;
    server = std::make_unique<PyftpdlibServer>(serverRoot.Path(), PeerAccess::Writable, options);
  }

  std::string WriteProfile(const std::string& name, const std::string& passwordHex) {
    const std::string path = local.PathOf(name);
    WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(server->Port()) +
                             "\r\nUsername=" + kUser + "\r\nPassword=" + passwordHex +
                             "\r\nDefaultDirectory= /in \r\nServerType=0\r\n");
    return path;
  }
  std::string ScrambledPassword() const { return EncodeStoredString(kPassword, StoredPasswordKey()); }

  void Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ferrowyn-sendto");
    SetCommandLine(arguments);
    window = StartProgram();
  }

  // Waits until the first listing is shown (the splash has closed).
  bool LoggedInAndListed() {
    return RunLoopUntil([&] { return window && !SplashShowing && window->btnStart->isEnabled(); });
  }

  // A server that takes uploads slowly, the program started with "one.bin" (2 MiB) and "two.bin", listed.
  bool StartSlowUploadOfTwoFiles() {
    StartServer({.uploadBytesPerSecond = 64 * 1024});
    WriteFileBytes(local.PathOf("one.bin"), Bytes(2 * 1024 * 1024, 3));
    WriteFileBytes(local.PathOf("two.bin"), Bytes(1024, 4));
    Start({WriteProfile("site.ftp", ScrambledPassword()), local.PathOf("one.bin"), local.PathOf("two.bin")});
    return LoggedInAndListed();
  }
  // What the upload shows once "one.bin" is under way.
  bool SendingTheFirstFile() const { return Text(window->lblProgress->text()).ends_with(" of 2097152"); }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 0; row < window->FTPListView->RowCount(); ++row) rows.push_back(window->FTPListView->RowCaption(row));
    return rows;
  }

  void DoubleClickRow(const std::string& caption) {
    auto* view = window->FTPListView;
    for (int row = 0; row < view->RowCount(); ++row) {
      if (view->RowCaption(row) != caption) continue;
      const QRect area = view->visualRect(view->model()->index(row, 0));
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, area.center());
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, area.center());
      return;
    }
    ADD_FAILURE() << "no row " << caption;
  }

  std::vector<std::string> Commands() const { return ReceivedCommands(server->Log()); }
  bool Saw(const std::string& command) const {
    const auto commands = Commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  }
  // The TYPE last sent before "STOR name"; "" when there was no such STOR.
  std::string TypeBeforeStore(const std::string& name) const {
    std::string type;
    for (const auto& command : Commands()) {
      if (command.starts_with("TYPE ")) type = command.substr(5);
      if (command == "STOR " + name) return type;
    }
    return {};
  }

  TempFolder home, store, serverRoot, local;
  ScopedEnvironment homeVariable{"FERROWYN_HOME", home.Path().c_str()};
  ScopedEnvironment machineVariable{"FERROWYN_REGISTRY_MACHINE", store.PathOf("machine.reg").c_str()};
  ScopedEnvironment userVariable{"FERROWYN_REGISTRY_USER", store.PathOf("user.reg").c_str()};
  ScriptedDialogs dialogs;
  std::unique_ptr<PyftpdlibServer> server;
  QPointer<TfrmSentToMain> window;
};

TEST_F(SendToWindow, SendsEveryFileIntoTheFolderChosenAndQuits) {
  StartServer();
  const std::string text = "first line\r\nsecond line\r\n";
  const std::string binary = Bytes(100 * 1024, 1);
  const std::string extensionless = Bytes(5000, 2);
  WriteFileBytes(local.PathOf("a.txt"), text);
  WriteFileBytes(local.PathOf("b.bin"), binary);
  WriteFileBytes(local.PathOf("c d.txt"), "blank\r\n");
  WriteFileBytes(local.PathOf("noext"), extensionless);
  ASSERT_EQ(::mkfifo(local.PathOf("pipe").c_str(), 0600), 0);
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

  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/sub/a.txt")), "first line\nsecond line\n");  // went as ASCII
  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/sub/b.bin")), binary);
  EXPECT_EQ(ReadFileBytes(serverRoot.PathOf("in/sub/c d.txt")), "blank\n");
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
  // The one thing that did not arrive is named in one box.
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].find(local.PathOf("pipe")), std::string::npos) << dialogs.boxes[0];
  EXPECT_EQ(dialogs.boxes[0].find("a.txt"), std::string::npos) << dialogs.boxes[0];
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
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].find("b.bin"), std::string::npos) << dialogs.boxes[0];
  EXPECT_EQ(dialogs.boxes[0].find("a.bin"), std::string::npos) << dialogs.boxes[0];
}

TEST_F(SendToWindow, ABrokenPasswordInTheProfileIsShownAndNothingLogsIn) {
  StartServer();
  Start({WriteProfile("site.ftp", "ZZ")});
  ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.boxes.empty(); })) << server->Log();
  EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{"'$ZZ' is not a valid integer value"}));
  EXPECT_EQ(Text(window->windowTitle()), "Send-To");
  RunLoopFor(300);
  EXPECT_FALSE(Saw("USER " + kUser));
  EXPECT_FALSE(window->btnStart->isEnabled());
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
}

TEST_F(SendToWindow, AWrongPasswordLeavesTheSplashAndCancelCloses) {
  StartServer();
  Start({WriteProfile("site.ftp", EncodeStoredString("wrong", StoredPasswordKey())), local.PathOf("none")});
  ASSERT_TRUE(RunLoopUntil([&] { return Saw("PASS ******") && !window->theFtp->Connected; })) << server->Log();
  RunLoopFor(300);
  EXPECT_EQ(dialogs.disconnectQuestions, 0);  // a refused password is not retried
  EXPECT_TRUE(SplashShowing);
  EXPECT_EQ(Text(window->pnlDirectory->text()), "Logging in...");
  EXPECT_FALSE(window->btnStart->isEnabled());
  QTest::mouseClick(window->btnClose, Qt::LeftButton);
  EXPECT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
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
}

} // namespace
} // namespace ferrowyn
