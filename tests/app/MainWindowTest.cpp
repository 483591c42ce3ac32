// The main window's own texts without a server: the progress line, the caption from the profile's name,
// the start without arguments, and the splash.
#include <sys/stat.h>

#include <string>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/BusyBar.h"
#include "app/Program.h"
#include "app/QMNMFTP.h"
#include "app/QtApplication.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "platform/Application.h"
#include "platform/EventLoop.h"
#include "platform/MessageDialog.h"
#include "tests/app/AppFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::RunLoopUntil;
using testsupport::ScopedEnvironment;
using testsupport::ScriptedDialogs;
using testsupport::TempFolder;

std::string Text(const QString& text) { return text.toStdString(); }

// The transfer line and the byte count, as the engine's notices drive them.
TEST(MainWindow, ProgressShowsTheBytesAndTheSizeWhenKnown) {
  TfrmSentToMain window;
  auto& ftp = *window.theFtp;
  const struct {
    const char* sizeText;
    int64_t bytes;
    const char* progress;
  } cases[] = {{"1000", 500, "500 of 1000"}, {"x", 500, "500"}, {"0", 7, "7"}, {"5368709120", 5368709119, "5368709119 of 5368709120"}};
  for (const auto& c : cases) {
    ftp.OnFtpInfo(&ftp, infoTransferStart, c.sizeText);
    ftp.BytesTransferred = c.bytes;
    ftp.OnFtpInfo(&ftp, infoProgress, "");
    EXPECT_EQ(Text(window.lblProgress->text()), c.progress) << c.sizeText;
  }
  EXPECT_TRUE(window.pnlWait->Active());
  ftp.OnFtpReady(&ftp);
  EXPECT_FALSE(window.pnlWait->Active());
  EXPECT_FALSE(ftp.Asynchronous());
  window.FTPListViewEndFileTransfer("/home/me/a b.txt");
  EXPECT_EQ(Text(window.lblFilename->text()), "a b.txt transferred.");
  EXPECT_EQ(Application().Hint, "a b.txt transferred.");
}

// Started as the Send To entry starts it, with a profile path and no server to reach.
class MainWindowStart : public ::testing::Test {
protected:
  MainWindowStart() { ClearQuitRequest(); }
  ~MainWindowStart() override {
    if (window) window->close();
    RunLoopUntil([&] { return window.isNull(); }, 5000);
    EndProgram();
    ClearQuitRequest();
  }
  void Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ferrowyn-sendto");
    SetCommandLine(arguments);
    window = StartProgram();
  }

  TempFolder home, store;
  ScopedEnvironment homeVariable{"FERROWYN_HOME", home.Path().c_str()};
  ScopedEnvironment machineVariable{"FERROWYN_REGISTRY_MACHINE", store.PathOf("machine.reg").c_str()};
  ScopedEnvironment userVariable{"FERROWYN_REGISTRY_USER", store.PathOf("user.reg").c_str()};
  ScriptedDialogs dialogs;
  QPointer<TfrmSentToMain> window;
};

TEST_F(MainWindowStart, TheCaptionIsTheProfileNameLessItsLastFourCharacters) {
  const struct {
    std::string profile;
    const char* caption;
  } cases[] = {{"a.b", "Send-To \"\""}, {"dir:x/Office.ftp", "Send-To \"Office\""}};
  ASSERT_EQ(::mkdir(home.PathOf("dir:x").c_str(), 0755), 0);
  for (const auto& c : cases) {
    // A profile that can be read (its missing "Host" is told later); one that cannot gives no caption.
    const std::string profile = home.PathOf(c.profile);
    testsupport::WriteFileBytes(profile, "[HostInfo]\r\n");
    Start({profile});
    ASSERT_TRUE(RunLoopUntil([&] { return Text(window->windowTitle()) != "Send-To"; })) << c.profile;
    EXPECT_EQ(Text(window->windowTitle()), c.caption);
    EXPECT_EQ(Text(window->pnlDirectory->text()), "Logging in...");
    EXPECT_FALSE(window->btnStart->isEnabled());
    EXPECT_EQ(window->lvFiles->topLevelItemCount(), 0);
    EXPECT_EQ(Application().Title, "Ferrowyn");
    window->close();
    ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
    EndProgram();
    ClearQuitRequest();
  }
}

// An empty profile argument names nothing to read: one box says so, and Cancel ends the program.
TEST_F(MainWindowStart, CancelWithoutAConnectionClosesHalfASecondLater) {
  Start({""});
  ASSERT_TRUE(RunLoopUntil([&] { return !dialogs.boxes.empty(); }));
  EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"The site profile \"\" cannot be read: the path is empty."});
  EXPECT_EQ(Text(window->windowTitle()), "Send-To");
  QElapsedTimer clock;
  clock.start();
  QTest::keyClick(window, Qt::Key_Escape);
  ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
  EXPECT_GE(clock.elapsed(), 450);
  EXPECT_TRUE(QuitRequested());
  EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST(Splash, ShowsUntilTheFirstCloseAndIgnoresClicks) {
  ShowSplash();
  QPointer<TfrmSendToSplash> splash = frmSendToSplash;
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_TRUE(splash->rwBusy->Active());
  QTest::mouseClick(splash, Qt::LeftButton);
  EXPECT_TRUE(splash->isVisible());
  CloseSplash();
  CloseSplash();
  EXPECT_FALSE(SplashShowing);
  EXPECT_EQ(frmSendToSplash, nullptr);
  EXPECT_TRUE(RunLoopUntil([&] { return splash.isNull(); }));
}

// The splash stays on top of other windows, so the program's message box closes it before it shows.
TEST(Splash, IsGoneBeforeAMessageBoxShows) {
  InstallMessageBoxes();
  ShowSplash();
  bool splashWhileBoxShown = true;
  bool boxShown = false;
  QTimer answer;
  answer.setInterval(20);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&answer, &QTimer::timeout, [&] {
    // Bounded: whatever is modal after 10 s is closed, so that the test fails instead of waiting.
    if (clock.elapsed() > 10'000 && QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    boxShown = true;
    splashWhileBoxShown = SplashShowing || (frmSendToSplash && frmSendToSplash->isVisible());
    box->accept();
  });
  answer.start();
  EXPECT_EQ(MessageDlg("Something failed.", TMsgDlgType::mtError, mbOK), mrOk);
  answer.stop();
  SetMessageDialogService({});
  EXPECT_TRUE(boxShown);
  EXPECT_FALSE(splashWhileBoxShown);
  RunLoopUntil([] { return false; }, 50);
}

} // namespace
} // namespace ferrowyn
