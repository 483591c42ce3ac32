#include "app/QtApplication.h"

#include <QAbstractEventDispatcher>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>
#include <utility>

#include "app/QtText.h"
#include "app/SendToSplash.h"
#include "platform/Application.h"
#include "platform/EventLoop.h"
#include "platform/MessageDialog.h"
#include "platform/Text.h"

namespace ferrowyn {

namespace {

int waitingFrames = 0;

// What FreeWhenUnwound holds back until the outermost waiting frame returns.
std::vector<QPointer<QObject>>& HeldBack() {
  static std::vector<QPointer<QObject>> objects;
  return objects;
}

std::vector<std::string>& CommandLine() {
  static std::vector<std::string> arguments;
  return arguments;
}

} // namespace

void SetCommandLine(std::vector<std::string> arguments) { CommandLine() = std::move(arguments); }

int ParamCount() { return CommandLine().empty() ? 0 : static_cast<int>(CommandLine().size()) - 1; }

std::string ParamStr(int index) {
  const auto& arguments = CommandLine();
  return index >= 0 && static_cast<size_t>(index) < arguments.size() ? arguments[static_cast<size_t>(index)] : std::string();
}

TWaitingFrame::TWaitingFrame() { ++waitingFrames; }

TWaitingFrame::~TWaitingFrame() {
  if (--waitingFrames > 0) return;
  // Deferred deletion, not delete: the outermost frame itself runs inside a handler of what it frees (the
  // button's click, the window's close event), which must return first.
  for (const auto& object : std::exchange(HeldBack(), {}))
    if (object) object->deleteLater();
}

void FreeWhenUnwound(QObject* object) {
  if (waitingFrames == 0)
    object->deleteLater();
  else
    HeldBack().emplace_back(object);
}

void HandleException(const std::string& message) { MessageDlg(message, TMsgDlgType::mtError, mbOK); }

TQtEventLoop::TQtEventLoop(QObject* parent)
    : QObject(parent), notifier_(EventLoopDescriptor(), QSocketNotifier::Read) {
  timer_.setSingleShot(true);
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { Dispatch(); });
  connect(&timer_, &QTimer::timeout, this, [this] { Dispatch(); });
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] { ArmTimer(); });
  SetForeignEventsHook([this] {
    // The dispatch started here is already inside Qt's processing; a nested wait's is not.
    if (skipForeignEvents_) {
      skipForeignEvents_ = false;
      return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  });
  SetExceptionHandler([](const std::string& message) { HandleException(message); });
}

TQtEventLoop::~TQtEventLoop() {
  SetForeignEventsHook({});
  SetExceptionHandler({});
}

void TQtEventLoop::Dispatch() {
  const TWaitingFrame frame;  // the engine's handlers run in here, and their waits
  skipForeignEvents_ = true;
  ProcessMessages();
  skipForeignEvents_ = false;
}

void TQtEventLoop::ArmTimer() {
  const int due = MillisecondsToNextTimer();
  if (due < 0)
    timer_.stop();
  else
    timer_.start(due);
}

TQtApplication::TQtApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setQuitOnLastWindowClosed(false);
}

TQtApplication::~TQtApplication() = default;

bool TQtApplication::notify(QObject* receiver, QEvent* event) {
  // Exceptions end here, before Qt's own event handling, which does not unwind cleanly (what it holds for
  // the event would leak); the loop's exception handler shows them.
  bool handled = false;
  RunGuarded([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

std::string MessageBoxLine(const std::string& text) {
  std::string flat;
  for (size_t at = 0; at < text.size(); ++at) {
    const bool crlf = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
    if (crlf) ++at;
    flat += text[at] == '\r' || text[at] == '\n' ? ' ' : text[at];
  }
  return "ferrowyn-sendto: " + EscapeForTerminal(flat) + "\n";
}

void InstallMessageBoxes() {
  SetMessageDialogService([](const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) -> TModalResult {
    CloseSplash();  // it stays on top of other windows: it would cover the box
    // Also for a script that runs the program: each box as one line on standard error.
    const std::string line = MessageBoxLine(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    QMessageBox box;
    box.setWindowTitle(FromLocal(Application().Title));
    box.setTextFormat(Qt::PlainText);
    box.setText(FromLocal(text));
    switch (type) {
      case TMsgDlgType::mtWarning: box.setIcon(QMessageBox::Warning); break;
      case TMsgDlgType::mtError: box.setIcon(QMessageBox::Critical); break;
      case TMsgDlgType::mtInformation: box.setIcon(QMessageBox::Information); break;
      case TMsgDlgType::mtConfirmation: box.setIcon(QMessageBox::Question); break;
    }
    const std::pair<TMsgDlgButtons, QMessageBox::StandardButton> offered[] = {
        {mbYes, QMessageBox::Yes}, {mbNo, QMessageBox::No}, {mbOK, QMessageBox::Ok}, {mbCancel, QMessageBox::Cancel}};
    QMessageBox::StandardButtons standard;
    for (const auto& [flag, button] : offered)
      if ((buttons & flag) != 0) standard |= button;
    box.setStandardButtons(standard);
    switch (box.exec()) {
      case QMessageBox::Yes: return mrYes;
      case QMessageBox::No: return mrNo;
      case QMessageBox::Ok: return mrOk;
      case QMessageBox::Cancel: return mrCancel;
      default: return ClosedAnswer(buttons);
    }
  });
}

} // namespace ferrowyn
