// Owners that misbehave, against the scripted server: a handler that throws fails the running operation
// and reaches the program's exception handler, and the engine goes on reading replies afterwards.
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn {
namespace {

using testing::PumpUntil;

class FtpOwners : public testing::ScriptedEngine {
protected:
  FtpOwners() : ScriptedEngine(5000) {
    SetExceptionHandler([this](const std::string& message) { shown.push_back(message); });
    ftp.OnListingDone = [this](TComponent*) { log.events.push_back("listed"); };
    ftp.OnFileStored = [this](TComponent*) { log.events.push_back("stored"); };
    ftp.Passive = true;
    LogInAndForget();
    ftp.SetAsynchronous(false);
  }
  ~FtpOwners() override { SetExceptionHandler(nullptr); }

  // After a throw the engine must still take replies: a raw command gets its own.
  void ExpectRepliesStillRead() {
    ftp.Quote("NOOP");
    EXPECT_FALSE(watchdog.Fired()) << "the reply to NOOP was never read";
    EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
  }

  std::vector<std::string> shown;
  testsupport::TempFolder folder;
};

TEST_F(FtpOwners, AThrowFromAnInformationHandlerFailsTheListingWhichStillCompletes) {
  server.Listing("-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n-rw-r--r-- 1 o g 12 Mar  3 12:05 b.txt\r\n");
  bool thrown = false;
  ftp.OnFtpInfo = [&](TComponent*, FtpInfo code, const std::string&) {
    if (code != infoProgress || thrown) return;
    thrown = true;
    throw std::runtime_error("the owner failed");
  };
  ftp.List();
  EXPECT_FALSE(watchdog.Fired()) << "the listing never completed";
  EXPECT_TRUE(log.Has("listed"));
  EXPECT_EQ(shown, std::vector<std::string>{"the owner failed"});
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_EQ(ftp.ErrorCode, errInternal);
  EXPECT_FALSE(ftp.Busy);
  ExpectRepliesStillRead();
}

TEST_F(FtpOwners, AThrowFromAnErrorHandlerInsideAReplyLeavesTheRepliesFlowing) {
  const std::string local = folder.PathOf("up.bin");
  testsupport::WriteFileBytes(local, "abc");
  server.On("SIZE", "550 No such file");
  server.On("STOR", "553 Not allowed");
  ftp.OnFtpError = [](TComponent*, FtpError, const std::string&) { throw std::runtime_error("no errors, please"); };
  ftp.StoreFile(local, "up.bin");
  EXPECT_FALSE(watchdog.Fired()) << "the upload never completed";
  EXPECT_TRUE(log.Has("stored"));
  EXPECT_EQ(shown, std::vector<std::string>{"no errors, please"});
  EXPECT_FALSE(ftp.OperationOk);
  ftp.OnFtpError = nullptr;
  ExpectRepliesStillRead();
}

TEST_F(FtpOwners, AnUploadStartedFromTheCompletionOfTheLastCarriesItsFileAndBothAreAnnounced) {
  const std::string first = folder.PathOf("a.bin"), second = folder.PathOf("b.bin");
  testsupport::WriteFileBytes(first, "aaa");
  testsupport::WriteFileBytes(second, "bbbbb");
  for (const bool asynchronous : {true, false}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    server.Collect("STOR a.bin").Times(1);
    server.Collect("STOR b.bin").Times(1);
    const size_t before = server.DataBytesReceived().size();
    std::vector<std::string> stored;
    bool chained = false;
    ftp.OnFtpReady = [&](TComponent*) {
      if (chained) return;
      chained = true;
      ftp.StoreFile(second, "b.bin");
    };
    ftp.OnFileStored = [&](TComponent*) { stored.push_back(ftp.TheFile()); };
    ftp.SetAsynchronous(asynchronous);
    ftp.StoreFile(first, "a.bin");
    ASSERT_TRUE(watchdog.PumpUntil([&] { return stored.size() == 2; }, 3000)) << "the chained upload hung";
    EXPECT_EQ(server.DataBytesReceived().substr(before), "aaabbbbb");
    EXPECT_TRUE(ftp.OperationOk);
    testsupport::PumpFor(50);
    EXPECT_EQ(stored.size(), 2u);
  }
}

// A data connection cut by a reset is reported once the transfer's own side is finished: an owner that
// shows the error in a modal box (the loop runs on inside it) and starts the next download from the
// completion that arrives meanwhile gets a download whose data connection and local file are its own.
TEST_F(FtpOwners, TheNextDownloadStartedWhileACutTransferIsReportedArrivesWhole) {
  struct Case { const char* name; std::function<void(TMFtp&)> start; std::string command, data; int downloads; };
  const Case cases[] = {
      {"download", [this](TMFtp& engine) { engine.RetrieveFile("cut.bin", folder.PathOf("cut.bin")); }, "RETR cut.bin",
       "part", 2},
      {"listing", [](TMFtp& engine) { engine.List(); }, "LIST", "-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n", 1},
  };
  const std::string whole = testing::Binary(100'000);
  server.Serve("RETR whole.bin", whole).FinalBeforeData();  // a 226 that comes before the data
  server.On("RETR cut.bin", "");                             // silent until the test gives the 426
  server.On("LIST", "");
  ftp.SetAsynchronous(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut transfer's data connection goes to a peer of the test, which sends its data once the command
    // has arrived (so that the engine reads it outside the command's own reply step) and resets the connection
    // once the engine has read it.
    testsupport::PlainListener cutData;
    server.PassiveTo(cutData.Port()).Times(1);
    std::atomic<bool> dataRead{false};
    std::thread peer([&] {
      const auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      };
      try {
        testsupport::UniqueFd connection = cutData.Accept();
        waitFor([&] {
          const auto commands = server.Commands();
          return !commands.empty() && commands.back() == c.command;
        });
        testsupport::SendAll(connection.Get(), c.data, testsupport::DeadlineIn(std::chrono::seconds(5)), "the data");
        waitFor([&] { return dataRead.load(); });
        testsupport::SetResetOnClose(connection.Get());
      } catch (const std::exception&) {
        // A thread must not throw; the missing failure below tells.
      }
    });
    const std::string next = folder.PathOf(std::string("whole-after-") + c.name);
    bool cutReported = false, nextStarted = false;
    int received = 0;
    ftp.OnFtpInfo = [&](TComponent*, FtpInfo code, const std::string&) { dataRead = dataRead || code == infoProgress; };
    ftp.OnFtpError = [&](TComponent*, FtpError code, const std::string&) {
      if (code != errDataConnection || cutReported) return;
      cutReported = true;
      server.Send("426 Connection reset; transfer aborted.\r\n");
      EXPECT_TRUE(PumpUntil([&] { return nextStarted; }, 3000)) << "the cut transfer did not complete";
    };
    ftp.OnFtpReady = [&](TComponent*) {
      if (nextStarted) return;
      nextStarted = true;
      ftp.RetrieveFile("whole.bin", next);
    };
    ftp.OnFileReceived = [&](TComponent*) { ++received; };
    c.start(ftp);
    const bool completed = watchdog.PumpUntil([&] { return received == c.downloads; }, 3000);
    dataRead = true;
    peer.join();
    ftp.OnFtpInfo = nullptr;
    ftp.OnFtpError = nullptr;
    ftp.OnFtpReady = nullptr;
    ftp.OnFileReceived = nullptr;
    ASSERT_TRUE(completed);
    EXPECT_TRUE(cutReported);
    EXPECT_TRUE(ftp.OperationOk);
    const std::string arrived = testsupport::ReadFileBytes(next);
    EXPECT_EQ(arrived.size(), whole.size());
    EXPECT_TRUE(arrived == whole);
  }
}

// An owner may free the engine from any event, also one raised inside a reply handler or a socket read:
// the engine touches nothing of itself afterwards (AddressSanitizer watches).
TEST(FtpFreedByItsOwner, FromAnyEventInsideAReplyOrARead) {
  using Free = std::function<void()>;
  using Arm = std::function<void(TMFtp&, Free)>;
  // An owner that frees the engine when it hears information Code.
  const auto onInfo = [](FtpInfo code) -> Arm {
    return [code](TMFtp& ftp, Free free) {
      ftp.OnFtpInfo = [code, free](TComponent*, FtpInfo heard, const std::string&) {
        if (heard == code) free();
      };
    };
  };
  // A passive listing with Mask as LIST's argument.
  const auto list = [](const char* mask) {
    return [mask](TMFtp& ftp) {
      ftp.Passive = true;
      ftp.FileMask = mask;
      ftp.List();
    };
  };
  const auto changeTo = [](const char* folder) { return [folder](TMFtp& ftp) { ftp.ChangeDirectory(folder); }; };
  struct Case { const char* name; Arm arm; std::function<void(TMFtp&)> start; };
  const Case cases[] = {
      {"error of a refused CWD",
       [](TMFtp& ftp, Free free) { ftp.OnFtpError = [free](TComponent*, FtpError, const std::string&) { free(); }; },
       changeTo("/missing")},
      {"information of a sent command", onInfo(infoCommandSent), changeTo("/pub")},
      {"text received", onInfo(infoTextReceived), changeTo("/pub")},
      {"completion", [](TMFtp& ftp, Free free) { ftp.OnDirectoryChanged = [free](TComponent*) { free(); }; }, changeTo("/pub")},
      {"the end of a data connection that a refused LIST closes", onInfo(infoTransferDone), list("refused")},
      {"a listing line read from the data connection", onInfo(infoProgress), list("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedFtpServer server;
    server.ScriptUnixLogIn("/home/ftp");
    server.On("CWD /missing", "550 No such folder");
    server.On("CWD /pub", "250 \"/pub\" is current");
    server.Listing("-rw-r--r-- 1 o g 12 Mar  3 12:05 a.txt\r\n-rw-r--r-- 1 o g 12 Mar  3 12:05 b.txt\r\n");
    server.On("LIST refused", "550 No files").Times(1);
    auto ftp = std::make_unique<TMFtp>();
    ASSERT_TRUE(testing::LogInTo(*ftp, server));
    TMFtp* engine = ftp.get();
    c.arm(*engine, [&ftp] {
      const auto liveness = ftp->Liveness();
      ftp.reset();
      EXPECT_TRUE(liveness.expired()) << "the engine's liveness outlived it";
    });
    c.start(*engine);
    EXPECT_TRUE(PumpUntil([&] { return !ftp; }, 2000));
    testsupport::PumpFor(20);
  }
}

} // namespace
} // namespace ferrowyn
