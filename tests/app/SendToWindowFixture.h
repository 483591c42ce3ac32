#pragma once
// The Send To window's fixture: the program started in-process with its own folders and settings store, a
// real server (pyftpdlib, or vsftpd where a test asks) and, when a test puts one there, a fault relay in
// front of it that the profile names.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>

#include "app/FtpListView.h"
#include "app/Program.h"
#include "app/QtApplication.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "listing/Scrambler.h"
#include "platform/EventLoop.h"
#include "platform/Registry.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FaultRelay.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn::testsupport {

inline const std::string kUser = "u";
inline const std::string kPassword = "p w";  // a blank inside, as real passwords have

inline std::string Bytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  // Every byte a line-end conversion or a C string would touch.
  bytes.replace(0, 6, std::string("\r\n\0\xFF\n\r", 6));
  return bytes;
}

inline std::string Text(const QString& text) { return text.toStdString(); }

// A program folder, a settings store with ".txt" sent as ASCII, a server with /in/sub, and the program
// started in-process as the Send To entry starts it.
class SendToWindow : public WatchedAppTest {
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

  // vsftpd serving the same folder in place of pyftpdlib: an anonymous log-in, writable in "/upload".
  void StartVsftpd() { vsftpd = std::make_unique<VsftpdServer>(serverRoot.Path(), PeerAccess::Writable); }
  // The port of the server started: vsftpd's when a test started it, else pyftpdlib's.
  uint16_t ServerPort() const { return vsftpd ? vsftpd->Port() : server->Port(); }
  // A fault relay in front of the server started; the profiles written from then on name it.
  FaultRelay& StartRelay() {
    relay = std::make_unique<FaultRelay>(ServerPort());
    return *relay;
  }

  // A profile of the server started, or of the relay in front of it, with these log-in lines.
  std::string WriteProfileWith(const std::string& name, const std::string& logInLines) {
    const std::string path = local.PathOf(name);
    const uint16_t port = relay ? relay->Port() : ServerPort();
    WriteFileBytes(path, "[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n" + logInLines +
                             "ServerType=0\r\n");
    return path;
  }
  std::string WriteProfile(const std::string& name, const std::string& passwordHex) {
    return WriteProfileWith(name, "Username=" + kUser + "\r\nPassword=" + passwordHex + "\r\nDefaultDirectory= /in \r\n");
  }
  // vsftpd's anonymous log-in into its writable folder.
  std::string WriteVsftpdProfile(const std::string& name) {
    return WriteProfileWith(name, "Username=anonymous\r\nDefaultDirectory=" + std::string(FtpPeer::WritableFolder) + "\r\n");
  }
  std::string ScrambledPassword() const { return EncodeStoredString(kPassword, StoredPasswordKey()); }

  void Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ferrowyn-sendto");
    SetCommandLine(arguments);
    window = StartProgram();
  }

  // Starts the program and waits for its first box and a moment more (for a second one that must not come);
  // TimeOut, when not 0, is the settings' "TimeOutValue" for this start (otherwise none is stored: 60).
  bool StartUntilABox(std::vector<std::string> arguments, int timeOut = 0) {
    WriteTimeOutValue(timeOut);
    Start(std::move(arguments));
    if (!RunLoopUntil([&] { return !dialogs.boxes.empty(); })) return false;
    RunLoopFor(300);
    return true;
  }
  // Ends one case of a table with Esc and forgets what it asked, so that the next starts afresh.
  void EndCaseWithEscape() {
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(RunLoopUntil([&] { return window.isNull(); }));
    EndProgram();
    ClearQuitRequest();
    dialogs.boxes.clear();
    dialogs.disconnectQuestions = 0;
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

  // The program's settings send the control connection to a proxy at Host and Port, of the settings' kind
  // Type (0 OPEN, 1 USER and PASS to the proxy then SITE, 2 HOST).
  static void WriteProxySettings(const std::string& host, int port, int type) {
    TRegistry key(TRegistryRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.OpenKey("\\Software\\Quillmere Ltd\\Portulan\\Default", true));
    key.WriteInteger("Proxy", 1);
    key.WriteString("ProxyHost", host);
    key.WriteInteger("ProxyPort", port);
    key.WriteInteger("ProxyType", type);
  }

  // The settings' "TimeOutValue" in seconds; 0 stores none.
  static void WriteTimeOutValue(int seconds) {
    TRegistry key(TRegistryRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.OpenKey("\\Software\\Quillmere Ltd\\Portulan\\Default", true));
    if (seconds != 0)
      key.WriteInteger("TimeOutValue", seconds);
    else
      key.DeleteValue("TimeOutValue");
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
  std::unique_ptr<VsftpdServer> vsftpd;
  std::unique_ptr<FaultRelay> relay;
  QPointer<TfrmSentToMain> window;
};

} // namespace ferrowyn::testsupport
