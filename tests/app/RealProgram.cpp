/*
 * Runs the real program under Xvfb and openbox and drives it with X command-line tools. XServer
 * starts the display pair, retrying when openbox fails, and runs each tool through RunTool, which
 * SendToRun uses to list, type into, click and close the program's windows. WindowWatch samples
 * those windows on its own thread, so RunTool is called from two threads at once. RealProgramTest
 * creates the X server on first use, starts at most one FTP server and one run at a time, and
 * numbers each run's log; TearDown then reads every one of those logs for sanitizer reports.
 */
#include "tests/app/RealProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>

#include "listing/Scrambler.h"
#include "platform/Registry.h"
#include "tests/support/ScopedEnvironment.h"

namespace ferrowyn::testsupport {

namespace {

// A program on PATH as an absolute path (ChildProcess wants one); the name itself when not found.
std::string OnPath(const std::string& name) {
  // With PATH unset, only /usr/bin and /bin are searched. For example, with "/a:/b" and an
  // executable /b/Xvfb, "/a/Xvfb" fails access, the prefix "/a:" is dropped, and "/b/Xvfb" is
  // returned.
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    // On the last entry, end is npos and substr takes the whole remainder.
    const size_t end = rest.find(':');
    const std::string candidate = std::string(rest.substr(0, end)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return name;
}

// The display number Xvfb wrote to its -displayfd (here its standard output): the first line of digits.
std::string DisplayNumber(const std::string& log) {
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find('\n', at);
    // A number without its newline is not taken, so a log holding "1" of "12" gives "" until the
    // line is complete; lines that are not all digits are skipped.
    if (end == std::string::npos) return {};  // a line not yet complete
    const std::string line = log.substr(at, end - at);
    if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return line;
    at = end + 1;
  }
  return {};
}

// Splits on '\n' without a trailing empty entry: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a",
// "", "b"}, and "" gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// A pattern of every byte value, CR and LF among them, so that a text-mode transfer would show.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // Below 251 the byte is 7*i mod 256, so byte 38 is LF (266 & 0xFF = 10) and byte 75 is CR (525 &
  // 0xFF = 13); the i/251 term shifts the sequence so that it does not repeat every 256 bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

} // namespace

// --- XServer ---

XServer::XServer() {
  // A window manager that could not open a display Xvfb had just announced has been seen once among many
  // servers started at once: such a pair is started again, a few times at most.
  std::string failures;
  // Only openbox failures use up attempts: when Xvfb fails, Start throws at once. Each failed
  // attempt adds its reason to failures, so the exception carries all of them.
  for (int attempt = 1; attempt <= StartAttempts; ++attempt) {
    if (Start(failures)) return;
    // openbox is destroyed before the Xvfb whose display it uses.
    windowManager_.reset();
    xvfb_.reset();
  }
  throw std::runtime_error(failures);
}

bool XServer::Start(std::string& failures) {
  xvfb_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{OnPath("Xvfb"), "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
      work_.PathOf("xvfb.log"));
  // The poll also ends when Xvfb exits, so HasExited is checked again: a timeout or an exit both
  // throw.
  if (!PollUntil([&] { return !DisplayNumber(xvfb_->Log()).empty() || xvfb_->HasExited(); }, StartTimeout) ||
      xvfb_->HasExited())
    throw std::runtime_error("Xvfb did not start (install xvfb): " + xvfb_->ExitDescription() + "\n" + xvfb_->Log());
  // Starts from a std::string: ":" + std::string draws a false -Wrestrict from GCC 12 in Release.
  display_ = std::string(":").append(DisplayNumber(xvfb_->Log()));
  // display_ must be set first, because the wmctrl probe below reads it through RunTool.
  windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{OnPath("openbox")}, work_.PathOf("openbox.log"),
                                                  std::vector<std::string>{"DISPLAY=" + display_});
  // wmctrl -m answers once a window manager runs on the display.
  int status = -1;
  // status starts at -1 and is checked again after the poll, which also ends when openbox exits.
  if (PollUntil([&] {
        RunTool({"wmctrl", "-m"}, &status);
        return status == 0 || windowManager_->HasExited();
      }, StartTimeout) && status == 0)
    return true;
  failures += "openbox did not start on " + display_ + " (install openbox): " + windowManager_->ExitDescription() + "\n" +
              windowManager_->Log() + "Xvfb: " + xvfb_->Log() + "\n";
  return false;
}

