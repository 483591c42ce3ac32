#pragma once
// The real ferrowyn-sendto, started through its main as a child process in a real X server with a window
// manager, as a file manager starts it on a desktop: its windows found by title, keys and the close box
// sent as a user sends them, its message boxes read from its standard error, its exit status awaited.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DisconnectMessage.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
class TRegistry;
} // namespace ferrowyn

namespace ferrowyn::testsupport {

using namespace std::chrono_literals;

// Polls Done every 20 ms until it holds or Timeout has passed; whether it held.
template <typename Done>
bool PollUntil(Done&& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Xvfb on a display number it picks itself (-displayfd), with openbox on it; both end with the object.
class XServer {
public:
  // Throws when either does not come up within StartTimeout.
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N".
  const std::string& Display() const { return display_; }
  // Runs an X client (xdotool, wmctrl, import; found on PATH) on this display, killed after ToolTimeout;
  // what it printed on standard output, and its shell status in *status when given. Safe from several
  // threads at once.
  std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr) const;
  // The whole screen as a PNG at Path; false when import failed.
  bool Screenshot(const std::string& path) const;

  static constexpr std::chrono::milliseconds StartTimeout = 10s;
  static constexpr std::chrono::milliseconds ToolTimeout = 10s;
  static constexpr int StartAttempts = 3;

private:
  // Starts Xvfb and openbox on it; false, with why added to Failures, when openbox does not come up.
  bool Start(std::string& failures);
  TempFolder work_;
  mutable std::atomic<int> tools_{0};  // names each tool's log
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::string display_;
};

// A top-level window as the window manager lists it.
struct XWindow {
  std::string id;  // decimal, as xdotool prints it
  std::string title;
};

// One run of ferrowyn-sendto on an XServer. The program is killed when the object ends.
class SendToRun {
public:
  // Environment: "NAME=value" entries beside DISPLAY (the fixture passes the program's own folders).
  SendToRun(const XServer& x, const std::vector<std::string>& arguments, std::vector<std::string> environment,
            std::string logPath);

  pid_t Pid() const { return process_->Pid(); }
  // The program's visible top-level windows (its splash is titled "ferrowyn-sendto").
  std::vector<XWindow> VisibleWindows() const;
  // Waits for a visible window of the program titled exactly Title; its id, or "" (and a test failure)
  // when none shows within Timeout or the program ends first.
  std::string WaitForWindow(const std::string& title, std::chrono::milliseconds timeout = 20s);
  // Waits for the main window titled Title and for the splash (titled "ferrowyn-sendto") to close, which
  // happens once the first listing is shown and Start is enabled; the main window's id, or "" (and a test
  // failure).
  std::string WaitUntilListed(const std::string& title, std::chrono::milliseconds timeout = 20s);
  // Waits until no visible window of the program is titled Title; false at the timeout.
  bool WaitUntilNoWindow(const std::string& title, std::chrono::milliseconds timeout = 20s);
  // Activates the window and types Keys there (xdotool key names: "Return", "Escape", "alt+s").
  void Key(const std::string& window, const std::string& keys) const;
  // Clicks the left button at (x, y) inside the window's client area.
  void Click(const std::string& window, int x, int y) const;
  // Clicks at (x, y) of a window laid out as Width by Height pixels: the window's sizes follow the desktop
  // font, so the point is moved in proportion to the client area the window really has.
  void ClickLaidOut(const std::string& window, int x, int y, int width, int height) const;
  // The window manager's close box (WM_DELETE_WINDOW); works on a minimised window too.
  void CloseBox(const std::string& window) const;

  // What the program wrote to standard output and standard error so far.
  std::string Output() const { return process_->Log(); }
  // The texts of the message boxes shown so far: the program writes each as one line "ferrowyn-sendto: TEXT"
  // to standard error (line breaks as blanks).
  std::vector<std::string> MessageBoxes() const;
  // Waits until N message boxes have been shown; false (no test failure) at the timeout.
  bool WaitForMessageBoxes(size_t n, std::chrono::milliseconds timeout = 20s) const;
  // Waits until the box with the program's title "Ferrowyn" shows and presses Return in it (its default
  // button); false when it did not show.
  bool AnswerMessageBox(std::chrono::milliseconds timeout = 20s);

