// The server-to-server window: its routines, and copies between two servers driven through the window
// (pyftpdlib for the real road, the scripted server for exact sequences and faults).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/CrossServersScript.h"
#include "app/RichEditLines.h"
#include "platform/Errors.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/Pump.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testsupport::ReceivedCommands;
using testsupport::ScriptedDialogs;
using testsupport::ScriptedFtpServer;
using testsupport::TempFolder;
using testsupport::WhenTrue;
using Texts = std::vector<std::string>;

std::string Text(const QString& text) { return text.toStdString(); }

int Count(const Texts& commands, const std::string& prefix) {
  return static_cast<int>(std::count_if(commands.begin(), commands.end(), [&](const auto& c) { return c.starts_with(prefix); }));
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- Routines ---

TEST(CrossServersRoutines, PortArgumentOfAnAddress) {
  TSockAddrIn address;
  address.Address = InetAddr("192.168.1.20");
  address.Port = Htons(1025);
  EXPECT_EQ(PortArgumentText(address), "192,168,1,20,4,1");
}

TEST(CrossServersRoutines, PortArgumentOfAnEngineWithoutConnectionRaisesTheSocketError) {
  TMFtp engine;
  try {
    GetPortArgument(engine);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Winsock error no 10038");
  }
}

TEST(CrossServersRoutines, PortArgumentOfAConnectedEngineIsItsControlConnectionsLocalEnd) {
  ScriptedFtpServer server;
  TMFtp engine;
  engine.SetServer("127.0.0.1");
  engine.Port = server.Port();
  server.ScriptUnixLogIn("/");
  engine.Login();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return engine.LoggedIn && !engine.Busy; }));
  const uint16_t port = engine.GetLocalPort();
  EXPECT_EQ(GetPortArgument(engine), "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256));
}

// --- WaitSeconds ---

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(WaitSeconds, WaitsASecondAsleep) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  WaitSeconds(1);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The loop's clock counts whole milliseconds, so a second of it may begin just before a millisecond ends.
  EXPECT_GE(waited, std::chrono::milliseconds(999));
  EXPECT_LT(waited, std::chrono::milliseconds(10000));
  // A loop that spins would burn about the whole second.
  EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.5);
}

TEST(WaitSeconds, NothingOrLessReturnsAtOnce) {
  uint64_t ticks = 0;
  SetTickSource([&] { return ticks += 10; });
  WaitSeconds(0);
  WaitSeconds(-3);
  SetTickSource({});
  EXPECT_EQ(ticks, 0u);
}

TEST(WaitSeconds, CountsAcrossAWrapOfA32BitTickCount) {
  for (const uint64_t first : {uint64_t{0x7FFFFF00}, uint64_t{0xFFFFFF00}}) {
    uint64_t ticks = first;
    std::vector<uint32_t> seen;
    SetTickSource([&] {
      ticks += 37;
      seen.push_back(static_cast<uint32_t>(ticks));
      return ticks & 0xFFFFFFFF;
    });
    WaitSeconds(1);
    SetTickSource({});
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GE(static_cast<uint32_t>(seen.back() - seen.front()), 1000u) << first;
    EXPECT_LT(static_cast<uint32_t>(seen.back() - seen.front()), 1100u) << first;
  }
}

TEST(WaitSeconds, EndsWhenTheProgramQuits) {
  ClearQuitRequest();
  const auto start = std::chrono::steady_clock::now();
  QTimer::singleShot(100, [] { RequestQuit(); });
  WaitSeconds(10);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ClearQuitRequest();
}

// --- The history lines ---

TEST(CrossServersHistory, SideOfEachLine) {
  TfrmCrossServersScript window;
  TMFtp source, target, other;
  window.SetSourceFtp(&source);
  window.SetTargetFtp(&target);
  window.FTPCompLineSent(&source, "RETR a.txt");
  window.FTPCompLineReceived(&target, "150 Ok");
  window.FTPCompDataTransferStart(&other);
  window.FTPCompDataTransferTerminate(nullptr);
  EXPECT_EQ(Text(window.memHistory->toPlainText()),
            "> Source: RETR a.txt\n< Target: 150 Ok\n! Target: Transfer started.\n! Target: Transfer ended.");
}

