// The real ferrowyn-sendto through its main, in a real X server: the exit status a script reads, and the
// ways out that only the whole program has (the end of the program after the main window has gone, the
// close box as the window manager sends it).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing/Scrambler.h"
#include "platform/Registry.h"
#include "tests/app/RealProgram.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;
using testsupport::PyftpdlibOptions;
using testsupport::RealProgramTest;
using testsupport::SendToRun;

using SendToProgram = RealProgramTest;

// The main window's title for a profile named "site".
const std::string kSiteWindow = "Send-To \"site\"";

// Settings that send the control connection to Debian's ftp-proxy at Port on 127.0.0.1 ("ProxyType" 3:
// USER user@host:port).
void WriteRelayingProxy(TRegistry& key, uint16_t port) {
  key.WriteInteger("Proxy", 1);
  key.WriteString("ProxyHost", "127.0.0.1");
  key.WriteInteger("ProxyPort", port);
  key.WriteInteger("ProxyType", 3);
}

TEST_F(SendToProgram, TheExitStatusTellsAScriptWhetherEveryFileArrived) {
  auto& server = StartPyftpdlib({.refusedStorNames = {"refused.bin"}});
  const std::string profile = ServerProfile();
  const std::string a = LocalFile("a.bin", 70'000), b = LocalFile("b.bin", 3), refused = LocalFile("refused.bin", 5);
  enum class Press { Start, Cancel };
  const struct {
    const char* road;
    std::vector<std::string> files;
    Press press;
    int boxes;  // message boxes the road shows; -1: whatever shows is answered
    int status;
  } roads[] = {
      {"every file arrives", {a, b}, Press::Start, 0, 0},
      {"no file given, Start", {}, Press::Start, 0, 0},
      {"no file given, Cancel", {}, Press::Cancel, 0, 0},
      {"a refused upload", {a, refused, b}, Press::Start, 1, 1},
      {"a file argument that names nothing", {a, local.PathOf("missing.bin")}, Press::Start, -1, 1},
      {"Cancel before Start", {a}, Press::Cancel, 0, 1},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    std::vector<std::string> arguments{profile};
    arguments.insert(arguments.end(), road.files.begin(), road.files.end());
    SendToRun& program = Run(arguments);
    const std::string window = program.WaitUntilListed(kSiteWindow);
    ASSERT_FALSE(window.empty()) << server.Log();
    if (road.files.size() == 2) Screenshot("sendto-listed");
    program.Key(window, road.press == Press::Start ? "Return" : "Escape");
    for (int box = 0; box < road.boxes; ++box) EXPECT_TRUE(program.AnswerMessageBox());
    EXPECT_EQ(program.WaitForExit(30s, road.boxes < 0), road.status) << program.Output();
    if (road.boxes >= 0) {
      EXPECT_EQ(program.MessageBoxes().size(), static_cast<size_t>(road.boxes)) << program.Output();
    }
  }
  EXPECT_EQ(Uploaded("a.bin"), testsupport::ReadFileBytes(a));  // sent as binary: every byte as it was
  EXPECT_EQ(Uploaded("b.bin"), testsupport::ReadFileBytes(b));
  EXPECT_EQ(UploadedSize("refused.bin"), -1);
}

// ".txt" in "ASCII filetypes": text files go in ASCII type and arrive as they are at both Unix servers, their
// CR LF line ends included; kernel files go to their end, one that says it is empty and one that says it
// holds 4,096 bytes.
TEST_F(SendToProgram, TextFilesInAsciiTypeAndKernelFilesArriveWhole) {
  WriteSettings([](TRegistry& key) { key.WriteString("ASCII filetypes", ".txt"); });
  const std::string version = testsupport::ReadFileBytes("/proc/version");
  const std::string address = testsupport::ReadFileBytes("/sys/class/net/lo/address");
  ASSERT_FALSE(address.empty());
  for (const std::string server : {"pyftpdlib", "vsftpd"}) {
    SCOPED_TRACE(server);
    testsupport::FtpPeer& peer =
        server == "pyftpdlib" ? static_cast<testsupport::FtpPeer&>(StartPyftpdlib()) : StartVsftpd();
    const std::string crlf = local.PathOf("crlf-" + server + ".txt"), lf = local.PathOf("lf-" + server + ".txt");
    testsupport::WriteFileBytes(crlf, "first\r\nsecond\r\n");
    testsupport::WriteFileBytes(lf, "first\nsecond\n");
    SendToRun& program = Run({ServerProfile(), crlf, lf, "/proc/version", "/sys/class/net/lo/address"});
    const std::string window = program.WaitUntilListed(kSiteWindow);
    ASSERT_FALSE(window.empty());
    program.Key(window, "Return");
    EXPECT_EQ(program.WaitForExit(30s, false), 0) << program.Output();
    EXPECT_EQ(Uploaded("crlf-" + server + ".txt"), "first\r\nsecond\r\n");
    EXPECT_EQ(Uploaded("lf-" + server + ".txt"), "first\nsecond\n");
    EXPECT_EQ(Uploaded("version"), version);
    EXPECT_EQ(Uploaded("address"), address);
    if (server == "pyftpdlib") {  // its log has the commands: the text files went in ASCII type
      const std::string log = peer.Log();
      const auto typeBefore = [&](const std::string& store) {
        const size_t at = log.find("<- " + store);
        const size_t type = at == std::string::npos ? at : log.rfind("<- TYPE ", at);
        return type == std::string::npos ? std::string() : log.substr(type + 3, 6);
      };
      EXPECT_EQ(typeBefore("STOR crlf-pyftpdlib.txt"), "TYPE A");
      EXPECT_EQ(typeBefore("STOR lf-pyftpdlib.txt"), "TYPE A");
      EXPECT_EQ(typeBefore("STOR version"), "TYPE I");
    }
    // vsftpd lets no anonymous user write over a file that another server left.
    for (const char* name : {"/version", "/address"})
      std::remove((served.Path() + std::string(testsupport::FtpPeer::WritableFolder) + name).c_str());
  }
}

// Through Debian's ftp-proxy (settings "ProxyType" 3, USER user@host:port), which relays a file only once the
// server has given its go-ahead: every file arrives whole, the empty and the small one included.
TEST_F(SendToProgram, FilesSentThroughARelayingProxyArriveWhole) {
  testsupport::FtpProxy proxy;
  WriteSettings([&](TRegistry& key) { WriteRelayingProxy(key, proxy.Port()); });
  const std::vector<std::string> files = {LocalFile("empty.bin", 0), LocalFile("twelve.bin", 12),
                                          LocalFile("data.bin", 300'000), LocalFile("large.bin", 5 << 20)};
  for (const std::string server : {"pyftpdlib", "vsftpd"}) {
    SCOPED_TRACE(server);
    if (server == "pyftpdlib")
      StartPyftpdlib();
    else
      StartVsftpd();
    std::vector<std::string> arguments{ServerProfile()};
    arguments.insert(arguments.end(), files.begin(), files.end());
    SendToRun& program = Run(arguments);
    const std::string window = program.WaitUntilListed(kSiteWindow);
    ASSERT_FALSE(window.empty()) << program.Output() << proxy.Log();
    program.Key(window, "Return");
    EXPECT_EQ(program.WaitForExit(30s, false), 0) << program.Output() << proxy.Log();
    EXPECT_TRUE(program.MessageBoxes().empty()) << program.Output();
    for (const auto& file : files) {
      const std::string name = file.substr(file.rfind('/') + 1);
      EXPECT_EQ(UploadedSize(name), static_cast<int64_t>(testsupport::ReadFileBytes(file).size())) << name;
      EXPECT_TRUE(Uploaded(name) == testsupport::ReadFileBytes(file)) << name;
      // vsftpd lets no anonymous user write over a file that another server left.
      std::remove((served.Path() + std::string(testsupport::FtpPeer::WritableFolder) + "/" + name).c_str());
    }
  }
}

// Debian's ftp-proxy takes in most of an upload at once and passes it on at the server's pace, so the server's
// "226" comes as long after the last byte left the program as the relay takes to drain (2 MiB at 64 KiB a second:
// up to 32 s). The settings' default "TimeOutValue", 60 s, waits for it. At 20 s (the engine's own default) the
// same run ends with "Connection timed out" and about 1.5 MiB arrived; that was checked by hand, not here: the
// drain outlasts 20 s by only a few seconds, too narrow a margin to assert.
TEST_F(SendToProgram, AFileThatASlowRelayDrainsArrivesWholeWithinTheDefaultTimeOut) {
  testsupport::FtpProxy proxy;
  WriteSettings([&](TRegistry& key) { WriteRelayingProxy(key, proxy.Port()); });
  StartPyftpdlib({.uploadBytesPerSecond = 64 * 1024});
  const std::string file = LocalFile("slow.bin", 2 << 20);
  SendToRun& program = Run({ServerProfile(), file});
  const std::string window = program.WaitUntilListed(kSiteWindow);
  ASSERT_FALSE(window.empty()) << program.Output() << proxy.Log();
  program.Key(window, "Return");
  EXPECT_EQ(program.WaitForExit(90s, true), 0) << program.Output() << proxy.Log();
  EXPECT_TRUE(program.MessageBoxes().empty()) << program.Output();
  EXPECT_EQ(UploadedSize("slow.bin"), 2 << 20);
  EXPECT_TRUE(Uploaded("slow.bin") == testsupport::ReadFileBytes(file));
}

// At "TimeOutValue" 3, a server that accepts the connection and never greets is told as timed out within seconds
// (the default would wait a minute): "Disconnected..." asks first, and once it is cancelled one box says why.
TEST_F(SendToProgram, TheSettingsTimeOutEndsTheWaitForASilentServer) {
  WriteSettings([](TRegistry& key) { key.WriteInteger("TimeOutValue", 3); });
  uint16_t silentPort = 0;
  const testsupport::UniqueFd silent = testsupport::ListenOnLoopback(silentPort, "the silent server");
  const std::string port = std::to_string(silentPort);
  const std::string profile = WriteProfile("site", {"Host=127.0.0.1", "Port=" + port});
  SendToRun& program = Run({profile, LocalFile("a.bin", 10)});
  const std::string window = program.WaitForWindow(kSiteWindow);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(program.AnswerDisconnectDialog(false, DisconnectCountDefault, 15s)) << program.Output();
  ASSERT_TRUE(program.AnswerMessageBox(10s)) << program.Output();
  program.Key(window, "Escape");
  EXPECT_EQ(program.WaitForExit(), 1) << program.Output();
  EXPECT_EQ(program.MessageBoxes(),
            std::vector<std::string>{"Could not log in to 127.0.0.1 (port " + port + "): Connection timed out. Check "
                                     "the network connection, and \"Host\" and \"Port\" in the site profile \"" +
                                     profile + "\"."})
      << program.Output();
}

TEST_F(SendToProgram, WithoutAProfileArgumentItPrintsItsUsageAndEndsWithStatus2) {
  SendToRun& program = Run({});
  EXPECT_EQ(program.WaitForExit(10s), 2);
  EXPECT_EQ(program.Output(), "usage: ferrowyn-sendto PROFILE [FILE...]\n");
}

// Every way out of a log-in that never completed ends the program cleanly with status 1 (the window and
// the splash are gone before the program's end releases the rest).
TEST_F(SendToProgram, EveryWayOutOfAFailedLogInEndsCleanly) {
  StartPyftpdlib({.users = {{"u", "right"}}, .anonymous = false});
  // Accepts connections (the kernel does) and never says a word.
  uint16_t silentPort = 0;
  const testsupport::UniqueFd silent = testsupport::ListenOnLoopback(silentPort, "the silent server");
  const uint16_t closedPort = testsupport::FreeLoopbackPort();
  const std::string port = "Port=" + std::to_string(ServerPort());
  const std::string wrongPassword = "Password=" + EncodeStoredString("wrong", StoredPasswordKey());
  const std::string file = LocalFile("a.bin", 10);
  enum class Way { Escape, CancelButton, CloseBox };
  const struct {
    const char* road;
    std::function<std::string()> profile;
    Way way;
    std::string title = kSiteWindow;  // of the main window
  } roads[] = {
      // A profile that cannot be read ends its loading before the caption is set.
      {"missing profile, Esc", [&] { return local.PathOf("missing.ftp"); }, Way::Escape, "Send-To"},
      {"empty profile, close box", [&] { return WriteProfile("site", {}); }, Way::CloseBox},
      {"garbage profile, Cancel", [&] {
         const std::string path = local.PathOf("site.ftp");
         testsupport::WriteFileBytes(path, std::string("\x00\xff[Host\n=\x01", 10));
         return path;
       }, Way::CancelButton},
      {"wrong password, Esc", [&] { return WriteProfile("site", {"Host=127.0.0.1", port, "Username=u", wrongPassword}); },
       Way::Escape},
      // The profile's exception ends its loading before the caption is set.
      {"bad Password hex, close box", [&] { return WriteProfile("site", {"Host=127.0.0.1", port, "Password=ZZ"}); },
       Way::CloseBox, "Send-To"},
      {"unresolvable host, Cancel", [&] { return WriteProfile("site", {"Host=no-such-host.invalid"}); }, Way::CancelButton},
      {"closed port, Esc", [&] { return WriteProfile("site", {"Host=127.0.0.1", "Port=" + std::to_string(closedPort)}); },
       Way::Escape},
      {"silent server, close box",
       [&] { return WriteProfile("site", {"Host=127.0.0.1", "Port=" + std::to_string(silentPort)}); }, Way::CloseBox},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    const std::string profile = road.profile();
    SendToRun& program = Run({profile, file});
    const std::string window = program.WaitForWindow(road.title);
    ASSERT_FALSE(window.empty());
    // What the failed log-in asks (a box, the "Disconnected..." dialog, whose Cancel is a way out too).
    program.AnswerQuestions();
    switch (road.way) {
      case Way::Escape: program.Key(window, "Escape"); break;
      // "Cancel" at (355, 17) of the bottom strip of a window laid out as 451 by 406
      case Way::CancelButton: program.ClickLaidOut(window, 392, 391, 451, 406); break;
      case Way::CloseBox: program.CloseBox(window); break;
    }
    EXPECT_EQ(program.WaitForExit(20s, true), 1) << program.Output();
  }
}

// What a user meets most often when a run fails: one box that says why in words the user can act on (not
// covered by the splash, and no "Disconnected..." dialog for a refused password), then status 1.
TEST_F(SendToProgram, AFailedRunIsToldInOneReadableBoxAndEndsWithStatus1) {
  StartPyftpdlib({.users = {{"u", "right"}}, .anonymous = false, .refusedStorNames = {"refused.bin"}});
  const std::string port = std::to_string(ServerPort());
  const auto userProfile = [&](const std::string& password) {
    return WriteProfile("site", {"Host=127.0.0.1", "Port=" + port, "Username=u",
                                 "Password=" + EncodeStoredString(password, StoredPasswordKey()),
                                 "DefaultDirectory=" + std::string(testsupport::FtpPeer::WritableFolder)});
  };
  const std::string refused = LocalFile("refused.bin", 5);
  const struct {
    const char* road;
    std::function<std::string()> profile;
    std::string title;  // of the main window
    bool start;         // the road's box comes after Start
    std::string box;    // as the program writes it on standard error; "PROFILE" stands for the profile's path
  } roads[] = {
      {"missing profile", [&] { return local.PathOf("missing.ftp"); }, "Send-To", false,
       "The site profile \"PROFILE\" cannot be read: No such file or directory."},
      {"empty profile argument", [&] { return std::string(); }, "Send-To", false,
       "The site profile \"\" cannot be read: the path is empty."},
      // Told as it is, never made into port 34333 (its low 16 bits): nothing logs in.
      {"port beyond 65535", [&] { return WriteProfile("site", {"Host=127.0.0.1", "Port=99869", "Username=u"}); },
       "Send-To", false,
       "The \"Port\" value \"99869\" of the site profile \"PROFILE\" is not a port: a port is a number from 1 to "
       "65535 (no value means 21)."},
      // A desktop entry without the profile makes the first selected file the profile: refused unread, at once.
      {"a 1 GiB file as the profile", [&] {
         const std::string path = local.PathOf("disk.iso");
         testsupport::WriteFileBytes(path, "");
         EXPECT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
         return path;
       }, "Send-To", false,
       "The site profile \"PROFILE\" is not used: at 1073741824 bytes it is larger than any site profile (1 MiB at "
       "most). The command line names the site profile first, then the files to send."},
      {"wrong password", [&] { return userProfile("wrong"); }, kSiteWindow, false,
       "Could not log in to 127.0.0.1 (port " + port + "): Log-in failed: 530 Authentication failed. Check "
       "\"Username\" and \"Password\" in the site profile \"PROFILE\"."},
      {"refused upload", [&] { return userProfile("right"); }, kSiteWindow, true,
       "This file was not sent: " + refused + ": Access denied or file not found: 550 Refused by the test server."},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    const std::string profile = road.profile();
    SendToRun& program = Run({profile, refused});
    const std::string window = road.start ? program.WaitUntilListed(road.title) : program.WaitForWindow(road.title);
    ASSERT_FALSE(window.empty());
    if (road.start) program.Key(window, "Return");
    ASSERT_FALSE(program.WaitForWindow("Ferrowyn").empty());
    Screenshot(std::string("failed-run-") + road.road);
    const auto shown = program.VisibleWindows();
    EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](const testsupport::XWindow& w) {
      return w.title == "ferrowyn-sendto" || w.title == "Disconnected...";
    })) << "the splash or the disconnect dialog is up beside the box";
    EXPECT_TRUE(program.AnswerMessageBox());
    if (!road.start) program.Key(window, "Escape");
    EXPECT_EQ(program.WaitForExit(), 1) << program.Output();
    std::string box = road.box;
    for (size_t at; (at = box.find("PROFILE")) != std::string::npos;) box.replace(at, 7, profile);
    EXPECT_EQ(program.MessageBoxes(), std::vector<std::string>{box}) << program.Output();
  }
  EXPECT_EQ(UploadedSize("refused.bin"), -1);
}

