// Downloads against the scripted server: new and existing local files, resume with SIZE and REST,
// refusals that must not cost the user's file, and the open-path request that ends in a download.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/LocalFile.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::PumpFor;
using testing::PumpUntil;

using testing::Binary;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

class FtpDownload : public testing::ScriptedEngine {
protected:
  FtpDownload() {
    ftp.AddNotifyListener(notifyFileReceived, [this](TComponent*) { log.events.push_back("kind 5"); });
    ftp.OnFileReceived = [this](TComponent*) { log.events.push_back("received"); };
    ftp.Passive = true;
    LogInAndForget();
    ftp.SetAsynchronous(false);
  }

  testsupport::TempFolder folder;
  const std::string local = folder.PathOf("a.bin");
};

TEST_F(FtpDownload, ANewLocalFileGetsTheBytesExactly) {
  const std::string bytes = Binary(100'000);
  server.Serve("RETR a.bin", bytes).Preliminary("150 Opening BINARY mode data connection for a.bin (100000 bytes)");
  server.On("SIZE a.bin", "213 100000");
  ftp.RetrieveFile("a.bin", local);
  EXPECT_EQ(ReadFileBytes(local), bytes);
  // The log-in left the type binary. The first download asks the size the file must reach; this server names it
  // in its 150, and the next download asks no more.
  EXPECT_EQ(SentAfterLogIn(), (Lines{"SIZE a.bin", "PASV", "RETR a.bin"}));
  EXPECT_EQ(ftp.BytesTransferred, 100'000);
  EXPECT_TRUE(log.Has("info 12 100000"));
  EXPECT_EQ(log.From("info 9"), (Lines{"info 9 ", "ready", "kind 9", "received", "kind 5"}));
  EXPECT_TRUE(ftp.OperationOk);
  ASSERT_EQ(unlink(local.c_str()), 0);
  ftp.RetrieveFile("a.bin", local);
  EXPECT_EQ(SentAfterLogIn(), (Lines{"SIZE a.bin", "PASV", "RETR a.bin", "PASV", "RETR a.bin"}));
  EXPECT_EQ(ReadFileBytes(local), bytes);
  EXPECT_TRUE(ftp.OperationOk);
}

TEST_F(FtpDownload, ActiveModeAndTextType) {
  server.Serve("RETR a.txt", "line\r\nbare\rcr\r\r\nlast\r").Preliminary("150 Here it comes");
  ftp.Passive = false;
  ftp.TransferMode = AsciiTransfer;
  ftp.RetrieveFile("a.txt", local);
  EXPECT_EQ(ReadFileBytes(local), "line\nbare\rcr\r\nlast\r");  // each CR LF as LF, every other CR kept
  EXPECT_EQ(ftp.BytesTransferred, 19);                            // the local file's bytes
  const Lines sent = SentAfterLogIn();
  EXPECT_EQ(sent.front(), "TYPE A");
  EXPECT_EQ(sent[1].rfind("PORT 127,0,0,1,", 0), 0u);
  EXPECT_TRUE(log.Has("info 12 150"));  // no "(": the reply code stands for the size
}

TEST_F(FtpDownload, ResumeAppendsWhatIsMissing) {
  const std::string bytes = Binary(2000);
  WriteFileBytes(local, bytes.substr(0, 500));
  AnswerResume("Resume");
  server.On("SIZE", "213 2000");
  server.On("REST 500", "350 Restarting at 500");
  server.Serve("RETR a.bin", bytes.substr(500));
  ftp.RetrieveFile("a.bin", local);
  EXPECT_EQ(ReadFileBytes(local), bytes);
  EXPECT_EQ(SentAfterLogIn(), (Lines{"SIZE a.bin", "PASV", "REST 500", "RETR a.bin"}));
}

// In ASCII type the local file's size says nothing of where its part of the remote file ends: the download
// starts again, with the notice of a resume that cannot be done.
TEST_F(FtpDownload, ATextDownloadIsNeverResumed) {
  WriteFileBytes(local, "one\n");
  AnswerResume("Resume");
  server.Serve("RETR a.txt", "one\r\ntwo\r\n");
  ftp.TransferMode = AsciiTransfer;
  ftp.RetrieveFile("a.txt", local);
  EXPECT_EQ(ReadFileBytes(local), "one\ntwo\n");
  EXPECT_EQ(SentAfterLogIn(), (Lines{"TYPE A", "PASV", "RETR a.txt"}));
  EXPECT_TRUE(log.Has("info 15 Resume method is unknown. The file will be overwritten"));
  EXPECT_TRUE(ftp.OperationOk);
}

// A resumed download succeeds only when the local file ends as long as SIZE said. A server that overstated
// its file sends nothing after the offset; one that ignores REST sends the whole file behind the local part.
// Either way the local file stays as it came out, for the user to fetch again from the start.
TEST_F(FtpDownload, AResumeTheServerLiedAboutFailsAndKeepsTheLocalFile) {
  const std::string bytes = Binary(2000);
  const std::string part = bytes.substr(0, 500);
  struct Case {
    const char* label;
    std::string sent;  // what RETR after "REST 500" sends
    std::string kept;  // the local file afterwards
    bool ok;
  };
  const Case cases[] = {
      {"the rest of the file", bytes.substr(500), bytes, true},
      {"SIZE said more than the file holds", "", part, false},
      {"REST ignored, the whole file sent", bytes, part + bytes, false},
  };
  AnswerResume("Resume");
  server.On("SIZE a.bin", "213 2000");
  server.On("REST 500", "350 Restarting at 500");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log.events.clear();
    WriteFileBytes(local, part);
    server.Serve("RETR a.bin", c.sent);
    ftp.RetrieveFile("a.bin", local);
    EXPECT_EQ(ftp.OperationOk, c.ok);
    EXPECT_EQ(log.Count("error 28 The server's file size does not match after resuming"), c.ok ? 0u : 1u);
    EXPECT_TRUE(ReadFileBytes(local) == c.kept);
    EXPECT_TRUE(log.Has("received"));
  }
}

TEST_F(FtpDownload, ResumeWithTheWholeFileThereHasNothingToDo) {
  WriteFileBytes(local, Binary(2000));
  AnswerResume("Resume");
  server.On("SIZE", "213 2000");
  ftp.RetrieveFile("a.bin", local);
  EXPECT_TRUE(log.Has("info 18 Nothing to do"));
  EXPECT_FALSE(log.Has("received"));
  EXPECT_EQ(server.DataConnections(), 0);
  EXPECT_EQ(ReadFileBytes(local), Binary(2000));
}

TEST_F(FtpDownload, ALongerLocalFileIsReplacedByTheRemoteOne) {
  WriteFileBytes(local, std::string(3000, 'x'));
  AnswerResume("Resume");
  server.On("SIZE", "213 2000");
  server.Serve("RETR a.bin", Binary(2000));
  ftp.RetrieveFile("a.bin", local);
  EXPECT_TRUE(log.Has("info 15 Resume method is unknown. The file will be overwritten"));
  EXPECT_EQ(ReadFileBytes(local), Binary(2000));
}

TEST_F(FtpDownload, WithoutSizeAPartialFileIsResumedNotDeclaredComplete) {
  const std::string bytes = Binary(2000);
  WriteFileBytes(local, bytes.substr(0, 500));
  AnswerResume("Resume");
  server.On("SIZE", "502 SIZE not implemented");
  server.On("REST 500", "350 Restarting at 500");
  server.Serve("RETR a.bin", bytes.substr(500));
  ftp.RetrieveFile("a.bin", local);
  EXPECT_EQ(ReadFileBytes(local), bytes);
  EXPECT_FALSE(ftp.SizeSupported);
  // The next resume does not ask SIZE again.
  WriteFileBytes(local, bytes.substr(0, 500));
  server.Serve("RETR a.bin", bytes.substr(500));
  ftp.RetrieveFile("a.bin", local);
  const Lines sent = SentAfterLogIn();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "SIZE a.bin"), 1);
  EXPECT_EQ(ReadFileBytes(local), bytes);
}

