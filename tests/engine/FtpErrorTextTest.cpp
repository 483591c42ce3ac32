// Every error notice says what happened, with the server's reply line where there was one: the window shows
// the text beside each file that did not arrive and in its log-in failure box.
#include <sys/stat.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::PumpUntil;

// Declared ahead because ErrorCase's run pointer takes the fixture, which is defined only after
// ErrorCase.
class FtpErrorTexts;

// One row of the parameterized suite: label names the generated test and is what PrintTo shows,
// run drives the server and the engine, and expected must appear verbatim among the owner's
// events.
struct ErrorCase {
  const char* label;
  // Scripts the server and runs the operation; the engine is logged in unless LogInFirst is false.
  void (*run)(FtpErrorTexts& t);
  // The notice the owner must see ("error <code> <text>").
  std::string expected;
  // Rows that exercise log-in itself (refused USER, PASS or greeting, no server name, refused PWD)
  // set this to false so that the test body does not log in first.
  bool logInFirst = true;
};

// Lets gtest print a row by its label alone rather than dumping the bytes of the struct, function
// pointer included.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.label; }

// No error notice goes out without a text ("error 26 " has none).
void ExpectEveryErrorHasAText(const testing::OwnerLog& log) {
  // Checks every "error " event the owner saw in the test, not only the expected one.
  for (const std::string& event : log.events) {
    // rfind starting at position 0 can only match at 0, so this is a prefix test.
    if (event.rfind("error ", 0) == 0) {
      // The prefix is non-empty, so back() is valid; "error 26 " fails here because its last
      // character is the blank.
      EXPECT_NE(event.back(), ' ') << event;
    }
  }
}

// Serves both as the parameterized fixture and, through TEST_F, as the plain fixture of the last
// two tests.
class FtpErrorTexts : public testing::ScriptedEngine, public ::testing::WithParamInterface<ErrorCase> {
public:
  FtpErrorTexts() {
    // Runs after the members below are built, so home already exists and gets a Temp subfolder.
    mkdir((home.Path() + "/Temp").c_str(), 0700);
    ftp.Passive = true;
    // Any SIZE is answered 550 in every case, so a size probe never finds the remote file.
    server.On("SIZE", "550 No such file");
  }
  // Runs an asynchronous operation until the owner has seen the error it is after.
  void AwaitError(const std::string& prefix) { EXPECT_TRUE(PumpUntil([&] { return !log.From(prefix).empty(); })); }

  using ScriptedEngine::ftp;
  using ScriptedEngine::log;
  using ScriptedEngine::server;
  // Declared before programFolder and local, which both read home.Path() while they are built;
  // moving it below them would use it before construction.
  testsupport::TempFolder home;
  // Points FERROWYN_HOME at the temporary home while the fixture lives.
  testsupport::ScopedEnvironment programFolder{"FERROWYN_HOME", home.Path().c_str()};
  const std::string local = home.PathOf("up.bin");
};

// One body for every row: optional log-in, the row's script, then the exact notice and the
// no-empty-text rule.
TEST_P(FtpErrorTexts, TheNoticeCarriesWhatHappened) {
  const ErrorCase& c = GetParam();
  if (c.logInFirst) LogInAndForget();
  c.run(*this);
  // On failure prints the whole event list, so the notice that did arrive can be seen.
  EXPECT_TRUE(log.Has(c.expected)) << ::testing::PrintToString(log.events);
  ExpectEveryErrorHasAText(log);
}

