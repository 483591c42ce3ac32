// The upload list through the list view into a real server (pyftpdlib on 127.0.0.1, a user with a password).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/FtpListView.h"
#include "settings/AppOptions.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitingFifoWriter.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn {
namespace {

using testsupport::ReadFileBytes;
using testsupport::TempFolder;
using testsupport::WriteFileBytes;
using Texts = std::vector<std::string>;

// Bytes that any text conversion would change.
std::string BinaryBytes() {
  std::string bytes;
  for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>("\r\n\0\xFF" "ab\r"[i % 7]);
  return bytes;
}

class UploadFilesTest : public testsupport::WatchedAppTest {
protected:
  UploadFilesTest() : server_(root_.Path(), testsupport::PeerAccess::Writable, {.users = {{"tester", "se cret"}}, .anonymous = false}) {
    AsciiFileTypes = {".txt"};
    engine.SetServer("127.0.0.1");
    engine.Port = server_.Port();
    engine.Username = "tester";
    engine.Password = "se cret";
    engine.Passive = true;
    engine.InitialDirectory = std::string(testsupport::FtpPeer::WritableFolder);
    engine.TransferMode = AutoMode;
    bool loggedIn = false;
    engine.OnLoggedIn = [&](TComponent*) { loggedIn = true; };
    engine.Login();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return loggedIn; })) << server_.Log();
    engine.OnLoggedIn = nullptr;
    view.SetClient(&engine);
  }
  ~UploadFilesTest() override { AsciiFileTypes = savedAsciiTypes_; }

  std::string Local(const std::string& name, const std::string& bytes) {
    WriteFileBytes(source_.PathOf(name), bytes);
    return source_.PathOf(name);
  }
  std::string Remote(const std::string& name) const {
    return ReadFileBytes(root_.Path() + std::string(testsupport::FtpPeer::WritableFolder) + "/" + name);
  }
  // TYPE and STOR commands of the uploads as the server logged them, in order: those after the log-in's CWD
  // (the log-in sends a TYPE I of its own).
  Texts TypesAndStores() const {
    const Texts all = testsupport::ReceivedCommands(server_.Log());
    auto from = std::find_if(all.begin(), all.end(), [](const std::string& c) { return c.starts_with("CWD"); });
    from = from == all.end() ? all.begin() : from + 1;
    Texts commands;
    std::copy_if(from, all.end(), std::back_inserter(commands),
                 [](const std::string& c) { return c.starts_with("TYPE") || c.starts_with("STOR"); });
    return commands;
  }
  Texts FailedPaths() const {
    Texts paths;
    for (const auto& failure : view.UploadFailures()) paths.push_back(failure.Path);
    return paths;
  }

  TMFtp engine;
  TMFtpListView view;
  TempFolder source_;

private:
  std::vector<std::string> savedAsciiTypes_ = AsciiFileTypes;
  TempFolder root_;
  testsupport::PyftpdlibServer server_;
};

TEST_F(UploadFilesTest, ChoosesTheTypePerFileAndMovesTheBytes) {
  const std::string binary = BinaryBytes();
  view.UploadFiles({Local("a.txt", "one\r\ntwo\r\n"), Local("b.zip", binary), Local("c.txt", "three\r\n")});
  EXPECT_TRUE(view.UploadFailures().empty()) << view.UploadFailures().front().Reason;
  EXPECT_EQ(TypesAndStores(), (Texts{"TYPE A", "STOR a.txt", "TYPE I", "STOR b.zip", "TYPE A", "STOR c.txt"}));
  // ASCII type sends each LF as CR LF, which a Unix server stores as LF: a CR LF file arrives as it is.
  EXPECT_EQ(Remote("a.txt"), "one\r\ntwo\r\n");
  EXPECT_TRUE(Remote("b.zip") == binary);
  EXPECT_EQ(Remote("c.txt"), "three\r\n");
  EXPECT_EQ(engine.TransferMode, AutoMode);
}

// What cannot go is listed with its reason, and what is no regular file is not opened (a program waiting to
// write into a FIFO stays waiting); the others go whole, kernel files that overstate their size among them.
TEST_F(UploadFilesTest, FilesThatCannotGoAreListedAndTheOthersGo) {
  mkdir(source_.PathOf("folder").c_str(), 0755);
  testsupport::WaitingFifoWriter writer(source_.PathOf("fifo"), source_.PathOf("writer.log"));
  const Texts files = {Local("bad\nname.bin", "x"), source_.PathOf("missing.bin"), source_.PathOf("folder"),
                       source_.PathOf("fifo"), "/dev/null", Local("good.bin", "good"), "/sys/class/net/lo/address",
                       "/sys/devices/system/cpu/online"};
  view.UploadFiles(files);
  EXPECT_EQ(FailedPaths(), Texts(files.begin(), files.begin() + 5));
  Texts reasons;
  for (const auto& failure : view.UploadFailures()) reasons.push_back(failure.Reason);
  EXPECT_EQ(reasons, (Texts{"The name holds a line break or NUL character",
                            "The local file cannot be opened: No such file or directory",
                            "The local file cannot be opened: Is a directory",
                            "The local file cannot be opened: Not a regular file",
                            "The local file cannot be opened: Not a regular file"}));
  EXPECT_EQ(Remote("good.bin"), "good");
  EXPECT_EQ(Remote("address"), ReadFileBytes("/sys/class/net/lo/address"));
  EXPECT_EQ(Remote("online"), ReadFileBytes("/sys/devices/system/cpu/online"));
  const Texts sent = TypesAndStores();
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& c) { return c.starts_with("STOR bad"); }));
  EXPECT_TRUE(writer.StillWaiting());
  EXPECT_EQ(writer.Release(), "wrote \"unharmed\", exit status 0");
}

