// Uploads through Debian's ftp-proxy in front of real servers. The proxy relays a data connection only once
// the server has given its go-ahead for the transfer: bytes, or the close of an empty file, that came before
// would be lost on the way, and the file with them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/Curl.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::OwnerLog;

struct UploadCase {
  const char* name;
  std::string bytes;
  TMFtpTransferType mode;
};

std::vector<UploadCase> UploadCases() {
  std::string text;
  for (int line = 0; text.size() < 200'000; ++line) text += "line " + std::to_string(line) + (line % 5 ? "\n" : "\r\n");
  return {
      {"empty.bin", "", BinaryTransfer},
      {"twelve.bin", "twelve bytes", BinaryTransfer},
      {"lines.txt", text, AsciiTransfer},
      {"data.bin", testing::Binary(300'000), BinaryTransfer},
      {"large.bin", testing::Binary(5 << 20), BinaryTransfer},
  };
}

template <typename Server>
void UploadsArriveWholeThroughTheProxy(bool passive) {
  testsupport::TempFolder root, local;
  Server server(root.Path(), testsupport::PeerAccess::Writable);
  testsupport::FtpProxy proxy;
  const std::string folder(testsupport::FtpPeer::WritableFolder);
  const auto stored = [&](const std::string& name) { return testsupport::ReadFileBytes(root.Path() + folder + "/" + name); };
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = passive;
  ftp.InitialDirectory = folder;
  ftp.ProxyType = proxyUserSite;
  ftp.ProxyServer = "127.0.0.1";
  ftp.ProxyPort = proxy.Port();
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << proxy.Log() << server.Log();
  ftp.SetAsynchronous(false);
  const auto cases = UploadCases();
  for (const auto& [name, bytes, mode] : cases) {
    testsupport::WriteFileBytes(local.PathOf(name), bytes);
    if (mode != AsciiTransfer) continue;
    // What the server stores of a text file sent the standard way, straight to it.
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + folder + "/curl-" + name;
    ASSERT_EQ(testsupport::RunCurl({"--use-ascii", "--upload-file", local.PathOf(name), url}, local.PathOf("curl.log")), "");
  }
  // Again and again: a lost file shows only in some runs.
  for (int round = 1; round <= 4; ++round) {
    for (const auto& [name, bytes, mode] : cases) {
      SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
      log.events.clear();
      ftp.TransferMode = mode;
      ftp.StoreFile(local.PathOf(name), name);
      ASSERT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events) << proxy.Log();
      const std::string expected = mode == AsciiTransfer ? stored(std::string("curl-") + name) : bytes;
      const std::string arrived = stored(name);
      ASSERT_TRUE(arrived == expected) << "stored " << arrived.size() << " bytes of " << expected.size();
    }
  }
}

TEST(FtpUploadThroughProxy, PyftpdlibPassive) { UploadsArriveWholeThroughTheProxy<testsupport::PyftpdlibServer>(true); }
TEST(FtpUploadThroughProxy, VsftpdPassive) { UploadsArriveWholeThroughTheProxy<testsupport::VsftpdServer>(true); }
TEST(FtpUploadThroughProxy, VsftpdActive) { UploadsArriveWholeThroughTheProxy<testsupport::VsftpdServer>(false); }

} // namespace
} // namespace ferrowyn
