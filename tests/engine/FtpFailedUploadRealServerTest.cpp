// Uploads that fail on the local side, are aborted or are cut on the way, against real servers: a file whose
// first read fails leaves the remote file of its name as it was, an upload cut short is recorded by the server
// as failed, not as a complete (shorter) file, and a server's 226 for a file still going is no success. The connection then serves the next command with that command's own reply.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FaultRelay.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testing::OwnerLog;
using testsupport::FtpPeer;

// Larger than what the loopback socket buffers of both sides hold, so that most of it is still to be sent
// when the upload is cut or aborted.
constexpr size_t LargeSize = size_t{32} << 20;
// Bytes a second the slow servers take: the upload would go on for seconds.
constexpr int SlowRate = 2 << 20;
// Sent before the test cuts or aborts the upload.
constexpr int64_t SomeBytes = 1'000'000;
// Bound of one synchronous call, half the engine's default time-out (left as it is): a wait that only the
// time-out would end fails the test.
constexpr unsigned CallBoundMs = 10'000;

// What a server recorded of an upload.
enum class Recorded { Nothing, Completed, Failed };

void PrintTo(Recorded recorded, std::ostream* out) {
  *out << (recorded == Recorded::Completed ? "completed" : recorded == Recorded::Failed ? "failed" : "nothing");
}

// What Log says of the lines that name an upload: Completed if one has Done in it (also beside a failure),
// else Failed if one has Failed in it.
Recorded RecordedIn(const std::string& log, const std::string& upload, const std::string& done,
                    const std::string& failed) {
  Recorded recorded = Recorded::Nothing;
  size_t start = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    if (line.find(upload) == std::string::npos) continue;
    if (line.find(done) != std::string::npos) return Recorded::Completed;
    if (line.find(failed) != std::string::npos) recorded = Recorded::Failed;
  }
  return recorded;
}

// One of the real servers: how it starts (uploadRate 0 takes uploads at full speed), its reply to NOOP,
// and what its log says of the upload of a file of its writable folder.
struct ServerRow {
  const char* label;
  std::function<std::unique_ptr<FtpPeer>(const std::string& root, int uploadRate)> start;
  std::string noopReply;
  std::function<Recorded(const FtpPeer& server, const std::string& root, const std::string& name)> recorded;
};

void PrintTo(const ServerRow& row, std::ostream* out) { *out << row.label; }

std::vector<ServerRow> Servers() {
  const std::string folder(FtpPeer::WritableFolder);
  return {
      {"pyftpdlib",
       [](const std::string& root, int uploadRate) -> std::unique_ptr<FtpPeer> {
         return std::make_unique<testsupport::PyftpdlibServer>(
             root, testsupport::PeerAccess::Writable, testsupport::PyftpdlibOptions{.uploadBytesPerSecond = uploadRate});
       },
       "200 I successfully did nothing'.",
       // "127.0.0.1:40566-[anonymous] STOR /tmp/ferrowyn-test-1nqAQr/upload/cut.bin completed=0 bytes=1114112 ..."
       [folder](const FtpPeer& server, const std::string& root, const std::string& name) {
         const std::string upload = "STOR " + root + folder + "/" + name + " ";
         return RecordedIn(server.Log(), upload, upload + "completed=1", upload + "completed=0");
       }},
      {"vsftpd",
       [](const std::string& root, int uploadRate) -> std::unique_ptr<FtpPeer> {
         return std::make_unique<testsupport::VsftpdServer>(
             root, testsupport::PeerAccess::Writable,
             testsupport::VsftpdOptions{.anonMaxRate = uploadRate, .transferLog = true});
       },
       "200 NOOP ok.",
       // "[pid 3155] [ftp] FAIL UPLOAD: Client "127.0.0.1", "/upload/cut.bin", 1310720 bytes, 1928.54Kbyte/sec"
       [folder](const FtpPeer& server, const std::string&, const std::string& name) {
         const auto& vsftpd = static_cast<const testsupport::VsftpdServer&>(server);
         return RecordedIn(vsftpd.TransferLog(), "\"" + folder + "/" + name + "\"", "OK UPLOAD", "FAIL UPLOAD");
       }},
  };
}

