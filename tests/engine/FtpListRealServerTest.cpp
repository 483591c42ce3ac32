// Listings, folder changes, downloads and uploads against real servers on 127.0.0.1, passive and active.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/Ftp.h"
#include "engine/FtpCache.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace ferrowyn {
namespace {

using testing::OwnerLog;
using testsupport::PumpUntil;

// A tree with the awkward cases: blanks, non-ASCII, a symlink, a sparse 5 GiB file, nested folders.
void MakeTree(const std::string& root) {
  const auto write = [&](const std::string& name, const std::string& bytes) {
    testsupport::WriteFileBytes(root + "/" + name, bytes);
  };
  write("notes file.txt", "some notes");
  write("caf\xC3\xA9.txt", "x");
  mkdir((root + "/sub").c_str(), 0755);
  mkdir((root + "/sub/deeper").c_str(), 0755);
  write("sub/inner.bin", std::string(1234, 'i'));
  symlink("sub", (root + "/tosub").c_str());
  const int fd = open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ftruncate(fd, 5LL << 30);
  close(fd);
}

struct Expected {
  std::string size;
  bool folder;
};

template <typename Server>
void ListAndChangeFolders(bool passive) {
  testsupport::TempFolder root, home;
  testsupport::ScopedEnvironment programFolder("FERROWYN_HOME", home.Path().c_str());
  mkdir((home.Path() + "/Temp").c_str(), 0700);
  MakeTree(root.Path());
  Server server(root.Path());
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = passive;
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);

  ftp.List();
  EXPECT_TRUE(ftp.OperationOk) << server.Log();
  std::map<std::string, Expected> rows;
  for (int i = 0; i < ftp.Files.Count(); ++i) rows[ftp.Files.GetItem(i).Name] = {ftp.Files.GetItem(i).Size, false};
  for (int i = 0; i < ftp.Folders.Count(); ++i) rows[ftp.Folders.GetItem(i).Name] = {"", true};
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows["notes file.txt"].size, "10");
  EXPECT_EQ(rows["caf\xC3\xA9.txt"].size, "1");
  EXPECT_EQ(rows["big.bin"].size, "5368709120");
  EXPECT_TRUE(rows["sub"].folder);
  EXPECT_TRUE(rows["tosub"].folder);
  EXPECT_FALSE(rows["notes file.txt"].folder);
  EXPECT_EQ(log.Count("kind 10"), 0u);  // no listener for kind 10 in the log; the event below is what counts

  // The raw lines went to the log beside the program, and the tables to the cache.
  const std::string logged = testsupport::ReadFileBytes(home.Path() + "/Temp/Listing.txt");
  EXPECT_NE(logged.find("notes file.txt\r\n"), std::string::npos);
  TMFtpFileInfoList cached;
  EXPECT_TRUE(LoadCache(CacheFileName("127.0.0.1", "anonymous", "/", server.Port(), false), cached, 0));
  EXPECT_EQ(cached.Count(), ftp.Files.Count());

  ftp.ChangeDirectory("sub");
  EXPECT_EQ(ftp.CurrentDirectory, "/sub");
  ftp.List();
  ASSERT_EQ(ftp.Files.Count(), 1);
  EXPECT_EQ(ftp.Files.GetItem(0).Name, "inner.bin");
  EXPECT_EQ(ftp.Files.GetItem(0).Size, "1234");
  ASSERT_EQ(ftp.Folders.Count(), 1);
  EXPECT_EQ(ftp.Folders.GetItem(0).Name, "deeper");
  ftp.ChangeDirectory("..");
  EXPECT_EQ(ftp.CurrentDirectory, "/");
  ftp.ChangeDirectory("missing");
  // With the server's own reply ("550 Failed to change directory." from vsftpd).
  EXPECT_TRUE(std::any_of(log.events.begin(), log.events.end(), [](const std::string& e) {
    return e.starts_with("error 29 Access denied or file not found: 550 ");
  })) << ::testing::PrintToString(log.events);
  EXPECT_EQ(ftp.CurrentDirectory, "/");
}