// The close box while a large file goes to a server that takes it as fast as it comes: the window goes
// inside the engine's send loop, under the click that started the upload.
TEST_F(SendToProgram, TheCloseBoxDuringAFastUploadEndsTheRunAsCancelDoes) {
  constexpr int64_t size = 256LL << 20;
  const std::string big = LocalFile("big.bin", size);
  std::string profile;
  int cutShort = 0;  // attempts whose close box came while the file was still on its way
  // The window's end comes at a different point of the send loop each time.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    if (attempt == 1 || attempt == 3) {
      if (attempt == 1)
        StartPyftpdlib();
      else
        StartVsftpd();
      profile = ServerProfile();
    }
    std::remove((served.Path() + "/upload/big.bin").c_str());  // the last attempt's part
    SendToRun& program = Run({profile, big});
    const std::string window = program.WaitUntilListed(kSiteWindow);
    ASSERT_FALSE(window.empty());
    program.Key(window, "Return");  // Start: the window minimises and the upload runs inside the click
    const auto started = std::chrono::steady_clock::now();
    while (UploadedSize("big.bin") <= 0 && std::chrono::steady_clock::now() - started < 10s)
      std::this_thread::sleep_for(1ms);
    program.CloseBox(window);
    const int status = program.WaitForExit();
    // On a fast machine the whole file may arrive before the close box does: then the run is whole and
    // says so; otherwise it was cut short and says that.
    const bool whole = UploadedSize("big.bin") == size;
    EXPECT_EQ(status, whole ? 0 : 1) << program.Output();
    if (!whole) ++cutShort;
  }
  EXPECT_GE(cutShort, 1) << "every close box came after the whole file: nothing was tested";
}