// --- Copies ---

// Logs an engine in and waits for it.
void LogIn(TMFtp& engine, uint16_t port, const std::string& user, const std::string& password) {
  engine.SetServer("127.0.0.1");
  engine.Port = port;
  engine.Username = user;
  engine.Password = password;
  engine.Login();
  EXPECT_TRUE(testsupport::PumpUntil([&] { return engine.LoggedIn && !engine.Busy; }, 10000)) << "log-in to " << port;
}

// The window over two engines, made visible with its Transfer button, and the message boxes it shows.
class CrossCopy : public testsupport::WatchedAppTest {
protected:
  CrossCopy() {
    ClearQuitRequest();
    window.SetSourceFtp(&source);
    window.SetTargetFtp(&target);
    window.show();
    window.btnTransfer->show();
  }
  ~CrossCopy() override { ClearQuitRequest(); }

  void Transfer(const std::string& name) {
    window.TransferFileName = name;
    QTest::mouseClick(window.btnTransfer, Qt::LeftButton);
    EXPECT_TRUE(testsupport::RunLoopUntil([&] { return !window.Running(); }, 20000));
  }
  std::string Queue() const { return Text(window.memQueuedFiles->toPlainText()); }
  std::string History() const { return Text(window.memHistory->toPlainText()); }

  ScriptedDialogs dialogs;
  TMFtp source, target;
  TfrmCrossServersScript window;
};

// Two scripted servers, both logged in; the source serves "a.txt", the target stores whatever comes.
class ScriptedCrossCopy : public CrossCopy {
protected:
  ScriptedCrossCopy() {
    for (ScriptedFtpServer* server : {&sourceServer, &targetServer}) {
      server->ScriptUnixLogIn("/");
      server->On("NOOP", "200 NOOP ok");
    }
  }
  void LogInBoth() {
    LogIn(source, sourceServer.Port(), "joe", "source secret");
    LogIn(target, targetServer.Port(), "ann", "target secret");
    MarkCommands();
  }
  // The commands from here on are those SourceCommands() and TargetCommands() give.
  void MarkCommands() {
    sourceLogIn = sourceServer.Commands().size();
    targetLogIn = targetServer.Commands().size();
  }
  Texts SourceCommands() const { return Since(sourceServer, sourceLogIn); }
  Texts TargetCommands() const { return Since(targetServer, targetLogIn); }
  static Texts Since(const ScriptedFtpServer& server, size_t mark) {
    Texts commands = server.Commands();
    commands.erase(commands.begin(), commands.begin() + static_cast<long>(std::min(mark, commands.size())));
    return commands;
  }

  const std::string data = std::string("bytes of a.txt\r\n\0\xFF", 19);
  ScriptedFtpServer sourceServer, targetServer;
  size_t sourceLogIn = 0, targetLogIn = 0;
};

TEST_F(ScriptedCrossCopy, CopiesAndEndsWithEachServerPointedAtItsOwnControlConnection) {
  sourceServer.Serve("RETR a.txt", data);
  targetServer.Collect("STOR");
  LogInBoth();
  Transfer("a.txt");
  EXPECT_TRUE(targetServer.DataBytesReceived() == data);
  EXPECT_EQ(Queue(), "Queueing a.txt ... Gone!");
  const Texts sent = SourceCommands();
  ASSERT_EQ(sent.size(), 4u) << testing::PrintToString(sent);
  EXPECT_EQ(sent[0], "TYPE I");
  EXPECT_TRUE(sent[1].starts_with("PORT 127,0,0,1,")) << sent[1];
  EXPECT_EQ(sent[2], "RETR a.txt");
  EXPECT_EQ(sent[3], "PORT " + GetPortArgument(source));
  EXPECT_EQ(TargetCommands(), (Texts{"NOOP", "TYPE I", "PASV", "STOR a.txt", "PORT " + GetPortArgument(target)}));
  EXPECT_TRUE(dialogs.boxes.empty()) << testing::PrintToString(dialogs.boxes);
  EXPECT_TRUE(source.Asynchronous() && target.Asynchronous());
  EXPECT_FALSE(window.SourceFailed || window.TargetFailed);
}