TEST_F(FtpDownload, WithoutRestSupportAResumeIsSkipped) {
  ftp.ResumeSupported = false;
  WriteFileBytes(local, "partial");
  AnswerResume("Resume");
  ftp.RetrieveFile("a.bin", local);
  EXPECT_TRUE(log.Has("info 15 This site cannot resume broken downloads/uploads"));
  EXPECT_EQ(ReadFileBytes(local), "partial");
  EXPECT_FALSE(log.Has("received"));
}

TEST_F(FtpDownload, ARefusedRetrLeavesAnExistingFileAsItWas) {
  WriteFileBytes(local, "precious");
  AnswerResume("Overwrite");
  server.On("RETR", "550 No such file");
  ftp.RetrieveFile("a.bin", local);
  EXPECT_EQ(ReadFileBytes(local), "precious");
  EXPECT_TRUE(log.Has("error 29 Access denied or file not found: 550 No such file"));
  EXPECT_TRUE(log.Has("received"));  // the operation's event fires after a failure too
}

TEST_F(FtpDownload, AFileCreatedForARefusedDownloadIsRemoved) {
  server.On("RETR", "550 No such file");
  ftp.RetrieveFile("a.bin", local);
  EXPECT_FALSE(TLocalFile::Exists(local));
}

TEST_F(FtpDownload, ATargetThatIsNoRegularFileIsRefusedBeforeAnythingIsSent) {
  AnswerResume("Overwrite");
  ftp.RetrieveFile("a.bin", "/dev/full");
  ftp.RetrieveFile("a.bin", folder.Path());
  EXPECT_EQ(log.Count("error 20 The local file cannot be opened: Not a regular file"), 1u);
  EXPECT_EQ(log.Count("error 20 The local file cannot be opened: Is a directory"), 1u);
  EXPECT_TRUE(SentAfterLogIn().empty());
}