TEST(FtpListRealServers, VsftpdPassive) { ListAndChangeFolders<testsupport::VsftpdServer>(true); }
TEST(FtpListRealServers, VsftpdActive) { ListAndChangeFolders<testsupport::VsftpdServer>(false); }
TEST(FtpListRealServers, PyftpdlibPassive) { ListAndChangeFolders<testsupport::PyftpdlibServer>(true); }
TEST(FtpListRealServers, PyftpdlibActive) { ListAndChangeFolders<testsupport::PyftpdlibServer>(false); }

} // namespace
} // namespace ferrowyn

namespace ferrowyn {
namespace {

// 10,000 entries: every one comes back; and an abort in the middle leaves a connection that works.
template <typename Server>
void ManyEntriesAndAnAbortedListing() {
  testsupport::TempFolder root, home;
  testsupport::ScopedEnvironment programFolder("FERROWYN_HOME", home.Path().c_str());
  mkdir((root.Path() + "/many").c_str(), 0755);
  for (int i = 0; i < 10'000; ++i) close(open((root.Path() + "/many/entry " + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  Server server(root.Path());
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = true;
  ftp.InitialDirectory = "/many";
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);
  ftp.List();
  EXPECT_EQ(ftp.Files.Count(), 10'000);

  // Abort on the first line of the next listing, from inside the engine's own notice.
  bool aborted = false;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code == infoProgress && !aborted) {
      aborted = true;
      ftp.Abort();
      ftp.Abort();  // a second abort sends nothing more
    }
  });
  ftp.List();
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(ftp.Busy);
  // Cut short, whether or not the server stops at ABOR (vsftpd reads it only once it has sent everything).
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_LT(ftp.Files.Count(), 10'000);
  EXPECT_TRUE(ftp.Connected);
  ftp.Quote("NOOP");  // the abort's replies are behind us: the next command gets its own
  EXPECT_EQ(ftp.TransactionReply.substr(0, 3), "200");
  EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "info 4 ABOR\r\n"), 1);
}

TEST(FtpListRealServers, ManyEntriesAndAnAbortedListingOnVsftpd) { ManyEntriesAndAnAbortedListing<testsupport::VsftpdServer>(); }
TEST(FtpListRealServers, ManyEntriesAndAnAbortedListingOnPyftpdlib) {
  ManyEntriesAndAnAbortedListing<testsupport::PyftpdlibServer>();
}

} // namespace
} // namespace ferrowyn

