// The Send To window against pyftpdlib and vsftpd through a fault relay: a break during the first log-in, a
// server that ends the control connection between two files, and a first listing that fails.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <QPushButton>
#include <gtest/gtest.h>

#include "app/FtpListView.h"
#include "app/QMNMFTP.h"
#include "app/SendToSplash.h"
#include "app/SentToMain.h"
#include "tests/app/AppFixture.h"
#include "tests/app/SendToWindowFixture.h"
#include "tests/support/FaultRelay.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::ClickLater;
using testsupport::DataDirection;
using testsupport::Fault;
using testsupport::FaultRule;
using testsupport::ReadFileBytes;
using testsupport::RunLoopUntil;
using testsupport::Text;
using testsupport::WriteFileBytes;

// A server the window is tried against: the folder its profile opens (writable; the root holds "in" and
// "upload", so "/" lists otherwise) and the rows the window shows of that folder.
struct ServerKind {
  const char* name;
  bool vsftpd;
  std::string folder;
  std::vector<std::string> rows;
};

void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

const ServerKind Pyftpdlib{"pyftpdlib", false, "/in", {"..", "sub"}};
const ServerKind Vsftpd{"vsftpd", true, std::string(testsupport::FtpPeer::WritableFolder), {".."}};

// A row's label as a test name: "reset-both-ways" is "reset_both_ways".
std::string TestName(std::string label) {
  std::replace(label.begin(), label.end(), '-', '_');
  return label;
}

// Each of rows on each server kind.
template <typename Row, size_t Count>
auto OnEveryServerKind(const Row (&rows)[Count]) {
  return testing::Combine(testing::Values(Pyftpdlib, Vsftpd), testing::ValuesIn(rows));
}

// The test name of a row on a server kind: "vsftpd_reset_both_ways".
template <typename Row>
std::string KindAndLabel(const testing::TestParamInfo<std::tuple<ServerKind, Row>>& info) {
  return TestName(std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).label);
}

class SendToWindowRelay : public testsupport::SendToWindow {
protected:
  // Starts the kind's server, a relay with rule in front of it, and the program with the profile of the kind's
  // folder and the files (made here, each of other bytes). TimeOut: the settings' "TimeOutValue", 0 for none.
  void StartThroughRelay(const ServerKind& kind, FaultRule rule, const std::vector<std::string>& files,
                         int timeOut = 0) {
    kind_ = kind;
    if (kind.vsftpd)
      StartVsftpd();
    else
      StartServer();
    StartRelay().Add(std::move(rule));
    WriteTimeOutValue(timeOut);
    std::vector<std::string> arguments{kind.vsftpd ? WriteVsftpdProfile("site.ftp")
                                                   : WriteProfile("site.ftp", ScrambledPassword())};
    unsigned seed = 10;
    for (const auto& name : files) {
      WriteFileBytes(local.PathOf(name), Bytes(150'000 + seed * 1000, seed));
      ++seed;
      arguments.push_back(local.PathOf(name));
    }
    Start(arguments);
  }

  // The first listing is shown and the engine has nothing left to do: no operation, no reconnect.
  bool ListedAndIdle() {
    return LoggedInAndListed() &&
           RunLoopUntil([&] { return window && !window->theFtp->Busy && !window->theFtp->Reconnecting(); });
  }

  std::string FolderLine() const { return Text(window->pnlDirectory->text()); }

  // How many times the program sent line, over every control connection.
  int SentTimes(const std::string& line) const {
    const auto events = relay->Events();
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& event) {
      return event.starts_with("control ") && event.ends_with(": client sent " + line);
    }));
  }

  // Start: the program ends by itself with every file whole in the kind's folder, nothing in the server's
  // root, no box, and the run a success.
  void SendAndExpectEveryFileInTheFolder(const std::vector<std::string>& files) {
    ClickLater(window->btnStart);
    ASSERT_TRUE(RunLoopUntil([&] { return window.isNull(); }, 20000)) << relay->Log();
    for (const auto& name : files) {
      const std::string sent = ReadFileBytes(local.PathOf(name));
      const std::string received = ReadFileBytes(serverRoot.PathOf(kind_.folder.substr(1) + "/" + name));
      EXPECT_TRUE(received == sent) << name << ": " << received.size() << " of " << sent.size() << " bytes, or others";
    }
    std::vector<std::string> root;
    for (const auto& entry : std::filesystem::directory_iterator(serverRoot.Path())) root.push_back(entry.path().filename());
    std::sort(root.begin(), root.end());
    EXPECT_EQ(root, (std::vector<std::string>{"in", "upload"}));
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0];
    EXPECT_TRUE(RunSucceeded);
  }

  // Files in pyftpdlib's /in enough for a listing of some 300 bytes.
  void FillTheFolder() {
    for (const std::string name : {"alpha.txt", "beta.txt", "gamma.txt", "delta.txt"})
      WriteFileBytes(serverRoot.PathOf("in/" + name), name);
  }

  ServerKind kind_;
};