TEST_F(FtpDownload, AFailingLocalWriteIsReportedAndTheTransferStillEnds) {
  // Writes past 4 KiB fail (EFBIG) while the limit holds.
  struct FileSizeLimit {
    FileSizeLimit() {
      savedHandler = signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit small = saved;
      small.rlim_cur = 4096;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
      setrlimit(RLIMIT_FSIZE, &saved);
      signal(SIGXFSZ, savedHandler);
    }
    rlimit saved{};
    sighandler_t savedHandler = SIG_DFL;
  } limit;
  server.Serve("RETR a.bin", Binary(100'000));
  ftp.RetrieveFile("a.bin", local);
  EXPECT_TRUE(log.Has("error 21 The local file cannot be written"));
  EXPECT_TRUE(log.Has("received"));
  EXPECT_EQ(ftp.BytesTransferred, 100'000);  // counted to the end, no longer written
  EXPECT_FALSE(ftp.Busy);
}

// Files of several read blocks, from the start and resumed at offsets inside a block: each progress notice
// comes with the bytes it counts already in the file, and the file ends up whole (the test pattern puts a
// CR LF across the blocks' boundaries).
TEST_F(FtpDownload, EveryProgressNoticeFollowsItsBytesInTheFile) {
  struct Case {
    size_t size, resumeAt;
  };
  const Case cases[] = {{(3 << 20) + 1, 0}, {(1 << 20) + 5, 262'143}, {700'001, 300'007}, {600'000, 1}};
  int64_t written = -1;
  size_t notices = 0, late = 0;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code != infoProgress) return;
    ++notices;
    std::error_code missing;
    const auto onDisk = std::filesystem::file_size(local, missing);
    if ((missing ? 0 : static_cast<int64_t>(onDisk)) != written + ftp.BytesTransferred) ++late;
  });
  AnswerResume("Resume");
  for (const auto& [size, resumeAt] : cases) {
    SCOPED_TRACE("size " + std::to_string(size) + ", from " + std::to_string(resumeAt));
    const std::string bytes = Binary(size);
    std::remove(local.c_str());
    if (resumeAt > 0) WriteFileBytes(local, bytes.substr(0, resumeAt));
    written = static_cast<int64_t>(resumeAt);
    notices = late = 0;
    server.On("SIZE a.bin", "213 " + std::to_string(size));
    server.On("REST " + std::to_string(resumeAt), "350 Restarting at " + std::to_string(resumeAt));
    server.Serve("RETR a.bin", bytes.substr(resumeAt));
    ftp.RetrieveFile("a.bin", local);
    EXPECT_TRUE(ftp.OperationOk);
    EXPECT_TRUE(ReadFileBytes(local) == bytes);
    EXPECT_EQ(ftp.BytesTransferred, static_cast<int64_t>(size - resumeAt));
    EXPECT_GE(notices, 1u);
    EXPECT_EQ(late, 0u);
  }
}