namespace ferrowyn {
namespace {

// Byte for byte, whatever the bytes: CR, LF, NUL and high bytes must survive a binary download.
template <typename Server>
void DownloadsExactly(bool passive) {
  testsupport::TempFolder root, target;
  const std::string bytes = testing::Binary(300'000);
  testsupport::WriteFileBytes(root.Path() + "/data.bin", bytes);
  Server server(root.Path());
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = passive;
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);
  const std::string local = target.PathOf("data.bin");
  ftp.RetrieveFile("data.bin", local);
  EXPECT_TRUE(testsupport::ReadFileBytes(local) == bytes) << server.Log();
  EXPECT_TRUE(ftp.OperationOk);
}

TEST(FtpDownloadRealServers, VsftpdPassive) { DownloadsExactly<testsupport::VsftpdServer>(true); }
TEST(FtpDownloadRealServers, VsftpdActive) { DownloadsExactly<testsupport::VsftpdServer>(false); }
TEST(FtpDownloadRealServers, PyftpdlibPassive) { DownloadsExactly<testsupport::PyftpdlibServer>(true); }
TEST(FtpDownloadRealServers, PyftpdlibActive) { DownloadsExactly<testsupport::PyftpdlibServer>(false); }

// An abort early in a large file stops it: the engine reads no more and drops the data connection, so that
// also a server that reads ABOR only after the whole file (vsftpd without async_abor_enable) ends the transfer
// with its failure reply. The local file keeps what arrived, and the connection serves the next command.
template <typename Server>
void AnAbortStopsALargeDownload() {
  testsupport::TempFolder root, target;
  constexpr off_t RemoteSize = off_t{100} << 20;
  {
    const int fd = ::open((root.Path() + "/large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, RemoteSize), 0);
    ::close(fd);
  }
  Server server(root.Path());
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = true;
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);
  bool aborted = false;
  ftp.AddInfoListener([&](TComponent*, FtpInfo code, const std::string&) {
    if (code == infoProgress && !aborted && ftp.BytesTransferred >= 100'000) {
      aborted = true;
      ftp.Abort();
    }
  });
  const std::string local = target.PathOf("large.bin");
  ftp.RetrieveFile("large.bin", local);
  EXPECT_TRUE(aborted);
  EXPECT_FALSE(ftp.OperationOk);
  EXPECT_TRUE(std::any_of(log.events.begin(), log.events.end(), [](const std::string& e) {
    return e.starts_with("error 29 The server ended the transfer: 4");
  })) << ::testing::PrintToString(log.events);
  const auto kept = static_cast<int64_t>(testsupport::ReadFileBytes(local).size());
  EXPECT_EQ(kept, ftp.BytesTransferred);
  EXPECT_LT(kept, RemoteSize / 2);
  ftp.Quote("NOOP");
  EXPECT_EQ(ftp.TransactionReply.substr(0, 3), "200");
}

TEST(FtpDownloadRealServers, AnAbortStopsALargeFileOnVsftpd) { AnAbortStopsALargeDownload<testsupport::VsftpdServer>(); }
TEST(FtpDownloadRealServers, AnAbortStopsALargeFileOnPyftpdlib) { AnAbortStopsALargeDownload<testsupport::PyftpdlibServer>(); }

// A file of several read blocks, resumed at an offset inside a block, ends up whole. pyftpdlib resumes only in
// binary type, which the log-in's restart probe asks in.
template <typename Server>
void ResumesADownloadInsideABlock() {
  testsupport::TempFolder root, target;
  const std::string bytes = testing::Binary((1 << 20) + 3);
  constexpr size_t ResumeAt = 300'007;
  testsupport::WriteFileBytes(root.Path() + "/data.bin", bytes);
  Server server(root.Path());
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = true;
  ftp.OnFtpNeedInfo = [](TComponent*, TMFtpInfoNeeded need, std::string& value) {
    if (need == needResumeAnswer) value = "Resume";
  };
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);
  const std::string local = target.PathOf("data.bin");
  testsupport::WriteFileBytes(local, bytes.substr(0, ResumeAt));
  ftp.RetrieveFile("data.bin", local);
  EXPECT_TRUE(testsupport::ReadFileBytes(local) == bytes) << server.Log();
  EXPECT_EQ(ftp.BytesTransferred, static_cast<int64_t>(bytes.size() - ResumeAt));
  EXPECT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events);
}

TEST(FtpDownloadRealServers, VsftpdResumesInsideABlock) { ResumesADownloadInsideABlock<testsupport::VsftpdServer>(); }
TEST(FtpDownloadRealServers, PyftpdlibResumesInsideABlock) { ResumesADownloadInsideABlock<testsupport::PyftpdlibServer>(); }

} // namespace
} // namespace ferrowyn