// The control connection breaks while a file is on its way, as a user meets a server that goes down or answers
// too late: the roads out of the "Disconnected..." dialog. The server takes 256 KiB a second unless a test says
// otherwise, so that a kill lands inside the file. Besides its main window the program never shows more than one
// window at a time.
class SendToProgramBreak : public RealProgramTest {
protected:
  void TearDown() override {
    watch_.reset();  // it reads the run, which the fixture ends
    RealProgramTest::TearDown();
  }

  // Starts the program with Files on a pyftpdlib with Options and watches its windows once the folder is
  // listed; the main window, or "" when the folder was not listed.
  std::string List(const std::vector<std::string>& files, PyftpdlibOptions options) {
    server_ = &StartPyftpdlib(std::move(options));
    std::vector<std::string> arguments{ServerProfile()};
    arguments.insert(arguments.end(), files.begin(), files.end());
    program_ = &Run(arguments);
    const std::string window = program_->WaitUntilListed(kSiteWindow);
    if (!window.empty()) watch_ = std::make_unique<testsupport::WindowWatch>(*program_, kSiteWindow);
    return window;
  }
  // List on the throttled server by default, then Start; false when the folder was not listed.
  bool StartSending(const std::vector<std::string>& files,
                    PyftpdlibOptions options = {.uploadBytesPerSecond = 256 * 1024}) {
    const std::string window = List(files, std::move(options));
    if (window.empty()) return false;
    program_->Key(window, "Return");
    return true;
  }
  // Kills the server once Bytes of Name have arrived; false when they did not within 20 s.
  bool KillServerAfter(const std::string& name, int64_t bytes) {
    const auto started = std::chrono::steady_clock::now();
    while (UploadedSize(name) < bytes) {
      if (std::chrono::steady_clock::now() - started > 20s) return false;
      std::this_thread::sleep_for(10ms);
    }
    server_->Stop();
    killed_ = std::chrono::steady_clock::now();
    return true;
  }
  // Starts the server again Delay after it was killed.
  void StartServerAgain(std::chrono::milliseconds delay) {
    std::this_thread::sleep_until(killed_ + delay);
    server_->StartAgain();
  }
  // Whether the server holds Name exactly as the local file is (sizes in the message otherwise).
  ::testing::AssertionResult ArrivedWhole(const std::string& name) {
    const std::string sent = testsupport::ReadFileBytes(local.PathOf(name)), received = Uploaded(name);
    if (received == sent) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << received.size() << " bytes of " << sent.size()
                                         << " arrived, or other bytes";
  }
  // The run's status once it has ended (killed after Timeout), and what its windows were: at most one beside
  // the main window, and "Disconnected..." as often as Dialogs says when given.
  int Status(std::chrono::milliseconds timeout = 60s, int dialogs = -1) {
    const int status = program_->WaitForExit(timeout);
    EXPECT_LE(watch_->MostAtOnce(), 1u) << "shown at once:" << watch_->MostSeen();
    if (dialogs >= 0) {
      EXPECT_EQ(watch_->Appearances("Disconnected..."), static_cast<size_t>(dialogs));
    }
    watch_.reset();
    return status;
  }
  // How often Text occurs in the server's log so far.
  size_t InServerLog(const std::string& text) const {
    const std::string log = server_->Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  testsupport::PyftpdlibServer* server_ = nullptr;
  SendToRun* program_ = nullptr;
  std::unique_ptr<testsupport::WindowWatch> watch_;
  std::chrono::steady_clock::time_point killed_;
};

// Back 3 s after it went, Retry at once with the count 5 (attempts a second apart): the file arrives whole.
TEST_F(SendToProgramBreak, RetryOnceTheServerIsBackSendsTheFileWhole) {
  const std::string file = LocalFile("big.bin", 1 << 20);
  ASSERT_TRUE(StartSending({file}));
  ASSERT_TRUE(KillServerAfter("big.bin", 256 * 1024));
  ASSERT_FALSE(program_->WaitForWindow("Disconnected...").empty());
  Screenshot("break-disconnect-dialog");
  ASSERT_TRUE(program_->AnswerDisconnectDialog(true, 5));
  StartServerAgain(3s);
  EXPECT_EQ(Status(), 0) << program_->Output();
  EXPECT_TRUE(ArrivedWhole("big.bin"));
  EXPECT_TRUE(program_->MessageBoxes().empty()) << program_->Output();
}

// Gone for good: Retry with the count 2, then Cancel when the dialog asks again. One box names the file.
TEST_F(SendToProgramBreak, CancelOnceTheRetriesRanOutNamesTheFileInOneBox) {
  const std::string file = LocalFile("big.bin", 1 << 20);
  ASSERT_TRUE(StartSending({file}));
  ASSERT_TRUE(KillServerAfter("big.bin", 256 * 1024));
  ASSERT_TRUE(program_->AnswerDisconnectDialog(true, 2));
  ASSERT_TRUE(program_->AnswerDisconnectDialog(false));
  ASSERT_FALSE(program_->WaitForWindow("Ferrowyn").empty());
  Screenshot("break-cancel-box");
  EXPECT_TRUE(program_->AnswerMessageBox());
  EXPECT_EQ(Status(), 1) << program_->Output();
  const auto boxes = program_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u) << program_->Output();
  EXPECT_TRUE(boxes[0].starts_with("This file was not sent: " + file + ": ")) << boxes[0];
}