TEST_F(ScriptedCrossCopy, ASourceThatRefusesRetrGetsBoundedTriesAndTheTargetNoStor) {
  sourceServer.On("RETR", "550 a.txt: No such file");
  LogInBoth();
  Transfer("a.txt");
  const Texts sent = SourceCommands();
  EXPECT_EQ(Count(sent, "RETR a.txt"), TfrmCrossServersScript::MaxRetrieveTries) << testing::PrintToString(sent);
  EXPECT_EQ(Count(sent, "PORT "), TfrmCrossServersScript::MaxRetrieveTries);
  EXPECT_EQ(Count(TargetCommands(), "PASV"), TfrmCrossServersScript::MaxRetrieveTries);
  EXPECT_EQ(Count(TargetCommands(), "STOR"), 0);
  EXPECT_EQ(Queue(), "Queueing a.txt ... Failure!");
  EXPECT_TRUE(Contains(History(), "\n!! Error: The source did not send a.txt")) << History();
  EXPECT_EQ(dialogs.boxes, Texts{"Failure reported from \"\" ( Sending party )"});
  EXPECT_TRUE(source.Asynchronous() && target.Asynchronous());
}

TEST_F(ScriptedCrossCopy, ASecondTransferWhileOneRunsDoesNothing) {
  sourceServer.On("RETR", "550 a.txt: No such file").Delay(std::chrono::milliseconds(200));
  LogInBoth();
  WhenTrue clickAgain([&] { return Count(SourceCommands(), "RETR") == 1; }, [&] { window.btnTransfer->click(); });
  Transfer("a.txt");
  EXPECT_TRUE(clickAgain.done);
  EXPECT_EQ(Count(TargetCommands(), "NOOP"), 1);
  EXPECT_EQ(Queue(), "Queueing a.txt ... Failure!");
}

TEST_F(ScriptedCrossCopy, QuittingDuringRetrSendsNoStor) {
  sourceServer.On("RETR", "550 not yet").Delay(std::chrono::milliseconds(300));
  LogInBoth();
  WhenTrue quit([&] { return Count(SourceCommands(), "RETR") == 1; }, [] { RequestQuit(); });
  Transfer("a.txt");
  EXPECT_TRUE(quit.done);
  EXPECT_EQ(Count(TargetCommands(), "STOR"), 0) << testing::PrintToString(TargetCommands());
  EXPECT_EQ(Count(SourceCommands(), "RETR"), 1);
  EXPECT_EQ(Queue(), "Queueing a.txt ... Failure!");
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ScriptedCrossCopy, AForeignPassiveAddressIsReplacedByTheTargetsOwn) {
  targetServer.PassiveAddress("10,0,0,5");
  sourceServer.Serve("RETR a.txt", data);
  targetServer.Collect("STOR");
  LogInBoth();
  Transfer("a.txt");
  const Texts sent = SourceCommands();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(sent[1].starts_with("PORT 127,0,0,1,")) << sent[1];
  EXPECT_EQ(Count(sent, "PORT 10,"), 0);
  EXPECT_TRUE(Contains(History(), "! Target: PASV address 10.0.0.5 replaced by 127.0.0.1")) << History();
  EXPECT_TRUE(targetServer.DataBytesReceived() == data);
  EXPECT_EQ(Queue(), "Queueing a.txt ... Gone!");
}