// An abort in the middle of a file of many blocks: the connection goes on, and the file holds exactly the
// bytes counted, the start of the remote file.
TEST_F(FtpDownload, AnAbortMidFileKeepsTheBytesCountedAndTheConnection) {
  const std::string bytes = Binary(8 << 20);
  server.Serve("RETR a.bin", bytes).Stall();
  bool aborted = false;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code == infoProgress && !aborted) {
      aborted = true;
      ftp.Abort();
    }
  });
  ftp.SetAsynchronous(true);
  ftp.RetrieveFile("a.bin", local);
  ASSERT_TRUE(PumpUntil([&] { return log.Has("received"); }));
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(ftp.OperationOk);
  const std::string kept = ReadFileBytes(local);
  EXPECT_EQ(static_cast<int64_t>(kept.size()), ftp.BytesTransferred);
  EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
  EXPECT_TRUE(ftp.Connected);
  ftp.SetAsynchronous(false);
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
}

// A binary download that ends short of the size the server gave (its 150, else SIZE) is no success: a data
// connection cut on the way looks to the engine as the file's end, and the server still answers 226. In ASCII
// type line ends change the length, and a server that refuses SIZE leaves the download unchecked.
TEST(FtpDownloadLength, ADownloadShortOfTheSizeTheServerGaveFails) {
  const struct {
    const char* label;
    const char* preliminary;
    const char* sizeReply;  // "" asks no SIZE
    TMFtpTransferType type;
    const char* error;      // "" for none
  } cases[] = {
      {"150 names more", "150 Opening BINARY mode data connection for a.bin (10 bytes)", "213 3", BinaryTransfer,
       "error 29 The transfer ended before the whole file came: 3 of the 10 bytes the server gave"},
      {"SIZE says more", "150 Opening data connection", "213 10", BinaryTransfer,
       "error 29 The transfer ended before the whole file came: 3 of the 10 bytes the server gave"},
      {"150 names the size", "150 Opening BINARY mode data connection for a.bin (3 bytes)", "213 3", BinaryTransfer, ""},
      {"SIZE says the size", "150 Opening data connection", "213 3", BinaryTransfer, ""},
      {"SIZE refused", "150 Opening data connection", "550 Could not get file size.", BinaryTransfer, ""},
      {"ASCII type", "150 Opening data connection", "", AsciiTransfer, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScriptedFtpServer server;
    server.ScriptUnixLogIn("/home/ftp");
    server.On("SIZE a.bin", c.sizeReply[0] != '\0' ? c.sizeReply : "213 10");
    server.Serve("RETR a.bin", "abc").Preliminary(c.preliminary);
    testsupport::TempFolder folder;
    TMFtp ftp;
    testing::OwnerLog log(ftp);
    ftp.Passive = true;
    ASSERT_TRUE(testing::LogInTo(ftp, server));
    ftp.SetAsynchronous(false);
    ftp.TransferMode = c.type;
    {
      const testsupport::QuitWatchdog watchdog(5000);
      ftp.RetrieveFile("a.bin", folder.PathOf("a.bin"));
      ASSERT_FALSE(watchdog.Fired()) << "the download waited for ever";
    }
    EXPECT_EQ(log.Errors(), c.error[0] == '\0' ? Lines{} : Lines{c.error});
    EXPECT_EQ(ftp.OperationOk, c.error[0] == '\0');
    EXPECT_EQ(ReadFileBytes(folder.PathOf("a.bin")), "abc");  // what came stays
    const Lines sent = server.Commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SIZE a.bin"), c.sizeReply[0] != '\0' ? 1 : 0);
  }
}

TEST_F(FtpDownload, NamesThatWouldInjectACommandOrAreMissingAreRefused) {
  ftp.RetrieveFile("a\r\nDELE b", local);
  ftp.RetrieveFile("", local);
  ftp.RetrieveFile("a.bin", "");
  EXPECT_TRUE(SentAfterLogIn().empty());
  EXPECT_TRUE(log.Has("error 12 Invalid character in command"));
  EXPECT_TRUE(log.Has("error 23 No remote file name"));
  EXPECT_TRUE(log.Has("error 20 No local file name"));
}

TEST(FtpLocalNames, OnlyOnePlainComponentBecomesALocalPath) {
  struct Case { const char* name; const char* path; };
  const Case cases[] = {{"a.txt", "/d/a.txt"}, {"with blank", "/d/with blank"}, {"", ""}, {".", ""}, {"..", ""},
                        {"../x", ""},          {"a/b", ""},                    {"a\\b", ""}, {"..hidden", "/d/..hidden"}};
  for (const auto& c : cases) EXPECT_EQ(TMFtp::LocalPathForRemoteName("/d", c.name), c.path) << c.name;
  EXPECT_EQ(TMFtp::LocalPathForRemoteName("/d", std::string("a\0b", 3)), "");
  EXPECT_EQ(TMFtp::LocalPathForRemoteName("/d/", "a"), "/d/a");
}

class FtpOpenPath : public ::testing::Test {
protected:
  FtpOpenPath() {
    server.On("USER", "230 ok");
    server.On("SYST", "215 UNIX");
    server.On("REST", "350 ok");
    server.On("TYPE", "200 ok");
    ftp.SetServer("127.0.0.1");
    ftp.Port = server.Port();
    ftp.Passive = true;
    ftp.OnDirectoryChanged = [this](TComponent*) { log.events.push_back("changed"); };
    ftp.OnFileReceived = [this](TComponent*) { log.events.push_back("received"); };
  }
  testing::ScriptedFtpServer server;
  TMFtp ftp;
  testing::OwnerLog log{ftp};
  testsupport::TempFolder folder;
};

TEST_F(FtpOpenPath, AFolderPathEndsLikeAFolderChange) {
  server.On("CWD /pub", "250 \"/pub\" is current");
  ftp.OpenPath = "/pub";
  ftp.OpenPathPhase = 1;
  ftp.Login();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("changed"); }));
  EXPECT_TRUE(ftp.LoggedIn);
  EXPECT_EQ(ftp.CurrentDirectory, "/pub");
  EXPECT_TRUE(log.Has("info 11 Logged in"));
}