// Three files, the cut in the second: after Retry all three arrive whole.
TEST_F(SendToProgramBreak, ACutInTheSecondOfThreeFilesLeavesNoneBehind) {
  const std::vector<std::string> files = {LocalFile("a.bin", 300'000), LocalFile("b.bin", 600'000),
                                          LocalFile("c.bin", 200'000)};
  ASSERT_TRUE(StartSending(files));
  ASSERT_TRUE(KillServerAfter("b.bin", 100'000));
  ASSERT_TRUE(program_->AnswerDisconnectDialog(true, 5));
  StartServerAgain(3s);
  EXPECT_EQ(Status(), 0) << program_->Output();
  for (const std::string name : {"a.bin", "b.bin", "c.bin"}) EXPECT_TRUE(ArrivedWhole(name));
  EXPECT_TRUE(program_->MessageBoxes().empty()) << program_->Output();
}

// The server's first go-ahead comes three times "TimeOutValue" late (one server sent its "150" 25 s late): the
// wait runs out and the control connection is closed, so that neither the late "150" nor its "226" can answer
// a later command. One "Disconnected...", Retry: a second session, the cut first file sent again from its
// start, then the other five, each whole, status 0.
TEST_F(SendToProgramBreak, AGoAheadLaterThanTheTimeOutCostsOneReconnectAndNoFile) {
  constexpr int timeOutSeconds = 3;
  constexpr int goAheadAfterMs = 3 * timeOutSeconds * 1000;
  WriteSettings([](TRegistry& key) { key.WriteInteger("TimeOutValue", timeOutSeconds); });
  const std::vector<std::string> names = {"first.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"};
  const std::vector<size_t> sizes = {300'000, 4'096, 1 << 20, 70'001, 12'345, 600'000};
  std::vector<std::string> files;
  for (size_t i = 0; i < names.size(); ++i) files.push_back(LocalFile(names[i], sizes[i]));
  ASSERT_TRUE(StartSending(files, {.firstStorGoAheadAfterMs = goAheadAfterMs}));
  ASSERT_TRUE(program_->AnswerDisconnectDialog(true, DisconnectCountDefault, 15s)) << program_->Output();
  // A second dialog would wait for an answer: the run is then killed and fails.
  EXPECT_EQ(Status(20s), 0) << program_->Output() << server_->Log();
  for (const auto& name : names) EXPECT_TRUE(ArrivedWhole(name));
  EXPECT_TRUE(program_->MessageBoxes().empty()) << program_->Output();
  // The go-ahead falls due (within its delay from now) long after its session closed: the server drops it.
  EXPECT_TRUE(testsupport::PollUntil([&] { return server_->Log().find("late go-ahead dropped") != std::string::npos; },
                                     std::chrono::milliseconds(goAheadAfterMs)))
      << server_->Log();
  EXPECT_EQ(InServerLog("USER 'anonymous' logged in."), 2u) << server_->Log();
  EXPECT_EQ(InServerLog("<- STOR first.bin"), 2u) << server_->Log();
  EXPECT_EQ(InServerLog("Traceback"), 0u) << server_->Log();
}

// The server drops the control connection once the folder is listed, and Retry is chosen in "Disconnected...".
// Start, typed while the reconnect runs, waits for it: the files go once the program is back in the folder, each
// once and whole. Typed as soon as the dialog had closed (in the pause before the new connection), the run once
// waited for ever; typed during the new session's log-in, every file failed as "Already busy". The server holds
// that log-in until Start has been typed.
TEST_F(SendToProgramBreak, StartTypedDuringAReconnectSendsEveryFileOnceBackInTheFolder) {
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  const std::vector<size_t> sizes = {40'000, 1 << 20, 300'001};
  std::vector<std::string> files;
  for (size_t i = 0; i < names.size(); ++i) files.push_back(LocalFile(names[i], sizes[i]));
  enum class When { DialogClosed, LogInRunning };
  const struct {
    const char* road;
    When when;
  } roads[] = {
      {"Start as soon as the dialog has closed", When::DialogClosed},
      {"Start once the new session has sent its PASS", When::LogInRunning},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    for (const auto& name : names) std::remove((served.Path() + "/upload/" + name).c_str());  // the last row's
    const std::string window = List(files, {.holdLaterLogIns = true});
    ASSERT_FALSE(window.empty());
    server_->DropControlConnections();
    ASSERT_TRUE(program_->AnswerDisconnectDialog(true)) << program_->Output();
    if (road.when == When::LogInRunning) {
      ASSERT_TRUE(testsupport::PollUntil([&] { return InServerLog("<- PASS") == 2; }, 10s)) << server_->Log();
    }
    program_->Key(window, "Return");
    server_->ReleaseLogIns();
    EXPECT_EQ(Status(20s, 1), 0) << program_->Output() << server_->Log();
    EXPECT_TRUE(program_->MessageBoxes().empty()) << program_->Output();
    for (const auto& name : names) {
      EXPECT_TRUE(ArrivedWhole(name));
      EXPECT_EQ(InServerLog("<- STOR " + name), 1u) << server_->Log();
    }
    EXPECT_EQ(InServerLog("logged in."), 2u) << server_->Log();
  }
}

} // namespace
} // namespace ferrowyn