// A PASV reply whose text is no address goes nowhere: no PORT, no RETR, no STOR.
TEST_F(ScriptedCrossCopy, AnUnusablePassiveReplyReachesNoServer) {
  LogInBoth();
  const char* replies[] = {
      "227 Entering Passive Mode (127,0,0,1,4,1\nDELE victim)\r\n",  // a bare LF inside
      "227 Entering Passive Mode (127,0,0,1,256,1)\r\n",
      "227 Entering Passive Mode (127,0,0,1,0,0)\r\n",
      "227 Entering Passive Mode 127,0,0,1,4,1\r\n",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    targetServer.On("PASV", reply).Raw();
    MarkCommands();
    Transfer("a.txt");
    EXPECT_EQ(SourceCommands(), Texts{"TYPE I"});
    EXPECT_EQ(Count(TargetCommands(), "PASV"), TfrmCrossServersScript::MaxRetrieveTries);
    EXPECT_EQ(Count(TargetCommands(), "STOR"), 0);
    EXPECT_TRUE(Queue().ends_with("Queueing a.txt ... Failure!")) << Queue();
  }
  EXPECT_TRUE(Contains(History(), "\n! Target: PASV reply refused")) << History();
}

// The target takes the data but refuses it in its final reply, or never gives one: either way the copy has
// failed (the second once the bounded wait is over).
enum class TargetEnd { Refusal, None };

class ScriptedCrossCopyTargetFailure : public ScriptedCrossCopy, public testing::WithParamInterface<TargetEnd> {};

TEST_P(ScriptedCrossCopyTargetFailure, IsAFailureOfTheReceivingHost) {
  sourceServer.Serve("RETR a.txt", data);
  if (GetParam() == TargetEnd::Refusal) {
    targetServer.Collect("STOR").Final("552 Disk full");
  } else {
    targetServer.Collect("STOR").Stall();
    window.FinalReplyTimeoutMs = 1000;
    target.TimeOut = 1;  // the stalled target answers nothing more: the closing PORT waits out this time-out
  }
  LogInBoth();
  Transfer("a.txt");
  EXPECT_EQ(Queue(), "Queueing a.txt ... Failure!");
  EXPECT_TRUE(window.TargetFailed);
  EXPECT_FALSE(window.SourceFailed);
  EXPECT_EQ(dialogs.boxes, Texts{"Failure reported from \"\" ( Receiving host )"});
}

INSTANTIATE_TEST_SUITE_P(TargetEnds, ScriptedCrossCopyTargetFailure, testing::Values(TargetEnd::Refusal, TargetEnd::None),
                         [](const testing::TestParamInfo<TargetEnd>& info) {
                           return info.param == TargetEnd::Refusal ? "FinalRefusal" : "NoFinalReply";
                         });

TEST_F(ScriptedCrossCopy, AFileNameWithALineBreakIsRefusedBeforeAnythingIsSent) {
  LogInBoth();
  for (const std::string& name : {std::string("a\r\nDELE b"), std::string("a\nb"), std::string("a\0b", 3)}) {
    dialogs.boxes.clear();
    Transfer(name);
    EXPECT_EQ(dialogs.boxes, Texts{"Invalid character in file name"});
  }
  EXPECT_TRUE(SourceCommands().empty()) << testing::PrintToString(SourceCommands());
  EXPECT_TRUE(TargetCommands().empty()) << testing::PrintToString(TargetCommands());
  EXPECT_TRUE(Contains(History(), "!! Error: Invalid character in file name"));
  EXPECT_EQ(Queue(), "");
}