  // Waits for the "Disconnected..." dialog and answers it: Retry with Count attempts (set with the count's
  // arrow keys from the dialog's own), or Cancel; false when it did not show.
  bool AnswerDisconnectDialog(bool retry, int count = DisconnectCountDefault, std::chrono::milliseconds timeout = 30s);

  // Answers what the program asks until it has asked nothing for Quiet: Return in a message box, Cancel
  // (Esc) in the "Disconnected..." dialog. For roads whose boxes come at times a test cannot know.
  void AnswerQuestions(std::chrono::milliseconds quiet = 1500ms, std::chrono::milliseconds timeout = 30s);

  // Waits for the end: the shell status (128 + N for signal N). A program that is still running after
  // Timeout is killed, the test fails and -1 is returned. With AnsweringQuestions, a box or the disconnect
  // dialog that shows meanwhile is answered as AnswerQuestions does.
  int WaitForExit(std::chrono::milliseconds timeout = 30s, bool answeringQuestions = false);
  bool HasExited() { return process_->HasExited(); }

  // The prefix of the program's message-box lines on standard error.
  static constexpr const char* BoxPrefix = "ferrowyn-sendto: ";

private:
  // Answers one question that shows now; false when none does.
  bool AnswerOne();
  // Types Keys into a box until it has gone (a few times at most).
  void Answer(const std::string& window, const std::string& keys);

  const XServer& x_;
  std::unique_ptr<ChildProcess> process_;
};

// Watches a run while it lives: every 50 ms it counts the program's visible windows other than its main
// window (titled MainTitle), of which at most one (a box, a dialog, the splash) should be up at a time.
class WindowWatch {
public:
  WindowWatch(const SendToRun& run, std::string mainTitle);
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // The most that were up at once, and their titles then ("" while none was seen).
  size_t MostAtOnce() const;
  std::string MostSeen() const;
  // How many times a window titled Title came up (one that stays up counts once).
  size_t Appearances(const std::string& title) const;

private:
  const SendToRun& run_;
  const std::string mainTitle_;
  mutable std::mutex mutex_;
  size_t most_ = 0;
  std::string mostSeen_;
  std::map<std::string, size_t> appearances_;  // by title
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A test of the real program: its own X server, program folder and settings files, and site profiles for
// real servers on loopback. Runs the binary built with the tests (FERROWYN_SENDTO_PROGRAM). At the end it
// fails the test when the program's output holds a sanitizer's report.
class RealProgramTest : public ::testing::Test {
protected:
  void TearDown() override;

  // The X server, started at the first use.
  XServer& X();
  // A pyftpdlib serving `served` with the writable folder /upload (PyftpdlibServer; anonymous unless the
  // options say otherwise). A server started before is stopped.
  PyftpdlibServer& StartPyftpdlib(PyftpdlibOptions options = {});
  // The same with vsftpd.
  VsftpdServer& StartVsftpd();
  // The port of the server started above.
  uint16_t ServerPort() const;
  // Writes a site profile named Name (".ftp" appended) into the test's folder from raw "[HostInfo]"
  // lines ("Host=...", "Port=..."); its path.
  std::string WriteProfile(const std::string& name, const std::vector<std::string>& lines);
  // The profile of the running server: anonymous log-in (a scrambled e-mail password), folder /upload.
  std::string ServerProfile(const std::string& name = "site");
  // A local file of Size bytes (a pattern that no line-end conversion leaves alone); its path.
  std::string LocalFile(const std::string& name, size_t size);
  // What the server holds at /upload/Name; empty when nothing.
  std::string Uploaded(const std::string& name) const;
  // Its size; -1 when there is no such file.
  int64_t UploadedSize(const std::string& name) const;
  // Writes into the program's settings key in the store its runs read (the test's machine root).
  void WriteSettings(const std::function<void(TRegistry&)>& write);
  // Starts the program with these arguments (argv[1] on); one run at a time (a run still going is killed).
  // Its output is kept in the test's folder as runN.log.
  SendToRun& Run(const std::vector<std::string>& arguments);
  // Saves the screen into the build folder as Name.png (for a human look; never compared).
  void Screenshot(const std::string& name);

  // Big files stay in memory.
  TempFolder home, settings, local{"/dev/shm"}, served{"/dev/shm"};

private:
  std::unique_ptr<XServer> x_;
  std::unique_ptr<FtpPeer> server_;
  std::unique_ptr<SendToRun> run_;
  int runs_ = 0;
};

} // namespace ferrowyn::testsupport