namespace ferrowyn {
namespace {

// Binary uploads arrive byte for byte; so does a CR LF text file sent in ASCII type to these Unix servers (its
// line ends go as CR CR LF and come back to CR LF there).
template <typename Server>
void UploadsExactly(bool passive) {
  testsupport::TempFolder root, source;
  Server server(root.Path(), testsupport::PeerAccess::Writable);
  const std::string bytes = testing::Binary(400'000);
  testsupport::WriteFileBytes(source.PathOf("data.bin"), bytes);
  testsupport::WriteFileBytes(source.PathOf("text.txt"), "one\r\ntwo\r\n");
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = passive;
  ftp.InitialDirectory = std::string(testsupport::FtpPeer::WritableFolder);
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.SetAsynchronous(false);
  ftp.StoreFile(source.PathOf("data.bin"), "data.bin");
  EXPECT_TRUE(ftp.OperationOk) << server.Log();
  ftp.TransferMode = AsciiTransfer;
  ftp.StoreFile(source.PathOf("text.txt"), "text.txt");
  EXPECT_TRUE(ftp.OperationOk);
  const auto read = [&](const char* name) {
    return testsupport::ReadFileBytes(root.Path() + std::string(testsupport::FtpPeer::WritableFolder) + "/" + name);
  };
  EXPECT_TRUE(read("data.bin") == bytes);
  EXPECT_EQ(read("text.txt"), "one\r\ntwo\r\n");
}

TEST(FtpUploadRealServers, VsftpdPassive) { UploadsExactly<testsupport::VsftpdServer>(true); }
TEST(FtpUploadRealServers, VsftpdActive) { UploadsExactly<testsupport::VsftpdServer>(false); }
TEST(FtpUploadRealServers, PyftpdlibPassive) { UploadsExactly<testsupport::PyftpdlibServer>(true); }
TEST(FtpUploadRealServers, PyftpdlibActive) { UploadsExactly<testsupport::PyftpdlibServer>(false); }

// A read-only local file larger than any buffer uploads whole over what a cut transfer left on the server, sent
// again from its start or resumed after the server's part.
template <typename Server>
void ReplacesAPartialRemoteFile(const std::string& answer) {
  testsupport::TempFolder root, source;
  Server server(root.Path(), testsupport::PeerAccess::Writable);
  const std::string local = source.PathOf("big.bin");
  std::string bytes(8 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  testsupport::WriteFileBytes(local, bytes);
  ASSERT_EQ(::chmod(local.c_str(), 0444), 0);
  const std::string remote = root.Path() + std::string(testsupport::FtpPeer::WritableFolder) + "/big.bin";
  constexpr size_t RemotePart = 1'000'003;
  testsupport::WriteFileBytes(remote, bytes.substr(0, RemotePart));
  // vsftpd's anonymous user may write to it, as to a file it had written itself ("553 Could not create file.").
  ASSERT_EQ(::chmod(remote.c_str(), 0666), 0);
  TMFtp ftp;
  OwnerLog log(ftp);
  ftp.Passive = true;
  ftp.InitialDirectory = std::string(testsupport::FtpPeer::WritableFolder);
  ftp.OnFtpNeedInfo = [answer](TComponent*, TMFtpInfoNeeded need, std::string& value) {
    if (need == needResumeAnswer) value = answer;
  };
  ASSERT_TRUE(testing::LogInTo(ftp, server)) << server.Log();
  ftp.StoreFile(local, "big.bin");
  ASSERT_TRUE(PumpUntil([&] { return !ftp.Busy; }, 60'000));
  EXPECT_TRUE(ftp.OperationOk) << ::testing::PrintToString(log.events);
  EXPECT_EQ(ftp.BytesTransferred, static_cast<int64_t>(bytes.size() - (answer == "Resume" ? RemotePart : 0)));
  EXPECT_TRUE(testsupport::ReadFileBytes(remote) == bytes);
}

TEST(FtpUploadRealServers, ReplacesAPartialRemoteFileOnPyftpdlib) {
  ReplacesAPartialRemoteFile<testsupport::PyftpdlibServer>("Overwrite");
}
TEST(FtpUploadRealServers, ResumesAPartialRemoteFileOnPyftpdlib) {
  ReplacesAPartialRemoteFile<testsupport::PyftpdlibServer>("Resume");
}
TEST(FtpUploadRealServers, ReplacesAPartialRemoteFileOnVsftpd) {
  ReplacesAPartialRemoteFile<testsupport::VsftpdServer>("Overwrite");
}
TEST(FtpUploadRealServers, ResumesAPartialRemoteFileOnVsftpd) {
  ReplacesAPartialRemoteFile<testsupport::VsftpdServer>("Resume");
}

} // namespace
} // namespace ferrowyn