TEST_F(FtpOpenPath, AFilePathDownloadsTheFile) {
  server.On("CWD /pub/a.bin", "550 Not a folder");
  server.On("CWD /pub", "250 \"/pub\" is current");
  server.Serve("RETR a.bin", "content");
  const std::string target = folder.PathOf("a.bin");
  ftp.OnFtpNeedInfo = [&](TComponent*, TMFtpInfoNeeded need, std::string& value) {
    if (need == needLocalFile) value = TMFtp::LocalPathForRemoteName(folder.Path(), value);
  };
  ftp.OpenPath = "/pub/a.bin";
  ftp.OpenPathPhase = 1;
  ftp.Login();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("received"); }));
  EXPECT_EQ(ReadFileBytes(target), "content");
}

TEST_F(FtpOpenPath, AnOwnerThatTurnsSynchronousDuringTheLogInStillGetsTheFile) {
  server.On("CWD /pub/a.bin", "550 Not a folder");
  server.On("CWD /pub", "250 \"/pub\" is current");
  server.Serve("RETR a.bin", "content");
  ftp.OnFtpNeedInfo = [&](TComponent*, TMFtpInfoNeeded need, std::string& value) {
    if (need != needLocalFile) return;
    ftp.SetAsynchronous(false);
    value = TMFtp::LocalPathForRemoteName(folder.Path(), value);
  };
  ftp.OpenPath = "/pub/a.bin";
  ftp.OpenPathPhase = 1;
  testsupport::QuitWatchdog synchronousDownloadWatchdog(3000);
  ftp.Login();
  ASSERT_TRUE(synchronousDownloadWatchdog.PumpUntil([&] { return log.Has("received"); }))
      << "the download waited inside the reply handler that started it";
  EXPECT_EQ(ReadFileBytes(folder.PathOf("a.bin")), "content");
}

