// Downloads and listings whose data connection a relay closes towards the engine on the way, against real
// servers that go on and answer 226: a download that ends short of the size the server gave fails and keeps what
// came, and a listing makes rows of whole lines only. A data connection carried whole is the control row.
#include <algorithm>
#include <cstdint>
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
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Watchdog.h"

namespace ferrowyn {
namespace {

using testing::Lines;
using testsupport::DataDirection;
using testsupport::Fault;
using testsupport::FaultRelay;
using testsupport::FaultRule;
using testsupport::FtpPeer;

constexpr int64_t FileSize = 131'072;
// How many files the listed folder holds: its listing takes several reads.
constexpr int ListedFiles = 400;

struct ServerRow {
  const char* label;
  std::function<std::unique_ptr<FtpPeer>(const std::string& root)> start;
};

void PrintTo(const ServerRow& row, std::ostream* out) { *out << row.label; }

const ServerRow ServerRows[] = {
    {"pyftpdlib", [](const std::string& root) -> std::unique_ptr<FtpPeer> {
       return std::make_unique<testsupport::PyftpdlibServer>(root);
     }},
    {"vsftpd", [](const std::string& root) -> std::unique_ptr<FtpPeer> {
       return std::make_unique<testsupport::VsftpdServer>(root);
     }},
};

// Where the relay closes the data connection towards the engine: at its first byte, inside a block of the
// server's, at a block boundary; none for the whole file.
const int64_t Cuts[] = {0, 26'578, 65'536, -1};

class FtpCutDataOnRealServers : public testsupport::WatchedTest, public ::testing::WithParamInterface<ServerRow> {
protected:
  FtpCutDataOnRealServers() : WatchedTest(120'000) {
    testsupport::WriteFileBytes(root.PathOf("g131072.bin"), testing::Binary(FileSize));
    for (int i = 0; i < ListedFiles; ++i)
      testsupport::WriteFileBytes(root.PathOf("listed-file-" + std::to_string(i) + ".txt"), "x");
    server = GetParam().start(root.Path());
  }

  // An engine logged in through a relay that makes Cut (if any) on the first data connection.
  struct Session {
    FaultRelay relay;
    TMFtp ftp;
    testing::OwnerLog log{ftp};
    explicit Session(uint16_t serverPort) : relay(serverPort) { ftp.Passive = true; }
  };
  std::unique_ptr<Session> LogIn(int64_t cut) {
    auto session = std::make_unique<Session>(server->Port());
    if (cut >= 0)
      session->relay.Add(FaultRule::DataBytes(1, DataDirection::ServerToClient, static_cast<uint64_t>(cut), Fault::Close));
    EXPECT_TRUE(testing::LogInTo(session->ftp, session->relay)) << session->relay.Log() << server->Log();
    session->ftp.SetAsynchronous(false);
    return session;
  }

  testsupport::TempFolder root, local, home;
  // The listing log goes into the test's own program folder.
  testsupport::ScopedEnvironment programFolder{"FERROWYN_HOME", home.Path().c_str()};
  std::unique_ptr<FtpPeer> server;
};

TEST_P(FtpCutDataOnRealServers, ADownloadCutShortFailsAndKeepsWhatCame) {
  const std::string whole = testing::Binary(FileSize);
  for (const int64_t cut : Cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const auto session = LogIn(cut);
    const std::string path = local.PathOf("cut-" + std::to_string(cut) + ".bin");
    session->ftp.RetrieveFile("g131072.bin", path);
    const std::string kept = testsupport::ReadFileBytes(path);
    if (cut < 0) {
      EXPECT_TRUE(session->ftp.OperationOk) << ::testing::PrintToString(session->log.events);
      EXPECT_TRUE(kept == whole);
      continue;
    }
    EXPECT_FALSE(session->ftp.OperationOk) << session->relay.Log();
    EXPECT_EQ(session->log.Errors(), Lines{"error 29 The transfer ended before the whole file came: " +
                                           std::to_string(cut) + " of the 131072 bytes the server gave"});
    EXPECT_EQ(static_cast<int64_t>(kept.size()), cut);
    EXPECT_TRUE(kept == whole.substr(0, kept.size()));
  }
}

TEST_P(FtpCutDataOnRealServers, AListingCutShortMakesRowsOfWholeLinesOnly) {
  std::vector<std::string> names;
  for (int i = 0; i < ListedFiles; ++i) names.push_back("listed-file-" + std::to_string(i) + ".txt");
  names.push_back("g131072.bin");
  for (const int64_t cut : {int64_t{0}, int64_t{43}, int64_t{5'000}, int64_t{-1}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const auto session = LogIn(cut);
    session->ftp.List();
    const Lines rows = testing::Names(session->ftp.Files);
    for (const std::string& row : rows)
      EXPECT_NE(std::find(names.begin(), names.end(), row), names.end()) << "invented row \"" << row << "\"";
    if (cut < 0)
      EXPECT_EQ(rows.size(), names.size());
    else
      EXPECT_LT(rows.size(), names.size()) << session->relay.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpCutDataOnRealServers, ::testing::ValuesIn(ServerRows),
                         [](const ::testing::TestParamInfo<ServerRow>& info) { return std::string(info.param.label); });

} // namespace
} // namespace ferrowyn