// Where the first log-in breaks: once the program has sent "CWD <folder>" on the first control connection,
// before the server's reply reaches it.
struct LogInBreak {
  const char* label;
  FaultRule (*rule)(const std::string& cwd);
  int timeOut = 0;  // the settings' "TimeOutValue"; 0: none stored (60)
};

void PrintTo(const LogInBreak& row, std::ostream* out) { *out << row.label; }

const LogInBreak LogInBreaks[] = {
    // The first "250" of the session is the CWD's: pyftpdlib's "250 "/in" is the current directory.",
    // vsftpd's "250 Directory successfully changed.".
    {"cut-reply",
     [](const std::string&) { return FaultRule::ServerLine("250", Fault::Close).FirstBytes(7).OnControlConnection(1); }},
    {"reset-towards-the-program",
     [](const std::string& cwd) { return FaultRule::ClientLine(cwd, Fault::Reset).OnControlConnection(1); }},
    {"reset-both-ways",
     [](const std::string& cwd) { return FaultRule::ClientLine(cwd, Fault::ResetBoth).OnControlConnection(1); }},
    // Three times the program's time-out.
    {"stall-past-the-time-out",
     [](const std::string& cwd) { return FaultRule::ClientLine(cwd, Fault::Stall).For(6s).OnControlConnection(1); },
     2},
};

class SendToWindowLogInBreak : public SendToWindowRelay,
                               public testing::WithParamInterface<std::tuple<ServerKind, LogInBreak>> {};

// Retry after a break during the first log-in: the reconnect goes back to the profile's folder, which the
// window shows, and the files go there. It once went to "/" with "CWD /", where vsftpd refused every file.
TEST_P(SendToWindowLogInBreak, RetryGoesBackToTheProfilesFolderAndSendsThere) {
  const auto& [kind, row] = GetParam();
  const std::vector<std::string> files{"one.bin", "two.bin", "three.bin"};
  dialogs.disconnectAnswer = {.Retry = true, .Count = 3};
  StartThroughRelay(kind, row.rule("CWD " + kind.folder), files, row.timeOut);
  ASSERT_TRUE(ListedAndIdle()) << relay->Log();
  EXPECT_EQ(relay->Faults(), 1) << relay->Log();
  EXPECT_EQ(relay->ControlConnections(), 2) << relay->Log();
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_EQ(FolderLine(), " " + kind.folder) << relay->Log();
  EXPECT_EQ(Rows(), kind.rows);
  EXPECT_EQ(SentTimes("CWD /"), 0) << relay->Log();
  SendAndExpectEveryFileInTheFolder(files);
}

INSTANTIATE_TEST_SUITE_P(, SendToWindowLogInBreak, OnEveryServerKind(LogInBreaks), KindAndLabel<LogInBreak>);

// How the relay ends the control connection towards the program right after the server's reply to the
// second file's PASV.
struct EndBetweenFiles {
  const char* label;
  Fault fault;
};

void PrintTo(const EndBetweenFiles& row, std::ostream* out) { *out << row.label; }

const EndBetweenFiles EndsBetweenFiles[] = {{"close", Fault::Close}, {"reset", Fault::Reset}};

class SendToWindowEndBetweenFiles
    : public SendToWindowRelay,
      public testing::WithParamInterface<std::tuple<ServerKind, EndBetweenFiles>> {};