// A kernel file whose read would wait (/proc/kmsg waits for the kernel's next message) fails at once with the
// system's reason, and the files after it go. What it hands out is taken from the system's log (a syslog daemon
// reads it there): the test runs only while no message waits, so that the read that fails is the only one.
TEST_F(UploadFilesTest, AKernelFileWhoseReadWouldWaitFailsAndTheOthersGo) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may read /proc/kmsg";
  {
    const testsupport::UniqueFd kmsg(::open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!kmsg.Valid()) GTEST_SKIP() << "/proc/kmsg cannot be opened: " << std::strerror(errno);
    pollfd messages{kmsg.Get(), POLLIN, 0};
    if (::poll(&messages, 1, 0) != 0)
      GTEST_SKIP() << "kernel messages wait in /proc/kmsg: reading them would take them from the system's log";
  }
  const testsupport::ProgramWatchdog watchdog(std::chrono::seconds(20), "The upload of /proc/kmsg");
  view.UploadFiles({"/proc/kmsg", Local("good.bin", "good")});
  EXPECT_EQ(FailedPaths(), Texts{"/proc/kmsg"});
  ASSERT_EQ(view.UploadFailures().size(), 1u);
  EXPECT_EQ(view.UploadFailures()[0].Reason, "The local file cannot be read: Resource temporarily unavailable");
  EXPECT_EQ(Remote("good.bin"), "good");
}

TEST_F(UploadFilesTest, StopsBeforeTheNextFile) {
  engine.OnFileStored = [&](TComponent*) { view.StopUploads(); };
  view.UploadFiles({Local("first.bin", "1"), Local("second.bin", "2")});
  EXPECT_TRUE(view.UploadsStopped());
  EXPECT_EQ(Remote("first.bin"), "1");
  EXPECT_EQ(TypesAndStores(), (Texts{"STOR first.bin"}));  // the log-in left the type binary
  EXPECT_TRUE(view.UploadFailures().empty());
}

TEST_F(UploadFilesTest, AnEmptyListStoresNothing) {
  view.UploadFiles({});
  EXPECT_TRUE(TypesAndStores().empty());
  EXPECT_TRUE(view.UploadFailures().empty());
}

TEST(UploadFiles, NothingGoesWhileNotLoggedIn) {
  TMFtp engine;
  TMFtpListView view;
  view.SetClient(&engine);
  view.UploadFiles({"/tmp/a.txt", "/tmp/b.bin"});
  ASSERT_EQ(view.UploadFailures().size(), 2u);
  EXPECT_EQ(view.UploadFailures()[1].Path, "/tmp/b.bin");
  EXPECT_EQ(view.UploadFailures()[1].Reason, "Not logged in");
}

// A store the engine refuses (here: another operation runs) is listed with the engine's reason.
TEST(UploadFiles, RefusedStoreIsListed) {
  TMFtp engine;
  engine.Connected = engine.LoggedIn = engine.Busy = true;
  TMFtpListView view;
  view.SetClient(&engine);
  view.UploadFiles({"/tmp/a.txt"});
  engine.Connected = engine.LoggedIn = engine.Busy = false;
  ASSERT_EQ(view.UploadFailures().size(), 1u);
  EXPECT_EQ(view.UploadFailures()[0].Reason, "Already busy");
}

// A server that refuses a store, or does not keep the file once it has taken the data, is quoted beside the
// engine's reason.
TEST(UploadFiles, ARefusedStoreKeepsTheServersReason) {
  const struct {
    const char* label;
    std::function<void(testsupport::ScriptedFtpServer&)> script;
    const char* reason;
  } cases[] = {
      {"refused at once", [](auto& server) { server.Collect("STOR").RefuseWith("553 Could not create file."); },
       "Access denied or file not found: 553 Could not create file."},
      {"not kept after the data",
       [](auto& server) { server.Collect("STOR").Final("451 Failure writing to local file."); },
       "The server did not keep the file: 451 Failure writing to local file."},
      {"a full disk", [](auto& server) { server.Collect("STOR").Final("426 Failure writing network stream; transfer aborted."); },
       "The server did not keep the file: 426 Failure writing network stream; transfer aborted."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ScriptedFtpServer server;
    server.ScriptUnixLogIn("/home/joe");
    server.On("TYPE", "200 Type set");
    c.script(server);
    TMFtp engine;
    engine.SetServer("127.0.0.1");
    engine.Port = server.Port();
    engine.Passive = true;
    engine.Login();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return engine.LoggedIn && !engine.Busy; }));
    TMFtpListView view;
    view.SetClient(&engine);
    TempFolder source;
    WriteFileBytes(source.PathOf("a.bin"), "abc");
    view.UploadFiles({source.PathOf("a.bin")});
    ASSERT_EQ(view.UploadFailures().size(), 1u) << ::testing::PrintToString(server.Commands());
    EXPECT_EQ(view.UploadFailures()[0].Reason, c.reason);
  }
}

} // namespace
} // namespace ferrowyn