TEST_F(FtpOpenPath, WithoutALocalFileTheRequestEndsWithAnErrorAndTheConnectionStays) {
  server.On("CWD /pub/a.bin", "550 Not a folder");
  server.On("CWD /pub", "250 ok");
  ftp.OpenPath = "/pub/a.bin";
  ftp.OpenPathPhase = 1;
  ftp.Login();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("ready"); }));
  EXPECT_TRUE(log.Has("error 20 No local file name"));
  EXPECT_TRUE(ftp.Connected);
  EXPECT_FALSE(log.Has("info 1 Disconnected"));
}

// No operation of the engine fetches an index file itself; a transfer marked as one (state 9) ends by
// describing the current listing from the file it fetched.
TEST_F(FtpDownload, AnIndexTransferDescribesTheCurrentListing) {
  ftp.Folders.Add("pub", "d---------", "", "0", "", "");
  ftp.Files.Add("setup.exe", "----------", "", "10", "", "");
  ftp.OnIndexFileReceived = [this](TComponent*) { log.events.push_back("index received"); };
  ftp.AddNotifyListener(notifyIndexFileReceived, [this](TComponent*) { log.events.push_back("kind 14"); });
  const auto fetchIndex = [&] {
    ftp.SetAsynchronous(true);
    ftp.RetrieveFile("00index.txt", local);
    ftp.OperationState = opIndexDownload;
    ASSERT_TRUE(PumpUntil([&] { return !ftp.Busy; }));
    ftp.SetAsynchronous(false);
  };

  server.Serve("RETR 00index.txt", "SETUP.EXE Installer\r\npub Public files\r\n");
  fetchIndex();
  EXPECT_EQ(ftp.Files.GetItem(0).Description, "Installer");
  EXPECT_EQ(ftp.Folders.GetItem(0).Description, "Public files");
  EXPECT_EQ(log.From("ready"), (Lines{"ready", "kind 9", "index received", "kind 14"}));

  // A refused transfer reads nothing and announces nothing; the descriptions stay.
  log.events.clear();
  std::remove(local.c_str());
  server.On("RETR 00index.txt", "550 No such file");
  fetchIndex();
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_EQ(ftp.Files.GetItem(0).Description, "Installer");
  EXPECT_FALSE(log.Has("index received"));
  EXPECT_FALSE(log.Has("kind 14"));
}

// The last read at the end of a transfer's data connection runs its handler as every notice does, through a
// copy: a handler that replaces the socket's handlers while it runs (as the end of a listing over its bound
// does) must not destroy itself. Here it clears them and reads its own captures afterwards (ASan watches).
TEST_F(FtpDownload, TheLastReadOfATransferRunsItsHandlerThroughACopy) {
  const std::string bytes = Binary(10'000);
  server.Serve("RETR a.bin", bytes);
  server.Listing("-rw-r--r-- 1 ftp ftp 5 Jan 01 2026 a.txt\r\n");
  for (const bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "listing" : "download");
    bool wrapped = false, ranAfterClearing = false;
    // Once the data handlers are in place (the transfer command goes out after them), the read handler is
    // wrapped in one whose captures live on the heap.
    const int slot = ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string& text) {
      if (code != infoCommandSent || wrapped || !(text.starts_with("RETR") || text.starts_with("LIST"))) return;
      wrapped = true;
      ftp.DataSocket->OnRead = [&, read = ftp.DataSocket->OnRead, padding = std::string(200, 'p')](TMSocket* socket) {
        read(socket);
        if (ftp.DataSocket->SocketHandle != INVALID_SOCKET) return;  // a notice: the connection is still open
        ftp.DataSocket->OnRead = nullptr;
        ranAfterClearing = padding.size() == 200;
      };
    });
    if (listing)
      ftp.List();
    else
      ftp.RetrieveFile("a.bin", local);
    ftp.RemoveInfoListener(slot);
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(ranAfterClearing);
    EXPECT_TRUE(ftp.OperationOk);
  }
  EXPECT_TRUE(ReadFileBytes(local) == bytes);
  EXPECT_EQ(ftp.Files.Count(), 1);
}

} // namespace
} // namespace ferrowyn