// Same order as in the constructor's retry: the window manager goes before its display.
XServer::~XServer() {
  windowManager_.reset();
  xvfb_.reset();
}

std::string XServer::RunTool(const std::vector<std::string>& argv, int* status) const {
  std::vector<std::string> command = argv;
  // argv must not be empty. Only the program name is resolved to an absolute path.
  command[0] = OnPath(command[0]);
  // Standard error goes into the same log: tools say little there, and nothing a caller parses.
  const std::string log = work_.PathOf("tool" + std::to_string(++tools_) + ".log");
  ChildProcess tool(command, log, {"DISPLAY=" + display_});
  const bool ended = PollUntil([&] { return tool.HasExited(); }, ToolTimeout);
  // A hung tool is only a test failure; it is stopped, and the caller gets status -1.
  if (!ended) ADD_FAILURE() << tool.CommandLine() << " hung for " << ToolTimeout.count() << " ms";
  tool.Stop();
  if (status) *status = ended ? tool.ShellStatus() : -1;
  std::string printed = tool.Log();
  // The log is read before it is deleted, because the printed text is the result.
  std::remove(log.c_str());
  return printed;
}

bool XServer::Screenshot(const std::string& path) const {
  int status = -1;
  RunTool({"import", "-window", "root", path}, &status);
  return status == 0;
}

// --- SendToRun ---

SendToRun::SendToRun(const XServer& x, const std::vector<std::string>& arguments, std::vector<std::string> environment,
                     std::string logPath)
    : x_(x) {
  // The program path comes first as argv[0], then the caller's arguments; the X variables go after
  // the caller's environment entries.
  std::vector<std::string> argv{FERROWYN_SENDTO_PROGRAM};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  environment.push_back("DISPLAY=" + x.Display());
  environment.push_back("QT_QPA_PLATFORM=xcb");
  // Leaks inside the system libraries that the X11 platform plugin loads are not the program's.
  environment.push_back("LSAN_OPTIONS=suppressions=" FERROWYN_LSAN_SUPPRESSIONS);
  process_ = std::make_unique<ChildProcess>(argv, std::move(logPath), std::move(environment));
}

std::vector<XWindow> SendToRun::VisibleWindows() const {
  std::vector<XWindow> windows;
  // xdotool prints one decimal id per line; the empty entry check skips blank lines.
  for (const std::string& id : Lines(x_.RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(Pid())}))) {
    if (id.empty()) continue;
    int status = -1;
    std::string title = x_.RunTool({"xdotool", "getwindowname", id}, &status);
    if (status != 0) continue;  // gone meanwhile (what was printed is X's error)
    // getwindowname ends its output with a newline, which is not part of the title.
    if (!title.empty() && title.back() == '\n') title.pop_back();
    windows.push_back({id, title});
  }
  return windows;
}

std::string SendToRun::WaitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
  std::string found;
  // The poll's result is not used: found being empty decides success. When several windows share
  // the title, the last one listed wins.
  PollUntil([&] {
    for (const auto& window : VisibleWindows())
      if (window.title == title) found = window.id;
    return !found.empty() || process_->HasExited();
  }, timeout);
  if (found.empty()) {
    std::string shown;
    // The windows are listed again so that the failure message shows which titles were up instead.
    for (const auto& window : VisibleWindows()) shown += " \"" + window.title + "\"";
    ADD_FAILURE() << "no window \"" << title << "\" (" << process_->ExitDescription() << "; shown:" << shown
                  << ")\nThe program's output:\n" << Output();
  }
  return found;
}

std::string SendToRun::WaitUntilListed(const std::string& title, std::chrono::milliseconds timeout) {
  const std::string window = WaitForWindow(title, timeout);
  if (window.empty()) return {};
  // The splash must be gone as well, or the window is not treated as listed.
  if (!WaitUntilNoWindow("ferrowyn-sendto", timeout)) {
    ADD_FAILURE() << "the splash stayed; the program's output:\n" << Output();
    return {};
  }
  return window;
}

