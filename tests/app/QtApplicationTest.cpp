// The message loop under Qt's: platform timers and messages run while Qt waits, Qt's events run inside
// the engine's nested waits, each queue keeps its order, and exceptions from either side end in one box.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/QtApplication.h"
#include "platform/EventLoop.h"
#include "tests/app/AppFixture.h"

namespace ferrowyn {
namespace {

using testsupport::RunLoopFor;
using testsupport::RunLoopUntil;
using testsupport::ScriptedDialogs;

TEST(QtEventLoop, PlatformTimersAndMessagesRunWhileQtWaits) {
  int ticks = 0;
  TTimer timer;
  timer.SetInterval(20);
  timer.OnTimer = [&] { ++ticks; };
  std::vector<int> order;
  TMessageTarget target([&](TMessage& message) { order.push_back(static_cast<int>(message.WParam)); });
  for (int i = 1; i <= 3; ++i) PostMessage(target.Handle(), WM_USER, static_cast<uintptr_t>(i), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return ticks >= 5; }, 5000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtEventLoop, QtEventsRunInsideANestedWaitOfThePlatformLoop) {
  bool qtTimerFired = false;
  std::vector<std::string> events;
  TMessageTarget target([&](TMessage&) {
    // What a synchronous engine call does: wait in the platform loop until its work is done.
    QTimer::singleShot(30, [&] { qtTimerFired = true; });
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::User));
    for (int round = 0; round < 2500 && !qtTimerFired; ++round) {
      WaitForEvents(2);
      ProcessMessages();
    }
    events.push_back(qtTimerFired ? "fired inside the wait" : "not fired");
  });
  PostMessage(target.Handle(), WM_USER, 0, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return !events.empty(); }, 10000));
  EXPECT_EQ(events, (std::vector<std::string>{"fired inside the wait"}));
}

TEST(QtEventLoop, ExceptionsFromEitherSideAreShownAndTheProgramGoesOn) {
  ScriptedDialogs dialogs;
  QTimer::singleShot(0, [] { throw std::runtime_error("from a Qt handler"); });
  TMessageTarget target([](TMessage&) { throw std::runtime_error("from a platform handler"); });
  PostMessage(target.Handle(), WM_USER, 0, 0);
  bool later = false;
  QTimer::singleShot(50, [&] { later = true; });
  ASSERT_TRUE(RunLoopUntil([&] { return later && dialogs.boxes.size() == 2; }, 5000));
  std::sort(dialogs.boxes.begin(), dialogs.boxes.end());
  EXPECT_EQ(dialogs.boxes, (std::vector<std::string>{"from a Qt handler", "from a platform handler"}));
}

TEST(CommandLine, ArgumentsAreKeptAsGivenAndNeverReadAsOptions) {
  SetCommandLine({"ferrowyn-sendto", "-style", "-platform", "a b.txt"});
  EXPECT_EQ(ParamCount(), 3);
  EXPECT_EQ(ParamStr(1), "-style");
  EXPECT_EQ(ParamStr(3), "a b.txt");
  EXPECT_EQ(ParamStr(4), "");
  EXPECT_EQ(QCoreApplication::arguments().size(), 1);
}

// What a script reads on standard error: one line a box, and nothing a terminal would take as a command
// (a server's reply quoted in a box may carry escape sequences).
TEST(MessageBoxLine, IsOneLineWithoutControlBytes) {
  const struct {
    const char* label;
    std::string text;
    std::string line;
  } cases[] = {
      {"plain", "This file was not sent:", "ferrowyn-sendto: This file was not sent:\n"},
      {"line breaks", "These files were not sent:\r\na: x\nb: y\r", "ferrowyn-sendto: These files were not sent: a: x b: y \n"},
      {"escape sequences", "Log-in failed: 530 \x1b]0;owned\x07\x1b[2J.", "ferrowyn-sendto: Log-in failed: 530 %1B]0;owned%07%1B[2J.\n"},
      {"tab, DEL and NUL", std::string("a\tb\x7f" "c\0d", 7), "ferrowyn-sendto: a%09b%7Fc%00d\n"},
      {"UTF-8 stays", "Gr\xc3\xbc\xc3\x9f caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81",
       "ferrowyn-sendto: Gr\xc3\xbc\xc3\x9f caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81\n"},
      // U+009B, a terminal's CSI, in UTF-8 and as the one byte an 8-bit terminal takes for it.
      {"C1 controls", "530 \xc2\x9b" "2J \x9b" "2J \xc2\x85", "ferrowyn-sendto: 530 %C2%9B2J %9B2J %C2%85\n"},
      {"Latin-1, not UTF-8", "caf\xe9 Gr\xfc\xdf", "ferrowyn-sendto: caf%E9 Gr%FC%DF\n"},
      {"overlong and surrogate forms", "\xc0\xaf \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
       "ferrowyn-sendto: %C0%AF %E0%80%AF %ED%A0%80 %F4%90%80%80\n"},
      {"a sequence cut short", "end \xe2\x82", "ferrowyn-sendto: end %E2%82\n"},
      {"U+00A0 and U+10FFFF stay", "\xc2\xa0\xf4\x8f\xbf\xbf", "ferrowyn-sendto: \xc2\xa0\xf4\x8f\xbf\xbf\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBoxLine(c.text), c.line) << c.label;
}

} // namespace
} // namespace ferrowyn