// A clean close takes the break road as a reset does: one "Disconnected...", and after Retry the second file
// goes on the new connection, the first not again. The close once left the second file "Disconnected" and the
// third "Not logged in", with no dialog.
TEST_P(SendToWindowEndBetweenFiles, RetrySendsEveryFile) {
  const auto& [kind, row] = GetParam();
  const std::vector<std::string> files{"one.bin", "two.bin", "three.bin"};
  dialogs.disconnectAnswer = {.Retry = true, .Count = 3};
  // The first listing's PASV gets the 1st 227 and the first file's the 2nd: the second file's is the 3rd.
  StartThroughRelay(kind, FaultRule::ServerLine("227", row.fault).Nth(3), files);
  ASSERT_TRUE(ListedAndIdle()) << relay->Log();
  SendAndExpectEveryFileInTheFolder(files);
  EXPECT_EQ(relay->Faults(), 1) << relay->Log();
  EXPECT_EQ(dialogs.disconnectQuestions, 1);
  EXPECT_EQ(SentTimes("STOR one.bin"), 1) << relay->Log();
  EXPECT_EQ(SentTimes("STOR two.bin"), 1) << relay->Log();
}

INSTANTIATE_TEST_SUITE_P(, SendToWindowEndBetweenFiles, OnEveryServerKind(EndsBetweenFiles),
                         KindAndLabel<EndBetweenFiles>);

// A first listing that fails on pyftpdlib, and what the window then shows: the folder line, the rows and the
// dialogs asked.
struct ListingFailure {
  const char* label;
  FaultRule rule;
  int disconnectQuestions;
  std::string line;
  std::optional<std::vector<std::string>> rows;  // none: not the same on every run
};

void PrintTo(const ListingFailure& row, std::ostream* out) { *out << row.label; }

const ListingFailure ListingFailures[] = {
    // The control connection stays, and pyftpdlib answers "226 Transfer complete.": the line names the
    // failure. The rows of the whole lines read before the reset are shown on some runs and not on others.
    {"data-reset-towards-the-program", FaultRule::DataBytes(1, DataDirection::ServerToClient, 100, Fault::Reset), 0,
     " /in  (the folder could not be listed: The data connection was closed before the transfer ended)",
     std::nullopt},
    // A cut 227 is followed by the close: a break, and Retry logs in again and lists the folder afresh, which
    // the line then shows as it is.
    {"cut-227-then-retry", FaultRule::ServerLine("227", Fault::Close).FirstBytes(20), 1, " /in",
     std::vector<std::string>{"..", "sub", "alpha.txt", "beta.txt", "delta.txt", "gamma.txt"}},
};

class SendToWindowListingFailure : public SendToWindowRelay, public testing::WithParamInterface<ListingFailure> {};

// The window tells a listing that failed on the folder line, and Start sends all the same.
TEST_P(SendToWindowListingFailure, IsToldOnTheFolderLineAndStartStillSends) {
  const ListingFailure& row = GetParam();
  FillTheFolder();
  dialogs.disconnectAnswer = {.Retry = true, .Count = 3};
  StartThroughRelay(Pyftpdlib, row.rule, {"one.bin"});
  ASSERT_TRUE(ListedAndIdle()) << relay->Log();
  EXPECT_EQ(relay->Faults(), 1) << relay->Log();
  EXPECT_EQ(dialogs.disconnectQuestions, row.disconnectQuestions);
  EXPECT_EQ(FolderLine(), row.line) << relay->Log();
  if (row.rows) {
    EXPECT_EQ(Rows(), *row.rows);
  }
  SendAndExpectEveryFileInTheFolder({"one.bin"});
}

INSTANTIATE_TEST_SUITE_P(, SendToWindowListingFailure, testing::ValuesIn(ListingFailures),
                         [](const auto& info) { return TestName(info.param.label); });

// The first listing's 227 cut short, and Cancel in "Disconnected...": the folder shown has no rows, and the
// line says that the connection is lost and why, as it names a listing that fails with the connection up. It
// once stayed " /in" with no rows (not even "..") and Start enabled, and said nothing.
TEST_F(SendToWindowRelay, ACancelledReconnectAfterAFirstListingsCut227IsToldOnTheFolderLine) {
  FillTheFolder();
  StartThroughRelay(Pyftpdlib, FaultRule::ServerLine("227", Fault::Close).FirstBytes(20), {"one.bin"});
  ASSERT_TRUE(RunLoopUntil([&] { return dialogs.disconnectQuestions == 1 && !window->theFtp->Connected; }));
  ASSERT_TRUE(RunLoopUntil([&] { return !SplashShowing && !window->theFtp->Reconnecting(); }));
  EXPECT_EQ(FolderLine(),
            " /in  (the connection to the server was lost: The connection was closed and reconnecting was cancelled)");
}

} // namespace
} // namespace ferrowyn