bool SendToRun::WaitUntilNoWindow(const std::string& title, std::chrono::milliseconds timeout) {
  return PollUntil([&] {
    const auto windows = VisibleWindows();
    return std::none_of(windows.begin(), windows.end(), [&](const XWindow& w) { return w.title == title; });
  }, timeout);
}

void SendToRun::Key(const std::string& window, const std::string& keys) const {
  // Typed into the active window as a keyboard does: "key --window" at times left the key held in the
  // server, and the next program's window got it again (an Enter that started its upload).
  x_.RunTool({"xdotool", "windowactivate", "--sync", window, "key", keys});
}

void SendToRun::Click(const std::string& window, int x, int y) const {
  x_.RunTool({"xdotool", "windowactivate", "--sync", window, "mousemove", "--window", window, std::to_string(x),
              std::to_string(y), "click", "1"});
}

void SendToRun::ClickLaidOut(const std::string& window, int x, int y, int width, int height) const {
  // "xdotool getwindowgeometry --shell" prints WIDTH=... and HEIGHT=... lines, among others.
  int shownWidth = width, shownHeight = height;
  for (const std::string& line : Lines(x_.RunTool({"xdotool", "getwindowgeometry", "--shell", window}))) {
    // The two prefixes are 6 and 7 characters long. A value that is not a number makes stoi throw.
    if (line.starts_with("WIDTH=")) shownWidth = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) shownHeight = std::stoi(line.substr(7));
  }
  // Multiplication comes before integer division: a window laid out as 400x300 but shown as
  // 500x375 turns a click at (100, 60) into (125, 75). Without WIDTH/HEIGHT lines, the point is
  // not scaled.
  Click(window, x * shownWidth / width, y * shownHeight / height);
}

void SendToRun::CloseBox(const std::string& window) const { x_.RunTool({"wmctrl", "-i", "-c", window}); }

std::vector<std::string> SendToRun::MessageBoxes() const {
  std::vector<std::string> boxes;
  // The whole output is split again on each call, so every poll of WaitForMessageBoxes rereads
  // everything.
  for (const std::string& line : Lines(Output()))
    if (line.starts_with(BoxPrefix)) boxes.push_back(line.substr(std::string_view(BoxPrefix).size()));
  return boxes;
}

bool SendToRun::WaitForMessageBoxes(size_t n, std::chrono::milliseconds timeout) const {
  return PollUntil([&] { return MessageBoxes().size() >= n; }, timeout);
}

bool SendToRun::AnswerMessageBox(std::chrono::milliseconds timeout) {
  const std::string box = WaitForWindow("Ferrowyn", timeout);
  if (box.empty()) return false;
  Answer(box, "Return");
  return true;
}

void SendToRun::Answer(const std::string& window, const std::string& keys) {
  // A key that comes while the window is being mapped can get lost: pressed again while the window stays.
  const auto shown = [&] {
    const auto windows = VisibleWindows();
    return std::any_of(windows.begin(), windows.end(), [&](const XWindow& w) { return w.id == window; });
  };
  // Up to five presses, each followed by a wait of up to 1 s; a window already gone gets no key at
  // all.
  for (int press = 0; press < 5 && shown(); ++press) {
    Key(window, keys);
    if (PollUntil([&] { return !shown(); }, 1s)) return;
  }
}

bool SendToRun::AnswerOne() {
  // Only the first matching window in xdotool's order is answered on each call.
  for (const auto& window : VisibleWindows()) {
    if (window.title == "Ferrowyn") {
      Answer(window.id, "Return");
      return true;
    }
    if (window.title == "Disconnected...") {
      Answer(window.id, "Escape");
      return true;
    }
  }
  return false;
}

