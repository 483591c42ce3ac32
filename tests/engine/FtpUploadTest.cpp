// Uploads against the scripted server: the bytes on the wire, resume with SIZE and REST, refusals,
// a server that closes the data connection mid-send, and an abort.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/EngineFixture.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitingFifoWriter.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::PumpFor;
using testing::PumpUntil;

using testing::Binary;
using testsupport::WriteFileBytes;
using testing::WithCrBeforeEachLf;

class FtpUpload : public testing::ScriptedEngine {
protected:
  FtpUpload() {
    ftp.AddNotifyListener(notifyFileStored, [this](TComponent*) { log.events.push_back("kind 7"); });
    ftp.OnFileStored = [this](TComponent*) { log.events.push_back("stored"); };
    ftp.Passive = true;
    server.On("SIZE", "550 No such file");
    LogInAndForget();
    ftp.SetAsynchronous(false);
  }

  testsupport::TempFolder folder;
  const std::string local = folder.PathOf("up.bin");
};

TEST_F(FtpUpload, TheFileArrivesByteForByteAndTheEventsComeInOrder) {
  const std::string bytes = Binary(300'000);
  WriteFileBytes(local, bytes);
  server.Collect("STOR up.bin");
  ftp.StoreFile(local, "up.bin");
  EXPECT_TRUE(server.DataBytesReceived() == bytes);
  EXPECT_EQ(SentAfterLogIn(), (Lines{"SIZE up.bin", "PASV", "STOR up.bin"}));  // the log-in left the type binary
  EXPECT_EQ(ftp.BytesTransferred, 300'000);
  EXPECT_TRUE(log.Has("info 12 300000"));
  EXPECT_EQ(log.From("ready"), (Lines{"ready", "kind 9", "stored", "kind 7"}));
  EXPECT_TRUE(ftp.OperationOk);
}

// The data connection is up before the server is ready for the file: not a byte, nor the end of an empty
// file, goes before its go-ahead (a relaying proxy opens its way to the server only then), in either mode.
TEST_F(FtpUpload, NothingIsSentBeforeTheServersGoAhead) {
  struct Case {
    bool passive;
    size_t size;
  };
  for (const auto& [passive, size] : {Case{true, 300'000}, Case{true, 0}, Case{false, 12}, Case{false, 0}}) {
    SCOPED_TRACE(std::string(passive ? "passive, " : "active, ") + std::to_string(size) + " bytes");
    const std::string bytes = Binary(size);
    WriteFileBytes(local, bytes);
    ftp.Passive = passive;
    server.Collect("STOR up.bin").PreliminaryAfter(std::chrono::seconds(1)).Times(1);
    const size_t before = server.DataBytesReceived().size();
    log.events.clear();
    ftp.StoreFile(local, "up.bin");
    EXPECT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events);
    EXPECT_TRUE(server.DataBytesReceived().substr(before) == bytes);
    EXPECT_TRUE(log.Has("stored"));
  }
  EXPECT_EQ(server.ArrivedBeforePreliminary(), Lines{});
}

// A server that gives no preliminary reply: a refusal ends the upload with its reply; a final 2xx is the
// go-ahead too, and the data side ends the upload as ever.
TEST_F(FtpUpload, AFinalReplyWithoutAPreliminaryOneEndsTheWait) {
  const std::string bytes = Binary(70'000);
  WriteFileBytes(local, bytes);
  server.Collect("STOR up.bin").Preliminary("").FinalBeforeData().Times(1);
  ftp.StoreFile(local, "up.bin");
  EXPECT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events);
  // The server's thread may still be reading what the engine sent before its 226.
  EXPECT_TRUE(PumpUntil([&] { return server.DataBytesReceived().size() >= bytes.size(); }));
  EXPECT_TRUE(server.DataBytesReceived() == bytes);
  log.events.clear();
  server.On("STOR up.bin", "553 Could not create file.").Times(1);
  ftp.StoreFile(local, "up.bin");
  EXPECT_EQ(log.Errors(), Lines{"error 29 Access denied or file not found: 553 Could not create file."});
  EXPECT_TRUE(log.Has("stored"));
  EXPECT_TRUE(server.DataBytesReceived() == bytes);
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
}

// An abort while the upload waits for the go-ahead ends it at once: nothing of the file goes, and the
// connection serves the next command.
TEST_F(FtpUpload, AnAbortDuringTheWaitForTheGoAheadEndsTheUpload) {
  WriteFileBytes(local, Binary(300'000));
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    ftp.Passive = passive;
    server.Collect("STOR up.bin").PreliminaryAfter(std::chrono::seconds(30)).Times(1);
    log.events.clear();
    ftp.SetAsynchronous(true);
    ftp.StoreFile(local, "up.bin");
    ASSERT_TRUE(PumpUntil([&] { return server.DataConnections() == (passive ? 1 : 2); }));
    ftp.Abort();
    ASSERT_TRUE(PumpUntil([&] { return log.Has("stored"); }));
    EXPECT_FALSE(ftp.OperationOk);
    EXPECT_EQ(server.DataBytesReceived(), "");
    ftp.SetAsynchronous(false);
    ftp.Quote("NOOP");
    EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
  }
}

// A server that reads ABOR only in its own time (vsftpd does so once a transfer is over) leaves the data
// connection to the engine: an abort during the wait for the go-ahead resets it, nothing of the file on it,
// so that the server cannot take its end for an empty file.
TEST_F(FtpUpload, AnAbortDuringTheWaitResetsTheDataConnectionItself) {
  WriteFileBytes(local, Binary(300'000));
  testsupport::PlainListener data;
  server.PassiveTo(data.Port());
  server.On("STOR", "");  // no go-ahead
  // ABOR is answered late, NOOP's reply behind it.
  server.On("ABOR", "426 Connection closed; transfer aborted.\n226 Abort successful").Delay(std::chrono::seconds(2));
  ftp.SetAsynchronous(true);
  ftp.StoreFile(local, "up.bin");
  ASSERT_TRUE(PumpUntil([&] { return !SentAfterLogIn().empty() && SentAfterLogIn().back() == "STOR up.bin"; }));
  const testsupport::UniqueFd connection = data.Accept();
  PumpFor(50);  // the engine hears that its data connection is writable, and holds the file back
  ftp.Abort();
  std::string ending;
  ASSERT_TRUE(PumpUntil([&] {
    pollfd ended{connection.Get(), POLLIN, 0};
    if (!ending.empty()) return true;
    if (::poll(&ended, 1, 0) != 1) return false;
    ending = testsupport::ReadUntilEnd(connection.Get(), testsupport::DeadlineIn(std::chrono::seconds(1))).how;
    return true;
  })) << "the engine left its data connection open";
  EXPECT_EQ(ending, "reset");  // with no byte before it
  EXPECT_FALSE(log.Has("stored"));  // the abort's replies are still to come
  ASSERT_TRUE(PumpUntil([&] { return log.Has("stored"); }));
  EXPECT_FALSE(ftp.OperationOk);
  ftp.SetAsynchronous(false);
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
}

// After the go-ahead, a final 2xx that comes before the file's last byte has left is no success: the server
// took an early end of the data connection for the end of the file, and the rest goes nowhere.
// (Large enough that the file is still going when the 226 comes right behind the 150.)
TEST_F(FtpUpload, AFinalReplyBeforeTheLastByteFailsTheUpload) {
  WriteFileBytes(local, Binary(size_t{8} << 20));
  server.Collect("STOR up.bin").FinalBeforeData().Times(1);
  ftp.StoreFile(local, "up.bin");
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_EQ(log.Errors(),
            Lines{"error 29 The server ended the transfer before the whole file was sent: 226 Transfer complete"});
  EXPECT_TRUE(log.Has("stored"));
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
}

TEST_F(FtpUpload, ActiveModeTextTypeAndAnEmptyFile) {
  WriteFileBytes(local, "");
  server.Collect("STOR up.bin");
  ftp.Passive = false;
  ftp.TransferMode = AutoMode;  // the engine sends it as text
  ftp.StoreFile(local, "up.bin");
  EXPECT_EQ(server.DataBytesReceived(), "");
  const Lines sent = SentAfterLogIn();
  EXPECT_EQ(sent.front(), "TYPE A");
  EXPECT_EQ(sent[1].rfind("PORT 127,0,0,1,", 0), 0u);  // no SIZE: a text file is never resumed
  EXPECT_TRUE(log.Has("info 12 0"));
  EXPECT_TRUE(log.Has("stored"));
  EXPECT_TRUE(ftp.OperationOk);
}

TEST_F(FtpUpload, ResumeSendsOnlyWhatTheServerLacks) {
  const std::string bytes = Binary(3000);
  WriteFileBytes(local, bytes);
  AnswerResume("Resume");
  server.On("SIZE", "213 1000").Times(1);
  server.On("SIZE", "213 3000");
  server.On("REST 1000", "350 Restarting at 1000");
  server.Collect("STOR up.bin");
  ftp.StoreFile(local, "up.bin");
  EXPECT_TRUE(server.DataBytesReceived() == bytes.substr(1000));
  // The server's size afterwards tells whether the two parts make the file.
  EXPECT_EQ(SentAfterLogIn(), (Lines{"SIZE up.bin", "PASV", "REST 1000", "STOR up.bin", "SIZE up.bin"}));
  EXPECT_TRUE(ftp.OperationOk);
}

// A resumed upload succeeds only when the server's file ends as long as the local one. A server whose SIZE
// overstated what it held gets the local file's tail from the wrong offset behind its part.
TEST_F(FtpUpload, AResumeOntoARemoteFileSizeOverstatedFails) {
  const std::string bytes = Binary(3000);
  WriteFileBytes(local, bytes);
  AnswerResume("Resume");
  struct Case {
    const char* label;
    const char* sizeAfter;  // the reply to SIZE once the tail went out
    bool ok;
  };
  const Case cases[] = {
      {"the server held 1,500 bytes", "213 3000", true},
      {"the server held 1,000 bytes", "213 2500", false},
      {"the server cannot tell its size any more", "502 SIZE not implemented", true},  // last: no more SIZE after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    log.events.clear();
    server.On("SIZE up.bin", "213 1500").Times(1);
    server.On("SIZE up.bin", c.sizeAfter).Times(1);
    server.On("REST 1500", "350 Restarting at 1500").Times(1);
    server.Collect("STOR up.bin").Times(1);
    const size_t before = server.DataBytesReceived().size();
    ftp.StoreFile(local, "up.bin");
    EXPECT_TRUE(server.DataBytesReceived().substr(before) == bytes.substr(1500));
    const Lines sent = SentAfterLogIn();
    EXPECT_EQ(Lines(sent.end() - 3, sent.end()), (Lines{"REST 1500", "STOR up.bin", "SIZE up.bin"}));
    EXPECT_EQ(ftp.OperationOk, c.ok);
    EXPECT_EQ(log.Count("error 28 The server's file size does not match after resuming"), c.ok ? 0u : 1u);
    EXPECT_EQ(log.From("ready"), (Lines{"ready", "kind 9", "stored", "kind 7"}));
  }
}

// Both modes arrive whole over many blocks: binary byte for byte, from the start and resumed at offsets inside
// a block; ASCII type with every LF as CR LF (the test pattern puts a CR LF across the blocks' boundaries) and
// always from the start, as a text file's offsets differ on the two sides. The count is the local file's bytes.
TEST_F(FtpUpload, ManyBlocksArriveWholeFromAnyOffsetInEitherMode) {
  struct Case {
    TMFtpTransferType mode;
    size_t size, remoteSize;
  };
  const Case cases[] = {{BinaryTransfer, (3 << 20) + 1, 0},      {BinaryTransfer, (2 << 20) + 5, 1'048'577},
                        {AsciiTransfer, 200'000, 0},             {AsciiTransfer, 100'003, 32'767},
                        {BinaryTransfer, 70'000, 1}};
  AnswerResume("Resume");
  for (const auto& [mode, size, remoteSize] : cases) {
    SCOPED_TRACE("mode " + std::to_string(mode) + ", size " + std::to_string(size) + ", remote " + std::to_string(remoteSize));
    const std::string bytes = Binary(size);
    WriteFileBytes(local, bytes);
    ftp.TransferMode = mode;
    const bool resumed = mode == BinaryTransfer && remoteSize > 0;
    if (resumed) server.On("SIZE up.bin", "213 " + std::to_string(remoteSize)).Times(1);
    server.On("SIZE up.bin", resumed ? "213 " + std::to_string(size) : "550 No such file");
    server.On("REST " + std::to_string(remoteSize), "350 Restarting at " + std::to_string(remoteSize));
    server.Collect("STOR up.bin");
    const size_t before = server.DataBytesReceived().size();
    const size_t sentBefore = SentAfterLogIn().size();
    ftp.StoreFile(local, "up.bin");
    EXPECT_TRUE(ftp.OperationOk);
    const std::string expected = mode == AsciiTransfer ? WithCrBeforeEachLf(bytes) : bytes.substr(resumed ? remoteSize : 0);
    EXPECT_TRUE(server.DataBytesReceived().substr(before) == expected);
    EXPECT_EQ(ftp.BytesTransferred, static_cast<int64_t>(size - (resumed ? remoteSize : 0)));
    const Lines sent = SentAfterLogIn();
    EXPECT_EQ(std::count(sent.begin() + static_cast<long>(sentBefore), sent.end(), "SIZE up.bin"),
              mode == AsciiTransfer ? 0 : resumed ? 2 : 1);
  }
}

// A file cut short while it is being sent fails the transfer with a read error, in either mode; the
// connection stays.
TEST_F(FtpUpload, AFileThatShrinksWhileSentFailsTheTransfer) {
  for (const TMFtpTransferType mode : {BinaryTransfer, AsciiTransfer}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    log.events.clear();
    // The data connection goes to a listener of the test, which takes some bytes, waits until the file
    // was cut and then takes the rest.
    testsupport::PlainListener data;
    server.PassiveTo(data.Port());
    server.On("STOR", "150 Go ahead");
    WriteFileBytes(local, Binary(32 << 20));
    ftp.TransferMode = mode;
    std::atomic<bool> cut = false, peerDone = false;
    std::string ending;  // how the data connection ended for the server
    const int listener = ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
      if (code == infoProgress && !cut) {
        ASSERT_EQ(::truncate(local.c_str(), 1 << 20), 0);
        cut = true;
      }
    });
    ftp.SetAsynchronous(true);
    ftp.StoreFile(local, "up.bin");
    std::thread peer([&] {
      try {
        testsupport::UniqueFd connection = data.Accept();
        const auto deadline = testsupport::DeadlineIn(std::chrono::seconds(10));
        testsupport::ReceiveExactly(connection.Get(), 100'000, deadline, "the upload's first bytes");
        while (!cut && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ending = testsupport::ReadUntilEnd(connection.Get(), deadline).how;
      } catch (const std::exception& e) {
        ending = e.what();  // a thread must not throw
      }
      peerDone = true;
    });
    const bool failed =
        PumpUntil([&] { return log.Has("error 22 The local file cannot be read: it became shorter while it was sent"); });
    const bool ended = PumpUntil([&] { return peerDone.load(); }, 12'000);
    peer.join();
    ASSERT_TRUE(failed);
    ASSERT_TRUE(ended);
    // What the server got is not the file: ABOR goes while the data connection is open, and a reset ends it,
    // so that the server records the upload as failed (a normal end completes it).
    EXPECT_EQ(ending, "reset");
    EXPECT_TRUE(log.Has("info 4 ABOR\r\n"));
    ASSERT_TRUE(PumpUntil([&] { return log.Has("stored"); }));
    EXPECT_EQ(log.Errors(), Lines{"error 22 The local file cannot be read: it became shorter while it was sent"});
    EXPECT_FALSE(ftp.OperationOk);
    EXPECT_TRUE(ftp.Connected);
    EXPECT_TRUE(cut);
    ftp.RemoveInfoListener(listener);
    ftp.SetAsynchronous(false);
  }
}

TEST_F(FtpUpload, AnExistingRemoteFileIsOverwrittenUnlessTheHostSaysOtherwise) {
  WriteFileBytes(local, Binary(2000));
  std::string answer;
  int asked = 0;
  ftp.OnFtpNeedInfo = [&](TComponent*, TMFtpInfoNeeded need, std::string& value) {
    if (need != needResumeAnswer) return;
    ++asked;
    value = answer;
  };
  // An equal size is no proof of equal content: the host is asked, and no answer overwrites.
  struct Case { const char* size; const char* answer; bool asked; const char* data; const char* info; };
  const Case cases[] = {
      {"213 2000", "", true, "whole", ""},
      {"213 2000", "Overwrite", true, "whole", ""},
      {"213 2000", "Resume", true, nullptr, "info 18 Nothing to do"},
      {"213 2000", "Skip", true, nullptr, ""},
      {"213 5000", "", true, "whole", ""},
      {"213 5000", "Resume", true, "whole", "info 15 Resume method is unknown. The file will be overwritten"},
      {"213 1500", "Resume", true, "tail", ""},
      {"213 0", "Resume", false, "whole", ""},
      {"213 many", "Resume", false, "whole", ""},
      {"550 No such file", "Resume", false, "whole", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " / " + c.answer);
    server.On("SIZE", c.size).Times(1);
    server.On("REST 1500", "350 Restarting at 1500").Times(1);
    server.Collect("STOR up.bin").Times(1);
    const size_t before = server.DataBytesReceived().size();
    log.events.clear();
    answer = c.answer;
    asked = 0;
    ftp.StoreFile(local, "up.bin");
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    EXPECT_EQ(log.Has("stored"), c.data != nullptr);
    if (c.data) {
      const size_t expected = std::string(c.data) == "whole" ? 2000 : 500;
      EXPECT_EQ(server.DataBytesReceived().size() - before, expected);
    }
    if (*c.info) {
      EXPECT_TRUE(log.Has(c.info));
    }
  }
}

TEST_F(FtpUpload, WithoutSizeSupportNoMoreSizeIsAsked) {
  WriteFileBytes(local, "abc");
  server.On("SIZE", "502 Not implemented");
  server.Collect("STOR up.bin");
  ftp.StoreFile(local, "up.bin");
  ftp.StoreFile(local, "up.bin");
  const Lines sent = SentAfterLogIn();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "SIZE up.bin"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "STOR up.bin"), 2);
}

TEST_F(FtpUpload, RefusalsAreReportedAndTheUploadStillCompletes) {
  WriteFileBytes(local, Binary(5000));
  AnswerResume("Resume");
  server.On("SIZE", "213 1000").Times(1);
  server.On("REST", "502 No").Times(1);
  ftp.StoreFile(local, "up.bin");
  EXPECT_TRUE(log.Has("error 28 Failed to resume upload of file"));
  EXPECT_TRUE(log.Has("stored"));
  log.events.clear();
  server.On("STOR", "553 Not allowed");
  ftp.StoreFile(local, "up.bin");
  EXPECT_TRUE(log.Has("error 29 Access denied or file not found: 553 Not allowed"));
  EXPECT_TRUE(log.Has("stored"));
  EXPECT_TRUE(ftp.Connected);
}

// What is no regular file is refused without being opened: a program waiting to write into a FIFO is not
// let go (into a write that would kill it once the FIFO is closed again), a device is not touched.
TEST_F(FtpUpload, OnlyRegularFilesAndPlainNamesGoOut) {
  testsupport::WaitingFifoWriter writer(folder.PathOf("fifo"), folder.PathOf("writer.log"));
  ftp.StoreFile(folder.Path(), "d");
  ftp.StoreFile(folder.PathOf("fifo"), "f");
  ftp.StoreFile("/dev/null", "n");
  ftp.StoreFile("/dev/zero", "z");
  ftp.StoreFile(folder.PathOf("missing"), "m");
  WriteFileBytes(local, "x");
  ftp.StoreFile(local, "a\nDELE b");
  // Each with the reason the system gave.
  EXPECT_EQ(log.Errors(), (Lines{"error 20 The local file cannot be opened: Is a directory",
                             "error 20 The local file cannot be opened: Not a regular file",
                             "error 20 The local file cannot be opened: Not a regular file",
                             "error 20 The local file cannot be opened: Not a regular file",
                             "error 20 The local file cannot be opened: No such file or directory",
                             "error 12 Invalid character in command"}));
  EXPECT_TRUE(log.Has("error 12 Invalid character in command"));
  EXPECT_TRUE(SentAfterLogIn().empty());
  EXPECT_TRUE(writer.StillWaiting());
  EXPECT_EQ(writer.Release(), "wrote \"unharmed\", exit status 0");

  chmod(local.c_str(), 0400);  // a read-only file uploads
  server.Collect("STOR up.bin");
  ftp.StoreFile(local, "up.bin");
  EXPECT_EQ(server.DataBytesReceived(), "x");
}

// A kernel file gives a size that is not what it holds: /proc/version says 0 bytes and holds more, a /sys file
// says 4,096 and holds a few. It goes to its end, as cat reads it, and is whole.
TEST_F(FtpUpload, AFileIsReadToItsEndWhateverSizeItGave) {
  struct Case { const char* path; int64_t sizeGiven; };
  const Case cases[] = {{"/proc/version", 0}, {"/sys/class/net/lo/address", 4096}, {"/sys/devices/system/cpu/online", 4096}};
  server.Collect("STOR kernel");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat info{};
    ASSERT_EQ(stat(c.path, &info), 0);
    ASSERT_EQ(info.st_size, c.sizeGiven);
    log.events.clear();
    const size_t before = server.DataBytesReceived().size();
    ftp.StoreFile(c.path, "kernel");
    const std::string content = testsupport::ReadFileBytes(c.path);
    ASSERT_FALSE(content.empty());
    ASSERT_NE(static_cast<int64_t>(content.size()), c.sizeGiven);
    EXPECT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events);
    EXPECT_EQ(log.Errors(), Lines{});
    EXPECT_EQ(server.DataBytesReceived().substr(before), content);
    EXPECT_EQ(ftp.BytesTransferred, static_cast<int64_t>(content.size()));
  }
}

// A file the user may not read is refused with the system's reason (as root the test reads as nobody).
TEST_F(FtpUpload, AFileTheUserMayNotReadIsRefusedWithTheReason) {
  testsupport::TempFolder open;
  ASSERT_EQ(chmod(open.Path().c_str(), 0755), 0);
  const std::string secret = open.PathOf("secret.txt");
  WriteFileBytes(secret, "secret");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(seteuid(65534), 0);
    ftp.StoreFile(secret, "secret.txt");
    ASSERT_EQ(seteuid(0), 0);
  } else {
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    ftp.StoreFile(secret, "secret.txt");
  }
  EXPECT_EQ(log.Errors(), Lines{"error 20 The local file cannot be opened: Permission denied"});
  EXPECT_TRUE(SentAfterLogIn().empty());
}

// The first block is read before STOR: a file that opens and cannot be read (/proc/self/mem fails its first
// read) is that file's failure, and the server's file of the same name is left alone, as no STOR went.
TEST_F(FtpUpload, AFileWhoseFirstReadFailsSendsNoStor) {
  server.Collect("STOR mem");
  ftp.StoreFile("/proc/self/mem", "mem");
  EXPECT_EQ(log.Errors(), Lines{"error 22 The local file cannot be read: Input/output error"});
  EXPECT_TRUE(log.Has("stored"));
  for (const std::string& line : SentAfterLogIn()) EXPECT_TRUE(line.starts_with("SIZE ")) << line;
  EXPECT_EQ(server.DataConnections(), 0);
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
}

TEST_F(FtpUpload, ALinkIsFollowedToARegularFileOnly) {
  WriteFileBytes(local, "linked");
  testsupport::WaitingFifoWriter writer(folder.PathOf("fifo"), folder.PathOf("writer.log"));
  struct Case { const char* link; std::string target; const char* refusal; };
  const Case cases[] = {
      {"to-file", local, nullptr},
      {"to-folder", folder.Path(), "error 20 The local file cannot be opened: Is a directory"},
      {"to-fifo", folder.PathOf("fifo"), "error 20 The local file cannot be opened: Not a regular file"},
      {"to-device", "/dev/zero", "error 20 The local file cannot be opened: Not a regular file"},
      {"dangling", folder.PathOf("missing"), "error 20 The local file cannot be opened: No such file or directory"},
  };
  server.Collect("STOR up.bin");
  for (const auto& c : cases) {
    ASSERT_EQ(symlink(c.target.c_str(), folder.PathOf(c.link).c_str()), 0);
    log.events.clear();
    ftp.StoreFile(folder.PathOf(c.link), "up.bin");
    EXPECT_EQ(log.Errors(), c.refusal ? Lines{c.refusal} : Lines{}) << c.link;
    EXPECT_TRUE(log.Has("stored")) << c.link;
  }
  EXPECT_EQ(server.DataBytesReceived(), "linked");
  EXPECT_TRUE(writer.StillWaiting());
  EXPECT_EQ(writer.Release(), "wrote \"unharmed\", exit status 0");
}

TEST_F(FtpUpload, AServerClosingTheDataConnectionFailsTheTransferButKeepsTheConnection) {
  // The data connection goes to a listener of the test, which takes some bytes and resets it.
  testsupport::PlainListener data;
  server.PassiveTo(data.Port());
  server.On("STOR", "150 Go ahead");
  WriteFileBytes(local, Binary(32 << 20));
  ftp.SetAsynchronous(true);
  ftp.StoreFile(local, "up.bin");
  std::thread peer([&] {
    try {
      testsupport::UniqueFd connection = data.Accept();
      testsupport::ReceiveExactly(connection.Get(), 100'000, testsupport::DeadlineIn(std::chrono::seconds(10)),
                                  "the upload's first bytes");
      testsupport::SetResetOnClose(connection.Get());
    } catch (const std::exception&) {
      // A thread must not throw; the missing failure below tells.
    }
  });
  const bool failed = PumpUntil([&] { return log.Has("error 27 The data connection was closed before the transfer ended"); });
  peer.join();
  ASSERT_TRUE(failed);
  server.Send("426 Connection closed; transfer aborted.\r\n");
  ASSERT_TRUE(PumpUntil([&] { return log.Has("stored"); }));
  EXPECT_TRUE(ftp.Connected);
  EXPECT_FALSE(log.Has("info 1 Disconnected"));
  EXPECT_FALSE(ftp.OperationOk);
}

TEST_F(FtpUpload, AnAbortStopsTheSendingAndTheConnectionGoesOn) {
  WriteFileBytes(local, Binary(8 << 20));
  server.Collect("STOR up.bin").Stall();  // reads nothing; the engine's sends block
  ftp.SetAsynchronous(true);
  ftp.StoreFile(local, "up.bin");
  ASSERT_TRUE(PumpUntil([&] { return ftp.BytesTransferred > 0; }));
  ftp.Abort();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("stored"); }));
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_TRUE(ftp.Connected);
  EXPECT_FALSE(log.Has("info 1 Disconnected"));
  EXPECT_LT(server.DataBytesReceived().size(), size_t(8 << 20));
  ftp.SetAsynchronous(false);
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply, "200 NOOP ok");
}

TEST_F(FtpUpload, AFileOfMoreThanFourGigabytesArrivesWhole) {
  // A sparse file: gigabytes of holes with marks on both sides of every 32-bit boundary the offsets cross.
  const uint64_t size = (uint64_t{1} << 32) + 100'003;
  const std::vector<std::pair<uint64_t, char>> marks = {
      {0, 'a'}, {32'767, 'b'}, {32'768, 'c'}, {uint64_t{1} << 31, 'd'}, {(uint64_t{1} << 32) - 1, 'e'},
      {uint64_t{1} << 32, 'f'}, {(uint64_t{1} << 32) + 1, 'g'}, {size - 1, 'h'}};
  {
    const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [offset, byte] : marks) ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
  }
  server.CountDataOnly();
  server.Collect("STOR up.bin");
  ftp.SetAsynchronous(true);
  ftp.StoreFile(local, "up.bin");
  ASSERT_TRUE(PumpUntil([&] { return log.Has("stored"); }, 100'000));  // within the test's own 120 s limit
  EXPECT_TRUE(ftp.OperationOk);
  EXPECT_EQ(server.DataByteCount(), size);
  EXPECT_EQ(server.NonZeroDataBytes(), marks);
  EXPECT_EQ(ftp.BytesTransferred, static_cast<int64_t>(size));
}

} // namespace
} // namespace ferrowyn