// A data peer of the test's own that sends part of a listing and resets the connection.
void ResetDataConnectionMidListing(FtpErrorTexts& t) {
  // The test's own data listener, used in place of the scripted server's, so the thread below
  // controls exactly what the engine receives.
  testsupport::PlainListener data;
  // The passive reply sends the engine to the listener above.
  t.server.PassiveTo(data.Port());
  t.server.On("LIST", "150 Here it comes");
  // Only starts the listing; the engine advances only while AwaitError pumps on this thread, which
  // is why the peer needs a thread of its own.
  t.ftp.List();
  std::thread peer([&] {
    try {
      testsupport::UniqueFd connection = data.Accept();
      // A line and a half, so the listing breaks in the middle of its second entry.
      testsupport::SendAll(connection.Get(), "-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n-rw-r",
                           testsupport::DeadlineIn(std::chrono::seconds(5)), "part of a listing");
      // Gives the engine time to read the partial data before the reset arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The reset is sent when connection is closed at the end of the try block.
      testsupport::SetResetOnClose(connection.Get());
    } catch (const std::exception&) {
      // A thread must not throw; the missing error tells.
    }
  });
  // Pumps the engine until it reports the cut data connection.
  t.AwaitError("error 27");
  // The thread captures data by reference, so it has to be joined before data leaves scope.
  peer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtpErrorTexts,
    ::testing::Values(
        ErrorCase{"refused_password",
                  [](FtpErrorTexts& t) {
                    // The PASS refusal and the USER refusal below produce the same code 26 and
                    // wording, each followed by the server's reply.
                    t.server.On("PASS", "530 Login incorrect.");
                    t.ftp.Login();
                    t.AwaitError("error 26 Log-in");
                  },
                  "error 26 Log-in failed: 530 Login incorrect.", false},
        ErrorCase{"refused_user",
                  [](FtpErrorTexts& t) {
                    t.server.On("USER", "530 This FTP server is anonymous only.");
                    t.ftp.Login();
                    t.AwaitError("error 26 Log-in");
                  },
                  "error 26 Log-in failed: 530 This FTP server is anonymous only.", false},
        ErrorCase{"refused_greeting",
                  [](FtpErrorTexts& t) {
                    // A refused greeting has its own code, 25, though the wording is the same
                    // "Log-in failed".
                    t.server.Greeting("421 Too many users");
                    t.ftp.Login();
                    t.AwaitError("error 25");
                  },
                  "error 25 Log-in failed: 421 Too many users", false},
        ErrorCase{"no_server",
                  [](FtpErrorTexts& t) {
                    // Fails without any server reply, so the text ends with the engine's own
                    // words.
                    t.ftp.SetServer("");
                    t.ftp.Login();
                    t.AwaitError("error 18");
                  },
                  "error 18 No server name", false},
        ErrorCase{"unusable_passive_reply",
                  [](FtpErrorTexts& t) {
                    // A 227 whose numbers cannot be parsed gets the same code and text as the
                    // refused PASV below; both quote the whole reply line.
                    t.server.On("PASV", "227 Entering Passive Mode (a,b,c,d,e,f)");
                    t.ftp.List();
                    t.AwaitError("error 12");
                  },
                  "error 12 The server's passive-mode reply cannot be used: 227 Entering Passive Mode (a,b,c,d,e,f)"},
        ErrorCase{"refused_passive_mode",
                  [](FtpErrorTexts& t) {
                    t.server.On("PASV", "425 Cannot open passive connection.");
                    t.ftp.List();
                    t.AwaitError("error 12");
                  },
                  "error 12 The server's passive-mode reply cannot be used: 425 Cannot open passive connection."},
        ErrorCase{"refused_type",
                  [](FtpErrorTexts& t) {
                    // A TYPE refused during a listing gives the generic refused-command text under
                    // 12.
                    t.server.On("TYPE", "504 Type not supported.");
                    t.ftp.List();
                    t.AwaitError("error 12");
                  },
                  "error 12 The server refused the command: 504 Type not supported."},
        ErrorCase{"refused_pwd_after_log_in",
                  [](FtpErrorTexts& t) {
                    t.server.On("PWD", "550 No current folder.");
                    t.ftp.Login();
                    t.AwaitError("error 12");
                  },
                  "error 12 The server refused the command: 550 No current folder.", false},
        ErrorCase{"refused_list",
                  [](FtpErrorTexts& t) {
                    // The refused listing, RETR and STOR below all share code 29 and the
                    // access-denied wording.
                    t.server.Listing("").RefuseWith("550 No files found.");
                    t.ftp.List();
                    t.AwaitError("error 29");
                  },
                  "error 29 Access denied or file not found: 550 No files found."},
        ErrorCase{"refused_retr",
                  [](FtpErrorTexts& t) {
                    t.server.On("RETR", "550 Failed to open file.");
                    t.ftp.RetrieveFile("a.bin", t.home.PathOf("a.bin"));
                    t.AwaitError("error 29");
                  },
                  "error 29 Access denied or file not found: 550 Failed to open file."},
        ErrorCase{"refused_stor",
                  [](FtpErrorTexts& t) {
                    testsupport::WriteFileBytes(t.local, "data");
                    t.server.On("STOR", "553 Could not create file.");
                    t.ftp.StoreFile(t.local, "up.bin");
                    t.AwaitError("error 29");
                  },
                  "error 29 Access denied or file not found: 553 Could not create file."},
        ErrorCase{"stor_failing_after_its_data",
                  [](FtpErrorTexts& t) {
                    testsupport::WriteFileBytes(t.local, "data");
                    // Contrasted with refused_stor: here the server takes the data and only then
                    // answers 451, which gives the did-not-keep wording rather than access denied.
                    t.server.Collect("STOR up.bin").Final("451 Failure writing to local file.");
                    t.ftp.StoreFile(t.local, "up.bin");
                    t.AwaitError("error 29");
                  },
                  "error 29 The server did not keep the file: 451 Failure writing to local file."},
        ErrorCase{"stor_ended_before_its_data",
                  [](FtpErrorTexts& t) {
                    testsupport::WriteFileBytes(t.local, "data");
                    // A final reply before any data is sent gets the same wording as one that
                    // comes after the data.
                    t.server.Collect("STOR up.bin").FinalBeforeData().Final("552 Exceeded storage allocation.");
                    t.ftp.StoreFile(t.local, "up.bin");
                    t.AwaitError("error 29");
                  },
                  "error 29 The server did not keep the file: 552 Exceeded storage allocation."},
        ErrorCase{"retr_ended_after_it_began",
                  [](FtpErrorTexts& t) {
                    // Some data arrives before the 426, giving "ended the transfer" rather than
                    // "did not keep the file".
                    t.server.Serve("RETR a.bin", "abc").Final("426 Connection closed; transfer aborted.");
                    t.ftp.RetrieveFile("a.bin", t.home.PathOf("a.bin"));
                    t.AwaitError("error 29");
                  },
                  "error 29 The server ended the transfer: 426 Connection closed; transfer aborted."},
        ErrorCase{"list_ended_after_it_began",
                  [](FtpErrorTexts& t) {
                    t.server.Listing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2026 a.txt\r\n").Final("451 Local error.");
                    t.ftp.List();
                    t.AwaitError("error 29");
                  },
                  "error 29 The server ended the transfer: 451 Local error."},
        ErrorCase{"missing_local_file",
                  [](FtpErrorTexts& t) {
                    // The local error carries the system's errno text, here the one for a missing
                    // file.
                    t.ftp.StoreFile(t.home.PathOf("missing"), "up.bin");
                    t.AwaitError("error 20");
                  },
                  "error 20 The local file cannot be opened: No such file or directory"},
        ErrorCase{"no_remote_name",
                  [](FtpErrorTexts& t) {
                    t.ftp.RetrieveFile("", t.home.PathOf("a.bin"));
                    t.AwaitError("error 23");
                  },
                  "error 23 No remote file name"},
        ErrorCase{"data_connection_not_opened",
                  [](FtpErrorTexts& t) {
                    // Connecting to the port fails, which is a different code-27 text from the
                    // reset mid-listing below.
                    t.server.PassiveTo(testsupport::FreeLoopbackPort());  // nobody listens there
                    t.ftp.List();
                    t.AwaitError("error 27");
                  },
                  "error 27 The data connection could not be opened"},
        ErrorCase{"data_connection_cut", ResetDataConnectionMidListing,
                  "error 27 The data connection was closed before the transfer ended"},
        ErrorCase{"control_connection_closed_mid_operation",
                  [](FtpErrorTexts& t) {
                    // The five-second delay keeps the STAT reply outstanding while the connection
                    // is closed.
                    t.server.On("STAT", "211 Status").Delay(std::chrono::seconds(5));
                    t.ftp.Quote("STAT");
                    // ASSERT inside the lambda returns only from the lambda, so a failed wait
                    // still goes on to the close.
                    ASSERT_TRUE(t.server.WaitForCommands(7, std::chrono::seconds(5)));
                    // A close while an operation is under way gives code 6; the idle close in the
                    // next row gives 26.
                    t.server.CloseConnection();
                    t.AwaitError("error 6");
                  },
                  "error 6 The connection to the server was closed before the operation ended"},
        ErrorCase{"reconnect_cancelled",
                  [](FtpErrorTexts& t) {
                    t.server.CloseConnection();
                    t.AwaitError("error 26");
                  },
                  "error 26 The connection was closed and reconnecting was cancelled"}),
    [](const auto& info) { return std::string(info.param.label); });