bool SendToRun::AnswerDisconnectDialog(bool retry, int count, std::chrono::milliseconds timeout) {
  const std::string dialog = WaitForWindow("Disconnected...", timeout);
  if (dialog.empty()) return false;
  // Applies to the Tab, arrow and answer keys alike.
  std::this_thread::sleep_for(300ms);  // keys typed while the dialog is being mapped can get lost
  if (retry) {
    // Retry has the focus; the count comes next in the tab order.
    if (count != DisconnectCountDefault) Key(dialog, "Tab");
    for (int step = DisconnectCountDefault; step != count; step += count > step ? 1 : -1)
      Key(dialog, count > step ? "Up" : "Down");
  }
  Answer(dialog, retry ? "Return" : "Escape");
  return true;
}

void SendToRun::AnswerQuestions(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  auto lastQuestion = std::chrono::steady_clock::now();
  PollUntil([&] {
    // Quiet is measured from the last answer, or from the call's start when nothing was asked.
    if (AnswerOne()) lastQuestion = std::chrono::steady_clock::now();
    return process_->HasExited() || std::chrono::steady_clock::now() - lastQuestion >= quiet;
  }, timeout);
}

int SendToRun::WaitForExit(std::chrono::milliseconds timeout, bool answeringQuestions) {
  if (PollUntil([&] {
        if (answeringQuestions) AnswerOne();
        return process_->HasExited();
      }, timeout))
    return process_->ShellStatus();
  // The program is stopped only after the failure is recorded, so the message shows its output up
  // to that point.
  ADD_FAILURE() << "the program still ran after " << timeout.count() << " ms and was killed. Its output:\n" << Output();
  process_->Stop();
  return -1;
}

// --- WindowWatch ---

WindowWatch::WindowWatch(const SendToRun& run, std::string mainTitle)
    : run_(run), mainTitle_(std::move(mainTitle)), thread_([this] {
        // Holds the previous sample's ids, so a window is counted as coming up only when its id is
        // new. If it closes and returns under the same id, that counts again.
        std::set<std::string> upBefore;  // the windows' ids
        while (!stopping_) {
          size_t count = 0;
          std::string titles;
          std::set<std::string> up;
          std::vector<std::string> cameUp;
          for (const auto& window : run_.VisibleWindows()) {
            // The main window is left out of both the count and the appearances.
            if (window.title == mainTitle_) continue;
            ++count;
            titles += " \"" + window.title + "\"";
            up.insert(window.id);
            if (!upBefore.contains(window.id)) cameUp.push_back(window.title);
          }
          upBefore = std::move(up);
          {
            // VisibleWindows runs outside the lock; only the shared results are updated under it.
            const std::lock_guard lock(mutex_);
            // Strictly greater, so mostSeen_ keeps the titles of the first sample that reached the
            // maximum.
            if (count > most_) {
              most_ = count;
              mostSeen_ = titles;
            }
            for (const auto& title : cameUp) ++appearances_[title];
          }
          std::this_thread::sleep_for(50ms);
        }
      }) {}

WindowWatch::~WindowWatch() {
  // The thread sees the flag only after its current sample and its 50 ms sleep. thread_ is the
  // last member, so the fields it reads are constructed before it starts.
  stopping_ = true;
  thread_.join();
}

size_t WindowWatch::MostAtOnce() const {
  const std::lock_guard lock(mutex_);
  return most_;
}

std::string WindowWatch::MostSeen() const {
  const std::lock_guard lock(mutex_);
  return mostSeen_;
}

size_t WindowWatch::Appearances(const std::string& title) const {
  const std::lock_guard lock(mutex_);
  const auto found = appearances_.find(title);
  return found == appearances_.end() ? 0 : found->second;
}

// --- RealProgramTest ---

void RealProgramTest::TearDown() {
  if (!run_) return;
  // Every run's log is checked, not only the last: "Sanitizer" for sanitizer reports and "runtime
  // error:" for undefined-behaviour reports.
  run_.reset();  // a program still running is killed first, so its output is complete
  for (int n = 1; n <= runs_; ++n) {
    const std::string output = ReadFileBytes(local.PathOf("run" + std::to_string(n) + ".log"));
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << "run " << n << ":\n" << output;
    EXPECT_EQ(output.find("runtime error:"), std::string::npos) << "run " << n << ":\n" << output;
  }
}

