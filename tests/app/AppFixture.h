#pragma once
// What the application's tests share: waiting on Qt's loop as the program does (so the message loop
// runs under it), scripted dialogs, the desktop fonts windows are tried at, and the commands a pyftpdlib
// server logged.
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "app/DisconnectMessage.h"
#include "app/SendToSplash.h"
#include "platform/EventLoop.h"
#include "platform/MessageDialog.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn::testsupport {

// Runs Qt's event loop (blocking between events, as the program's own loop does) until Done() holds or
// TimeoutMs have passed; deletions deferred to the outermost loop happen between the rounds.
inline bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeoutMs) {
    QEventLoop round;
    QTimer::singleShot(10, &round, &QEventLoop::quit);
    round.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return done();
}

inline void RunLoopFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  RunLoopUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// For tests that transfer: a transfer started by a click or a key runs inside that handler, where
// RunLoopUntil's bound is not looked at, so only the watchdog can end a wait of it that never ends.
class WatchedAppTest : public WatchedTest {
protected:
  WatchedAppTest() : WatchedTest(60'000) {}
};

// Runs Action once, as soon as Condition holds; checked every 20 ms wherever Qt's events are processed,
// also inside the program's nested waits (an upload started by a click runs inside that click).
class WhenTrue {
public:
  WhenTrue(std::function<bool()> condition, std::function<void()> action)
      : condition_(std::move(condition)), action_(std::move(action)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!condition_()) return;
      timer_.stop();
      done = true;
      action_();
    });
    timer_.start();
  }
  bool done = false;

private:
  std::function<bool()> condition_;
  std::function<void()> action_;
  QTimer timer_;
};

// Clicks a button from the event loop, as a user's click comes, so that the test goes on while the
// click's handler waits.
template <typename Button>
void ClickLater(Button* button) {
  QTimer::singleShot(0, button, [button] { button->click(); });
}

// Message boxes and the disconnect dialog answered by the test; every question is recorded.
class ScriptedDialogs {
public:
  ScriptedDialogs() {
    SetMessageDialogService([this](const std::string& text, TMsgDlgType, TMsgDlgButtons buttons) {
      boxes.push_back(text);
      splashCoveredAQuestion = splashCoveredAQuestion || SplashShowing;
      boxDuringReconnect = boxDuringReconnect || (reconnecting && reconnecting());
      return ClosedAnswer(buttons);
    });
    DisconnectDialogService() = [this](TMFtp&) {
      ++disconnectQuestions;
      splashCoveredAQuestion = splashCoveredAQuestion || SplashShowing;
      if (disconnectAnswers.empty()) return disconnectAnswer;
      const TDisconnectChoice answer = disconnectAnswers.front();
      disconnectAnswers.pop_front();
      return answer;
    };
  }
  ~ScriptedDialogs() {
    SetMessageDialogService({});
    DisconnectDialogService() = AskDisconnectDialog;
  }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  std::vector<std::string> boxes;
  int disconnectQuestions = 0;
  TDisconnectChoice disconnectAnswer{};  // Cancel unless a test says Retry
  std::deque<TDisconnectChoice> disconnectAnswers;  // answered first, in turn; then disconnectAnswer
  bool splashCoveredAQuestion = false;   // the splash was up when a box or the dialog was asked
  // Tells whether a reconnect is under way, when a test sets it; boxDuringReconnect: a box was asked then.
  std::function<bool()> reconnecting;
  bool boxDuringReconnect = false;
};

// The desktop font the windows made meanwhile get; the one before comes back at the end.
class ScopedApplicationFont {
public:
  explicit ScopedApplicationFont(const QFont& font) { QApplication::setFont(font); }
  ~ScopedApplicationFont() { QApplication::setFont(saved_); }
  ScopedApplicationFont(const ScopedApplicationFont&) = delete;
  ScopedApplicationFont& operator=(const ScopedApplicationFont&) = delete;

private:
  QFont saved_ = QApplication::font();
};

// The fonts the windows are tried at: the desktop's, and others wider, narrower, taller and of fixed pitch.
inline std::vector<QFont> DesktopFonts() {
  const std::pair<const char*, int> others[] = {
      {"DejaVu Sans", 11}, {"DejaVu Sans Condensed", 8}, {"Nimbus Sans", 14}, {"Noto Sans Mono", 10}};
  std::vector<QFont> fonts = {QApplication::font()};
  for (const auto& [family, points] : others) {
    QFont font(family);
    font.setPointSize(points);
    fonts.push_back(font);
  }
  return fonts;
}

// The commands a pyftpdlib server received, in order ("USER u", "STOR a.txt", ...), from its debug log.
inline std::vector<std::string> ReceivedCommands(const std::string& log) {
  std::vector<std::string> commands;
  size_t at = 0;
  while ((at = log.find("] <- ", at)) != std::string::npos) {
    at += 5;
    const size_t end = log.find('\n', at);
    commands.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return commands;
}

} // namespace ferrowyn::testsupport