// An engine logged in to a real server's writable folder, passive and synchronous, every wait watched.
class RealServerUpload : public testsupport::WatchedTest {
protected:
  RealServerUpload() : WatchedTest(120'000) { ftp.Passive = true; }

  // Logs in, then makes the calls synchronous; whether the log-in worked.
  bool LogIn(const FtpPeer& server) {
    ftp.InitialDirectory = std::string(FtpPeer::WritableFolder);
    if (!testing::LogInTo(ftp, server)) return false;
    ftp.SetAsynchronous(false);
    return true;
  }

  // The path on disk of a file of the writable folder.
  std::string Served(const std::string& name) const {
    return root.Path() + std::string(FtpPeer::WritableFolder) + "/" + name;
  }

  // Runs a synchronous call of the engine within CallBoundMs; false (with a failure) when the bound ended it.
  bool Bounded(const std::function<void()>& call, const FtpPeer& server) {
    const testsupport::QuitWatchdog bound(CallBoundMs);
    call();
    EXPECT_FALSE(bound.Fired()) << "the call hung; events " << ::testing::PrintToString(log.events) << "\n"
                                << server.Log();
    return !bound.Fired();
  }

  // Uploads Local as Remote within CallBoundMs.
  bool Store(const std::string& local, const std::string& remote, const FtpPeer& server) {
    return Bounded([&] { ftp.StoreFile(local, remote); }, server);
  }

  // The next command gets its own reply, the server's Expected reply to NOOP: none of an aborted command's.
  void ExpectNoopAnswered(const std::string& expected, const FtpPeer& server) {
    Bounded([&] { EXPECT_NO_THROW(ftp.Quote("NOOP")); }, server);
    EXPECT_EQ(ftp.TransactionReply, expected) << ::testing::PrintToString(log.events);
  }

  testsupport::TempFolder root, source;
  TMFtp ftp;
  OwnerLog log{ftp};
};

class FailedUploadOnRealServers : public RealServerUpload, public ::testing::WithParamInterface<ServerRow> {};

// /proc/self/mem opens, but its first read fails ("Input/output error": nothing is mapped at offset 0).
TEST_P(FailedUploadOnRealServers, AFirstReadThatFailsLeavesTheRemoteFileAsItWas) {
  const auto server = GetParam().start(root.Path(), 0);
  const std::string kept = testing::Binary(70'000);
  testsupport::WriteFileBytes(Served("same.bin"), kept);
  ASSERT_EQ(::chmod(Served("same.bin").c_str(), 0666), 0);  // vsftpd's anonymous user may overwrite it
  ASSERT_TRUE(LogIn(*server)) << server->Log();
  // Overwritten as the host says, and also when a resume was asked of a remote file larger than the local one.
  for (const std::string answer : {"Overwrite", "Resume"}) {
    SCOPED_TRACE("answer " + answer);
    log.events.clear();
    ftp.OnFtpNeedInfo = [answer](TComponent*, TMFtpInfoNeeded need, std::string& value) {
      if (need == needResumeAnswer) value = answer;
    };
    ASSERT_TRUE(Store("/proc/self/mem", "same.bin", *server));
    EXPECT_FALSE(ftp.OperationOk);
    EXPECT_EQ(log.Errors(), Lines{"error 22 The local file cannot be read: Input/output error"});
    // Nothing after the size probe: no data connection, no STOR.
    const Lines sent = log.Commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "SIZE same.bin") << ::testing::PrintToString(log.events);
    EXPECT_TRUE(testsupport::ReadFileBytes(Served("same.bin")) == kept);
    ExpectNoopAnswered(GetParam().noopReply, *server);
  }
  EXPECT_EQ(GetParam().recorded(*server, root.Path(), "same.bin"), Recorded::Nothing) << server->Log();
}

// How an upload under way ends before its file does: what the test does from the engine's progress notice
// once some bytes went, and the one error the owner is told (its start).
struct EndingCase {
  const char* label;
  std::function<void(TMFtp& ftp, const std::string& local)> act;
  std::string error;
};

// Whether the engine aborts (pyftpdlib fails the upload on an ABOR that comes while the data connection is
// open) and resets the data connection (vsftpd reads no ABOR during a transfer, and takes a normal close for
// the end of the file), the server's record says the upload failed.
TEST_P(FailedUploadOnRealServers, AnUploadEndedMidwayIsRecordedAsFailed) {
  const std::vector<EndingCase> cases = {
      // Well below the point reached: what is left is not the file that was chosen.
      {"cut", [](TMFtp&, const std::string& local) { ASSERT_EQ(::truncate(local.c_str(), 100'000), 0); },
       "error 22 The local file cannot be read: it became shorter while it was sent"},
      // pyftpdlib answers "426 Transfer aborted via ABOR.", vsftpd "426 Failure reading network stream."
      {"abort", [](TMFtp& ftp, const std::string&) { ftp.Abort(); }, "error 29 The server did not keep the file: 426 "},
  };
  const auto server = GetParam().start(root.Path(), SlowRate);
  ASSERT_TRUE(LogIn(*server)) << server->Log();
  for (const auto& ending : cases) {
    SCOPED_TRACE(ending.label);
    const std::string name = std::string(ending.label) + ".bin", local = source.PathOf(name);
    testsupport::WriteFileBytes(local, testing::Binary(LargeSize));
    log.events.clear();
    bool acted = false;
    const int listener = ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
      if (code == infoProgress && !acted && ftp.BytesTransferred >= SomeBytes) {
        acted = true;
        ending.act(ftp, local);
      }
    });
    const bool ended = Store(local, name, *server);
    ftp.RemoveInfoListener(listener);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(acted);
    EXPECT_FALSE(ftp.OperationOk);
    const Lines errors = log.Errors();
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.events);
    EXPECT_TRUE(errors[0].starts_with(ending.error)) << errors[0];
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "info 4 ABOR\r\n"), 1);
    // The server writes its record as it ends the transfer, which may be a moment after the engine's end.
    Recorded recorded = Recorded::Nothing;
    watchdog.PumpUntil([&] {
      recorded = GetParam().recorded(*server, root.Path(), name);
      return recorded != Recorded::Nothing;
    });
    EXPECT_EQ(recorded, Recorded::Failed) << server->Log();
    EXPECT_LT(testsupport::ReadFileBytes(Served(name)).size(), LargeSize);
    EXPECT_TRUE(ftp.Connected);
    ExpectNoopAnswered(GetParam().noopReply, *server);
  }
}

