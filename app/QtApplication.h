#pragma once
// The application object over Qt: its event loop drives the program's own message loop, every exception
// that escapes an event handler is shown in one message box, and Qt never reads the command line.
#include <string>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace ferrowyn {

// The command line as the program was started, copied before the toolkit exists. ParamStr(0) is the
// program; arguments are never interpreted as options.
void SetCommandLine(std::vector<std::string> arguments);
int ParamCount();
std::string ParamStr(int index);

// Shows an exception's message in an error box titled with the application's title; the program goes on.
void HandleException(const std::string& message);

// A frame that may wait in nested loops: the engine's dispatch under Qt's loop and the main window's
// handlers that wait. While one runs, Qt events (a click, the close box, a timer) are handled inside it, and
// what it works on must stay alive until it has returned.
class TWaitingFrame {
public:
  TWaitingFrame();
  ~TWaitingFrame();
  TWaitingFrame(const TWaitingFrame&) = delete;
  TWaitingFrame& operator=(const TWaitingFrame&) = delete;
};
// Frees Object (deleteLater) once no waiting frame runs: at once when none does, else when the outermost
// one returns. Deleted meanwhile, it is simply forgotten.
void FreeWhenUnwound(QObject* object);

// Runs the program's message loop under Qt's: its descriptor under a socket notifier, its next timer
// under a single-shot timer re-armed whenever Qt is about to wait, and Qt's pending events processed
// inside every ProcessMessages, so that the engine's waits keep the windows alive.
class TQtEventLoop : public QObject {
public:
  explicit TQtEventLoop(QObject* parent = nullptr);
  ~TQtEventLoop() override;

private:
  void Dispatch();
  void ArmTimer();

  QSocketNotifier notifier_;
  QTimer timer_;
  bool skipForeignEvents_ = false;  // the dispatch this object started runs inside Qt's own processing
};

class TQtApplication : public QApplication {
public:
  // Qt is given the program name alone, so an argument such as "-style" stays a file name.
  TQtApplication(int& argc, char** argv);
  ~TQtApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;

private:
  TQtEventLoop loop_;
};

// Installs the Qt message box as the program's dialog service (not done for tests, which script answers).
void InstallMessageBoxes();
// A message box's text as the one line the program also writes to standard error for a script that runs it:
// "ferrowyn-sendto: " and the text, its line breaks as blanks and its other control bytes escaped (a server's
// reply quoted in a box must not reach a terminal as escape sequences).
std::string MessageBoxLine(const std::string& text);

} // namespace ferrowyn