std::string RandomBytes(size_t count) {
  std::mt19937 random(14);
  std::string bytes(count, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Real servers with their own roots, each holding the writable folder "upload"; the source's holds "big.bin".
class RealCrossCopy : public CrossCopy {
protected:
  void StartSource(const std::string& bytes) {
    sourceServer = std::make_unique<testsupport::PyftpdlibServer>(
        sourceRoot.Path(), testsupport::PeerAccess::Writable,
        testsupport::PyftpdlibOptions{.users = {{"joe", "source secret"}}, .anonymous = false});
    testsupport::WriteFileBytes(sourceRoot.PathOf("upload/big.bin"), bytes);
    LogIn(source, sourceServer->Port(), "joe", "source secret");
  }
  void StartPyftpdlibTarget() {
    auto server = std::make_unique<testsupport::PyftpdlibServer>(
        targetRoot.Path(), testsupport::PeerAccess::Writable,
        testsupport::PyftpdlibOptions{.users = {{"ann", "target secret"}}, .anonymous = false});
    LogIn(target, server->Port(), "ann", "target secret");
    targetServer = std::move(server);
  }
  void StartVsftpdTarget() {
    auto server = std::make_unique<testsupport::VsftpdServer>(targetRoot.Path(), testsupport::PeerAccess::Writable);
    LogIn(target, server->Port(), "anonymous", "target secret");
    targetServer = std::move(server);
  }
  std::string Stored() const { return testsupport::ReadFileBytes(targetRoot.PathOf("upload/big.bin")); }

  TempFolder sourceRoot, targetRoot;
  std::unique_ptr<testsupport::PyftpdlibServer> sourceServer;
  std::unique_ptr<testsupport::FtpPeer> targetServer;
};

// The real road: a mebibyte from pyftpdlib to vsftpd, straight between the two servers. vsftpd takes the
// data connection only once STOR has come, so the bytes the source sent after RETR wait for it.
TEST_F(RealCrossCopy, MovesAMebibyteBetweenTwoRealServers) {
  const std::string bytes = RandomBytes(1024 * 1024);
  StartSource(bytes);
  StartVsftpdTarget();

  Transfer("upload/big.bin");
  EXPECT_TRUE(Stored() == bytes) << targetServer->Log();
  EXPECT_EQ(Queue(), "Queueing upload/big.bin ... Gone!");
  const std::string history = History();
  for (const char* line : {"> Source: PASS ***************", "> Target: PASV", "> Source: RETR upload/big.bin",
                           "> Target: STOR upload/big.bin", "< Source: 226 Transfer complete.",
                           "< Target: 226 Transfer complete."})
    EXPECT_TRUE(Contains(history, std::string("\n") + line + "\n")) << line << "\n" << history;
  EXPECT_FALSE(Contains(history, "secret"));
  EXPECT_TRUE(dialogs.boxes.empty()) << testing::PrintToString(dialogs.boxes);
  // Both servers end pointed at their own control connection's local end; pyftpdlib tries that address
  // at once and refuses it, which the history notes.
  EXPECT_TRUE(Contains(history, "\n> Target: PORT " + GetPortArgument(target) + "\n< Target: 200 ")) << history;
  EXPECT_EQ(ReceivedCommands(sourceServer->Log()).back(), "PORT " + GetPortArgument(source));
  EXPECT_TRUE(history.ends_with("\n< Source: 425 Can't connect to specified address.\n"
                                "!! Error: Command failed: 425 Can't connect to specified address.")) << history;
  EXPECT_TRUE(source.Asynchronous() && target.Asynchronous());
}

// pyftpdlib as the target closes a data connection whose bytes come before its STOR and then never ends
// the STOR: the copy fails, and the window says so instead of "Gone!". Which of the two pyftpdlib takes
// first is its scheduler's choice, though: on a loaded machine STOR now and then wins, the copy is whole and
// "Gone!" is right. What must hold either way is that "Gone!" comes with the whole file and only with it.
TEST_F(RealCrossCopy, ACopyThatNeitherServerCompletesIsAFailure) {
  const std::string bytes = RandomBytes(64 * 1024);
  StartSource(bytes);
  StartPyftpdlibTarget();
  window.FinalReplyTimeoutMs = 2000;
  Transfer("upload/big.bin");
  EXPECT_FALSE(window.Running());
  const bool whole = Stored() == bytes;
  EXPECT_EQ(Contains(Queue(), "Gone!"), whole) << Queue();
  if (whole) return;
  EXPECT_TRUE(window.TargetFailed);
  EXPECT_NE(std::find(dialogs.boxes.begin(), dialogs.boxes.end(), "Failure reported from \"\" ( Receiving host )"),
            dialogs.boxes.end());
}

} // namespace
} // namespace ferrowyn