XServer& RealProgramTest::X() {
  if (!x_) x_ = std::make_unique<XServer>();
  return *x_;
}

PyftpdlibServer& RealProgramTest::StartPyftpdlib(PyftpdlibOptions options) {
  // The new server is built before the assignment destroys the old one, so both exist briefly.
  auto server = std::make_unique<PyftpdlibServer>(served.Path(), PeerAccess::Writable, std::move(options));
  auto& started = *server;
  server_ = std::move(server);
  return started;
}

VsftpdServer& RealProgramTest::StartVsftpd() {
  auto server = std::make_unique<VsftpdServer>(served.Path(), PeerAccess::Writable);
  auto& started = *server;
  server_ = std::move(server);
  return started;
}

// 0 when no server has been started.
uint16_t RealProgramTest::ServerPort() const { return server_ ? server_->Port() : 0; }

std::string RealProgramTest::WriteProfile(const std::string& name, const std::vector<std::string>& lines) {
  // The profile uses CRLF line ends, under a [HostInfo] section.
  std::string text = "[HostInfo]\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  const std::string path = local.PathOf(name + ".ftp");
  WriteFileBytes(path, text);
  return path;
}

std::string RealProgramTest::ServerProfile(const std::string& name) {
  // The port comes from ServerPort, so a server must be started first, or the profile says Port=0.
  return WriteProfile(name, {"Host=127.0.0.1", "Port=" + std::to_string(ServerPort()), "Username=anonymous",
                             "Password=" + EncodeStoredString("tester@example.com", StoredPasswordKey()),
                             "DefaultDirectory=" + std::string(FtpPeer::WritableFolder)});
}

std::string RealProgramTest::LocalFile(const std::string& name, size_t size) {
  const std::string path = local.PathOf(name);
  WriteFileBytes(path, Pattern(size));
  return path;
}

std::string RealProgramTest::Uploaded(const std::string& name) const {
  return ReadFileBytes(served.Path() + std::string(FtpPeer::WritableFolder) + "/" + name);
}

int64_t RealProgramTest::UploadedSize(const std::string& name) const {
  struct stat info {};
  const std::string path = served.Path() + std::string(FtpPeer::WritableFolder) + "/" + name;
  // -1 when stat fails, for example when the file is absent.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void RealProgramTest::WriteSettings(const std::function<void(TRegistry&)>& write) {
  // Points the registry at the same machine.reg that Run passes to the program, only for the
  // length of this call.
  const ScopedEnvironment machine{"FERROWYN_REGISTRY_MACHINE", settings.PathOf("machine.reg").c_str()};
  TRegistry key(TRegistryRoot::HKEY_LOCAL_MACHINE);
  // On failure, ASSERT_TRUE returns from this function before write is called.
  ASSERT_TRUE(key.OpenKey("\\Software\\Quillmere Ltd\\Portulan\\Default", true));
  write(key);
}

SendToRun& RealProgramTest::Run(const std::vector<std::string>& arguments) {
  auto& x = X();
  // The previous run is killed before the counter moves on, so runN.log always belongs to run N,
  // as TearDown expects.
  run_.reset();
  const std::string runtime = settings.PathOf("runtime");  // Qt wants its runtime folder private
  ::mkdir(runtime.c_str(), 0700);
  ++runs_;
  run_ = std::make_unique<SendToRun>(
      x, arguments,
      std::vector<std::string>{"FERROWYN_HOME=" + home.Path(),
                               "FERROWYN_REGISTRY_MACHINE=" + settings.PathOf("machine.reg"),
                               "FERROWYN_REGISTRY_USER=" + settings.PathOf("user.reg"),
                               "XDG_RUNTIME_DIR=" + runtime},
      local.PathOf("run" + std::to_string(runs_) + ".log"));
  return *run_;
}

void RealProgramTest::Screenshot(const std::string& name) {
  EXPECT_TRUE(X().Screenshot(std::string(FERROWYN_SCREENSHOT_FOLDER) + "/" + name + ".png"));
}

} // namespace ferrowyn::testsupport