// The data connection closed towards the server at the upload's first byte while the engine goes on sending (a
// relay that gave up on it): both servers store nothing and answer "226 Transfer complete." while the file is
// still going. That is no success. A whole file through the same relay is the control row.
TEST_P(FailedUploadOnRealServers, AFinalReplyBeforeTheLastByteFailsTheUpload) {
  const auto server = GetParam().start(root.Path(), 0);
  testsupport::FaultRelay relay(server->Port());
  relay.Add(testsupport::FaultRule::DataBytes(1, testsupport::DataDirection::ClientToServer, 0,
                                              testsupport::Fault::Close));
  ftp.InitialDirectory = std::string(FtpPeer::WritableFolder);
  ASSERT_TRUE(testing::LogInTo(ftp, relay)) << relay.Log();
  ftp.SetAsynchronous(false);
  const std::string cut = source.PathOf("cut.bin"), whole = source.PathOf("whole.bin");
  // A sparse gigabyte: the file is still going when the 226 comes, however late a loaded server sends it; the
  // engine stops sending at the 226, so it costs no more than a small one.
  testsupport::WriteFileBytes(cut, "");
  ASSERT_EQ(::truncate(cut.c_str(), off_t{1} << 30), 0);
  testsupport::WriteFileBytes(whole, testing::Binary(3 << 20));
  ASSERT_TRUE(Store(cut, "cut.bin", *server));
  EXPECT_FALSE(ftp.OperationOk);
  const Lines errors = log.Errors();
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log.events) << relay.Log();
  EXPECT_TRUE(errors[0].starts_with("error 29 The server ended the transfer before the whole file was sent: 226 "))
      << errors[0];
  EXPECT_LT(testsupport::ReadFileBytes(Served("cut.bin")).size(), LargeSize);
  EXPECT_LT(ftp.BytesTransferred, int64_t{1} << 30);
  ExpectNoopAnswered(GetParam().noopReply, *server);
  log.events.clear();
  ASSERT_TRUE(Store(whole, "whole.bin", *server));
  EXPECT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events);
  EXPECT_TRUE(testsupport::ReadFileBytes(Served("whole.bin")) == testsupport::ReadFileBytes(whole));
}

INSTANTIATE_TEST_SUITE_P(Servers, FailedUploadOnRealServers, ::testing::ValuesIn(Servers()),
                         [](const ::testing::TestParamInfo<ServerRow>& info) { return std::string(info.param.label); });

// pyftpdlib answers an ABOR that comes before it began the transfer with a single "225 ABOR command
// successful; data channel closed." and STOR with no final reply: an abort that waited for a second reply
// would stall until the engine's time-out and lose the session. Again and again, as the order in which
// the passive connect, STOR and ABOR reach the server varies.
TEST_F(RealServerUpload, AnEmptyUploadAbortedAsItsStorGoesEndsEachTimeOnPyftpdlib) {
  testsupport::PyftpdlibServer server(root.Path(), testsupport::PeerAccess::Writable);
  ASSERT_TRUE(LogIn(server)) << server.Log();
  const std::string local = source.PathOf("empty.bin");
  testsupport::WriteFileBytes(local, "");
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string& text) {
    if (code == infoCommandSent && text.starts_with("STOR ")) ftp.Abort();
  });
  for (int round = 1; round <= 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    log.events.clear();
    ASSERT_TRUE(Store(local, "empty.bin", server));
    EXPECT_FALSE(ftp.OperationOk);
    EXPECT_TRUE(testsupport::ReadFileBytes(Served("empty.bin")).empty());
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "info 4 ABOR\r\n"), 1);
    ExpectNoopAnswered("200 I successfully did nothing'.", server);
    ASSERT_FALSE(HasFailure()) << ::testing::PrintToString(log.events) << server.Log();
  }
}

} // namespace
} // namespace ferrowyn
