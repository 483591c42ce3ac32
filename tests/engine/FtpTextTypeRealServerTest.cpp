// Text files in ASCII type against real servers: what a server stores from the engine is what it stores from
// curl -B for the same file, and a download in ASCII type writes what the server sent with each CR LF as LF:
// the local file again where it holds no CR (both servers send a CR LF they hold as one line end, and curl -B
// also takes a lone CR for one, so it is no yardstick there).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/Curl.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/PlainFtpClient.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::OwnerLog;

struct TextCase {
  const char* name;
  std::string text;
};

// A CR LF right at each of the offsets, so that one read of the file, or of the data connection, ends
// between its two bytes.
std::string CrLfAcross(const std::vector<size_t>& offsets) {
  std::string text;
  for (const size_t offset : offsets) {
    text.append(offset - 1 - text.size(), 'x');
    text += "\r\n";
  }
  return text + "end\n";
}

std::string MegabyteOfLines() {
  std::string text;
  for (int line = 0; text.size() < (1 << 20); ++line)
    text += "line " + std::to_string(line) + (line % 3 == 0 ? "\r\n" : line % 11 == 0 ? "\r" : "\n");
  return text;
}

std::vector<TextCase> TextCases() {
  return {
      {"lf.txt", "one\ntwo\n"},
      {"crlf.txt", "one\r\ntwo\r\n"},
      {"bare-cr.txt", "one\rtwo\n"},
      {"cr-cr-lf.txt", "one\r\r\ntwo\n"},
      {"no-final-line-end.txt", "one\ntwo"},
      {"empty.txt", ""},
      {"crlf-across-reads.txt", CrLfAcross({65'536, 131'072, 196'608, 262'143, 393'216})},
      {"mebibyte.txt", MegabyteOfLines()},
  };
}

// Wire with each CR LF as LF, the plain way.
std::string LfForEachCrLf(const std::string& wire) {
  std::string text;
  for (size_t at = 0; at < wire.size(); ++at)
    if (!(wire[at] == '\r' && at + 1 < wire.size() && wire[at + 1] == '\n')) text += wire[at];
  return text;
}

template <typename Server>
void TextFilesGoAsCurlSendsThem(bool passive) {
  testsupport::TempFolder root, local, back;
  Server server(root.Path(), testsupport::PeerAccess::Writable);
  const std::string folder(testsupport::FtpPeer::WritableFolder);
  const auto stored = [&](const std::string& name) { return testsupport::ReadFileBytes(root.Path() + folder + "/" + name); };
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = passive;
  ftp.InitialDirectory = folder;
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);
  testsupport::PlainFtpClient wire;  // what the server sends in ASCII type
  wire.Connect(server.Port());
  wire.Login();
  wire.TypeAscii();
  for (const auto& [name, text] : TextCases()) {
    SCOPED_TRACE(name);
    testsupport::WriteFileBytes(local.PathOf(name), text);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + folder + "/curl-" + name;
    const std::string curlFailure = testsupport::RunCurl({"--use-ascii", "--upload-file", local.PathOf(name), url}, local.PathOf("curl.log"));
    ASSERT_EQ(curlFailure, "");

    ftp.TransferMode = AsciiTransfer;
    ftp.StoreFile(local.PathOf(name), name);
    ASSERT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events) << server.Log();
    EXPECT_EQ(ftp.BytesTransferred, static_cast<int64_t>(text.size()));  // the local file's bytes
    const std::string ours = stored(name), curls = stored(std::string("curl-") + name);
    EXPECT_TRUE(ours == curls) << "engine stored " << ours.size() << " bytes, curl " << curls.size();

    ftp.RetrieveFile(name, back.PathOf(name));
    ASSERT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events);
    const std::string again = testsupport::ReadFileBytes(back.PathOf(name));
    const std::string expected = LfForEachCrLf(wire.Retrieve(folder + "/" + name));
    EXPECT_TRUE(again == expected) << "got " << again.size() << " bytes of " << expected.size();
    if (text.find('\r') == std::string::npos) {
      EXPECT_TRUE(again == text) << "got " << again.size() << " bytes of " << text.size();
    }
  }
}

TEST(FtpTextTypeRealServers, VsftpdPassive) { TextFilesGoAsCurlSendsThem<testsupport::VsftpdServer>(true); }
TEST(FtpTextTypeRealServers, VsftpdActive) { TextFilesGoAsCurlSendsThem<testsupport::VsftpdServer>(false); }
TEST(FtpTextTypeRealServers, PyftpdlibPassive) { TextFilesGoAsCurlSendsThem<testsupport::PyftpdlibServer>(true); }

} // namespace
} // namespace ferrowyn