// With one retry allowed, the notice at the start of the reconnect is code 6 and ends in
// "reconnecting".
TEST_F(FtpErrorTexts, AReconnectAttemptSaysWhyItStarts) {
  LogInAndForget();
  // Zero lets the retry start without waiting.
  ftp.RetryInterval = 0;
  // The mutable captured flag makes the first call answer Retry and every later call answer
  // Cancel.
  ftp.DisconnectDialog = [answered = false](TMFtp&) mutable {
    TDisconnectChoice choice;
    choice.Retry = !answered;  // one attempt, then Cancel
    choice.Count = 1;
    answered = true;
    return choice;
  };
  server.CloseConnection();
  AwaitError("error 6");
  // Waits for the whole reconnect (logged in, idle, nothing left to restore) before reading the
  // log.
  ASSERT_TRUE(PumpUntil([&] { return ftp.LoggedIn && !ftp.Busy && !ftp.RestoreAfterReconnect; }));
  EXPECT_TRUE(log.Has("error 6 The connection to the server was closed; reconnecting")) << ::testing::PrintToString(log.events);
  ExpectEveryErrorHasAText(log);
}

// What the window reads after a refused upload: the engine's error code and the text of its notice.
TEST_F(FtpErrorTexts, ARefusedUploadLeavesTheServersReplyForTheWindow) {
  LogInAndForget();
  // Each call returns only after it has finished, so ErrorCode and LastErrorText can be read
  // directly after it.
  ftp.SetAsynchronous(false);
  testsupport::WriteFileBytes(local, "data");
  // Times(1) spends this answer on the first STOR, so the second STOR meets the script at 266
  // instead.
  server.On("STOR", "553 Could not create file.").Times(1);
  ftp.StoreFile(local, "up.bin");
  EXPECT_EQ(ftp.ErrorCode, errAccessDenied);
  // LastErrorText holds the notice without its "error <code> " prefix.
  EXPECT_EQ(ftp.LastErrorText, "Access denied or file not found: 553 Could not create file.");
  server.Collect("STOR up.bin").Final("451 Failure writing to local file.");
  ftp.StoreFile(local, "up.bin");
  // Both failures share one code, so only the text tells the window which one happened.
  EXPECT_EQ(ftp.ErrorCode, errAccessDenied);
  EXPECT_EQ(ftp.LastErrorText, "The server did not keep the file: 451 Failure writing to local file.");
}

} // namespace
} // namespace ferrowyn
